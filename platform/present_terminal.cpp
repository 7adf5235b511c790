// The terminal presenter: the 80 x 25 screen drawn in place in the host terminal.
//
// The frame starts on the terminal's line of the cursor and takes as many rows as the
// screen uses (text or cursor), up to 25; later frames go back up and redraw only the rows
// that changed since the last frame, adding rows below as the screen uses more. On a
// terminal shorter than the frame, rows that have scrolled off are no longer redrawn. CP437 glyphs become their
// Unicode equivalents and attributes become colours: the PC's light grey on black is the
// terminal's own default colours, other colours are the eight ANSI colours (bright ones
// for the intensity bit), blink is blink; in mode 7 the attribute means normal, bright,
// underline, reverse or hidden. The hardware cursor is shown where it is, as an underline,
// a block or not at all as its type says. At exit the last frame stays and the terminal's
// cursor goes below what the frame shows (or to the hardware cursor, when nothing is
// below it), with colours and cursor reset.
//
// A terminal smaller than 80 x 25 is told about once, on standard error, and shows what
// fits. With NO_COLOR set (and not empty) no attribute is sent at all: plain text in the
// terminal's own colours, the cursor placed as always.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/present.h"
#include "platform/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::milliseconds(33);  // about 30 frames a second
constexpr int kColumns = 80, kRows = 25;
constexpr uint8_t kPlainAttribute = 0x07;  // drawn with the terminal's default colours

struct TerminalView {
    bool drawn;                  // the first frame is on the terminal (25 rows reserved)
    uint8_t shown[kGridBytes];   // the grid as the terminal shows it
    int row;                     // frame row of the terminal's cursor
    Clock::time_point last;      // when the last frame was drawn
    int columns;                 // cells of a row the terminal can show (at most 80)
    int rows;                    // rows of the terminal
    int height;                  // frame rows put on the terminal so far (they grow, to 25)
    int shape;                   // cursor shape last sent (DECSCUSR); -1 none
    uint8_t cursor_col, cursor_row;  // the hardware cursor as last drawn
    uint16_t cursor_type;
    bool plain;                  // NO_COLOR: no attributes sent
};

TerminalView g_view{};

void emit(std::string* sink, const std::string& out) {
    if (sink)
        sink->append(out);
    else
        present_write(out.data(), out.size());
}

void append_csi(std::string& out, int n, char final) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\x1b[%d%c", n, final);
    out += buf;
}

// Moves the terminal's cursor to the start of frame row r.
void move_to_row(std::string& out, int r) {
    if (r > g_view.row) append_csi(out, r - g_view.row, 'B');
    if (r < g_view.row) append_csi(out, g_view.row - r, 'A');
    out += '\r';
    g_view.row = r;
}

// SGR for attribute a (starting from the defaults); nothing in plain text.
void append_sgr(std::string& out, uint8_t a, bool mono) {
    if (g_view.plain) return;
    static constexpr char kAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};  // PC -> ANSI
    out += "\x1b[0";
    if (mono) {
        if ((a & 0x77) == 0x70) out += ";7";
        else if ((a & 0x77) == 0) out += ";8";
        else if ((a & 0x07) == 0x01) out += ";4";
        if (a & 0x08) out += ";1";
    } else {
        const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
        if (fg != 0x07) out += (fg < 8 ? ";3" : ";9"), out += kAnsi[fg & 7];
        if (bg != 0) out += ";4", out += kAnsi[bg];
    }
    if (a & 0x80) out += ";5";
    out += 'm';
}

// A cell that shows as the terminal's own blank: drawn by erasing, not by writing.
bool plain_blank(const uint8_t* cell) {
    return (cell[0] == ' ' || cell[0] == 0) && (g_view.plain || (cell[1] & 0xF0) == 0);
}

// Cells of row r up to its last one that is not a plain blank.
int row_length(const uint8_t* grid, int r, int limit) {
    int n = limit;
    while (n > 0 && plain_blank(grid + (r * kColumns + n - 1) * 2)) --n;
    return n;
}

void append_row(std::string& out, const uint8_t* grid, int r) {
    const bool mono = video_monochrome();
    const int n = row_length(grid, r, g_view.columns);
    uint8_t current = kPlainAttribute;
    for (int c = 0; c < n; ++c) {
        const uint8_t* cell = grid + (r * kColumns + c) * 2;
        if (cell[1] != current) append_sgr(out, current = cell[1], mono);
        char utf8[3];
        out.append(utf8, static_cast<size_t>(present_cp437_utf8(cell[0], utf8)));
    }
    if (current != kPlainAttribute && !g_view.plain) out += "\x1b[0m";
    if (n < g_view.columns) out += "\x1b[K";  // not after a full row: it would erase its last cell
}

// The last row of the grid showing something; -1 when it is blank.
int last_used_row(const uint8_t* grid) {
    for (int r = kRows - 1; r >= 0; --r)
        if (row_length(grid, r, g_view.columns) > 0) return r;
    return -1;
}

// Frame rows that the terminal can still reach: the rows above have scrolled off a
// terminal shorter than the frame.
int top_reachable() { return g_view.height > g_view.rows ? g_view.height - g_view.rows : 0; }

// The hardware cursor: placed and shown in its shape, or left hidden.
void append_cursor(std::string& out) {
    const int col = video_cursor_column(), row = video_cursor_row();
    const uint16_t type = video_cursor_type();
    const int start = (type >> 8) & 0x1F, end = type & 0x1F;
    if ((type & 0x2000) || col >= g_view.columns || row >= g_view.height || row < top_reachable())
        return;
    move_to_row(out, row);
    append_csi(out, col + 1, 'G');
    const int shape = end - start < 3 ? 3 : 1;  // blinking underline or blinking block
    if (shape != g_view.shape) {
        g_view.shape = shape;
        out += "\x1b[" + std::to_string(shape) + " q";
    }
    out += "\x1b[?25h";
}

// Says once, on standard error, that the terminal cannot show the whole screen.
void warn_small(int columns, int rows) {
    static bool warned = false;
    if (warned || (columns >= kColumns && rows >= kRows)) return;
    warned = true;
    char line[160];
    const int n = std::snprintf(line, sizeof line,
                                "%s: the terminal has %d columns and %d rows, fewer than the screen's "
                                "80 x 25: only what fits is shown\n",
                                stop_program_name(), columns, rows);
    if (n > 0) terminal_write(2, line, std::strlen(line));
}

void first_use(std::string* sink) {
    int columns = kColumns, rows = kRows;
    if (sink || !terminal_size(1, &columns, &rows)) columns = kColumns, rows = kRows;
    g_view.columns = columns < kColumns ? columns : kColumns;
    g_view.rows = rows;
    g_view.shape = -1;
    const char* no_color = std::getenv("NO_COLOR");
    g_view.plain = no_color && *no_color;
    if (!sink) {
        warn_small(columns, rows);
        terminal_note_display_changed(1);
    }
}

// Rows the frame needs: all it had, every row showing something, the cursor's row.
int frame_extent(const uint8_t* grid) {
    int extent = g_view.height;
    if (last_used_row(grid) + 1 > extent) extent = last_used_row(grid) + 1;
    if (video_cursor_row() < kRows && video_cursor_row() + 1 > extent)
        extent = video_cursor_row() + 1;
    return extent > 0 ? extent : 1;
}

}  // namespace

bool terminal_draw(std::string* sink, bool force) {
    const Clock::time_point now = Clock::now();
    if (!force && g_view.drawn && now - g_view.last < kFrameInterval) return false;
    const uint8_t* grid = video_visible_grid();
    const uint8_t col = video_cursor_column(), row = video_cursor_row();
    const uint16_t type = video_cursor_type();
    if (g_view.drawn && std::memcmp(grid, g_view.shown, kGridBytes) == 0 &&
        col == g_view.cursor_col && row == g_view.cursor_row && type == g_view.cursor_type)
        return false;  // nothing to show
    g_view.cursor_col = col, g_view.cursor_row = row, g_view.cursor_type = type;
    std::string out = "\x1b[?25l";  // no cursor wandering over the frame while it is drawn
    if (!g_view.drawn) {
        first_use(sink);
        out += '\r';
        append_row(out, grid, 0);
        g_view.row = 0;
        g_view.height = 1;
        g_view.drawn = true;
    } else if (std::memcmp(grid, g_view.shown, kColumns * 2) != 0 && top_reachable() == 0) {
        move_to_row(out, 0);
        append_row(out, grid, 0);
    }
    // Rows 1 and below: the changed ones redrawn, new ones added below the frame.
    const int extent = frame_extent(grid);
    for (int r = 1; r < extent; ++r) {
        if (r >= g_view.height) {
            move_to_row(out, g_view.height - 1);
            out += "\r\n";
            g_view.row = g_view.height++;
        } else if (r < top_reachable() ||
                   std::memcmp(grid + r * kColumns * 2, g_view.shown + r * kColumns * 2,
                               kColumns * 2) == 0) {
            continue;
        } else {
            move_to_row(out, r);
        }
        append_row(out, grid, r);
    }
    std::memcpy(g_view.shown, grid, kGridBytes);
    append_cursor(out);
    g_view.last = now;
    emit(sink, out);
    return true;
}

void terminal_bell(std::string* sink) { emit(sink, "\a"); }

void terminal_finish(std::string* sink) {
    terminal_draw(sink, true);
    const uint8_t* grid = video_visible_grid();
    const int col = video_cursor_column(), row = video_cursor_row();
    const int last = last_used_row(grid);
    // The hardware cursor, unless something is shown after it: then below the last row.
    const bool cursor_free = row < kRows && col < g_view.columns && last <= row &&
                             (last < row || row_length(grid, row, g_view.columns) <= col);
    const int target = cursor_free ? row : last + 1;
    std::string out;
    if (target >= g_view.height) {
        move_to_row(out, g_view.height - 1);
        out += "\r\n";
        g_view.row = g_view.height++;
    } else {
        move_to_row(out, target > top_reachable() ? target : top_reachable());
    }
    if (cursor_free && col > 0) append_csi(out, col + 1, 'G');
    out += "\x1b[0m\x1b[?25h\x1b[0 q";
    emit(sink, out);
}

void terminal_reset() { g_view = TerminalView{}; }

// Below the last frame (which stays), then the line. The frame's geometry is read as the
// last frame left it.
void terminal_signal_end(const char* line) {
    char out[32];
    size_t n = 0;
    if (g_view.drawn) {
        int down = g_view.height - 1 - g_view.row;
        if (down > 0) {  // CSI down B, the number written by hand
            char digits[12];
            int d = 0;
            for (; down > 0 && d < 11; down /= 10) digits[d++] = static_cast<char>('0' + down % 10);
            out[n++] = '\x1b', out[n++] = '[';
            while (d > 0) out[n++] = digits[--d];
            out[n++] = 'B';
        }
        out[n++] = '\r', out[n++] = '\n';
    }
    terminal_write(1, out, n);
    size_t len = 0;
    while (line[len]) ++len;
    terminal_write(1, line, len);
    terminal_write(1, "\r\n", 2);
}

// The screen state and the direct-video writer (see screen/screen.h for the contract).
#include "screen/screen.h"

#include <cstring>
#include <initializer_list>

#include "platform/machine.h"
#include "screen/ansi.h"

namespace {

// The SGR table: parameter p turns the attribute into (attribute AND and) OR or.
constexpr void init_sgr(ScreenState& s) {
    for (int p = 0; p < kSgrEntries; ++p) {
        s.sgr_and[p] = 0xFF;
        s.sgr_or[p] = 0x00;
    }
    s.sgr_and[0] = 0x00, s.sgr_or[0] = 0x07;  // reset: light grey on black
    s.sgr_or[1] = 0x08;                       // intensity on
    s.sgr_and[2] = 0xF7;                      // intensity off
    s.sgr_and[4] = 0xF8, s.sgr_or[4] = 0x01;  // "underline": foreground blue
    s.sgr_or[5] = 0x80;                       // blink
    s.sgr_or[6] = 0x80;                       // rapid blink: blink
    s.sgr_and[7] = 0xF8, s.sgr_or[7] = 0x70;  // reverse: black on light grey
    s.sgr_and[8] = 0x00;                      // concealed: black on black
    // ANSI colour order (black red green yellow blue magenta cyan white) in PC colours.
    constexpr uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) {
        s.sgr_and[30 + i] = 0xF8, s.sgr_or[30 + i] = pc_colour[i];
        s.sgr_and[40 + i] = 0x8F, s.sgr_or[40 + i] = static_cast<uint8_t>(pc_colour[i] << 4);
    }
}

constexpr ScreenState initial_state() {
    ScreenState s{};
    s.attribute = 0x07;
    s.escape_state = kEscapeOff;
    s.attribute_at_switch_off = 0x07;
    s.tracking = 1;
    s.beep_divisor = 0x0700;
    s.window_right = 79, s.window_bottom = 24;
    s.scroll = 1;
    s.region_top = 0, s.region_bottom = 24;
    s.previous_right = 79, s.previous_bottom = 24, s.previous_scroll = 1;
    s.character_delay = 1;
    s.colour_base = kColourSegment, s.monochrome_base = kMonoSegment;
    init_sgr(s);
    s.colour_display = 1;
    return s;
}

ScreenState& S = scr_state;

// Registers of a BIOS video call with AH = function.
Registers video_call(uint8_t function, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r{};
    r.ax = static_cast<uint16_t>(function << 8);
    r.bx = bx;
    r.dx = dx;
    platform_interrupt(0x10, r);
    return r;
}

uint8_t video_mode() { return static_cast<uint8_t>(video_call(0x0F).ax & 0xFF); }

ScreenCell* grid_at(uint16_t segment) {
    return static_cast<ScreenCell*>(platform_near(platform_make_far(segment, 0)));
}

// The busy-wait before each character: counted down, decrementing before each test.
void character_wait() {
    volatile uint16_t n = S.character_delay;
    do {
        n = static_cast<uint16_t>(n - 1);
    } while (n != 0);
}

// True when (col, row) is a cell of the target that may be written.
bool writable(unsigned col, unsigned row) { return col < kScreenColumns && row < S.target_rows; }

ScreenCell* cell(unsigned col, unsigned row) { return S.target + row * kScreenColumns + col; }

// The window's columns clipped to the grid: [*first, *last]; false when none is left.
bool window_columns(unsigned* first, unsigned* last) {
    *first = S.window_left;
    *last = S.window_right < kScreenColumns ? S.window_right : kScreenColumns - 1;
    return *first <= *last;
}

// Blanks columns [first, last] of row (already clipped to the grid's columns).
void blank_run(unsigned row, unsigned first, unsigned last) {
    if (row >= S.target_rows) return;
    const ScreenCell blank{' ', S.attribute};
    ScreenCell* c = cell(first, row);
    for (unsigned i = first; i <= last; ++i) *c++ = blank;
}

// Scrolls the scroll region up one row within the window's columns.
void scroll_up() {
    unsigned first, last;
    if (!window_columns(&first, &last) || S.scroll_top >= S.target_rows) return;
    const size_t bytes = (last - first + 1) * sizeof(ScreenCell);
    const unsigned bottom = S.scroll_bottom < S.target_rows ? S.scroll_bottom : S.target_rows - 1u;
    for (unsigned r = S.scroll_top + 1u; r <= bottom; ++r)
        std::memmove(cell(first, r - 1), cell(first, r), bytes);
    // A bottom row below the grid brings blanks into the grid's last row.
    blank_run(S.scroll_bottom < S.target_rows ? S.scroll_bottom : bottom, first, last);
}

// Backspace: back one cell, wrapping to the row above, never past the region's top-left.
void backspace(ScreenPos& p) {
    scr_scroll_region();
    if (p.col == S.window_left) {
        if (p.row == S.scroll_top) return;
        p.col = S.window_right;
        --p.row;
    } else {
        --p.col;
    }
    if (writable(p.col, p.row)) *cell(p.col, p.row) = ScreenCell{' ', S.attribute};
}

void tap(uint8_t c) {
    if (S.target == S.video_base) platform_video_tap(c);
}

}  // namespace

constinit ScreenState scr_state = initial_state();  // no start-up code: ready before main

// ---- The platform: video base and cursor ----

ScreenCell* scr_video_base() {
    if (!S.video_base)
        S.video_base = grid_at(video_mode() == 7 ? S.monochrome_base : S.colour_base);
    return S.video_base;
}

ScreenCell* scr_other_video_base() {
    return grid_at(video_mode() == 7 ? S.colour_base : S.monochrome_base);
}

void scr_select_target() {
    ScreenCell* screen = scr_video_base();
    if (S.offscreen) {
        S.target = S.offscreen;
        S.target_rows = static_cast<uint8_t>(S.window_bottom < kScreenRows ? S.window_bottom + 1
                                                                          : kScreenRows);
    } else {
        S.target = screen;
        S.target_rows = kScreenRows;
    }
}

ScreenPos scr_read_cursor() {
    if (!S.tracking) return S.stored_position;
    const Registers r = video_call(0x03);
    return ScreenPos{static_cast<uint8_t>(r.dx & 0xFF), static_cast<uint8_t>(r.dx >> 8)};
}

void scr_place_cursor(ScreenPos pos) {
    if (!S.tracking) {
        S.stored_position = pos;
        return;
    }
    video_call(0x02, 0, static_cast<uint16_t>((pos.row << 8) | pos.col));
}

// ---- Writing ----

void scr_put_cell(uint8_t c, ScreenPos& p) {
    if (writable(p.col, p.row)) *cell(p.col, p.row) = ScreenCell{c, S.attribute};
    tap(c);
    if (p.col == S.window_right)
        scr_new_line(p);
    else
        ++p.col;
}

void scr_put_char(uint8_t c, ScreenPos& p) {
    character_wait();
    if (!(S.escape_state & kEscapeOff) && scr_ansi_consume(c, p)) return;
    if (c >= 0x20) {
        scr_put_cell(c, p);
        return;
    }
    switch (c) {
        case '\n': tap(c); scr_new_line(p); break;
        case '\a': tap(c); scr_beep(); break;
        case '\r': tap(c); p.col = S.window_left; break;
        case '\f': tap(c); scr_clear_region(p); break;
        case '\b': tap(c); backspace(p); break;
        default: scr_put_cell(c, p); break;  // tab, ESC and the rest: their glyphs
    }
}

void scr_scroll_region() {
    S.scroll_top = S.window_top;
    S.scroll_bottom = S.window_bottom;
    scr_ansi_narrow_region();
}

void scr_new_line(ScreenPos& p) {
    scr_scroll_region();
    p.col = S.window_left;
    if (p.row < S.scroll_bottom) {
        ++p.row;
        return;
    }
    p.row = S.scroll_bottom;
    if (S.scroll) scroll_up();
}

void scr_clear_region(ScreenPos& p) {
    scr_scroll_region();
    unsigned first, last;
    if (window_columns(&first, &last))
        for (unsigned r = S.scroll_top; r <= S.scroll_bottom && r < S.target_rows; ++r)
            blank_run(r, first, last);
    p = ScreenPos{S.window_left, S.scroll_top};
}

void scr_erase_eol(ScreenPos p) {
    const unsigned last = S.window_right < kScreenColumns ? S.window_right : kScreenColumns - 1u;
    if (p.col > last) return;
    blank_run(p.row, p.col, last);  // from the cursor, also when it lies left of the window
}

// ---- Operations for the other subsystems ----

void scr_goto(int16_t col, int16_t row) {
    S.position_before_goto = scr_read_cursor();
    scr_place_cursor(ScreenPos{static_cast<uint8_t>(col), static_cast<uint8_t>(row)});
}

void scr_goto_back() { scr_place_cursor(S.position_before_goto); }

int16_t scr_cursor_col() { return scr_read_cursor().col; }
int16_t scr_cursor_row() { return scr_read_cursor().row; }

void scr_set_window(ScreenCell* grid, int16_t left, int16_t top, int16_t right, int16_t bottom,
                    int16_t scroll) {
    S.previous_offscreen = S.offscreen, S.offscreen = grid;
    S.previous_left = S.window_left, S.window_left = static_cast<uint8_t>(left);
    S.previous_top = S.window_top, S.window_top = static_cast<uint8_t>(top);
    S.previous_right = S.window_right, S.window_right = static_cast<uint8_t>(right);
    S.previous_bottom = S.window_bottom, S.window_bottom = static_cast<uint8_t>(bottom);
    S.previous_scroll = S.scroll, S.scroll = static_cast<uint8_t>(scroll);
}

void scr_restore_window() {
    S.offscreen = S.previous_offscreen;
    S.window_left = S.previous_left;
    S.window_top = S.previous_top;
    S.window_right = S.previous_right;
    S.window_bottom = S.previous_bottom;
    S.scroll = S.previous_scroll;
}

void scr_set_attribute(int16_t attribute) { S.attribute = static_cast<uint8_t>(attribute); }

void scr_clear_eol() {
    scr_select_target();
    scr_erase_eol(scr_read_cursor());
}

void scr_set_delay(uint16_t count) { S.character_delay = count; }
void scr_set_beep(uint16_t divisor) { S.beep_divisor = divisor; }

void scr_track_cursor(int16_t on) {
    const uint8_t setting = static_cast<uint8_t>(on);
    if (setting == S.tracking) return;
    if (setting == 0) {
        S.stored_position = S.position_at_switch_off = scr_read_cursor();
        S.tracking = 0;
        return;
    }
    S.tracking = setting;
    if (!(S.stored_position == S.position_at_switch_off)) scr_place_cursor(S.stored_position);
}

// ---- The bell ----

void scr_beep() {
    const uint16_t divisor = S.beep_divisor;
    if (divisor == 0) return;
    // (Interrupts are masked around this read-modify-write; one thread here, nothing to mask.)
    platform_out(0x61, static_cast<uint8_t>(platform_in(0x61) | 0x03));
    platform_out(0x42, static_cast<uint8_t>(divisor & 0xFF));
    platform_out(0x42, static_cast<uint8_t>(divisor >> 8));
    for (uint16_t period = 0; period < divisor; ++period) {
        unsigned previous = 0x10000;  // above any count: the first reading never ends a period
        for (int reading = 0; reading < 25; ++reading) {
            const unsigned low = platform_in(0x42);
            const unsigned count = (platform_in(0x42) << 8) | low;
            if (previous != 0x10000 && count > previous) break;  // reloaded
            previous = count;
        }
    }
    platform_out(0x61, static_cast<uint8_t>(platform_in(0x61) & ~0x02));
}

void scr_test_reset() {
    scr_state = initial_state();
    for (uint16_t segment : {kColourSegment, kMonoSegment}) {
        ScreenCell* g = grid_at(segment);
        for (int i = 0; i < kScreenCells; ++i) g[i] = ScreenCell{' ', 0x07};
    }
    video_call(0x02, 0, 0);
}

// Cursor kinds and their save stack, colour mapping, window images with explosion and shadow.
#include "screen/window.h"

#include <cstring>

#include "platform/machine.h"

namespace {

struct WindowState {
    int16_t kind;                 // the current cursor kind
    int16_t saved[kCursorSaved];  // earlier kinds, most recent first
    int16_t explode;              // nonzero: images grow out of their centre
    int16_t origin_col, origin_row;  // where scr_print_at measures from
};

constexpr WindowState kWindowStart{1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, 0, 0};
WindowState g_win = kWindowStart;

// Start and end scan lines per kind: colour displays, then the monochrome display (mode 7).
// A start line with bit 5 set hides the cursor.
struct ScanLines {
    uint8_t start, end;
};
constexpr ScanLines kColourLines[] = {{0x20, 0}, {6, 7}, {4, 7}};
constexpr ScanLines kMonoLines[] = {{0x20, 0}, {11, 12}, {6, 12}};

void set_cursor_type(int16_t kind) {
    if (kind < 0 || kind > 2) return;
    Registers r{};
    r.ax = 0x0F00;  // get current video mode
    platform_interrupt(0x10, r);
    const ScanLines lines = (r.ax & 0xFF) == 7 ? kMonoLines[kind] : kColourLines[kind];
    Registers s{};
    s.ax = 0x0100;  // set cursor type: CH start line, CL end line
    s.cx = static_cast<uint16_t>((lines.start << 8) | lines.end);
    platform_interrupt(0x10, s);
}

// Copies `count` cells of image row `image_row` from `image_col` to the screen at (col, row),
// clipped to the 80 x 25 grid.
void copy_run(const ScreenImage* image, int image_row, int image_col, int count, int col,
              int row) {
    if (row < 0 || row >= kScreenRows || count <= 0) return;
    if (col < 0) {
        image_col -= col;
        count += col;
        col = 0;
    }
    if (col + count > kScreenColumns) count = kScreenColumns - col;
    if (count <= 0) return;
    std::memcpy(scr_video_base() + row * kScreenColumns + col,
                image + image_row * kImagePitch + image_col, count * sizeof(ScreenCell));
}

// Darkens one screen cell's attribute: black background, no intensity, no blink.
void shade(int col, int row) {
    if (col < 0 || col >= kScreenColumns || row < 0 || row >= kScreenRows) return;
    scr_video_base()[row * kScreenColumns + col].attr &= 0x07;
}

void cast_shadow(int column, int row, int right, int bottom) {
    if (bottom <= 23)
        for (int c = column + 2; c <= right; ++c) shade(c, bottom + 1);
    if (right <= 78) {
        for (int r = row + 1; r <= bottom + 1 && r < kScreenRows; ++r) {
            shade(right + 1, r);
            if (right <= 77) shade(right + 2, r);
        }
    }
}

void show(const ScreenImage* image, int left, int top, int right, int bottom, int column,
          int row, bool shadow) {
    scr_set_origin(static_cast<int16_t>(column), static_cast<int16_t>(row));
    platform_video_tap_break();  // the text after an image is not a continuation of the text before
    const int width = right - left + 1, height = bottom - top + 1;
    if (width <= 0 || height <= 0) return;
    const int screen_right = column + right - left, screen_bottom = row + bottom - top;
    const int hw = (width + 1) / 2, hh = (height + 1) / 2;
    const int cx = column + width / 2, cy = row + height / 2;
    const int ow = width & 1, oh = height & 1;
    int w = g_win.explode ? 0 : hw - 1;
    int h = g_win.explode ? 0 : hh - 1;
    // Each frame shows the rectangle's four corners, w x h each, pushed together around the
    // centre; a later run overwrites an earlier one where they meet.
    while (w != hw || h != hh) {
        w = w + 2 < hw ? w + 2 : hw;
        h = h + 1 < hh ? h + 1 : hh;
        for (int i = 0; i < h; ++i) {
            copy_run(image, top + i, left, w, cx - w + ow, cy - h + i + oh);
            copy_run(image, top + i, right - w + 1, w, cx, cy - h + i + oh);
            copy_run(image, bottom - h + 1 + i, left, w, cx - w + ow, cy + i);
            copy_run(image, bottom - h + 1 + i, right - w + 1, w, cx, cy + i);
        }
        platform_delay_ms(10);
    }
    if (shadow) cast_shadow(column, row, screen_right, screen_bottom);
}

}  // namespace

void scr_cursor_shape(int16_t kind) {
    std::memmove(&g_win.saved[1], &g_win.saved[0], (kCursorSaved - 1) * sizeof g_win.saved[0]);
    g_win.saved[0] = g_win.kind;
    g_win.kind = kind;
    set_cursor_type(kind);
}

void scr_cursor_restore() {
    g_win.kind = g_win.saved[0];
    std::memmove(&g_win.saved[0], &g_win.saved[1], (kCursorSaved - 1) * sizeof g_win.saved[0]);
    set_cursor_type(g_win.kind);
}

int16_t scr_cursor_kind() { return g_win.kind; }

int16_t scr_colour_display() { return scr_state.colour_display; }
void scr_set_colour_display(int16_t on) { scr_state.colour_display = on; }
int16_t scr_explode() { return g_win.explode; }
void scr_set_explode(int16_t on) { g_win.explode = on; }

int16_t scr_map_colour(int16_t a) {
    if (scr_state.colour_display) return a;
    if ((a & 0x70) == 0x70) return 0x70;
    return static_cast<int16_t>((a & 0x88) | 0x07);
}

void scr_set_colour(int16_t attribute) { scr_set_attribute(scr_map_colour(attribute)); }

void scr_show_image(const ScreenImage* image, int16_t left, int16_t top, int16_t right,
                    int16_t bottom, int16_t column, int16_t row) {
    show(image, left, top, right, bottom, column, row, true);
}

void scr_show_image_in_place(const ScreenImage* image, int16_t left, int16_t top,
                             int16_t right, int16_t bottom) {
    show(image, left, top, right, bottom, left, top, true);
}

void scr_show_image_plain(const ScreenImage* image, int16_t left, int16_t top, int16_t right,
                          int16_t bottom, int16_t column, int16_t row) {
    show(image, left, top, right, bottom, column, row, false);
}

void scr_set_origin(int16_t column, int16_t row) {
    g_win.origin_col = column;
    g_win.origin_row = row;
}
int16_t scr_origin_col() { return g_win.origin_col; }
int16_t scr_origin_row() { return g_win.origin_row; }

void scr_window_test_reset() { g_win = kWindowStart; }

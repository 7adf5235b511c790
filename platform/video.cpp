// INT 10h and the text-mode grids: video mode, cursor position and type of page 0.
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/present.h"

namespace {

struct Video {
    uint8_t colour[kGridBytes];  // segment 0xB800
    uint8_t mono[kGridBytes];    // segment 0xB000
    uint8_t column, row;         // hardware cursor of page 0
    uint16_t cursor_type;        // CH start line, CL end line
    int mode;                    // -1 until first asked
};

// Both grids start blank (space, light grey on black), as after a mode set.
Video make_video() {
    Video v{};
    for (unsigned i = 0; i < kGridBytes; i += 2) {
        v.colour[i] = v.mono[i] = ' ';
        v.colour[i + 1] = v.mono[i + 1] = 0x07;
    }
    v.cursor_type = 0x0607;
    v.mode = -1;
    return v;
}

Video& video() {
    static Video v = make_video();
    return v;
}

int video_mode() {
    Video& v = video();
    if (v.mode < 0) {
        const char* m = std::getenv("VUQ_VIDEO_MODE");
        v.mode = (m && std::strcmp(m, "7") == 0) ? 7 : 3;
    }
    return v.mode;
}

}  // namespace

uint8_t* video_grid(uint16_t segment) {
    if (segment == kColourSegment) return video().colour;
    if (segment == kMonoSegment) return video().mono;
    return nullptr;
}

const uint8_t* video_visible_grid() { return video_monochrome() ? video().mono : video().colour; }
uint8_t video_cursor_column() { return video().column; }
uint8_t video_cursor_row() { return video().row; }
uint16_t video_cursor_type() { return video().cursor_type; }
bool video_monochrome() { return video_mode() == 7; }

void platform_video_tap(uint8_t ch) { present_tap(ch); }
void platform_video_tap_break() { present_break(); }

// Functions 01h (cursor type), 02h and 03h (cursor position of page 0; other pages are
// not kept: placing does nothing, reading gives (0, 0)) and 0Fh (mode, 80 columns).
void bios_video_service(Registers& r) {
    Video& v = video();
    const bool page0 = reg_hi(r.bx) == 0;
    switch (reg_hi(r.ax)) {
        case 0x01:
            v.cursor_type = r.cx;
            present_cursor_type();
            break;
        case 0x02:
            if (!page0) break;
            v.row = reg_hi(r.dx);
            v.column = reg_lo(r.dx);
            present_cursor_placed();
            break;
        case 0x03:
            r.dx = page0 ? reg_make(v.row, v.column) : 0;
            r.cx = v.cursor_type;
            break;
        case 0x0F: r.ax = reg_make(80, static_cast<uint8_t>(video_mode())); r.bx = 0; break;
        default: break;
    }
}

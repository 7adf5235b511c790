// INT 10h and the text-mode grids: video mode, cursor position and type, the presenters.
// (Minimal for now: grids, mode and cursor; nothing is shown.)
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"

namespace {

struct Video {
    uint8_t colour[kGridBytes];  // segment 0xB800
    uint8_t mono[kGridBytes];    // segment 0xB000
    uint8_t column, row;         // hardware cursor of page 0
    uint16_t cursor_type;        // CH start line, CL end line
    int mode;                    // -1 until first asked
};

Video& video() {
    static Video v{{}, {}, 0, 0, 0x0607, -1};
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

void platform_video_tap(uint8_t) {}

void bios_video_service(Registers& r) {
    Video& v = video();
    switch (reg_hi(r.ax)) {
        case 0x01: v.cursor_type = r.cx; break;
        case 0x02: v.row = reg_hi(r.dx); v.column = reg_lo(r.dx); break;
        case 0x03: r.dx = reg_make(v.row, v.column); r.cx = v.cursor_type; break;
        case 0x0F: r.ax = reg_make(80, static_cast<uint8_t>(video_mode())); r.bx = 0; break;
        default: break;
    }
}

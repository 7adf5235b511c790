// Fuzz target: bytes printed while escape interpretation is on, in passes, windows of all kinds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "screen/ansi.h"
#include "screen/screen.h"

namespace {

struct Window {
    bool offscreen;
    int16_t left, top, right, bottom, scroll;
};
// Full screen, small ones, one of a single cell, reversed bounds, and windows past the grid.
constexpr Window kWindows[] = {
    {false, 0, 0, 79, 24, 1},   {false, 12, 10, 60, 20, 1}, {false, 5, 5, 5, 5, 1},
    {false, 40, 20, 10, 3, 1},  {false, 70, 20, 200, 250, 1}, {false, 0, 0, 79, 24, 0},
    {true, 0, 0, 79, 12, 1},    {true, 30, 2, 255, 24, 0},
};

ScreenCell offscreen_grid[kScreenCells];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace std::string_literals;
    fuzz_write_seeds({"\x00\x04\x1b[1;31;44mred\x1b[m\x1b[5;10Hx\x1b[s\x1b[200B\x1b[u"s,
                      "\x01\x03\x1b[3;10r\n\n\x1b" "D\x1b" "M\x1bM\x1b[2J\x1b[J\x1b[K\x1b[1J"s,
                      "\x84\x01\x1b[12;5R\x1bx\x1b\x1b[?7h\x1b[;m\x1b[r\x1b[0;5r\x1b[A\x1b[3C"s});
    return 0;
}

// Input: byte 0 picks the window and whether interpretation is switched off and on again
// between passes; byte 1 gives the pass length; the rest is printed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz_enter_scratch_directory();
    fuzz_reset_screen();
    const Window& w = kWindows[data[0] % (sizeof kWindows / sizeof kWindows[0])];
    const bool toggle = data[0] & 0x80;
    scr_set_window(w.offscreen ? offscreen_grid : nullptr, w.left, w.top, w.right, w.bottom, w.scroll);
    scr_set_ansi(1);
    const size_t pass = 1 + data[1] % 32;
    for (size_t at = 2; at < size; at += pass) {
        scr_select_target();
        ScreenPos pos = scr_read_cursor();
        for (size_t i = at; i < size && i < at + pass; ++i) scr_put_char(data[i], pos);
        scr_place_cursor(pos);
        if (toggle) {
            scr_set_ansi(0);
            scr_set_ansi(1);
        }
        if (scr_state.parameter_count > kAnsiParameters) std::abort();
    }
    return 0;
}

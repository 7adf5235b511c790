// scr_print_at: printing at a place measured from the corner of the image last shown.
#include "screen/print.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

constexpr unsigned kArgumentWords = 6;  // what the call passes on: a number 1, a text 2

}  // namespace

void scr_vprint_at(int16_t col, int16_t row, const char* format, const PrintArg* args,
                   size_t count) {
    scr_goto(static_cast<int16_t>(col + scr_origin_col()),
             static_cast<int16_t>(row + scr_origin_row()));
    size_t passed = 0;
    unsigned words = 0;
    while (passed < count && words + (args[passed].is_text ? 2u : 1u) <= kArgumentWords)
        words += args[passed++].is_text ? 2u : 1u;
    scr_vprint(format, args, passed);
}

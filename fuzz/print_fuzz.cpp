// Fuzz target: scr_print formats over a fixed set of typed arguments, some missing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "screen/ansi.h"
#include "screen/print.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_write_seeds({"\x08%d %s %u %x %X %c %s %d", "\x03%-8s|%08d|%.2s|%5.1d|%%|%q",
                      "\x85\x1b[1m%s\x1b[0m\n%300d\r\b\f%"});
    return 0;
}

// Input: byte 0 gives the number of arguments passed (0-8) and whether escape
// interpretation is on; the rest is the format.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz_enter_scratch_directory();
    fuzz_reset_screen();
    const std::string format(reinterpret_cast<const char*>(data) + 1, size - 1);
    const PrintArg args[] = {
        scr_print_arg(12345),          scr_print_arg("text"),     scr_print_arg(-1),
        scr_print_arg(nullptr),        scr_print_arg(70000L),     scr_print_arg('A'),
        scr_print_arg(""),             scr_print_arg(INT64_MIN),
    };
    if (data[0] & 0x80) scr_set_ansi(1);
    scr_vprint(format.c_str(), args, data[0] % 9);
    scr_vprint_at(static_cast<int16_t>(data[0]), 3, format.c_str(), args, data[0] % 9);
    return 0;
}

// Fuzz target: bytes from a terminal or a redirected input through INT 16h and the decoder.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/keycodes.h"
#include "platform/machine.h"
#include "platform/testing.h"

// Seeds: the first byte chooses a terminal (odd) or a redirected input (even).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_write_seeds({std::string("\x01\x1b[A\x1bOP\x1b[15;5~\x1b[[Ax\x1b"),
                      std::string("\x00y\r\nn\n\x1b[A", 10)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool terminal = data[0] & 1;
    ++data, --size;
    // The decoder alone: with no more bytes coming it always makes progress.
    for (size_t at = 0; at < size;) {
        uint16_t key = 0;
        const size_t used = keycode_decode_terminal(data + at, size - at, true, &key);
        if (used == 0 || used > size - at) std::abort();
        at += used;
    }
    // Through the BIOS service: every byte is taken within size reads, then Enter waits.
    platform_test_set_key_bytes(reinterpret_cast<const char*>(data), size, terminal);
    for (size_t i = 0; i <= size; ++i) {
        Registers test{};
        test.ax = 0x0100;
        platform_interrupt(0x16, test);
        if (test.flags & 0x40) std::abort();  // input that has ended still has a key waiting
        Registers read{};
        platform_interrupt(0x16, read);
        if (read.ax != test.ax) std::abort();  // the key tested for is the key read
    }
    Registers last{};
    platform_interrupt(0x16, last);
    if (last.ax != 0x1C0D) std::abort();
    platform_test_clear_keys();
    return 0;
}

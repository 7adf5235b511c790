// Keyboard input: the two-call extended-key read, the one-call wait, the ready test.
#include "util/keyboard.h"

#include "platform/machine.h"

namespace {

struct KeyboardState {
    uint8_t pending;       // 1 while kbd_get_key owes the scan code of an extended key
    uint8_t pending_scan;  // that scan code
    uint8_t last_scan;     // scan code of the last key taken, or the owed one once delivered
};

KeyboardState g_kbd{0, 0, 0};

// INT 16h function 00h: waits for a key and takes it (AL character, AH scan code).
uint16_t bios_read_key() {
    Registers r{};
    r.ax = 0x0000;
    platform_interrupt(0x16, r);
    return r.ax;
}

// INT 16h function 01h: the zero flag (bit 6) is clear when a key is waiting.
bool bios_key_waiting() {
    Registers r{};
    r.ax = 0x0100;
    r.flags = 0x0040;  // a service that answers nothing reports no key
    platform_interrupt(0x16, r);
    return (r.flags & 0x0040) == 0;
}

}  // namespace

int16_t kbd_key_ready() {
    if (g_kbd.pending) return 1;
    return bios_key_waiting() ? 1 : 0;
}

int16_t kbd_get_key() {
    if (g_kbd.pending) {
        g_kbd.pending = 0;
        g_kbd.last_scan = g_kbd.pending_scan;
        return g_kbd.pending_scan;
    }
    const uint16_t key = bios_read_key();
    const uint8_t ch = key & 0xFF, scan = key >> 8;
    if (ch == 0) {
        g_kbd.pending_scan = scan;
        g_kbd.pending = 1;
    }
    g_kbd.last_scan = scan;
    return ch;
}

int16_t kbd_last_scan_code() { return g_kbd.last_scan; }

int16_t kbd_wait_key() {
    const uint16_t key = bios_read_key();
    const uint8_t ch = key & 0xFF, scan = key >> 8;
    g_kbd.last_scan = scan;
    return ch != 0 ? ch : static_cast<int16_t>(scan << 8);
}

void kbd_test_reset() { g_kbd = KeyboardState{0, 0, 0}; }

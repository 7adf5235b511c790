// INT 16h: the BIOS keyboard, fed from the host terminal, redirected input or a test script.
//
// At a terminal the keyboard is read in raw mode, switched on only while a key is read or
// tested (echo and line editing off, signals still on, so Ctrl-C interrupts as anywhere
// else) and switched back before the service returns; escape sequences of function, cursor
// and editing keys become their BIOS scan codes. Redirected input gives its bytes as keys
// (ASCII with the matching scan codes of the US layout; a line end as Enter). Once input
// has ended, Enter (0x1C0D) is always waiting, so a program waiting for a key never hangs.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/internal.h"
#include "platform/keycodes.h"
#include "platform/present.h"
#include "platform/terminal.h"
#include "platform/testing.h"

namespace {

constexpr uint16_t kEnterKey = 0x1C0D;  // delivered once input has ended
constexpr int kSequenceWaitMs = 50;     // how long the rest of an escape sequence may take

enum class Source { kUnknown, kTerminal, kStream, kScriptKeys, kScriptBytes };

struct Keyboard {
    Source source;
    bool ended;                  // no more input: Enter is always waiting
    bool have_ahead;             // `ahead` holds a key tested for but not yet taken
    uint16_t ahead;
    uint8_t bytes[16];           // bytes read but not yet decoded
    size_t byte_count;
    bool last_was_cr;            // redirected input: an LF right after a CR is no new key
    std::vector<uint16_t> script_keys;  // tests: BIOS key words
    std::vector<uint8_t> script_bytes;  // tests: bytes as from a terminal or a stream
    bool script_terminal;               // script bytes are decoded as terminal input
    size_t script_next;
};

Keyboard g_kbd{};

Source choose_source() {
    return terminal_is_terminal(STDIN_FILENO) ? Source::kTerminal : Source::kStream;
}

// Raw mode for the length of one read or test of the keyboard.
struct RawMode {
    termios normal{};
    bool on = false;
    RawMode() {
        if (tcgetattr(STDIN_FILENO, &normal) != 0) return;
        terminal_save(STDIN_FILENO);
        termios raw = normal;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        terminal_note_settings_changed();
        on = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawMode() {
        if (on) tcsetattr(STDIN_FILENO, TCSANOW, &normal);
    }
};

// One byte of input: the byte, kNoByte when none came within timeout_ms (-1: wait for
// ever), kEndOfInput when input has ended.
constexpr int kNoByte = -1;
constexpr int kEndOfInput = -2;

int read_byte(int timeout_ms) {
    Keyboard& k = g_kbd;
    if (k.source == Source::kScriptBytes) {
        if (k.script_next >= k.script_bytes.size()) return kEndOfInput;
        return k.script_bytes[k.script_next++];
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = poll(&p, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return kNoByte;
        if (ready < 0) return kEndOfInput;
        uint8_t b;
        const ssize_t n = read(STDIN_FILENO, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? b : kEndOfInput;
    }
}

bool decoding_terminal() {
    return g_kbd.source == Source::kTerminal ||
           (g_kbd.source == Source::kScriptBytes && g_kbd.script_terminal);
}

void drop_bytes(size_t used) {
    Keyboard& k = g_kbd;
    for (size_t i = used; i < k.byte_count; ++i) k.bytes[i - used] = k.bytes[i];
    k.byte_count -= used;
}

// Decodes the buffered bytes into one key; `complete` says no more bytes will come soon.
bool decode_buffered(bool complete, uint16_t* key) {
    Keyboard& k = g_kbd;
    if (decoding_terminal()) {
        for (;;) {  // a sequence without a BIOS key is dropped, and decoding goes on
            const size_t used = keycode_decode_terminal(k.bytes, k.byte_count, complete, key);
            if (used == 0) return false;
            drop_bytes(used);
            if (*key != 0) return true;
        }
    }
    while (k.byte_count > 0) {
        const uint8_t b = k.bytes[0];
        const bool skip = b == '\n' && k.last_was_cr;  // CR LF is one line end
        k.last_was_cr = b == '\r';
        drop_bytes(1);
        if (skip) continue;
        *key = keycode_from_byte(b == '\n' ? '\r' : b);
        return true;
    }
    return false;
}

// The next key from bytes (terminal, stream or byte script); waits when `wait` is set.
// False only when no key has come (never with `wait`, since input ends with Enter waiting).
bool next_byte_key(bool wait, uint16_t* key) {
    Keyboard& k = g_kbd;
    std::optional<RawMode> raw;
    if (k.source == Source::kTerminal && !k.ended) raw.emplace();
    for (;;) {
        const bool full = k.byte_count == sizeof k.bytes;
        if (decode_buffered(k.ended || full, key)) return true;
        if (k.ended) return false;
        const int timeout = k.byte_count > 0 ? kSequenceWaitMs : (wait ? -1 : 0);
        if (k.source != Source::kScriptBytes) {
            // The prompt is on view before a wait; a polling loop keeps the screen fresh.
            if (timeout <= 0) present_wait();
        }
        const int b = read_byte(timeout);
        if (b == kEndOfInput) {
            k.ended = true;
        } else if (b == kNoByte) {
            if (k.byte_count == 0) return false;
            if (decode_buffered(true, key)) return true;
        } else {
            k.bytes[k.byte_count++] = static_cast<uint8_t>(b);
        }
    }
}

// The key waiting, without taking it; with `wait`, waits for one. False: none waiting.
bool peek_key(bool wait, uint16_t* key) {
    Keyboard& k = g_kbd;
    if (k.source == Source::kUnknown) k.source = choose_source();
    if (!k.have_ahead) {
        if (k.source == Source::kScriptKeys) {
            if (k.script_next < k.script_keys.size()) {
                k.ahead = k.script_keys[k.script_next++];
                k.have_ahead = true;
            }
        } else if (!k.ended || k.byte_count > 0) {
            k.have_ahead = next_byte_key(wait, &k.ahead);
        }
    }
    if (k.have_ahead) {
        *key = k.ahead;
        return true;
    }
    const bool no_more = k.source == Source::kScriptKeys
                             ? k.script_next >= k.script_keys.size()
                             : (k.ended && k.byte_count == 0);
    if (no_more) {
        *key = kEnterKey;
        return true;
    }
    return false;
}

void clear_input(Source source) {
    Keyboard& k = g_kbd;
    k.source = source;
    k.ended = false;
    k.have_ahead = false;
    k.byte_count = 0;
    k.last_was_cr = false;
    k.script_keys.clear();
    k.script_bytes.clear();
    k.script_next = 0;
}

}  // namespace

void bios_keyboard_service(Registers& r) {
    uint16_t key = 0;
    switch (reg_hi(r.ax)) {
        case 0x00:  // wait for a key and take it: AH scan code, AL character
            peek_key(true, &key);
            g_kbd.have_ahead = false;
            r.ax = key;
            break;
        case 0x01:  // is a key waiting: ZF clear and AX the key (it stays), else ZF set
            if (peek_key(false, &key)) {
                r.flags = static_cast<uint16_t>(r.flags & ~0x40u);
                r.ax = key;
            } else {
                r.flags = static_cast<uint16_t>(r.flags | 0x40u);
            }
            break;
        default: break;
    }
}

void platform_test_set_keys(const uint16_t* keys, size_t count) {
    clear_input(Source::kScriptKeys);
    g_kbd.script_keys.assign(keys, keys + count);
}

void platform_test_set_key_bytes(const char* bytes, size_t count, bool terminal) {
    clear_input(Source::kScriptBytes);
    g_kbd.script_bytes.assign(bytes, bytes + count);
    g_kbd.script_terminal = terminal;
}

void platform_test_clear_keys() { clear_input(Source::kUnknown); }

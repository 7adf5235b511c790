// Key codes: bytes and escape sequences to BIOS scan and character codes.
#include "platform/keycodes.h"

namespace {

constexpr uint16_t key(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>(scan << 8 | ch); }

// Scan codes of the printable ASCII characters 0x20-0x7E (US layout, shifted or not).
constexpr uint8_t kPrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

// Alt with a letter or digit: the key's scan code and no character (Alt-1 to Alt-0 have
// codes of their own).
uint16_t alt_key(uint8_t b) {
    if (b >= '1' && b <= '9') return key(static_cast<uint8_t>(0x78 + (b - '1')), 0);
    if (b == '0') return key(0x81, 0);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return key(kPrintableScan[b - 0x20], 0);
    return 0;
}

enum Mod { kPlain, kShift, kAlt, kCtrl };

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl); Ctrl wins, then Alt, then Shift.
Mod modifier(int m) {
    if (m < 2) return kPlain;
    const int bits = m - 1;
    if (bits & 4) return kCtrl;
    if (bits & 2) return kAlt;
    return kShift;
}

// Function key 1-12 with a modifier.
uint16_t function_key(int f, Mod mod) {
    if (f >= 1 && f <= 10) {
        static const uint8_t kBase[] = {0x3B, 0x54, 0x68, 0x5E};  // plain, shift, alt, ctrl
        return key(static_cast<uint8_t>(kBase[mod] + f - 1), 0);
    }
    if (f == 11 || f == 12) {
        static const uint8_t kBase[] = {0x85, 0x87, 0x8B, 0x89};
        return key(static_cast<uint8_t>(kBase[mod] + f - 11), 0);
    }
    return 0;
}

// Cursor and editing keys by name letter: A up, B down, C right, D left, H home, F end,
// I insert, X delete, U page up, N page down.
uint16_t cursor_key(char which, Mod mod) {
    struct Entry {
        char which;
        uint8_t plain, ctrl;  // ctrl 0: the BIOS has no code with Ctrl, the plain one is given
    };
    static const Entry kTable[] = {{'A', 0x48, 0},    {'B', 0x50, 0},    {'C', 0x4D, 0x74},
                                   {'D', 0x4B, 0x73}, {'H', 0x47, 0x77}, {'F', 0x4F, 0x75},
                                   {'I', 0x52, 0},    {'X', 0x53, 0},    {'U', 0x49, 0x84},
                                   {'N', 0x51, 0x76}};
    for (const Entry& e : kTable)
        if (e.which == which) return key(mod == kCtrl && e.ctrl ? e.ctrl : e.plain, 0);
    return 0;
}

// "ESC [ n ~": the key numbered n.
uint16_t tilde_key(int n, Mod mod) {
    switch (n) {
        case 1: case 7: return cursor_key('H', mod);
        case 2: return cursor_key('I', mod);
        case 3: return cursor_key('X', mod);
        case 4: case 8: return cursor_key('F', mod);
        case 5: return cursor_key('U', mod);
        case 6: return cursor_key('N', mod);
        case 11: case 12: case 13: case 14: case 15: return function_key(n - 10, mod);
        case 17: case 18: case 19: case 20: case 21: return function_key(n - 11, mod);
        case 23: case 24: return function_key(n - 12, mod);
        default: return 0;
    }
}

// The key of a complete control sequence: parameters p[0], p[1] and its final byte.
uint16_t csi_key(const int* p, int count, uint8_t final) {
    const Mod mod = modifier(count > 1 ? p[1] : 0);
    switch (final) {
        case '~': return tilde_key(count > 0 ? p[0] : 0, mod);
        case 'A': case 'B': case 'C': case 'D': case 'H': case 'F':
            return cursor_key(static_cast<char>(final), mod);
        case 'P': case 'Q': case 'R': case 'S': return function_key(final - 'P' + 1, mod);
        case 'Z': return key(0x0F, 0);  // Shift-Tab
        default: return 0;
    }
}

// "ESC [ ..." from bytes[2]: parameters, then a final byte 0x40-0x7E. Returns bytes used
// (0: not finished yet).
size_t decode_csi(const uint8_t* b, size_t n, uint16_t* out) {
    if (n > 2 && b[2] == '[') {  // Linux console: ESC [ [ A..E are F1..F5
        if (n < 4) return 0;
        *out = b[3] >= 'A' && b[3] <= 'E' ? function_key(b[3] - 'A' + 1, kPlain) : 0;
        return 4;
    }
    int p[4] = {0, 0, 0, 0};
    int count = 0;
    for (size_t i = 2; i < n; ++i) {
        const uint8_t c = b[i];
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            if (count <= 4 && p[count - 1] < 1000) p[count - 1] = p[count - 1] * 10 + (c - '0');
        } else if (c == ';') {
            count = (count == 0 ? 1 : count) + 1;
        } else if (c >= 0x40 && c <= 0x7E) {
            *out = csi_key(p, count > 4 ? 4 : count, c);
            return i + 1;
        } else if (c < 0x20 || c > 0x3F) {  // not a sequence after all: drop what came so far
            *out = 0;
            return i;
        }
    }
    return 0;
}

}  // namespace

uint16_t keycode_from_byte(uint8_t b) {
    if (b >= 0x20 && b <= 0x7E) return key(kPrintableScan[b - 0x20], b);
    switch (b) {
        case 0x08: return key(0x0E, 0x08);  // Backspace
        case 0x7F: return key(0x0E, 0x08);  // the Backspace key of most terminals
        case 0x09: return key(0x0F, 0x09);  // Tab
        case 0x0D: return key(0x1C, 0x0D);  // Enter
        case 0x0A: return key(0x1C, 0x0A);  // Ctrl-Enter
        case 0x1B: return key(0x01, 0x1B);  // Escape
        case 0x1C: return key(0x2B, 0x1C);  // Ctrl-backslash
        case 0x1D: return key(0x1B, 0x1D);  // Ctrl-]
        case 0x1E: return key(0x07, 0x1E);  // Ctrl-^
        case 0x1F: return key(0x0C, 0x1F);  // Ctrl-_
        case 0x00: return key(0x03, 0x00);  // Ctrl-@ (Ctrl-2): character 0
        default: break;
    }
    if (b >= 0x01 && b <= 0x1A) return key(kPrintableScan['a' + b - 1 - 0x20], b);  // Ctrl-letter
    return key(0, b);
}

size_t keycode_decode_terminal(const uint8_t* b, size_t n, bool complete, uint16_t* out) {
    if (n == 0) return 0;
    if (b[0] != 0x1B) {
        *out = keycode_from_byte(b[0]);
        return 1;
    }
    if (n == 1) {
        if (!complete) return 0;
        *out = key(0x01, 0x1B);
        return 1;
    }
    if (b[1] == '[') {
        const size_t used = decode_csi(b, n, out);
        if (used > 0 || !complete) return used;
        *out = 0;  // an unfinished sequence when no more bytes come: dropped
        return n;
    }
    if (b[1] == 'O') {  // SS3: ESC O A..D, H, F, P..S
        if (n < 3) {
            if (!complete) return 0;
            *out = alt_key('O');
            return 2;
        }
        *out = csi_key(nullptr, 0, b[2]);
        return 3;
    }
    if (b[1] == 0x1B) {  // ESC ESC: the Escape key, the second ESC starts afresh
        *out = key(0x01, 0x1B);
        return 1;
    }
    const uint16_t alt = alt_key(b[1]);
    if (alt) {
        *out = alt;
        return 2;
    }
    *out = key(0x01, 0x1B);  // Escape, then the byte as a key of its own
    return 1;
}

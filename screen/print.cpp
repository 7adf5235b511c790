// The screen print formatter: conversion specifications, digits and filling (see print.h).
#include "screen/print.h"

#include <cstring>
#include <initializer_list>

#include "screen/screen.h"

namespace {

// Flags of a conversion specification.
constexpr uint8_t kDigitsSeen = 0x01;
constexpr uint8_t kLeftJustify = 0x02;
constexpr uint8_t kZeroFill = 0x04;
constexpr uint8_t kPrecision = 0x08;

ScreenState& S = scr_state;

// The arguments still to be taken.
struct ArgList {
    const PrintArg* next;
    size_t left;
};

// The next argument when it is of the wanted kind; nullptr when none is left or it is of
// the other kind (the argument is used up either way).
const PrintArg* take(ArgList& a, bool want_text) {
    if (a.left == 0) return nullptr;
    const PrintArg* p = a.next++;
    --a.left;
    return p->is_text == want_text ? p : nullptr;
}

// Decimal digits of magnitude v into out, without leading zeros; returns the end.
char* decimal(uint16_t v, char* out) {
    bool started = false;
    for (unsigned divisor : {10000u, 1000u, 100u, 10u}) {
        const unsigned q = v / divisor;
        v = static_cast<uint16_t>(v % divisor);
        if (q != 0 || started) {
            *out++ = static_cast<char>('0' + q);
            started = true;
        }
    }
    *out++ = static_cast<char>('0' + v);
    return out;
}

// Hexadecimal digits of v, capital letters, without leading zero groups; returns the end.
char* hexadecimal(uint16_t v, char* out) {
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned g = (v >> shift) & 0xF;
        if (g != 0 || started || shift == 0) {
            *out++ = static_cast<char>(g < 10 ? '0' + g : 'A' + g - 10);
            started = true;
        }
    }
    return out;
}

// The text of conversion `conv` with its argument; numbers are built in the number buffer.
const char* convert(char conv, ArgList& args) {
    char* const buf = S.number_buffer;
    const PrintArg* a = take(args, conv == 's');
    if (!a) return "";
    if (conv == 's') return a->text ? a->text : "";
    const uint16_t v = static_cast<uint16_t>(a->integer);
    char* end = buf;
    switch (conv) {
        case 'd': {
            const int16_t sv = static_cast<int16_t>(v);
            if (sv < 0) *end++ = '-';
            end = decimal(static_cast<uint16_t>(sv < 0 ? -static_cast<int>(sv) : sv), end);
            break;
        }
        case 'u': end = decimal(v, end); break;
        case 'c':
            if ((v & 0xFF) != 0) *end++ = static_cast<char>(v & 0xFF);
            break;
        default: end = hexadecimal(v, end); break;  // x, X
    }
    *end = '\0';
    return buf;
}

struct Pass {
    ScreenPos pos;  // the working position
};

void put_run(Pass& p, const char* t, size_t n) {
    for (size_t i = 0; i < n; ++i) scr_put_char(static_cast<uint8_t>(t[i]), p.pos);
}

void put_fill(Pass& p, char c, size_t n) {
    for (size_t i = 0; i < n; ++i) scr_put_char(static_cast<uint8_t>(c), p.pos);
}

// The first n characters of t filled to width w.
void put_filled(Pass& p, const char* t, size_t n, size_t w, uint8_t flags) {
    if (n >= w) {
        put_run(p, t, n);
    } else if (flags & kLeftJustify) {
        put_run(p, t, n);
        put_fill(p, ' ', w - n);
    } else {
        put_fill(p, (flags & kZeroFill) ? '0' : ' ', w - n);
        put_run(p, t, n);
    }
}

// Writes converted text t with the conversion's number and flags.
void put_converted(Pass& p, const char* t, uint8_t number, uint8_t flags) {
    if (number == 0) {
        put_run(p, t, std::strlen(t));
        return;
    }
    size_t length = std::strlen(t);
    if (!(flags & kPrecision)) {
        put_filled(p, t, length, number, flags);
        return;
    }
    if (length > number) length = number;
    put_filled(p, t, length, S.width_before_point, flags);
}

bool is_conversion(char c) {
    return c == 'd' || c == 'u' || c == 'x' || c == 'X' || c == 'c' || c == 's';
}

// Reads the conversion after the "%" at spec. Returns where the format goes on: after the
// conversion, or at spec itself when the conversion is invalid (its "%" has been written,
// its flags and digits follow as plain text).
const char* specification(Pass& p, const char* spec, ArgList& args) {
    uint8_t number = 0, flags = 0;
    for (const char* f = spec;; ++f) {
        const char c = *f;
        if (is_conversion(c)) {
            put_converted(p, convert(c, args), number, flags);
            return f + 1;
        }
        if (c >= '0' && c <= '9') {
            number = static_cast<uint8_t>(number * 10 + (c - '0'));
            flags |= number == 0 ? kZeroFill : kDigitsSeen;
        } else if (c == '-' && flags == 0) {
            flags = kLeftJustify;
        } else if (c == '.') {
            flags |= kPrecision;
            S.width_before_point = number;
            number = 0;
        } else if (c == '-' || c == '\0') {
            scr_put_char('%', p.pos);
            return spec;
        } else {
            scr_put_cell(static_cast<uint8_t>(c), p.pos);  // "%%", "%q": the character itself
            return f + 1;
        }
    }
}

}  // namespace

void scr_vprint(const char* format, const PrintArg* args, size_t count) {
    scr_select_target();
    Pass p{scr_read_cursor()};
    ArgList list{args, count};
    const char* f = format ? format : "";
    while (*f) {
        if (*f == '%')
            f = specification(p, f + 1, list);
        else
            scr_put_char(static_cast<uint8_t>(*f++), p.pos);
    }
    scr_place_cursor(p.pos);
}

// The screen's own printf: scr_print and scr_print_at over typed arguments.
//
// Five conversions on 16-bit numbers and texts (d u x X c s), a width, a zero fill ("0"),
// left justification ("-") and a precision (".") that cuts any converted text, numbers
// included. Every character goes through the writer (scr_put_char), so control characters
// in the format or in a text act as they do there; the cursor is read once before and
// placed once after the whole format. No allocation, no use of the C library's formatting.
//
// Arguments are typed: the variadic templates below turn each argument into a PrintArg
// (an integer of any width, or a text) and call the one engine scr_vprint. Integers are
// reduced to their low 16 bits: %d takes them as signed, %u %x %X as unsigned, %c takes
// the low 8 bits. What the format alone leaves open is decided so:
// - a conversion without an argument, or with one of the other kind (a text for %d, a
//   number for %s), converts to the empty text; a width still fills it;
// - a null text converts to the empty text;
// - a text is measured in full (not modulo 256) for widths and precisions;
// - widths and precisions are read in 8 bits, as always (%300d is a width of 44).
// There is no size modifier: "%ld" writes "ld" and takes no argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One argument of scr_print: an integer or a text.
struct PrintArg {
    bool is_text;
    int64_t integer;   // when !is_text
    const char* text;  // when is_text; may be nullptr
};

inline PrintArg scr_print_arg(const char* t) { return PrintArg{true, 0, t}; }
inline PrintArg scr_print_arg(const unsigned char* t) {
    return PrintArg{true, 0, reinterpret_cast<const char*>(t)};
}
inline PrintArg scr_print_arg(std::nullptr_t) { return PrintArg{true, 0, nullptr}; }
template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T>
PrintArg scr_print_arg(T v) {
    return PrintArg{false, static_cast<int64_t>(v), nullptr};
}

// The engine: writes `format` with `count` arguments at the cursor.
void scr_vprint(const char* format, const PrintArg* args, size_t count);
// The engine of scr_print_at: scr_goto to (col, row) measured from the origin of the last
// image shown (screen/window.h), then scr_vprint with the arguments that fit in six
// argument words (a number takes one word, a text two); later ones are not passed on.
void scr_vprint_at(int16_t col, int16_t row, const char* format, const PrintArg* args,
                   size_t count);

// Prints format with its arguments at the cursor. Returns 1, always.
template <typename... Args>
int16_t scr_print(const char* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        scr_vprint(format, nullptr, 0);
    } else {
        const PrintArg list[] = {scr_print_arg(args)...};
        scr_vprint(format, list, sizeof...(Args));
    }
    return 1;
}

// Prints format at (col, row) from the origin (see scr_vprint_at). Returns 1, always.
template <typename... Args>
int16_t scr_print_at(int16_t col, int16_t row, const char* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        scr_vprint_at(col, row, format, nullptr, 0);
    } else {
        const PrintArg list[] = {scr_print_arg(args)...};
        scr_vprint_at(col, row, format, list, sizeof...(Args));
    }
    return 1;
}

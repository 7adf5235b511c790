// CATASTRO.TXT's writer: the C library's formatting of a fatal message, stored in DOS text mode.
//
// The format is walked one specification at a time; each conversion is formatted by the C
// library with its own argument converted to the type the conversion takes, as the program's
// DOS run-time library would see it: d and i a 16-bit int, u o x X a 16-bit unsigned, c a
// byte, with the l modifier (or ll) a 32-bit long; s a text with width, precision and "-".
// A conversion without an argument, or with an argument of the other kind, writes nothing;
// %n and conversions the program never uses (floating point, %p) write nothing but take
// their argument; an unknown conversion character is written as it stands. Every line feed
// is stored as carriage return and line feed.
#pragma once

#include <cstddef>
#include <cstdio>

#include "fatal/fatal.h"

// Appends the formatted message to `file`; returns false when a write failed.
bool fatal_file_vprint(std::FILE* file, const char* format, const FatalArg* args, size_t count);

template <typename... A>
bool fatal_file_print(std::FILE* file, const char* format, A... args) {
    const FatalArg list[sizeof...(A) + 1] = {fatal_arg(args)..., PrintArg{false, 0, nullptr}};
    return fatal_file_vprint(file, format, list, sizeof...(A));
}

// The same text into `out` (`size` bytes), line feeds as they are, cut to fit and always
// terminated (when size > 0); returns its length.
size_t fatal_text_vprint(char* out, size_t size, const char* format, const FatalArg* args,
                         size_t count);

template <typename... A>
size_t fatal_text_print(char* out, size_t size, const char* format, A... args) {
    const FatalArg list[sizeof...(A) + 1] = {fatal_arg(args)..., PrintArg{false, 0, nullptr}};
    return fatal_text_vprint(out, size, format, list, sizeof...(A));
}

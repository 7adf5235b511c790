// Text helpers: case-insensitive comparison, key-word search, bounded copy and trimming.
//
// Texts are NUL-terminated strings of 8-bit bytes; no operation allocates. Character
// classes and case folding are fixed ASCII rules (no locale, no code page): bytes 0x80 to
// 0xFF are neither letters, digits nor white space. Counts and results are 16-bit.
#pragma once

#include <cstdint>
#include <cstdio>

// Character classes, for the byte taken as unsigned.
bool text_is_letter(char c);  // A-Z, a-z
bool text_is_digit(char c);   // 0-9
bool text_is_space(char c);   // tab, LF, VT, FF, CR (0x09-0x0D) and space
char text_fold(char c);       // A-Z to a-z; every other byte unchanged

// 1 when a and b are equal after case folding (same length), else 0.
int16_t text_same_nocase(const char* a, const char* b);

// 1 when t begins with p after case folding (an empty p always matches), else 0.
int16_t text_prefix_nocase(const char* p, const char* t);

// Case-insensitive search of key k in t, in which a '-' of the key stands for a run of
// separators (any byte but NUL that is neither letter nor digit) in t: the first separator
// consumes the '-', further ones are absorbed, and each further '-' right behind the first
// consumes one more. Returns the index in t just after the leftmost match (after the
// absorbed separators when k ends in '-'); 0 when k does not occur or k is empty, and
// for a match that would end beyond index 32,767.
int16_t text_find_key(const char* k, const char* t);

// Copies at most n-1 bytes of s to d and NUL-fills d up to n bytes in all; for n >= 1 d is
// always terminated, for n <= 0 nothing is written. Returns d.
char* text_copy_bounded(char* d, const char* s, int16_t n);

// Appends s to the text in d, within a buffer of n bytes in all, NUL-filling the rest of
// the buffer; writes nothing when the text in d already fills n bytes or more. Returns d.
char* text_append_bounded(char* d, const char* s, int16_t n);

// Pointer to the first byte of t that is not a space (0x20); tabs are not skipped.
const char* text_skip_blanks(const char* t);
char* text_skip_blanks(char* t);

// Length of t without its trailing white space and Ctrl-Z (0x1A) bytes.
int16_t text_trimmed_length(const char* t);

// Cuts trailing white space and Ctrl-Z from t; returns the number of bytes removed.
int16_t text_trim_trailing(char* t);

// Reads one NUL-terminated text from f into b (n bytes in all). Returns 1 when the whole
// text and its NUL were read. Returns 0 at an early end of file or read error (b holds
// what was read, terminated) and for a text that does not fit: then b holds its first
// n-1 bytes and a NUL, n bytes were consumed and the rest stays in the stream. With n = 1
// exactly one byte is read; with n <= 0 one byte is read and nothing is stored.
int16_t text_read_from_stream(char* b, int16_t n, std::FILE* f);

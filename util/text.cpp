// Text helpers: fixed ASCII classes, case-insensitive tests, key search, bounded copies.
#include "util/text.h"

#include <cstdint>

namespace {

unsigned byte(char c) { return static_cast<unsigned char>(c); }

bool is_separator(char c) { return c != '\0' && !text_is_letter(c) && !text_is_digit(c); }

// Index just after a match of k starting at t + s, or -1 when k does not match there.
int match_at(const char* k, const char* t, int s) {
    int i = 0;
    int j = s;
    for (;;) {
        if (k[i] == '-') {
            while (is_separator(t[j])) {
                ++j;
                if (k[i] == '-') ++i;
            }
        }
        if (k[i] == '\0') return j;
        // A '-' left over here met no separator; it differs from any letter, digit or NUL.
        if (text_fold(k[i]) != text_fold(t[j])) return -1;
        ++i;
        ++j;
    }
}

int length_of(const char* t) {
    int n = 0;
    while (t[n] != '\0') ++n;
    return n;
}

}  // namespace

bool text_is_letter(char c) {
    const unsigned b = byte(c);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

bool text_is_digit(char c) { return byte(c) >= '0' && byte(c) <= '9'; }

bool text_is_space(char c) { return byte(c) == 0x20 || (byte(c) >= 0x09 && byte(c) <= 0x0D); }

char text_fold(char c) {
    const unsigned b = byte(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : c;
}

int16_t text_same_nocase(const char* a, const char* b) {
    for (; *a != '\0'; ++a, ++b)
        if (text_fold(*a) != text_fold(*b)) return 0;
    return *b == '\0' ? 1 : 0;
}

int16_t text_prefix_nocase(const char* p, const char* t) {
    for (; *p != '\0'; ++p, ++t)
        if (text_fold(*p) != text_fold(*t)) return 0;
    return 1;
}

int16_t text_find_key(const char* k, const char* t) {
    // A match that ends beyond the 16-bit range cannot be told to the caller: not found.
    for (int s = 0; t[s] != '\0' && s < INT16_MAX; ++s) {
        const int end = match_at(k, t, s);
        if (end >= 0) return end <= INT16_MAX ? static_cast<int16_t>(end) : 0;
    }
    return 0;
}

char* text_copy_bounded(char* d, const char* s, int16_t n) {
    int i = 0;
    for (; i < n - 1 && s[i] != '\0'; ++i) d[i] = s[i];
    for (; i < n; ++i) d[i] = '\0';
    return d;
}

char* text_append_bounded(char* d, const char* s, int16_t n) {
    // Look for the end of the text only inside the buffer: a text that fills it (or an
    // unterminated one) leaves the buffer untouched.
    int m = 0;
    while (m < n && d[m] != '\0') ++m;
    if (m < n) text_copy_bounded(d + m, s, static_cast<int16_t>(n - m));
    return d;
}

const char* text_skip_blanks(const char* t) {
    while (*t == ' ') ++t;
    return t;
}

char* text_skip_blanks(char* t) {
    while (*t == ' ') ++t;
    return t;
}

int16_t text_trimmed_length(const char* t) {
    int n = length_of(t);
    while (n > 0 && (text_is_space(t[n - 1]) || t[n - 1] == 0x1A)) --n;
    return static_cast<int16_t>(n);
}

int16_t text_trim_trailing(char* t) {
    const int full = length_of(t);
    const int kept = text_trimmed_length(t);
    t[kept] = '\0';
    return static_cast<int16_t>(full - kept);
}

int16_t text_read_from_stream(char* b, int16_t n, std::FILE* f) {
    if (n <= 0) {  // no room at all: consume the one byte, store nothing
        std::fgetc(f);
        return 0;
    }
    for (int count = 0;;) {
        const int c = std::fgetc(f);
        if (c == EOF) {
            b[count] = '\0';
            return 0;
        }
        b[count] = static_cast<char>(c);
        if (c == '\0') return 1;
        if (++count >= n) {
            b[n - 1] = '\0';
            return 0;
        }
    }
}

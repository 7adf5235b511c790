// CATASTRO.TXT's writer: per-conversion C formatting with typed arguments, DOS line ends (or
// a buffer, for the plain copy of a report).
#include "fatal/logfile.h"

#include <cstring>

namespace {

constexpr int kMaxField = 256;  // widths and precisions are capped here: no field runs wild

// Where the formatted text goes: a stream in DOS text mode (each line feed stored as carriage
// return and line feed), or a buffer that takes the text as it is, cut to fit.
struct Out {
    std::FILE* file;  // nullptr: the buffer
    char* buffer;     // `size` bytes, the text and its NUL
    size_t size;
    size_t length;    // bytes in the buffer so far
};

bool put_raw(Out& o, const char* s, size_t n) {
    if (o.file) return n == 0 || std::fwrite(s, 1, n, o.file) == n;
    const size_t room = o.size - 1 - o.length;  // the NUL always fits
    const size_t take = n < room ? n : room;
    std::memcpy(o.buffer + o.length, s, take);
    o.length += take;
    return true;
}

// Writes `n` bytes, each line feed as CR LF when going to the stream.
bool put_text(Out& o, const char* s, size_t n) {
    if (!o.file) return put_raw(o, s, n);
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] != '\n') continue;
        if (!put_raw(o, s + start, i - start) || !put_raw(o, "\r\n", 2)) return false;
        start = i + 1;
    }
    return put_raw(o, s + start, n - start);
}

bool put_fill(Out& o, size_t n) {
    for (; n > 0; --n)
        if (!put_raw(o, " ", 1)) return false;
    return true;
}

// One parsed conversion specification: "%" flags width ["." precision] [length] conversion.
struct Spec {
    char flags[8];   // the flag characters as written ("-+ #0"), NUL-terminated
    int width;       // -1: none
    int precision;   // -1: none
    bool is_long;    // l or ll: a 32-bit long
    char conversion;
    const char* end;  // just after the conversion character
};

int read_number(const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n < 100000) n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

// Parses the conversion specification after a "%"; "*" takes its value from the next argument.
Spec parse_spec(const char* p, const FatalArg* args, size_t count, size_t& next) {
    Spec s{};
    s.width = s.precision = -1;
    size_t nf = 0;
    while (std::strchr("-+ #0", *p) && *p && nf + 1 < sizeof s.flags) s.flags[nf++] = *p++;
    auto star = [&]() {  // the value of a "*": an int, 16 bits wide like every int here
        const int v = (next < count && !args[next].is_text)
                          ? static_cast<int16_t>(args[next].integer)
                          : 0;
        if (next < count) ++next;
        return v;
    };
    if (*p == '*') {
        ++p;
        s.width = star();
        if (s.width < 0) {  // a negative width from "*" is a "-" flag and its magnitude
            if (nf + 1 < sizeof s.flags) s.flags[nf++] = '-';
            s.width = -s.width;
        }
    } else if (*p >= '0' && *p <= '9') {
        s.width = read_number(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            s.precision = star();
        } else {
            s.precision = read_number(p);
        }
    }
    while (std::strchr("hlLjzt", *p) && *p) s.is_long |= (*p++ == 'l');
    s.conversion = *p;
    s.end = *p ? p + 1 : p;
    if (s.width > kMaxField) s.width = kMaxField;
    if (s.precision > kMaxField) s.precision = kMaxField;
    return s;
}

bool put_string(Out& f, const Spec& s, const char* text) {
    if (!text) text = "(null)";
    size_t len = std::strlen(text);
    if (s.precision >= 0 && len > static_cast<size_t>(s.precision)) len = s.precision;
    const size_t pad = s.width > 0 && len < static_cast<size_t>(s.width) ? s.width - len : 0;
    const bool left = std::strchr(s.flags, '-') != nullptr;
    return (left || put_fill(f, pad)) && put_text(f, text, len) && (!left || put_fill(f, pad));
}

// A number conversion through snprintf, with the argument narrowed as the conversion takes it.
bool put_number(Out& f, const Spec& s, int64_t value) {
    char spec[32];
    int n = std::snprintf(spec, sizeof spec, "%%%s", s.flags);
    if (s.width >= 0) n += std::snprintf(spec + n, sizeof spec - n, "%d", s.width);
    if (s.precision >= 0) n += std::snprintf(spec + n, sizeof spec - n, ".%d", s.precision);
    std::snprintf(spec + n, sizeof spec - n, "%s%c", s.is_long ? "l" : "", s.conversion);
    char out[2 * kMaxField + 32];
    int len;
    const bool is_signed = s.conversion == 'd' || s.conversion == 'i';
    if (s.conversion == 'c')
        len = std::snprintf(out, sizeof out, spec, static_cast<unsigned char>(value));
    else if (s.is_long && is_signed)
        len = std::snprintf(out, sizeof out, spec, static_cast<long>(static_cast<int32_t>(value)));
    else if (s.is_long)
        len = std::snprintf(out, sizeof out, spec,
                            static_cast<unsigned long>(static_cast<uint32_t>(value)));
    else if (is_signed)
        len = std::snprintf(out, sizeof out, spec, static_cast<int>(static_cast<int16_t>(value)));
    else
        len = std::snprintf(out, sizeof out, spec,
                            static_cast<unsigned>(static_cast<uint16_t>(value)));
    if (len < 0) return true;
    if (static_cast<size_t>(len) >= sizeof out) len = sizeof out - 1;
    return put_text(f, out, static_cast<size_t>(len));
}

// Formats one conversion; the argument (if any) has been taken already.
bool put_conversion(Out& f, const Spec& s, const FatalArg* arg) {
    switch (s.conversion) {
        case 's': return arg && arg->is_text ? put_string(f, s, arg->text) : true;
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
            return arg && !arg->is_text ? put_number(f, s, arg->integer) : true;
        default: return true;  // n, p, floating point: nothing is written
    }
}

bool takes_argument(char c) { return c && std::strchr("diuoxXcsnpeEfFgGaA", c) != nullptr; }

// The format walk, into either kind of output.
bool vprint(Out& f, const char* format, const FatalArg* args, size_t count) {
    if (!format) return true;
    size_t next = 0;
    bool ok = true;
    const char* p = format;
    while (*p) {
        const char* pct = std::strchr(p, '%');
        const size_t plain = pct ? static_cast<size_t>(pct - p) : std::strlen(p);
        ok &= put_text(f, p, plain);
        if (!pct) break;
        const Spec s = parse_spec(pct + 1, args, count, next);
        if (s.conversion == '%') {
            ok &= put_text(f, "%", 1);
        } else if (takes_argument(s.conversion)) {
            const FatalArg* arg = next < count ? &args[next++] : nullptr;
            ok &= put_conversion(f, s, arg);
        } else {  // unknown conversion (or the format's end): written as it stands
            ok &= put_text(f, pct, static_cast<size_t>(s.end - pct));
        }
        p = s.end;
    }
    return ok;
}

}  // namespace

bool fatal_file_vprint(std::FILE* file, const char* format, const FatalArg* args, size_t count) {
    Out o{file, nullptr, 0, 0};
    return vprint(o, format, args, count);
}

size_t fatal_text_vprint(char* out, size_t size, const char* format, const FatalArg* args,
                         size_t count) {
    if (size == 0) return 0;
    Out o{nullptr, out, size, 0};
    vprint(o, format, args, count);
    out[o.length] = 0;
    return o.length;
}

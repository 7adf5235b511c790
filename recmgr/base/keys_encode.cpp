// Key collation: each segment becomes a fixed-width byte string whose memcmp order is its order.
//
// Every segment of a key encodes to a width that depends only on its specification, so the
// encodings of a key's segments can be laid back to back and a descending segment is simply
// its encoding with every byte inverted. Per type (n = segment length):
//   string, logical          n bytes, left to right (letters folded / mapped through the ACS)
//   lstring                  n-1 content bytes zero-padded, then the length byte: a prefix
//                            sorts before the longer string, and embedded NULs still count
//   zstring                  n content bytes up to the first NUL, zero-padded, then the
//                            content length: what follows the NUL is ignored
//   integer, autoincrement   big-endian with the sign bit flipped
//   unsigned binary, date,   big-endian (the stored value is little-endian; a date is day,
//   time, old binary           month, year and a time hundredths, s, min, h)
//   float                    IEEE bits big-endian: sign flipped for positives, all bits
//                            inverted for negatives; -0 is +0
//   bfloat                   class byte (0 negative, 1 zero, 2 positive), then exponent and
//                            mantissa big-endian (inverted for negatives); exponent 0 is zero
//   decimal, money           class byte, then the digit nibbles (sign nibble cleared),
//                            inverted for negatives; a sign nibble 0xD or 0xB is negative
//   numeric                  class byte, then the ASCII digits (the sign overpunched into the
//                            last byte decoded, leading blanks as '0'), inverted for negatives
// Zero values of the signed kinds all encode the same, so -0 and +0 are equal keys.
#include <cstring>

#include "recmgr/base/keys.h"

namespace {

constexpr uint8_t kNegative = 0x00;
constexpr uint8_t kZero = 0x01;
constexpr uint8_t kPositive = 0x02;

uint8_t fold(uint8_t b) {
    return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b;
}

// One byte of a string type as it collates.
uint8_t collate(const KeySegment& s, const uint8_t* acs, uint8_t b) {
    if (s.nocase) b = fold(b);
    if (s.alternate && acs) b = acs[kAcsMapOffset + b];
    return b;
}

void reversed(const uint8_t* p, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = p[n - 1 - i];
}

void invert(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

void encode_string(const KeySegment& s, const uint8_t* acs, const uint8_t* p, uint8_t* out) {
    for (size_t i = 0; i < s.length; ++i) out[i] = collate(s, acs, p[i]);
}

void encode_lstring(const KeySegment& s, const uint8_t* acs, const uint8_t* p, uint8_t* out) {
    const size_t room = s.length - 1u;
    const size_t n = p[0] < room ? p[0] : room;
    std::memset(out, 0, room);
    for (size_t i = 0; i < n; ++i) out[i] = collate(s, acs, p[1 + i]);
    out[room] = static_cast<uint8_t>(n);
}

void encode_zstring(const KeySegment& s, const uint8_t* acs, const uint8_t* p, uint8_t* out) {
    size_t n = 0;
    while (n < s.length && p[n] != 0) ++n;
    std::memset(out, 0, s.length);
    for (size_t i = 0; i < n; ++i) out[i] = collate(s, acs, p[i]);
    out[s.length] = static_cast<uint8_t>(n);
}

void encode_integer(const KeySegment& s, const uint8_t* p, uint8_t* out) {
    reversed(p, s.length, out);
    out[0] ^= 0x80;
}

void encode_float(const KeySegment& s, const uint8_t* p, uint8_t* out) {
    reversed(p, s.length, out);
    bool zero = (out[0] & 0x7F) == 0;
    for (size_t i = 1; i < s.length && zero; ++i) zero = out[i] == 0;
    if (zero) out[0] = 0;  // -0 collates as +0
    if (out[0] & 0x80)
        invert(out, s.length);
    else
        out[0] |= 0x80;
}

// Microsoft Binary Format: last byte the biased exponent, the byte before it holds the sign
// in bit 7 and the top of the mantissa.
void encode_bfloat(const KeySegment& s, const uint8_t* p, uint8_t* out) {
    const size_t n = s.length;
    const uint8_t exponent = p[n - 1];
    if (exponent == 0) {
        out[0] = kZero;
        std::memset(out + 1, 0, n);
        return;
    }
    const bool negative = (p[n - 2] & 0x80) != 0;
    reversed(p, n, out + 1);
    out[2] &= 0x7F;
    out[0] = negative ? kNegative : kPositive;
    if (negative) invert(out + 1, n);
}

bool negative_nibble(uint8_t n) {
    return n == 0xD || n == 0xB;
}

void encode_decimal(const KeySegment& s, const uint8_t* p, uint8_t* out) {
    const size_t n = s.length;
    std::memcpy(out + 1, p, n);
    const bool negative = negative_nibble(p[n - 1] & 0x0F);
    out[n] &= 0xF0;  // the sign nibble
    bool zero = true;
    for (size_t i = 1; i <= n && zero; ++i) zero = out[i] == 0;
    out[0] = zero ? kZero : negative ? kNegative : kPositive;
    if (!zero && negative) invert(out + 1, n);
}

// Decodes the overpunched last byte of a numeric field into its digit; sets *negative.
uint8_t overpunch(uint8_t b, bool* negative) {
    *negative = false;
    if (b == '{') return '0';
    if (b >= 'A' && b <= 'I') return static_cast<uint8_t>('1' + (b - 'A'));
    *negative = true;
    if (b == '}') return '0';
    if (b >= 'J' && b <= 'R') return static_cast<uint8_t>('1' + (b - 'J'));
    *negative = false;
    return b;
}

void encode_numeric(const KeySegment& s, const uint8_t* p, uint8_t* out) {
    const size_t n = s.length;
    bool negative = false;
    bool zero = true;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = i + 1 == n ? overpunch(p[i], &negative) : p[i];
        if (c == ' ') c = '0';
        out[1 + i] = c;
        zero = zero && c == '0';
    }
    out[0] = zero ? kZero : negative ? kNegative : kPositive;
    if (!zero && negative) invert(out + 1, n);
}

void encode_segment(const KeySegment& s, const uint8_t* acs, const uint8_t* p, uint8_t* out) {
    switch (s.type) {
        case kTypeString:
        case kTypeLogical: encode_string(s, acs, p, out); break;
        case kTypeLstring: encode_lstring(s, acs, p, out); break;
        case kTypeZstring: encode_zstring(s, acs, p, out); break;
        case kTypeInteger:
        case kTypeAutoincrement: encode_integer(s, p, out); break;
        case kTypeUnsignedBinary:
        case kTypeDate:
        case kTypeTime: reversed(p, s.length, out); break;
        case kTypeFloat: encode_float(s, p, out); break;
        case kTypeBfloat: encode_bfloat(s, p, out); break;
        case kTypeDecimal:
        case kTypeMoney: encode_decimal(s, p, out); break;
        case kTypeNumeric: encode_numeric(s, p, out); break;
    }
    if (s.descending) invert(out, s.encoded_length);
}

}  // namespace

void keys_encode(const KeySpec& key, const uint8_t* acs, const uint8_t* raw, uint8_t* out) {
    for (const KeySegment& s : key.segments)
        encode_segment(s, acs, raw + s.offset_in_key, out + s.encoded_offset);
}

std::string keys_encode(const FileSpec& spec, size_t key_number, const uint8_t* raw) {
    const KeySpec& key = spec.keys.at(key_number);
    std::string out(key.encoded_length, '\0');
    keys_encode(key, spec.has_acs ? spec.acs.data() : nullptr, raw,
                reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// Key and file specifications: parsing and checking the Create buffer, writing Stat, keys.
#include "recmgr/base/keys.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/recmgr_contract.h"

namespace {

// First byte an ACS block must carry; parse_specification answers kStatusAcs for a block that
// starts with anything else.
constexpr uint8_t kAcsSignature = 0xAC;

bool is_string_type(KeyType t) {
    return t == kTypeString || t == kTypeLstring || t == kTypeZstring;
}

// Relies on the numeric order of KeyType: each code up to kTypeZstring passes, and above it only
// the two named ones. read_segment calls this before it casts the raw byte to KeyType.
bool is_known_type(uint8_t t) {
    return t <= kTypeZstring || t == kTypeUnsignedBinary || t == kTypeAutoincrement;
}

// Whether `length` bytes are a legal width for a segment of type t (old binary: `old`).
bool length_fits_type(KeyType t, uint16_t length, bool old_binary) {
    const bool power = length == 1 || length == 2 || length == 4 || length == 8;
    switch (t) {
        case kTypeInteger: return power;
        case kTypeAutoincrement: return length == 2 || length == 4;
        case kTypeFloat:
        case kTypeBfloat: return length == 4 || length == 8;
        case kTypeDate:
        case kTypeTime: return length == 4;
        case kTypeLogical: return length == 1 || length == 2;
        case kTypeUnsignedBinary:
            // Width 1 passes only for the extended type; the old binary flag needs an even width.
            // Width 3 fails both. Zero never gets here, since read_segment refuses it first.
            return old_binary ? length % 2 == 0 : length == 1 || length % 2 == 0;
        default: return true;  // strings and the decimal kinds: any length
    }
}

// Bytes the encoding of one segment takes (see encode_segment).
uint16_t encoded_width(KeyType t, uint16_t length) {
    // The kinds listed take one byte more than their field: a 10-byte Zstring encodes to 11. Raw
    // and encoded offsets within a key therefore drift apart.
    switch (t) {
        case kTypeZstring:
        case kTypeBfloat:
        case kTypeDecimal:
        case kTypeMoney:
        case kTypeNumeric: return static_cast<uint16_t>(length + 1);
        default: return length;
    }
}

// Reads one 16-byte key specification; returns 0 or the status of a rule it breaks alone.
int read_segment(const uint8_t* p, uint16_t record_length, KeySegment& s) {
    // Bytes 6 to 9 and 12 to 13 of the specification are not read; in the Stat layout the first
    // four carry the unique count.
    s = KeySegment{};
    s.position = le_get16(p);
    s.length = le_get16(p + 2);
    s.flags = le_get16(p + 4);
    s.extended_type = p[10];
    s.null_value = p[11];
    s.manual_key_number = p[14];
    s.acs_number = p[15];
    // The length is tested first, so the sum below cannot wrap under zero. Positions count from 1:
    // in a 100-byte record a 10-byte segment may start at 91 (its last byte is 100) but not at 92.
    if (s.length == 0 || s.length > kMaxKeyLength) return kStatusKeyLength;
    if (s.position < 1 || s.position + s.length - 1u > record_length) return kStatusKeyPosition;
    if (s.flags & ~kKeyKnownFlags) return kStatusKeyFlags;
    bool old_binary = false;
    if (s.flags & kKeyExtendedType) {
        if (!is_known_type(s.extended_type)) return kStatusKeyType;
        s.type = static_cast<KeyType>(s.extended_type);
    } else {
        // Without the extended flag the type byte plays no part in the choice, though it stays in
        // extended_type and is written back by write_layout.
        old_binary = (s.flags & kKeyBinary) != 0;
        s.type = old_binary ? kTypeUnsignedBinary : kTypeString;
    }
    if (!length_fits_type(s.type, s.length, old_binary)) return kStatusKeyLength;
    s.descending = (s.flags & kKeyDescending) != 0;
    s.nocase = (s.flags & kKeyNoCase) != 0;
    s.alternate = (s.flags & kKeyAlternate) != 0;
    if ((s.nocase || s.alternate) && !is_string_type(s.type)) return kStatusKeyType;
    s.encoded_length = encoded_width(s.type, s.length);
    return kStatusOk;
}

// Checks the rules that concern a whole key and fills its decoded fields.
int finish_key(KeySpec& k) {
    // These flags describe the whole key, so each segment must repeat the first one's setting.
    // Others, such as descending or no-case, may differ from segment to segment. The key must have
    // a segment, which read_keys ensures.
    constexpr uint16_t kSame = kKeyDuplicates | kKeyModifiable | kKeyNullAll | kKeyNullAny;
    const uint16_t first = k.segments.front().flags;
    uint32_t raw = 0, encoded = 0;
    for (KeySegment& s : k.segments) {
        if ((s.flags & kSame) != (first & kSame)) return kStatusKeyFlags;
        // Offsets are the sums of the widths before this segment. For a 4-byte integer, a 10-byte
        // Zstring and a 2-byte integer the raw offsets are 0, 4 and 14, the encoded ones 0, 4 and
        // 15.
        s.offset_in_key = static_cast<uint16_t>(raw);
        s.encoded_offset = static_cast<uint16_t>(encoded);
        raw += s.length;
        encoded += s.encoded_length;
        if (s.type == kTypeAutoincrement) k.autoincrement = true;
    }
    // The limit applies to the raw length; the encoded length may exceed it.
    if (raw > kMaxKeyLength) return kStatusKeyLength;
    k.length = static_cast<uint16_t>(raw);
    k.encoded_length = static_cast<uint16_t>(encoded);
    k.duplicates = (first & kKeyDuplicates) != 0;
    k.modifiable = (first & kKeyModifiable) != 0;
    k.null_all = (first & kKeyNullAll) != 0;
    k.null_any = (first & kKeyNullAny) != 0;
    if (k.autoincrement && (k.segments.size() != 1 || k.duplicates)) return kStatusAutoincrement;
    return kStatusOk;
}

// Reads the key specifications that follow the file specification; `*used` gets the bytes.
int read_keys(const uint8_t* buffer, size_t length, size_t key_count, FileSpec& out, size_t* used) {
    // key_count counts keys, not specifications: a segment with kKeySegmented set makes the next
    // specification part of the same key. If the buffer ends before such a chain does, the result
    // is kStatusDataLength. On success `at` is where an ACS would begin.
    size_t at = kFileSpecSize, segments = 0;
    for (size_t k = 0; k < key_count; ++k) {
        KeySpec key{};
        bool more = true;
        while (more) {
            if (segments == kMaxSegments) return kStatusKeyCount;
            if (length < at + kKeySpecSize) return kStatusDataLength;
            KeySegment s;
            if (int st = read_segment(buffer + at, out.record_length, s)) return st;
            more = (s.flags & kKeySegmented) != 0;
            key.segments.push_back(s);
            at += kKeySpecSize;
            ++segments;
        }
        if (int st = finish_key(key)) return st;
        out.keys.push_back(std::move(key));
    }
    *used = at;
    return kStatusOk;
}

// Largest fixed record length that a page of `page` bytes holds with these keys.
size_t max_record_length(const FileSpec& f) {
    // A 512-byte page with variable records and two duplicate keys loses 6 + 4 + 16 = 26 bytes,
    // leaving 486. The comparison below keeps the unsigned subtraction from wrapping.
    size_t overhead = 6 + (f.variable ? 4 : 0);
    for (const KeySpec& k : f.keys)
        if (k.duplicates) overhead += 8;
    return f.page_size > overhead ? f.page_size - overhead : 0;
}

size_t max_segments_for_page(uint16_t page) {
    return page == 512 ? 8 : page == 1024 ? 23 : kMaxSegments;
}

// Writes the file spec, the segments and the ACS (Create and Stat share the layout).
void write_layout(const FileSpec& f, uint32_t records, const uint32_t* unique, uint16_t tail,
                  uint8_t* out) {
    // Clears the fields that are not written below, so `out` must have room for keys_stat_size(f)
    // bytes.
    std::memset(out, 0, keys_stat_size(f));
    le_put16(out, f.record_length);
    le_put16(out + 2, f.page_size);
    le_put16(out + 4, static_cast<uint16_t>(f.keys.size()));
    le_put32(out + 6, records);
    le_put16(out + 10, f.file_flags);
    le_put16(out + 14, tail);
    uint8_t* p = out + kFileSpecSize;
    for (size_t k = 0; k < f.keys.size(); ++k) {
        for (const KeySegment& s : f.keys[k].segments) {
            le_put16(p, s.position);
            le_put16(p + 2, s.length);
            le_put16(p + 4, s.flags);
            // The count belongs to the key, so each of its segments repeats it.
            le_put32(p + 6, unique ? unique[k] : 0);
            p[10] = s.extended_type;
            p[11] = s.null_value;
            p[14] = s.manual_key_number;
            p[15] = s.acs_number;
            p += kKeySpecSize;
        }
    }
    if (f.has_acs) std::memcpy(p, f.acs.data(), kAcsSize);
}

}  // namespace

namespace {

// Both entry points: `page_limit` applies the Create rule that the record must fit a page
// with its variable pointer and duplicate pairs.
int parse_specification(const uint8_t* buffer, size_t length, bool page_limit, FileSpec& out) {
    // `out` is filled as the checks proceed, so after a failure it holds a partial specification.
    // When several rules are broken, the order of the checks decides which status is returned.
    out = FileSpec{};
    if (length < kFileSpecSize) return kStatusDataLength;
    out.record_length = le_get16(buffer);
    out.page_size = le_get16(buffer + 2);
    // Only the low byte is the key count; the byte after it is ignored.
    const size_t key_count = buffer[4];
    out.file_flags = le_get16(buffer + 10);
    out.preallocation = le_get16(buffer + 14);
    out.variable = (out.file_flags & kFileVariable) != 0;
    out.key_only = (out.file_flags & kFileKeyOnly) != 0;
    if (out.page_size < 512 || out.page_size > 4096 || out.page_size % 512 != 0)
        return kStatusPageSize;
    if (key_count > kMaxKeys) return kStatusKeyCount;
    if (out.record_length < 4) return kStatusRecordLength;
    size_t used = 0;
    if (int st = read_keys(buffer, length, key_count, out, &used)) return st;
    if (keys_segment_count(out) > max_segments_for_page(out.page_size)) return kStatusPageSize;
    if (page_limit && out.record_length > max_record_length(out)) return kStatusRecordLength;
    if (out.key_only && out.keys.size() != 1) return kStatusKeyCount;
    // One ACS serves all the alternate segments and follows the last key specification. If no
    // segment asks for it, bytes after the specifications are ignored.
    for (const KeySpec& k : out.keys)
        for (const KeySegment& s : k.segments) out.has_acs = out.has_acs || s.alternate;
    if (out.has_acs) {
        if (length < used + kAcsSize) return kStatusDataLength;
        if (buffer[used] != kAcsSignature) return kStatusAcs;
        std::memcpy(out.acs.data(), buffer + used, kAcsSize);
    }
    return kStatusOk;
}

}  // namespace

int keys_parse_create(const uint8_t* buffer, size_t length, FileSpec& out) {
    return parse_specification(buffer, length, true, out);
}

int keys_parse_native(const uint8_t* buffer, size_t length, FileSpec& out) {
    return parse_specification(buffer, length, false, out);
}

size_t keys_segment_count(const FileSpec& spec) {
    size_t n = 0;
    for (const KeySpec& k : spec.keys) n += k.segments.size();
    return n;
}

size_t keys_stat_size(const FileSpec& spec) {
    return kFileSpecSize + kKeySpecSize * keys_segment_count(spec) + (spec.has_acs ? kAcsSize : 0);
}

// The reverse of keys_parse_create: record and unique counts are zero, and the last field carries
// the preallocation, which Stat writes as 0.
std::vector<uint8_t> keys_build_create(const FileSpec& spec) {
    std::vector<uint8_t> out(keys_stat_size(spec));
    write_layout(spec, 0, nullptr, spec.preallocation, out.data());
    return out;
}

// `unique_counts` is indexed by key, not by segment, and null writes zeros. A buffer that is too
// small is left untouched.
int keys_write_stat(const FileSpec& spec, uint32_t records, const uint32_t* unique_counts,
                    uint8_t* out, size_t capacity) {
    if (capacity < keys_stat_size(spec)) return kStatusDataLength;
    write_layout(spec, records, unique_counts, 0, out);
    return kStatusOk;
}

// `raw` needs key.length bytes. False means the record ended inside or before a segment, whose
// absent bytes are then zero: with a 12-byte record, a 4-byte segment at position 11 gets 2 record
// bytes and 2 zeros.
bool keys_extract(const KeySpec& key, const uint8_t* record, size_t record_length, uint8_t* raw) {
    bool whole = true;
    for (const KeySegment& s : key.segments) {
        const size_t start = s.position - 1u;
        uint8_t* d = raw + s.offset_in_key;
        size_t have = record_length > start ? record_length - start : 0;
        if (have >= s.length) {
            std::memcpy(d, record + start, s.length);
            continue;
        }
        whole = false;
        if (have) std::memcpy(d, record + start, have);
        std::memset(d + have, 0, s.length - have);
    }
    return whole;
}

// Works on the raw key, so zeros filled in by keys_extract count as null when null_value is 0.
// With one null segment out of two, null_any gives true and null_all alone false; null_any wins if
// both are set.
bool keys_is_null(const KeySpec& key, const uint8_t* raw) {
    if (!key.null_all && !key.null_any) return false;
    size_t null_segments = 0;
    for (const KeySegment& s : key.segments) {
        const uint8_t* p = raw + s.offset_in_key;
        bool all = true;
        for (size_t i = 0; i < s.length && all; ++i) all = p[i] == s.null_value;
        null_segments += all;
    }
    if (key.null_any) return null_segments > 0;
    return null_segments == key.segments.size();
}

int64_t keys_read_integer(const uint8_t* p, size_t length) {
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    // Extends the sign: bytes FE FF read as 0xFFFE, and filling the upper 48 bits gives -2. Eight
    // bytes skip this, as a shift by 64 is undefined; `length` must not exceed 8.
    if (length < 8 && length > 0 && (p[length - 1] & 0x80)) v |= ~uint64_t{0} << (8 * length);
    return static_cast<int64_t>(v);
}

// Keeps only the low `length` bytes (at most 8) and reports no overflow: 70000 in 2 bytes is
// stored as 70 11, which reads back as 4464.
void keys_write_integer(uint8_t* p, size_t length, int64_t value) {
    const uint64_t v = static_cast<uint64_t>(value);
    for (size_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

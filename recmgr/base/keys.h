// Key and file specifications: the Create/Stat buffer, key extraction, null keys, collation.
//
// The pure layer under the engine: no storage here. A file specification is read from the
// Create (14) data buffer, checked, and written back as the Stat (15) data buffer. For each
// key it can cut the raw key (its segments back to back) out of a record, tell whether the
// key is null (the record then stays out of that index), and encode the raw key into a byte
// string whose memcmp order is the key's collation and whose equality is key equality.
//
// Create/Stat buffer (little-endian), as the record manager publishes it:
//   OFFSET WIDTH MEANING
//   0      16    file specification
//     +0   u16   record length (fixed part for variable-length files)
//     +2   u16   page size
//     +4   u8    number of keys (byte +5 is a version byte some callers fill; ignored)
//     +6   u32   Create: reserved; Stat: number of records
//     +10  u16   file flags (kFile*)
//     +12  2     reserved (duplicate pointers on later versions; ignored, Stat writes 0)
//     +14  u16   Create: pages to preallocate; Stat: unused pages (always 0)
//   16     16n   one key specification per segment, keys in order, segments in order
//     +0   u16   position, 1-based
//     +2   u16   segment length
//     +4   u16   key flags (kKey*); every segment but a key's last has kKeySegmented
//     +6   u32   Create: reserved; Stat: number of unique key values (in every segment)
//     +10  u8    extended type (kType*), used with kKeyExtendedType
//     +11  u8    null value, used with kKeyNullAll or kKeyNullAny
//     +12  2     reserved
//     +14  u8    manual key number (kept, not used)
//     +15  u8    ACS number (kept, not used: the file has one ACS shared by every ALT key)
//   16+16n 265   the ACS block, present when any key uses kKeyAlternate
//     +0   u8    signature 0xAC
//     +1   8     name
//     +9   256   map: byte b collates as map[b]
//
// Rules a Create buffer must meet, with the status when it does not:
//   22 buffer shorter than the specifications it announces (file spec, segments, ACS);
//   24 page size not a multiple of 512 in 512..4096, or too small for the segments
//      (512: at most 8 segments, 1024: at most 23);
//   26 more than 24 keys or 24 segments in all; a key-only file without exactly one key;
//   28 record length below 4, or above page - 6 - 8 per key with duplicates - 4 if variable;
//   27 a segment that starts before 1 or ends after the (fixed) record length;
//   29 a segment of length 0, a key longer than 255, or a length the type does not allow;
//   45 segments of one key with different duplicate, modifiable or null flags, key flag
//      bits this record manager does not know (0x0800 up);
//   49 an unknown extended type, case folding or ACS on a type that is not a string;
//   55 an autoincrement key that is segmented or allows duplicates;
//   48 an ACS block whose signature is not 0xAC.
// Flag 0x0080 (repeating duplicates on later versions, supplemental index on earlier ones)
// is accepted, kept and reported back by Stat; the engine orders those duplicates like any
// others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kFileSpecSize = 16;
constexpr size_t kKeySpecSize = 16;
constexpr size_t kAcsSize = 265;
constexpr size_t kAcsMapOffset = 9;  // the 256-byte map inside the ACS block
constexpr size_t kMaxKeys = 24;
constexpr size_t kMaxSegments = 24;
constexpr size_t kMaxKeyLength = 255;
// Longest encoding of one key: every segment widens by at most one byte.
constexpr size_t kMaxEncodedKey = kMaxKeyLength + kMaxSegments;

// File flags (file specification offset 10).
constexpr uint16_t kFileVariable = 0x0001;
constexpr uint16_t kFileBlankTruncation = 0x0002;
constexpr uint16_t kFilePreallocate = 0x0004;
constexpr uint16_t kFileCompression = 0x0008;
constexpr uint16_t kFileKeyOnly = 0x0010;

// Key flags (key specification offset 4).
constexpr uint16_t kKeyDuplicates = 0x0001;
constexpr uint16_t kKeyModifiable = 0x0002;
constexpr uint16_t kKeyBinary = 0x0004;     // old binary type when kKeyExtendedType is clear
constexpr uint16_t kKeyNullAll = 0x0008;    // left out when every segment is null
constexpr uint16_t kKeySegmented = 0x0010;  // another segment of this key follows
constexpr uint16_t kKeyAlternate = 0x0020;  // collate through the ACS
constexpr uint16_t kKeyDescending = 0x0040;
constexpr uint16_t kKeyRepeatDuplicates = 0x0080;
constexpr uint16_t kKeyExtendedType = 0x0100;
constexpr uint16_t kKeyNullAny = 0x0200;  // "manual" key: left out when any segment is null
constexpr uint16_t kKeyNoCase = 0x0400;
constexpr uint16_t kKeyKnownFlags = 0x07FF;

// Key types (key specification offset 10).
enum KeyType : uint8_t {
    kTypeString = 0,
    kTypeInteger = 1,
    kTypeFloat = 2,
    kTypeDate = 3,
    kTypeTime = 4,
    kTypeDecimal = 5,
    kTypeMoney = 6,
    kTypeLogical = 7,
    kTypeNumeric = 8,
    kTypeBfloat = 9,
    kTypeLstring = 10,
    kTypeZstring = 11,
    kTypeUnsignedBinary = 14,
    kTypeAutoincrement = 15,
};

struct KeySegment {
    // Raw numbers as in the key specification.
    uint16_t position;          // 1-based offset in the record
    uint16_t length;            // bytes
    uint16_t flags;             // kKey* bits
    uint8_t extended_type;      // offset 10 as given (meaningful with kKeyExtendedType)
    uint8_t null_value;         // offset 11
    uint8_t manual_key_number;  // offset 14, kept for Stat
    uint8_t acs_number;         // offset 15, kept for Stat
    // Decoded.
    KeyType type;  // the collation type: the extended type, else string or unsigned binary
    bool descending;
    bool nocase;              // fold a-z to A-Z (string types only)
    bool alternate;           // map through the file's ACS (string types only)
    uint16_t offset_in_key;   // where this segment starts in the raw key
    uint16_t encoded_offset;  // where its encoding starts in the encoded key
    uint16_t encoded_length;  // bytes of its encoding
};

struct KeySpec {
    std::vector<KeySegment> segments;  // at least one
    uint16_t length;                   // raw key bytes: the sum of the segment lengths
    uint16_t encoded_length;           // bytes of keys_encode's output for this key
    bool duplicates;
    bool modifiable;
    bool null_all;       // record left out of the index when every segment is null
    bool null_any;       // record left out of the index when any segment is null
    bool autoincrement;  // one segment of kTypeAutoincrement
};

struct FileSpec {
    uint16_t record_length;  // fixed length, or the fixed part of variable-length records
    uint16_t page_size;
    uint16_t file_flags;     // kFile* bits as given
    uint16_t preallocation;  // offset 14 of the Create buffer
    bool variable;           // kFileVariable
    bool key_only;           // kFileKeyOnly
    std::vector<KeySpec> keys;
    bool has_acs;  // some key uses kKeyAlternate; acs holds the block
    std::array<uint8_t, kAcsSize> acs;
};

// Reads and checks a Create (14) data buffer of `length` bytes into `out`. Returns 0, or the
// status of the first rule broken (see the table above); `out` is unspecified then. Reserved
// fields (counts, version byte) are ignored, so a Stat buffer is accepted as a Create buffer.
int keys_parse_create(const uint8_t* buffer, size_t length, FileSpec& out);

// The same rules for the description of an existing native 5.x file (its key table turned
// into a Create buffer), except the record-length limit for the page size: a compressed
// file's fixed part lives in its variable pages, not in the slot, so it may be longer than a
// Create call may ask for (the native reader checks the slot against the page itself).
// Never use this for a Create call.
int keys_parse_native(const uint8_t* buffer, size_t length, FileSpec& out);

// Builds the Create buffer that describes `spec` (what keys_parse_create reads back).
std::vector<uint8_t> keys_build_create(const FileSpec& spec);

// Bytes of the Stat (15) data buffer for `spec`: file spec, segments, ACS.
size_t keys_stat_size(const FileSpec& spec);

// Writes the Stat data buffer: `records` at file offset 6, unique_counts[k] (one per key,
// may be nullptr for all 0) at offset 6 of every segment of key k. When `capacity` is below
// keys_stat_size it writes nothing and returns 22; else it writes keys_stat_size bytes and
// returns 0.
int keys_write_stat(const FileSpec& spec, uint32_t records, const uint32_t* unique_counts,
                    uint8_t* out, size_t capacity);

// Total number of segments over all keys.
size_t keys_segment_count(const FileSpec& spec);

// Copies the raw key (its segments back to back, key.length bytes) out of a record of
// `record_length` bytes into `raw`. Bytes a short record does not have read as 0; returns
// false when that happened (a variable-length record is never shorter than the fixed part,
// where every key lies, so this only guards against damaged input).
bool keys_extract(const KeySpec& key, const uint8_t* record, size_t record_length, uint8_t* raw);

// True when a raw key is null for its index: with null_any when any segment, with null_all
// when every segment, has all its bytes equal to that segment's null value. A key with
// neither flag is never null.
bool keys_is_null(const KeySpec& key, const uint8_t* raw);

// Encodes a raw key into key.encoded_length bytes at `out`: memcmp order of two encodings is
// the order of the keys (segment by segment, each by its type, descending segments
// reversed), and two encodings are equal exactly when the keys compare equal. `acs` is the
// file's ACS block (needed when a segment uses it; may be nullptr otherwise).
void keys_encode(const KeySpec& key, const uint8_t* acs, const uint8_t* raw, uint8_t* out);
// The same, returned as a byte string.
std::string keys_encode(const FileSpec& spec, size_t key_number, const uint8_t* raw);

// The value of an autoincrement (or integer) field: `length` bytes, signed little-endian.
int64_t keys_read_integer(const uint8_t* p, size_t length);
// Stores `value` into `length` bytes, signed little-endian (truncated to the width).
void keys_write_integer(uint8_t* p, size_t length, int64_t value);

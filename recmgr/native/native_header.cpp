// Native files: recognising a file, page 0's checks and refusals, the key table as a FileSpec.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"
#include "recmgr/native/reader6.h"
#include "recmgr/base/regular.h"

using namespace native_format;

namespace {

// Fewer bytes than this and native_load_fcr does not read the version word of a later file, but
// reports it as 0.
constexpr size_t kSniffBytes = 0x4C;
constexpr uint8_t kAcsSignature = 0xAC;
// Bounds the key count before the table is walked.
constexpr size_t kMaxTableKeys = 24;

// kFormatEncrypted is missing on purpose from this list: refuse tests for it first and gives it a
// message of its own.
bool known_format(uint16_t word) {
    return word == kFormatPlain || word == kFormatExtended || word == kFormatCompressed ||
           word == kFormatOwner || word == kFormatOwnerName;
}

// The refusals page 0 shows: encryption, unknown format words, key-only and split files.
int refuse(const uint8_t* fcr, const std::string& name, std::string& why) {
    const uint16_t format = le_get16(fcr + kFcrFormat);
    if (format == kFormatEncrypted || (fcr[kFcrOwnerMode] & kOwnerEncrypted)) {
        why = name + ": owner name with encryption, not supported";
        return kStatusNotOurFile;
    }
    if (!known_format(format)) {
        why = name + native_text(": format word 0x%04X unknown, not supported", format);
        return kStatusNotOurFile;
    }
    if (const uint16_t flags = le_get16(fcr + kFcrFileFlags); flags & ~kFileKnownBits) {
        why = name + native_text(
                         ": file flags 0x%04X carry bits 0x%04X this record manager does "
                         "not know, not supported",
                         flags, flags & ~kFileKnownBits);
        return kStatusNotOurFile;
    }
    if (le_get16(fcr + kFcrKeys) == 0xFFFF || (le_get16(fcr + kFcrFileFlags) & kFileKeyOnly)) {
        why = name + ": key-only file, not supported";
        return kStatusNotOurFile;
    }
    if (le_get16(fcr + kFcrExtension) == 2) {
        why = name + ": file continued in an extension file, not supported";
        return kStatusNotOurFile;
    }
    return kStatusOk;
}

// Page 0's fields into the header (no checks).
void read_fields(NativeHeader& h) {
    const uint8_t* fcr = h.fcr.data();
    h.format = le_get16(fcr + kFcrFormat);
    h.logical_length = le_get16(fcr + kFcrLogical);
    h.slot_length = le_get16(fcr + kFcrPhysical);
    h.file_flags = le_get16(fcr + kFcrFileFlags);
    h.records = hilo_get32(fcr + kFcrRecords);
    h.pages = hilo_get32(fcr + kFcrPages);
    h.variable = fcr[kFcrVariable] != 0;
    h.compressed = (h.file_flags & kFileCompression) != 0;
    h.blank_truncation = h.variable && fcr[kFcrVariable] == kVariableTruncating;
    h.fixed_part = h.compressed ? le_get16(fcr + kFcrFixedPart) : h.logical_length;
    h.has_acs = le_get16(fcr + kFcrHasAcs) == 1;
    h.free_pages = hilo_get32(fcr + kFcrFreePages);
    h.deleted = hilo_get32(fcr + kFcrDeleted);
    h.last_data_page = le_get16(fcr + kFcrLastDataPage);
    h.last_free = le_get16(fcr + kFcrLastFree);
    h.var_list = le_get16(fcr + kFcrVarList);
    h.slots_per_page = h.slot_length ? (h.page_size - 6u) / h.slot_length : 0;
}

// Where the duplicate pairs may lie in a slot: after the fixed part, pointer and count.
uint32_t pairs_start(const NativeHeader& h) {
    // A compressed slot holds no record bytes of its own, just the pointer and one more byte. In a
    // plain file with records of 100 bytes the pairs may start at offset 100.
    if (h.compressed) return kPointerSize + 1;
    uint32_t at = h.logical_length;
    if (h.variable) at += kPointerSize;
    if (h.variable && h.blank_truncation) at += kBlankCountSize;
    return at;
}

// The layout checks of page 0 that the rest of the reader relies on: without them no page
// or slot can be found, so each failure ends the open. With `any_size` (recovery) the
// file's whole pages are used, whatever page 0 announces.
int check_layout(NativeFile& f, NativeIssues& issues, bool any_size) {
    NativeHeader& h = f.h;
    if (any_size)
        h.pages = static_cast<uint32_t>(
            std::min<uint64_t>(f.size / h.page_size, kMaxFileBytes / h.page_size));
    const uint64_t announced = uint64_t{h.pages} * h.page_size;
    if (h.pages == 0 || (announced != f.size && !any_size)) {
        issues.add(native_text("page 0: %u pages of %u bytes announced, the file has %llu bytes",
                               h.pages, h.page_size, static_cast<unsigned long long>(f.size)));
        return kStatusIoError;
    }
    if (announced > kMaxFileBytes) {
        issues.add("page 0: the file is past the 4 GB that record addresses reach");
        return kStatusIoError;
    }
    if (h.slot_length < kPointerSize || h.slot_length > h.page_size - 6u ||
        h.slot_length < pairs_start(h)) {
        issues.add(
            native_text("page 0: slot length %u does not fit record length %u and page "
                        "size %u",
                        h.slot_length, h.fixed_part, h.page_size));
        return kStatusIoError;
    }
    const uint8_t* fcr = h.fcr.data();
    const bool flag_variable = (h.file_flags & kFileVariable) != 0;
    const bool flag_truncating = (h.file_flags & kFileBlankTruncation) != 0;
    if (flag_variable != h.variable ||
        (h.variable && fcr[kFcrVariable] != 0xFF && fcr[kFcrVariable] != kVariableTruncating) ||
        (h.variable && flag_truncating != h.blank_truncation)) {
        const std::string what =
            native_text("page 0: variable-record byte 0x%02X disagrees with file flags 0x%04X",
                        fcr[kFcrVariable], h.file_flags);
        // A compressed record is its image: no slot field (pointer, blank count) hangs on
        // the byte, so the file reads the same whichever of the two is right.
        if (h.compressed) {
            issues.note(what +
                        " (a note: compressed records carry no blank count, so the file "
                        "reads the same)");
            return kStatusOk;
        }
        issues.add(what);
        return kStatusIoError;
    }
    return kStatusOk;
}

// Page 0's fields that a check or a recovery can go on past: the last data page (then
// taken as full) and an unfinished transaction.
int check_state(NativeHeader& h, NativeIssues& issues) {
    const uint32_t room = h.page_size - 6u;
    if (h.last_data_page != 0 && (h.last_data_page >= h.pages || h.last_free > room ||
                                  (room - h.last_free) % h.slot_length != 0 ||
                                  (room - h.last_free) / h.slot_length > h.slots_per_page)) {
        if (!issues.add(native_text("page 0: last data page %u with %u free bytes does not hold "
                                    "whole slots of %u bytes",
                                    h.last_data_page, h.last_free, h.slot_length)))
            return kStatusIoError;
        h.last_data_page = 0;
    }
    if (le_get16(h.fcr.data() + kFcrTransaction) != 0 &&
        !issues.add("page 0: a transaction was left unfinished (its pre-image file is needed)"))
        return kStatusIoError;
    return kStatusOk;
}

}  // namespace

NativeKind native_sniff(const uint8_t* head, size_t n) {
    if (n < 4) return NativeKind::kNone;
    if (head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0) return NativeKind::kNative;
    if (head[0] == 'F' && head[1] == 'C' && head[2] == 0 && head[3] == 0)
        return n >= kSniffBytes && native6_version_known(le_get16(head + kFcrVersion))
                   ? NativeKind::kNative
                   : NativeKind::kLater;
    return NativeKind::kNone;
}

int native_load_fcr(NativeFile& f, const std::string& path, NativeIssues& issues, std::string& why,
                    bool any_size) {
    native_reset(f);
    f.path = path;
    const std::string name = native_base_name(path);
    std::string refusal;
    f.fd = regular_open(path, O_RDONLY, &refusal);
    if (f.fd < 0 && !refusal.empty()) {
        why = name + ": " + refusal;
        return kStatusNotOurFile;
    }
    if (f.fd < 0) {
        why = name + ": " + std::strerror(errno);
        return errno == ENOENT || errno == ENOTDIR ? kStatusFileNotFound : kStatusAccessDenied;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
        why = name + ": " + std::strerror(errno);
        return kStatusAccessDenied;
    }
    f.size = static_cast<uint64_t>(st.st_size);
    uint8_t head[0x110] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(f.size, sizeof head));
    if (!native_read_at(f.fd, head, n, 0)) {
        why = name + ": cannot be read";
        return kStatusAccessDenied;
    }
    const NativeKind kind = native_sniff(head, n);
    if (kind == NativeKind::kLater || (kind == NativeKind::kNative && head[0] == 'F')) {
        const uint16_t version = n >= kSniffBytes ? le_get16(head + kFcrVersion) : 0;
        why = name + native_text(
                         ": Btrieve 6.x or later format (version word 0x%04X), not "
                         "supported",
                         version);
        return kStatusNotOurFile;
    }
    if (kind == NativeKind::kNone) {
        why = name + ": not a Btrieve file";
        return kStatusNotOurFile;
    }
    if (n < sizeof head) {
        issues.add(native_text("page 0: the file has %zu bytes, too few for page 0", n));
        return kStatusIoError;
    }
    if (int refused = refuse(head, name, why)) return refused;
    f.h.page_size = le_get16(head + kFcrPageSize);
    if (f.h.page_size < 512 || f.h.page_size > 4096 || f.h.page_size % 512 != 0) {
        issues.add(native_text("page 0: page size %u is not a multiple of 512 from 512 to 4096",
                               f.h.page_size));
        return kStatusIoError;
    }
    f.h.fcr.assign(f.h.page_size, 0);
    if (f.size < f.h.page_size || !native_read_at(f.fd, f.h.fcr.data(), f.h.page_size, 0)) {
        issues.add(native_text("page 0: the file has %llu bytes, shorter than a page of %u",
                               static_cast<unsigned long long>(f.size), f.h.page_size));
        return kStatusIoError;
    }
    read_fields(f.h);
    if (int st = check_layout(f, issues, any_size)) return st;
    return check_state(f.h, issues);
}

namespace {

// One key's blocks: their first index and count; false when the table runs past page 0.
struct KeyBlocks {
    // Index in the whole table, counted over the segments of all keys before this one.
    size_t first;
    size_t count;
};

int find_blocks(const NativeHeader& h, size_t keys, std::vector<KeyBlocks>& out,
                NativeIssues& issues) {
    size_t block = 0;
    for (size_t k = 0; k < keys; ++k) {
        KeyBlocks b{block, 0};
        bool more = true;
        while (more) {
            const size_t at = kFcrKeyTable + kKeyBlockSize * block;
            if (block >= kMaxSegments || at + kKeyBlockSize > h.page_size) {
                issues.add(
                    native_text("page 0: the key table runs past %zu segments or the "
                                "page (key %zu)",
                                kMaxSegments, k));
                return kStatusIoError;
            }
            more = (le_get16(h.fcr.data() + at + kKeyFlags) & kKeySegmented) != 0;
            ++block;
            ++b.count;
        }
        out.push_back(b);
    }
    return kStatusOk;
}

// Does no bounds check: the index must be one that find_blocks has accepted.
const uint8_t* block_at(const NativeHeader& h, size_t block) {
    return h.fcr.data() + kFcrKeyTable + kKeyBlockSize * block;
}

bool known_type(uint8_t t) {
    return t <= kTypeZstring || t == kTypeUnsignedBinary || t == kTypeAutoincrement;
}

// Flags and types that this record manager cannot serve: a refusal, not damage.
int refuse_segment(const uint8_t* b, size_t k, const std::string& name, std::string& why) {
    const uint16_t flags = le_get16(b + kKeyFlags);
    if (flags & kKeyFlagKeyOnly) {
        why = name + ": key-only file, not supported";
        return kStatusNotOurFile;
    }
    if (flags & ~kKeyKnownFlags) {
        why = name + native_text(": key %zu has key flags 0x%04X, not supported", k, flags);
        return kStatusNotOurFile;
    }
    if ((flags & kKeyExtendedType) && !known_type(b[kKeyType])) {
        why = name + native_text(": key %zu has key type %u, not supported", k, b[kKeyType]);
        return kStatusNotOurFile;
    }
    return kStatusOk;
}

// The Create buffer that describes the file: file spec, one spec per segment, the ACS.
std::vector<uint8_t> create_from_table(const NativeHeader& h, size_t keys, size_t segments,
                                       bool with_acs) {
    std::vector<uint8_t> c(kFileSpecSize + kKeySpecSize * segments + (with_acs ? kAcsSize : 0));
    le_put16(c.data(), h.fixed_part);
    le_put16(c.data() + 2, h.page_size);
    c[4] = static_cast<uint8_t>(keys);
    le_put16(c.data() + 10, h.file_flags);
    if (h.file_flags & kFilePreallocate)
        le_put16(c.data() + 14, le_get16(h.fcr.data() + kFcrPrealloc));
    for (size_t s = 0; s < segments; ++s) {
        const uint8_t* b = block_at(h, s);
        uint8_t* o = c.data() + kFileSpecSize + kKeySpecSize * s;
        le_put16(o, static_cast<uint16_t>(le_get16(b + kKeyPosition) + 1));
        le_put16(o + 2, le_get16(b + kKeySegmentLength));
        le_put16(o + 4, le_get16(b + kKeyFlags));
        o[10] = b[kKeyType];
        o[11] = b[kKeyNull];
    }
    if (with_acs)
        std::memcpy(c.data() + c.size() - kAcsSize, h.acs_page.data() + kAcsBlock, kAcsSize);
    return c;
}

// Reads page 1 as the ACS page: header and signature.
int load_acs(NativeFile& f, NativeIssues& issues) {
    NativeHeader& h = f.h;
    h.acs_page.assign(h.page_size, 0);
    if (h.pages < 2 || !native_read_at(f.fd, h.acs_page.data(), h.page_size, h.page_size)) {
        issues.add("page 1: the alternate collating sequence cannot be read");
        return kStatusIoError;
    }
    if (le_get16(h.acs_page.data() + 2) != 1 ||
        (le_get16(h.acs_page.data() + kPageUsage) & kDataPageBit) ||
        h.acs_page[kAcsBlock] != kAcsSignature) {
        issues.add("page 1: not an alternate collating sequence (no 0xAC signature)");
        return kStatusIoError;
    }
    return kStatusOk;
}

// A key's first block against the file description: key length, entry size, pair offset.
int check_key(const NativeHeader& h, size_t k, NativeIssues& issues) {
    const NativeKey& key = h.keys[k];
    const KeySpec& spec = h.spec.keys[k];
    if (key.key_length != spec.length) {
        issues.add(native_text("page 0: key %zu: key length %u, its segments add up to %u", k,
                               key.key_length, spec.length));
        return kStatusIoError;
    }
    if (key.entry_size != spec.length + (key.duplicates ? 12u : 8u) ||
        key.entry_size > h.page_size - kIndexEntries) {
        issues.add(native_text("page 0: key %zu: index entry size %u for a key of %u bytes", k,
                               key.entry_size, spec.length));
        return kStatusIoError;
    }
    if (key.duplicates && !key.supplemental &&
        (key.pair_offset < pairs_start(h) || key.pair_offset + kPairSize > h.slot_length)) {
        issues.add(
            native_text("page 0: key %zu: duplicate pair at slot offset %u is outside "
                        "the slot's %u bytes",
                        k, key.pair_offset, h.slot_length));
        return kStatusIoError;
    }
    return kStatusOk;
}

// Duplicate pairs of different keys must not overlap.
int check_pairs(const NativeHeader& h, NativeIssues& issues) {
    std::vector<uint16_t> at;
    for (const NativeKey& k : h.keys)
        if (k.duplicates && !k.supplemental) at.push_back(k.pair_offset);
    std::sort(at.begin(), at.end());
    for (size_t i = 1; i < at.size(); ++i)
        if (at[i] < at[i - 1] + kPairSize) {
            issues.add(native_text("page 0: duplicate pairs at slot offsets %u and %u overlap",
                                   at[i - 1], at[i]));
            return kStatusIoError;
        }
    return kStatusOk;
}

// An uncompressed slot is the sum of its parts: the fixed part, the variable pointer, the
// blank count, a pair per duplicate key. A slot longer than that holds bytes that belong to
// no part, which is what a lowered record length (0x16) looks like: its records would be cut.
int check_slot_length(const NativeHeader& h, NativeIssues& issues) {
    if (h.compressed) return kStatusOk;
    uint32_t pairs = 0;
    for (const NativeKey& k : h.keys) pairs += k.duplicates && !k.supplemental ? 1 : 0;
    const uint32_t sum = pairs_start(h) + kPairSize * pairs;
    if (h.slot_length == sum) return kStatusOk;
    issues.add(
        native_text("page 0: slot length %u, but records of %u bytes with %u duplicate "
                    "pairs take %u: the record length at 0x16 or the slot length is wrong",
                    h.slot_length, h.logical_length, pairs, sum));
    return kStatusIoError;
}

NativeKey read_key(const uint8_t* b) {
    NativeKey key;
    key.root = le_get16(b + kKeyRoot);
    if (le_get16(b + kKeySupplemental) != kSupplementalMark)
        key.root |= uint32_t{le_get16(b + kKeySupplemental)} << 16;
    key.entries = uint32_t{le_get16(b + kKeyEntriesHigh)} << 16 | le_get16(b + kKeyEntries);
    key.entry_size = le_get16(b + kKeyEntrySize);
    key.pair_offset = le_get16(b + kKeyPairOffset);
    key.key_length = le_get16(b + kKeyLength);
    key.max_entries = le_get16(b + kKeyMaxEntries);
    key.min_entries = le_get16(b + kKeyMinEntries);
    key.duplicates = (le_get16(b + kKeyFlags) & kKeyDuplicates) != 0;
    key.supplemental = (le_get16(b + kKeyFlags) & kKeyRepeatDuplicates) != 0 ||
                       le_get16(b + kKeySupplemental) == kSupplementalMark;
    return key;
}

}  // namespace

int native_load_keys(NativeFile& f, NativeIssues& issues, std::string& why) {
    NativeHeader& h = f.h;
    const std::string name = native_base_name(f.path);
    const size_t keys = le_get16(h.fcr.data() + kFcrKeys);
    if (keys > kMaxTableKeys) {
        issues.add(native_text("page 0: %zu keys", keys));
        return kStatusIoError;
    }
    std::vector<KeyBlocks> blocks;
    if (int st = find_blocks(h, keys, blocks, issues)) return st;
    const size_t segments = blocks.empty() ? 0 : blocks.back().first + blocks.back().count;
    bool alternate = false;
    for (size_t k = 0; k < keys; ++k)
        for (size_t s = 0; s < blocks[k].count; ++s) {
            const uint8_t* b = block_at(h, blocks[k].first + s);
            if (int st = refuse_segment(b, k, name, why)) return st;
            alternate = alternate || (le_get16(b + kKeyFlags) & kKeyAlternate);
        }
    if (alternate && !h.has_acs) {
        issues.add("page 0: a key collates through an alternate sequence the file does not have");
        return kStatusIoError;
    }
    if (h.has_acs)
        if (int st = load_acs(f, issues)) return st;
    const std::vector<uint8_t> create = create_from_table(h, keys, segments, alternate);
    if (int st = keys_parse_native(create.data(), create.size(), h.spec)) {
        issues.add(native_text("page 0: the key table breaks the key rules (status %d)", st));
        return kStatusIoError;
    }
    h.create_buffer = keys_build_create(h.spec);
    h.keys.clear();
    for (size_t k = 0; k < keys; ++k) h.keys.push_back(read_key(block_at(h, blocks[k].first)));
    for (size_t k = 0; k < keys; ++k) {
        if (h.keys[k].duplicates && h.keys[k].supplemental) {
            why = name + native_text(
                             ": key %zu is a supplemental index with duplicates, not "
                             "supported",
                             k);
            return kStatusNotOurFile;
        }
        if (int st = check_key(h, k, issues)) return st;
    }
    if (int st = check_pairs(h, issues)) return st;
    return check_slot_length(h, issues);
}

// Native 6.0 files: opening (header copies, page allocation table, page headers, keys, ACS,
// data pages, the deleted chain), refusals of what is not known, the page map.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "recmgr/base/failure.h"
#include "recmgr/native/format6.h"
#include "recmgr/native/reader6.h"
#include "recmgr/base/regular.h"

using namespace native6_format;

namespace {

// Bounds the key count twice: load_keys reports a larger count as damage, and native6_load caps
// its provisional key list with it, so a wild count in the header cannot widen the range of index
// page types that known_type accepts.
constexpr size_t kMaxTableKeys = 24;

// What a header copy is: valid, never written (zeros but "FC", P and the version), or neither.
enum class Copy { kValid, kBlank, kDamaged };

// Valid needs "FC" and two zero bytes, the page size p that page 0 gave, and at least one key.
// Anything else is blank or damaged by whether the rest is zero.
Copy judge_copy(const std::vector<uint8_t>& c, uint16_t p) {
    if (c.size() < kFcrKeyTable) return Copy::kDamaged;
    const bool fc = c[0] == 'F' && c[1] == 'C' && c[2] == 0 && c[3] == 0;
    if (fc && le_get16(c.data() + kFcrPageSize) == p && le_get16(c.data() + kFcrKeys) != 0)
        return Copy::kValid;
    bool zero = true;
    // The signature, the page size and the version may be set in a copy that was never written, so
    // they are skipped; one other nonzero byte ends the loop.
    for (size_t i = 0; i < c.size() && zero; ++i) {
        if (i < 4 || i == kFcrPageSize || i == kFcrPageSize + 1 || i == kFcrVersion ||
            i == kFcrVersion + 1)
            continue;
        zero = c[i] == 0;
    }
    // The first four bytes must be all zero or exactly the signature. A copy with "FC" whose key
    // count was zeroed but whose other fields remain is therefore damaged, not blank.
    if (zero && (std::all_of(c.begin(), c.begin() + 4, [](uint8_t b) { return b == 0; }) || fc))
        return Copy::kBlank;
    return Copy::kDamaged;
}

// Ends the load in both modes, since what add() returns is not looked at. It is for faults that
// leave nothing to go on with; places that can skip a page or an entry call issues.add themselves
// and test its result.
int damaged(NativeIssues& issues, const std::string& what) {
    issues.add(what);
    return kStatusIoError;
}

// Fills `why` directly and leaves `issues` alone. native6_open keeps a `why` that is already set,
// so a refusal reaches the caller in these words, with the file's name in front.
int refuse(NativeFile& f, std::string& why, const std::string& what) {
    why = native_base_name(f.path) + ": " + what;
    return kStatusNotOurFile;
}

// The descriptor, the size, the page size and the current header copy.
int load_fcr(NativeFile& f, Native6& m, NativeIssues& issues, std::string& why) {
    const std::string name = native_base_name(f.path);
    std::string refusal;
    // The descriptor goes into f at once, so each later failure returns with it still open;
    // native6_open closes it. A nonempty `refusal` means regular_open itself turned the path down,
    // an empty one that errno tells the reason.
    f.fd = regular_open(f.path, O_RDONLY, &refusal);
    if (f.fd < 0 && !refusal.empty()) return why = name + ": " + refusal, kStatusNotOurFile;
    if (f.fd < 0) {
        why = name + ": " + std::strerror(errno);
        return errno == ENOENT || errno == ENOTDIR ? kStatusFileNotFound : kStatusAccessDenied;
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return why = name + ": " + std::strerror(errno), kStatusAccessDenied;
    f.size = static_cast<uint64_t>(st.st_size);
    uint8_t head[kFcrKeyTable] = {};
    // A short read of the fixed fields on page 0 comes first because the page size must be known
    // before whole pages can be read.
    if (f.size < sizeof head || !native_read_at(f.fd, head, sizeof head, 0))
        return damaged(issues, native_text("page 0: the file has %llu bytes, too few for a header",
                                           static_cast<unsigned long long>(f.size)));
    const uint16_t p = le_get16(head + kFcrPageSize);
    // Must come before the divisions by p below, which a zero would break. Example: the bytes 00
    // 03 give 768, and 768 % 512 = 256, so it is reported.
    if (p < 512 || p > 4096 || p % 512 != 0)
        return damaged(issues, native_text("page 0: page size %u is not a multiple of 512 from "
                                           "512 to 4096",
                                           p));
    f.h.page_size = p;
    // The file must be whole pages and hold both header copies and both copies of the first table.
    // With pages of 1024, 16000 bytes leave a remainder of 640 in page 15, and 2048 bytes are only
    // 2 pages where 4 are needed.
    if (f.size % p != 0 || f.size / p < kFirstPat + 2)
        return damaged(issues, native_text("page %llu: the file ends inside it or before the "
                                           "first page allocation table (%llu bytes, pages of %u)",
                                           static_cast<unsigned long long>(f.size / p),
                                           static_cast<unsigned long long>(f.size), p));
    // A table entry stores the physical page in 16 bits, so a page past 65,535 could not be
    // mapped.
    if (f.size / p > 0xFFFF) return refuse(f, why, "more than 65,535 pages, not supported");
    m.physical_pages = static_cast<uint32_t>(f.size / p);
    std::vector<uint8_t> copies[2];
    Copy kind[2];
    for (uint32_t i = 0; i < 2; ++i) {
        copies[i].assign(p, 0);
        if (!native_read_at(f.fd, copies[i].data(), p, uint64_t{i} * p))
            return damaged(issues, native_text("page %u: cannot be read", i));
        kind[i] = judge_copy(copies[i], p);
    }
    if (kind[0] != Copy::kValid && kind[1] != Copy::kValid)
        return damaged(issues,
                       "pages 0 and 1: neither header copy is valid (\"FC\", the page "
                       "size, a key count)");
    // A single valid copy wins whatever its counter; of two valid ones the higher counter wins,
    // and copy 0 on a tie.
    uint32_t cur = 0;
    if (kind[0] != Copy::kValid)
        cur = 1;
    else if (kind[1] == Copy::kValid &&
             le_get16(copies[1].data() + kFcrCounter) > le_get16(copies[0].data() + kFcrCounter))
        cur = 1;
    const uint32_t other = 1 - cur;
    // The other copy is not needed to read the file, so its faults are only listed when issues are
    // being collected and do not change the status.
    if (issues.collecting()) {
        if (kind[other] == Copy::kDamaged)
            issues.add(
                native_text("page %u: the older header copy is damaged (neither valid nor "
                            "never written)",
                            other));
        if (kind[other] == Copy::kValid &&
            le_get16(copies[0].data() + kFcrCounter) == le_get16(copies[1].data() + kFcrCounter))
            issues.add("pages 0 and 1: both header copies have the same counter");
    }
    m.fcr_page = cur;
    // The move empties copies[cur], so the counter comparisons above have to be done before it.
    m.fcr = std::move(copies[cur]);
    m.counter = le_get16(m.fcr.data() + kFcrCounter);
    f.version6 = le_get16(m.fcr.data() + kFcrVersion);
    if (!native6_version_known(f.version6))
        return refuse(f, why,
                      native_text("Btrieve 6.x or later format (version word 0x%04X), "
                                  "not supported",
                                  f.version6));
    return kStatusOk;
}

// The header fields into f.h, with the layout checks the rest relies on.
int read_fields(NativeFile& f, Native6& m, NativeIssues& issues, std::string& why) {
    NativeHeader& h = f.h;
    const uint8_t* fcr = m.fcr.data();
    const std::string at = native_text("page %u", m.fcr_page);
    h.logical_length = le_get16(fcr + kFcrLogical);
    h.slot_length = le_get16(fcr + kFcrSlot);
    h.file_flags = le_get16(fcr + kFcrFileFlags);
    // hilo_get32 takes the high 16-bit word first, each word little-endian: the bytes 00 00 33 10
    // are 0x00001033.
    h.records = hilo_get32(fcr + kFcrRecords);
    h.pages = hilo_get32(fcr + kFcrPages);
    h.variable = (h.file_flags & kFileVariable) != 0;
    h.compressed = (h.file_flags & kFileCompression) != 0;
    // Only compressed files take the fixed length from its own header field; in the others the
    // whole logical record is the fixed part.
    h.fixed_part = h.compressed ? le_get16(fcr + kFcrFixedPart) : h.logical_length;
    h.has_acs = le_get16(fcr + kFcrHasAcs) == 1;
    h.deleted = hilo_get32(fcr + kFcrDeleted);
    // The refusals stand before the layout checks, so a file of an unsupported kind is reported as
    // such and not as damaged.
    if (h.file_flags & kFileKeyOnly) return refuse(f, why, "key-only file, not supported");
    if (h.file_flags & ~(kFileVariable | kFileCompression | kFilePreallocate))
        return refuse(f, why, native_text("file flags 0x%04X, not supported", h.file_flags));
    if (hilo_get32(fcr + kFcrEPage) != kNone)
        return refuse(f, why,
                      native_text("'E' pages (the first at logical page %u), whose "
                                  "meaning is unknown; not supported",
                                  hilo_get32(fcr + kFcrEPage)));
    const uint32_t p = h.page_size;
    // Table entries on one page: with P = 1024, a header of 8 bytes and entries of 4, (1024 - 8) /
    // 4 = 254.
    m.per_pat = static_cast<uint32_t>((p - kPatHeader) / kPatEntrySize);
    // Logical page 0 is not mapped, so at least 2 means at least one real page. load_pat relies on
    // it: its unsigned `logical - 2` would wrap below that.
    if (h.pages < 2 || h.pages > 0xFFFF)
        return damaged(issues, at + native_text(": %u logical pages in use", h.pages));
    const size_t minimum = h.compressed
                               ? kCompressedSlot
                               : kSlotRecord + h.logical_length + (h.variable ? kPointerSize : 0);
    // The slot must hold its record and, in variable files, the fragment pointer, and must fit
    // behind the page's 6-byte header. The lower bound also keeps the division for slots_per_page
    // from dividing by zero, the upper one gives at least one slot a page.
    if (h.slot_length < minimum || h.slot_length < kPointerSize + 2 || h.slot_length > p - 6u)
        return damaged(issues, at + native_text(": slot length %u does not fit record length %u "
                                                "and page size %u",
                                                h.slot_length, h.fixed_part, p));
    if (h.compressed && !h.variable)
        return damaged(issues, at + native_text(": file flags 0x%04X: compression without "
                                                "variable records",
                                                h.file_flags));
    // For 1024-byte pages and 15-byte slots: 1018 / 15 = 67 slots, numbered 0 to 66; the last
    // starts at 6 + 66 * 15 = 996 (0x3E4).
    h.slots_per_page = (p - 6u) / h.slot_length;
    return kStatusOk;
}

// Physical page of PAT pair k's copy c (0 or 1).
uint32_t pat_physical(const Native6& m, uint32_t k, uint32_t c) {
    // Each pair of copies is followed by the per_pat pages before the next pair, hence the stride
    // of per_pat + 2. With 254 entries, pair 0 is at pages 2 and 3, pair 1 at 258 and 259.
    return kFirstPat + k * (m.per_pat + 2) + c;
}

// The page allocation table: each pair's current copy, the map of logical pages.
int load_pat(NativeFile& f, Native6& m, NativeIssues& issues) {
    const uint32_t logical = f.h.pages;
    // With 254 entries a table, 255 logical pages (1 to 254 mapped) need (253 / 254) + 1 = 1 pair,
    // and 256 need 2.
    const uint32_t pairs = (logical - 2) / m.per_pat + 1;  // logical pages 1 .. logical - 1
    // Physical 0 can stand for "not mapped" because it is a header copy and no entry may claim it;
    // native6_place relies on this.
    m.phys.assign(logical, 0);
    m.type.assign(logical, kTypeFree);
    std::vector<bool> used(m.physical_pages, false);
    used[0] = used[1] = true;
    // The copies of every pair are reserved before an entry is read, so an entry of the first
    // table cannot claim a page of a later one. A pair may lie past the end of the file, hence the
    // bound.
    for (uint32_t k = 0; k < pairs; ++k)
        for (uint32_t c = 0; c < 2; ++c)
            if (pat_physical(m, k, c) < m.physical_pages) used[pat_physical(m, k, c)] = true;
    for (uint32_t k = 0; k < pairs; ++k) {
        int best = -1;
        uint16_t best_counter = 0;
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t at = pat_physical(m, k, c);
            const uint8_t* page = native_page(f, at);
            if (page == nullptr) continue;  // past the end: the other copy may do
            const uint16_t counter = le_get16(page + kPatCounter);
            if (page[0] != 'P' || page[1] != 'P' || le_get16(page + kPatSequence) != k + 1) {
                // A copy with a zero counter and a zero first byte passes as never written and is
                // not listed.
                if (issues.collecting() && (counter != 0 || page[0] != 0))
                    issues.add(
                        native_text("page %u: not page allocation table %u (\"PP\" and "
                                    "its number)",
                                    at, k + 1));
                continue;
            }
            if (counter > m.counter) continue;  // written after the current header: ignored
            // The highest counter not above the header's wins, the first copy on a tie. `best < 0`
            // is needed so that a copy with counter 0 can be chosen at all.
            if (best < 0 || counter > best_counter)
                best = static_cast<int>(c), best_counter = counter;
        }
        // Without a current copy there is no map for these logical pages, so the load ends even
        // when issues are being collected.
        if (best < 0) {
            issues.add(
                native_text("pages %u and %u: no copy of page allocation table %u fits "
                            "the header (counter %u)",
                            pat_physical(m, k, 0), pat_physical(m, k, 1), k + 1, m.counter));
            return kStatusIoError;
        }
        const uint32_t at = pat_physical(m, k, static_cast<uint32_t>(best));
        m.pat_pages.push_back(at);
        const uint8_t* page = native_page(f, at);
        if (page == nullptr) return damaged(issues, native_text("page %u: cannot be read", at));
        std::vector<uint8_t> copy(page, page + f.h.page_size);
        for (uint32_t i = 0; i < m.per_pat; ++i) {
            // Entry 0 of pair 0 is logical page 1. Logical 4 is entry 3, at byte 8 + 3 * 4 = 20
            // (0x14) of the table page; with 254 entries, pair 1 starts at logical 255.
            const uint32_t n = k * m.per_pat + i + 1;
            const uint8_t* e = copy.data() + kPatHeader + kPatEntrySize * i;
            const uint8_t type = e[1];
            if (type == kTypeFree) continue;
            if (n >= logical) {
                // If add() returns false the load ends here; if true, the entry stays unmapped and
                // the loop goes on. The same pattern serves the other faults that can be stepped
                // over.
                if (!issues.add(native_text("page %u: page allocation table %u maps logical page "
                                            "%u, past the header's %u",
                                            at, k + 1, n, logical)))
                    return kStatusIoError;
                continue;
            }
            const uint16_t phys = le_get16(e + 2);
            // The range test must precede used[phys], which it guards. In a file cut to 10 pages,
            // an entry for physical 10 fails it.
            if (e[0] != 0 || phys >= m.physical_pages || used[phys]) {
                if (!issues.add(native_text("page %u: page allocation table %u maps logical page "
                                            "%u to physical page %u (%s)",
                                            at, k + 1, n, phys,
                                            phys >= m.physical_pages ? "past the end of the file"
                                            : e[0] != 0              ? "a bad entry"
                                                                     : "a page already in use")))
                    return kStatusIoError;
                continue;
            }
            // The first entry to claim a physical page keeps it and a later one is reported, so no
            // two logical pages share one.
            used[phys] = true;
            m.phys[n] = phys;
            m.type[n] = type;
        }
    }
    return kStatusOk;
}

// Index pages carry kTypeIndex plus their key's number, so f.h.keys must already have its size
// when this is called; native6_load sees to that before scan_pages.
bool known_type(const NativeFile& f, uint8_t type) {
    return type == kTypeAcs || type == kTypeData || type == kTypeVariable || type == kTypeE ||
           (type >= kTypeIndex && type < kTypeIndex + f.h.keys.size());
}

// Every mapped page's own header against its PAT entry; data pages listed; the refusals a
// page type shows.
int scan_pages(NativeFile& f, Native6& m, NativeIssues& issues, std::string& why) {
    f.data_pages.clear();
    for (uint32_t n = 1; n < f.h.pages; ++n) {
        const uint8_t type = m.type[n];
        if (type == kTypeFree) continue;
        const uint8_t* page = native_page(f, m.phys[n]);
        if (page == nullptr) {
            if (!issues.add(native6_place(f, n) + ": cannot be read")) return kStatusIoError;
            // Adds 1 for a data page that is dropped. Marking the page free makes native6_page
            // return null for it from now on, while its physical number stays for native6_place to
            // name.
            m.dropped_data += type == kTypeData;
            m.type[n] = kTypeFree;
            continue;
        }
        // The page and the table must agree on type and logical number. This catches a stale copy
        // of another page that the map points to by mistake.
        if (page[0] != 0 || page[kPageType] != type || le_get16(page + kPageLogical) != n) {
            m.dropped_data += type == kTypeData;
            if (!issues.add(native6_place(f, n) +
                            native_text(": the page says type 0x%02X, logical page %u; the page "
                                        "allocation table says type 0x%02X",
                                        page[kPageType], le_get16(page + kPageLogical), type)))
                return kStatusIoError;
            m.type[n] = kTypeFree;
            continue;
        }
        if (type == kTypeE)
            return refuse(f, why,
                          native_text("an 'E' page (logical page %u), whose meaning is "
                                      "unknown; not supported",
                                      n));
        if (!known_type(f, type)) {
            if (!issues.add(native6_place(f, n) + native_text(": page type 0x%02X unknown", type)))
                return kStatusIoError;
            m.type[n] = kTypeFree;
            continue;
        }
        if (type == kTypeVariable && n > kMaxVariablePage)
            return refuse(f, why,
                          native_text("a variable page at logical page %u (fragment "
                                      "pointers past page 255 are not understood); not "
                                      "supported",
                                      n));
        if (type == kTypeAcs) {
            // Zero means none found yet, which works because logical page 0 is not scanned.
            if (m.acs_page != 0)
                return refuse(f, why, "more than one collating sequence, not supported");
            m.acs_page = n;
        }
        if (type == kTypeData) f.data_pages.push_back(n);
    }
    // One bit a slot, rounded up to 64-bit words: 9 pages of 67 slots are 603 bits, 10 words. Each
    // slot of an accepted data page starts as live; load_deleted then clears those on the chain.
    f.live.assign((uint64_t{f.h.pages} * f.h.slots_per_page + 63) / 64, 0);
    for (uint32_t page : f.data_pages)
        for (uint32_t s = 0; s < f.h.slots_per_page; ++s)
            native_set_bit(f.live, native_slot_index(f, page, s), true);
    return kStatusOk;
}

// Does no bounds check. The first loop of load_keys tests each block against the page's end before
// its flags are read, and later calls use only blocks counted there.
const uint8_t* block_at(const Native6& m, size_t block) {
    return m.fcr.data() + kFcrKeyTable + kKeyBlockSize * block;
}

bool known_key_type(uint8_t t) {
    return t <= kTypeZstring || t == kTypeUnsignedBinary || t == kTypeAutoincrement;
}

// The key table: refusals, the blocks' own marks, a Create buffer for the FileSpec.
int load_keys(NativeFile& f, Native6& m, NativeIssues& issues, std::string& why) {
    NativeHeader& h = f.h;
    const uint8_t* fcr = m.fcr.data();
    const std::string at = native_text("page %u", m.fcr_page);
    const size_t keys = le_get16(fcr + kFcrKeys);
    // The count is stored in two places and both must agree before a key block is read.
    if (keys > kMaxTableKeys || fcr[kFcrKeyCount] != keys)
        return damaged(
            issues, at + native_text(": %zu keys, the key table says %u", keys, fcr[kFcrKeyCount]));
    // Segments: each key's blocks up to the first without the segmented flag.
    std::vector<size_t> first;
    size_t block = 0;
    // A key's blocks run up to and including the first without the segmented flag. Flags set,
    // clear, clear for two keys give first = {0, 2} and 3 segments.
    for (size_t k = 0; k < keys; ++k) {
        first.push_back(block);
        bool more = true;
        while (more) {
            if (block >= kMaxSegments || kFcrKeyTable + kKeyBlockSize * (block + 1) > h.page_size)
                return damaged(issues, at + native_text(": the key table runs past %zu segments "
                                                        "(key %zu)",
                                                        kMaxSegments, k));
            more = (le_get16(block_at(m, block) + kKeyFlags) & kKeySegmented) != 0;
            ++block;
        }
    }
    const size_t segments = block;
    if (fcr[kFcrBlockCount] != segments)
        return damaged(issues, at + native_text(": %zu key segments, the header says %u", segments,
                                                fcr[kFcrBlockCount]));
    const size_t table = le_get16(fcr + kFcrKeyOffsets);
    // The table has 2 bytes a key; this check keeps the reads of it in the next loop inside the
    // header page.
    if (table + 2 * keys > h.page_size)
        return damaged(issues, at + native_text(": the key-offset table at 0x%zX is outside the "
                                                "page",
                                                table));
    bool alternate = false;
    for (size_t k = 0; k < keys; ++k) {
        const uint8_t* b = block_at(m, first[k]);
        // A key's first block is identified three ways: its mark, its key number, and its offset
        // as the key-offset table has it. A wrong block boundary found above would show up here.
        if (b[kKeyMark] != kKeyMarkBase + k || le_get16(b + kKeyNumber) != kKeyMarkBase + k ||
            le_get16(fcr + table + 2 * k) != kFcrKeyTable + kKeyBlockSize * first[k])
            return damaged(issues, at + native_text(": key %zu's first segment block is not "
                                                    "marked as key %zu's",
                                                    k, k));
        const size_t end = k + 1 < keys ? first[k + 1] : segments;
        // Every segment is tested, not only the first, since each block carries its own flags,
        // type and collating sequence number.
        for (size_t s = first[k]; s < end; ++s) {
            const uint8_t* seg = block_at(m, s);
            const uint16_t flags = le_get16(seg + kKeyFlags);
            if (flags & kKeyFlagKeyOnly) return refuse(f, why, "key-only file, not supported");
            if (flags & kKeyFlagSupplemental)
                return refuse(f, why,
                              native_text("key %zu is a supplemental index, not "
                                          "supported",
                                          k));
            if (flags & ~kKeyKnownFlags)
                return refuse(f, why,
                              native_text("key %zu has key flags 0x%04X, not supported", k, flags));
            if ((flags & kKeyExtendedType) && !known_key_type(seg[kKeyType]))
                return refuse(
                    f, why,
                    native_text("key %zu has key type %u, not supported", k, seg[kKeyType]));
            if ((flags & kKeyAlternate) && le_get16(seg + kKeyAcsNumber) != 1)
                return refuse(f, why,
                              native_text("key %zu uses collating sequence %u: more than "
                                          "one collating sequence, not supported",
                                          k, le_get16(seg + kKeyAcsNumber)));
            alternate = alternate || (flags & kKeyAlternate);
        }
    }
    // Needs the acs_page that scan_pages finds, so the pages are scanned before the keys are
    // loaded. It also ensures that `acs` is filled whenever the copy into the Create buffer below
    // runs.
    if (alternate && (!h.has_acs || m.acs_page == 0))
        return damaged(issues, at + ": a key collates through a collating sequence the file does "
                                    "not have");
    std::vector<uint8_t> acs;
    if (h.has_acs && m.acs_page != 0) {
        const uint8_t* page = native6_page(f, m.acs_page);
        if (page == nullptr || page[kAcsBlock] != kAcsSignature)
            return damaged(issues, native6_place(f, m.acs_page) +
                                       ": not a collating sequence (no 0xAC signature)");
        acs.assign(page + kAcsBlock, page + kAcsBlock + kAcsSize);
    }
    // The Create buffer: positions as 1-based record offsets.
    std::vector<uint8_t> c(kFileSpecSize + kKeySpecSize * segments + (alternate ? kAcsSize : 0));
    le_put16(c.data(), h.fixed_part);
    le_put16(c.data() + 2, h.page_size);
    c[4] = static_cast<uint8_t>(keys);
    // The preallocation flag is dropped, so neither the parsed spec nor the rebuilt Create buffer
    // carries it.
    le_put16(c.data() + 10, static_cast<uint16_t>(h.file_flags & ~kFilePreallocate));
    for (size_t s = 0; s < segments; ++s) {
        const uint8_t* b = block_at(m, s);
        uint8_t* o = c.data() + kFileSpecSize + kKeySpecSize * s;
        // In compressed files the offset counts from the record, so 0 becomes position 1; in
        // others it counts from the slot, so kSlotRecord becomes 1. The int keeps the sum signed,
        // so that an offset before the record comes out below 1 and is caught.
        const int position = le_get16(b + kKeyPosition) + (h.compressed ? 1 : 1 - int{kSlotRecord});
        if (position < 1)
            return damaged(issues, at + native_text(": key segment %zu at slot offset %u, before "
                                                    "the record",
                                                    s, le_get16(b + kKeyPosition)));
        le_put16(o, static_cast<uint16_t>(position));
        le_put16(o + 2, le_get16(b + kKeySegmentLength));
        le_put16(o + 4, le_get16(b + kKeyFlags));
        o[10] = b[kKeyType];
        o[11] = b[kKeyNull];
    }
    if (alternate) std::memcpy(c.data() + c.size() - kAcsSize, acs.data(), kAcsSize);
    // Parsing applies the key rules and fills h.spec, whose lengths and duplicate flags the loop
    // below checks the blocks against.
    if (int st = keys_parse_native(c.data(), c.size(), h.spec))
        return damaged(issues,
                       at + native_text(": the key table breaks the key rules (status %d)", st));
    h.create_buffer = keys_build_create(h.spec);
    // Drops the provisional entries that native6_load put here for the page scan.
    h.keys.clear();
    std::vector<uint16_t> pairs;
    for (size_t k = 0; k < keys; ++k) {
        const uint8_t* b = block_at(m, first[k]);
        NativeKey key;
        key.root = le_get16(b + kKeyRoot);
        key.entries = hilo_get32(b + kKeyEntries);
        key.entry_size = le_get16(b + kKeyEntrySize);
        key.pair_offset = le_get16(b + kKeyPairOffset);
        key.key_length = le_get16(b + kKeyLength);
        key.duplicates = h.spec.keys[k].duplicates;
        if (key.key_length != h.spec.keys[k].length)
            return damaged(issues, at + native_text(": key %zu: key length %u, its segments add "
                                                    "up to %u",
                                                    k, key.key_length, h.spec.keys[k].length));
        // An entry is the key plus 8 bytes, or plus 12 when duplicates are allowed: a 9-byte key
        // needs 17 or 21.
        if (key.entry_size != key.key_length + (key.duplicates ? 12u : 8u))
            return damaged(issues, at + native_text(": key %zu: index entry size %u for a key of "
                                                    "%u bytes",
                                                    k, key.entry_size, key.key_length));
        const size_t pairs_from =
            h.compressed ? kCompressedSlot
                         : kSlotRecord + h.logical_length + (h.variable ? kPointerSize : 0);
        if (key.duplicates) {
            // The pair of links lies in the slot behind the record and any fragment pointer.
            // Outside these limits it would overlay record data or reach into the next slot.
            if (key.pair_offset < pairs_from || key.pair_offset + kPairSize > h.slot_length)
                return damaged(issues, at + native_text(": key %zu: duplicate pair at slot offset "
                                                        "%u is outside the slot's %u bytes",
                                                        k, key.pair_offset, h.slot_length));
            pairs.push_back(key.pair_offset);
        }
        h.keys.push_back(key);
    }
    // Once sorted, comparing neighbours is enough to find any overlap; a pair may start exactly
    // where the one before it ends.
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 1; i < pairs.size(); ++i)
        if (pairs[i] < pairs[i - 1] + kPairSize)
            return damaged(issues, at + native_text(": duplicate pairs at slot offsets %u and %u "
                                                    "overlap",
                                                    pairs[i - 1], pairs[i]));
    return kStatusOk;
}

// The deleted-slot chain off the live slots.
int load_deleted(NativeFile& f, NativeIssues& issues) {
    const uint32_t p = f.h.page_size;
    // The next link is at the start of a compressed slot, and behind the first kSlotRecord bytes
    // of any other.
    const size_t link = f.h.compressed ? 0 : kSlotRecord;
    uint32_t at = f.h.deleted;
    std::string from = native_text("page %u", f.v6->fcr_page);
    while (at != kNone) {
        uint32_t page = 0, slot = 0;
        // An address is the logical page times P plus the offset in the page, and must hit the
        // start of a slot. With P = 1024, 0x1006 is slot 0 of logical page 4, and 0x1007 is no
        // slot.
        if (!native_slot_of(f, at, page, slot))
            return damaged(issues, from + native_text(": the deleted-slot chain reaches 0x%08X, "
                                                      "not a slot of a data page",
                                                      at));
        const uint64_t i = native_slot_index(f, page, slot);
        // The live bits double as the visited marks: each slot met is cleared, so meeting a
        // cleared one means a loop. This is what makes the walk end on a looped chain.
        if (!native_bit(f.live, i))
            return damaged(issues, native6_place(f, page) +
                                       native_text(": the deleted-slot chain meets slot 0x%08X "
                                                   "twice",
                                                   at));
        native_set_bit(f.live, i, false);
        const uint8_t* bytes = native6_page(f, page);
        if (bytes == nullptr) return damaged(issues, native6_place(f, page) + ": cannot be read");
        // Remembers the page that held the link, so that a bad address is reported where it was
        // read.
        from = native6_place(f, page);
        at = hilo_get32(bytes + at % p + link);
    }
    return kStatusOk;
}

// Right only after load_deleted has cleared the chain's slots. In a file with one data page of 67
// slots and slots 3 to 66 on the chain, 64 are cleared and 3 remain, which the header must match.
// If the chain broke off early, the slots not reached still count as live.
int count_live(NativeFile& f, NativeIssues& issues) {
    uint64_t live = 0;
    for (uint64_t word : f.live) live += static_cast<uint64_t>(std::popcount(word));
    if (live == f.h.records) return kStatusOk;
    return issues.add(native_text("page %u: %u records, but the data pages hold %llu live slots",
                                  f.v6->fcr_page, f.h.records,
                                  static_cast<unsigned long long>(live)))
               ? kStatusOk
               : kStatusIoError;
}

}  // namespace

bool native6_version_known(uint16_t version) {
    return version == kVersion || version == kVersionNegated;
}

// Looks only at the first four bytes, not at the version or page size. False also covers a file
// that cannot be opened or read, so it does not show that the file has an older format.
bool native6_is_later(const std::string& path) {
    const int fd = regular_open(path, O_RDONLY);
    if (fd < 0) return false;
    uint8_t head[4] = {};
    const bool got = native_read_at(fd, head, sizeof head, 0);
    ::close(fd);
    return got && head[0] == 'F' && head[1] == 'C' && head[2] == 0 && head[3] == 0;
}

std::string native6_read_only(const std::string& path) {
    const std::string name = native_base_name(path);
    return "a 6.0 file is only read; convert it: btrutil convert " + name +
           " NEW --to native writes a 5.x file, --to sqlite one of ours";
}

std::string native_format_name(const NativeFile& f) {
    if (!f.v6) return "native 5.x";
    return native_text("native 6.0 (version word 0x%04X, read-only)", f.version6);
}

// Null for a 5.x file, for logical page 0, for a number past the map and for a free or dropped
// page; native_page can return null as well, so callers test the result.
const uint8_t* native6_page(NativeFile& f, uint32_t logical) {
    if (!f.v6 || logical == 0 || logical >= f.v6->phys.size() || f.v6->type[logical] == kTypeFree)
        return nullptr;
    return native_page(f, f.v6->phys[logical]);
}

// Unmapped pages, page 0 among them, get the form without a physical number, so any link value can
// be passed for a message.
std::string native6_place(const NativeFile& f, uint32_t logical) {
    if (!f.v6 || logical >= f.v6->phys.size() || f.v6->phys[logical] == 0)
        return native_text("logical page %u", logical);
    return native_text("logical page %u (physical %u)", logical, f.v6->phys[logical]);
}

// Each step relies on fields the one before it has checked, and the first bad status skips the
// rest. Damage goes to `issues`; refusals and system errors go to `why`. On failure the descriptor
// is left for the caller to close.
int native6_load(NativeFile& f, const std::string& path, NativeIssues& issues, std::string& why) {
    native_reset(f);
    f.path = path;
    f.v6 = std::make_shared<Native6>();
    Native6& m = *f.v6;
    int st = load_fcr(f, m, issues, why);
    if (st == kStatusOk) st = read_fields(f, m, issues, why);
    if (st == kStatusOk) st = load_pat(f, m, issues);
    // Keys first as far as page types need them (index types up to the key count).
    if (st == kStatusOk) {
        // Only the number of entries matters here; load_keys replaces them with the real ones. The
        // cap holds because the count itself is not checked until then.
        f.h.keys.resize(std::min<size_t>(le_get16(m.fcr.data() + kFcrKeys), kMaxTableKeys));
        st = scan_pages(f, m, issues, why);
    }
    if (st == kStatusOk) st = load_keys(f, m, issues, why);
    if (st == kStatusOk) {
        st = load_deleted(f, issues);
        // A broken chain does not stop a collecting load: the data pages are already known, so the
        // remaining checks can run.
        if (st == kStatusIoError && issues.collecting()) st = kStatusOk;  // the records go on
    }
    if (st == kStatusOk) st = count_live(f, issues);
    return st;
}

// Expects `why` empty on entry, because the first issue is copied into it only then. A failed open
// closes the file before the failure is recorded, so the caller has nothing to release.
int native6_open(NativeFile& f, const std::string& path, std::string& why) {
    NativeIssues strict;
    const int st = native6_load(f, path, strict, why);
    if (st == kStatusIoError && why.empty()) why = strict.first;
    if (st != kStatusOk) {
        native_close(f);
        return recmgr_fail(st, "native 6.0 open", why);
    }
    return kStatusOk;
}

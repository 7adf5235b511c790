// Native files: the writer's begin, records, finish and abort; page 0 and the data pages.
//
// Page 0 as the writer sets it (format.h has the meanings); every byte not listed is the
// template's: the rewritten file's page 0, else zero.
//   OFFSET WIDTH WRITTEN
//   0x00   4     0
//   0x04   2     usage counter: the template's when 2..0x8000, else 2 (pages carry it - 1)
//   0x06   2     format word: the template's; else 0x0500 compressed, 0x0400 when a segment
//                has an extended type, 0x0300
//   0x08   2     P
//   0x0A   2     0
//   0x0C   4     FFFFFFFF: no free pages
//   0x10   4     FFFFFFFF: no deleted slots
//   0x14   2     number of keys
//   0x16   2     fixed part (0 in compressed files)
//   0x18   2     L
//   0x1A   4     hl: records
//   0x20   4     the first data page, the only one that may be partly filled (u16), then 0
//   0x24   2     1: no extension file
//   0x26   4     hl: pages
//   0x2A   2     free bytes on that page
//   0x2C   2     0: no transaction
//   0x2E   10    owner hash and mode: the template's
//   0x38   1     0xFF variable, 0xFD variable with blank truncation, 0 fixed
//   0x39   1     with variable pages: 0xFF when 0x3A = 0xFFFF, else 0; 0 without
//   0x3A   2     with variable pages: the free-space list's first page (0xFFFF empty); 0
//   0x3C   8     with an ACS page: its name; else the template's
//   0x48   2     preallocated pages: the template's, else the description's with flag 0x0004
//   0x70   1     0: closed
//   0x106  2     file flags (the description's)
//   0x108  2     with variable pages: the free-space threshold, the template's, else P/20,
//                P/10, P/5 or 3P/10 by file flag bits 6-7; 0 without
//   0x10C  2     1 with an ACS page, else 0
//   0x10E  2     compressed files: the fixed part, else 0
//   0x110  30n   key blocks, every described field; a key's first block alone carries
//                root (its high word at +0x00, 0xFF00 instead for a supplemental index),
//                entries, length, E, maximum, minimum and pair offset. Undescribed
//                bytes (+0x18..+0x1B) are the template's when it has as many segments.
// "With variable pages": variable-length or compressed files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "recmgr/base/durable.h"
#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"
#include "recmgr/native/writer.h"

using namespace native_format;

namespace {

constexpr size_t kMaxRecord = 65535;

int errno_status() {
    return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? kStatusDiskFull : kStatusIoError;
}

size_t segment_count(const FileSpec& s) {
    return keys_segment_count(s);
}

bool has_extended_type(const FileSpec& s) {
    for (const KeySpec& k : s.keys)
        for (const KeySegment& g : k.segments)
            if (g.flags & kKeyExtendedType) return true;
    return false;
}

}  // namespace

std::string native_writer_plan(NativeWriter& w, const FileSpec& s) {
    const uint32_t p = s.page_size;
    if (p < 512 || p > 4096 || p % 512 != 0) return "page size not a multiple of 512 up to 4096";
    if (s.key_only) return "key-only files are not written";
    if (s.keys.size() > kMaxKeys || segment_count(s) > kMaxSegments ||
        kFcrKeyTable + kKeyBlockSize * segment_count(s) > p)
        return "the key table does not fit page 0";
    w.page_size = s.page_size;
    w.keys.clear();
    w.keys.reserve(s.keys.size());
    w.fixed = s.record_length;
    w.compressed = (s.file_flags & kFileCompression) != 0;
    w.variable = s.variable;
    w.blank_count = w.variable && !w.compressed && (s.file_flags & kFileBlankTruncation);
    uint32_t at = w.compressed ? kPointerSize + 1
                               : w.fixed + (w.variable ? kPointerSize : 0) +
                                     (w.blank_count ? kBlankCountSize : 0);
    if (w.fixed == 0) return "a record length of 0";
    for (const KeySpec& k : s.keys) {
        NativeKeyLayout l;
        l.supplemental = (k.segments[0].flags & kKeyRepeatDuplicates) != 0;
        if (l.supplemental && k.duplicates)
            return "supplemental indexes with duplicates are not written";
        l.key_length = k.length;
        l.duplicates = k.duplicates;
        l.entry_size = static_cast<uint16_t>(k.length + (k.duplicates ? 12 : 8));
        l.max_entries = static_cast<uint16_t>((p - kIndexEntries + 4) / l.entry_size);
        l.min_entries = static_cast<uint16_t>(l.max_entries / 2);
        l.fill = static_cast<uint16_t>((p - kIndexEntries) / l.entry_size);
        if (l.max_entries < 2) return "an index page would hold fewer than 2 entries";
        if (l.fill == 0) l.fill = l.max_entries;
        if (k.duplicates) {
            l.pair_offset = static_cast<uint16_t>(at);
            at += kPairSize;
        }
        w.keys.push_back(l);
    }
    if (at > p - kPageHeader) return "a record slot longer than a page";
    w.slot_length = static_cast<uint16_t>(at);
    w.slots_per_page = (p - kPageHeader) / at;
    return "";
}

namespace {

// Page numbers of the root and data pages; "" or why they do not fit the format.
std::string plan_pages(NativeWriter& w) {
    w.first_root = w.acs_page ? 2 : 1;
    w.first_data = w.first_root + static_cast<uint32_t>(w.keys.size());
    const auto n = static_cast<uint32_t>(native_writer_data_pages(w.count, w.slots_per_page));
    w.data_pages = n;
    w.on_first = w.count - (n - 1) * w.slots_per_page;
    if ((uint64_t{w.first_data} + n) * w.page_size > kMaxFileBytes) return kPastDataPages;
    w.next_page = w.first_data + n;
    return "";
}

// The usage counter page 0 carries (pages carry it - 1).
uint16_t usage_counter(const NativeHeader* like) {
    if (like == nullptr || like->fcr.size() < kFcrKeyTable) return 2;
    const uint16_t c = le_get16(like->fcr.data() + 0x04);
    return c >= 2 && c <= 0x8000 ? c : 2;
}

// Page 0's template: the rewritten file's page 0 with its key table cleared unless the new
// one has as many segments (so each block's undescribed bytes survive), else zeros.
void make_template(NativeWriter& w, const NativeHeader* like) {
    w.fcr.assign(w.page_size, 0);
    if (like == nullptr) return;
    const size_t n = std::min(like->fcr.size(), w.fcr.size());
    std::memcpy(w.fcr.data(), like->fcr.data(), n);
    const size_t old_segments = segment_count(like->spec);
    if (old_segments != segment_count(w.spec)) {
        const size_t end = std::min(n, kFcrKeyTable + kKeyBlockSize * old_segments);
        if (end > kFcrKeyTable) std::memset(w.fcr.data() + kFcrKeyTable, 0, end - kFcrKeyTable);
    }
}

// The free-space threshold of variable pages: the template's, else from the file flags.
uint16_t var_threshold(const NativeWriter& w, const NativeHeader* like) {
    if (!w.variable && !w.compressed) return 0;
    if (like != nullptr && (like->variable || like->compressed) && like->fcr.size() >= kFcrKeyTable)
        return le_get16(like->fcr.data() + kFcrThreshold);
    static constexpr uint16_t kPercent[] = {5, 10, 20, 30};
    return static_cast<uint16_t>(w.page_size * kPercent[(w.spec.file_flags >> 6) & 3] / 100);
}

// Page 1: the rewritten file's ACS page, or a fresh one, with the description's ACS block.
int write_acs_page(NativeWriter& w, const NativeHeader* like) {
    std::vector<uint8_t> page(w.page_size, 0);
    if (like != nullptr && !like->acs_page.empty())
        std::memcpy(page.data(), like->acs_page.data(),
                    std::min(page.size(), like->acs_page.size()));
    else
        native_writer_header(w, page.data(), 1, false);
    hilo_put32(page.data(), 1);
    le_put16(page.data() + kPageUsage, le_get16(page.data() + kPageUsage) & 0x7FFF);
    if (w.spec.has_acs) std::memcpy(page.data() + kAcsBlock, w.spec.acs.data(), kAcsSize);
    std::memcpy(w.fcr.data() + 0x3C, page.data() + kAcsBlock + 1, 8);
    return native_writer_put(w, page.data(), page.size(), w.page_size);
}

// Slots on data page `page`: the first holds what is left over, the others are full.
uint32_t slots_on(const NativeWriter& w, uint32_t page) {
    return page == w.first_data ? w.on_first : w.slots_per_page;
}

// After the last record: the data page (an empty one for no records), the last variable page.
int end_records(NativeWriter& w) {
    if (w.records_done) return kStatusOk;
    if (w.written < w.count)
        return native_writer_fail(w, kStatusIoError,
                                  "only " + std::to_string(w.written) + " of the " +
                                      std::to_string(w.count) + " records announced were given");
    if (w.count == 0) {
        std::fill(w.data.begin(), w.data.end(), 0);
        native_writer_header(w, w.data.data(), w.first_data, true);
        if (int st = native_writer_put(w, w.data.data(), w.data.size(),
                                       uint64_t{w.first_data} * w.page_size))
            return st;
    }
    if (int st = native_var_close(w)) return st;
    w.records_done = true;
    return kStatusOk;
}

// The slot of the next record into the data page buffer, the page written when it is
// complete; 0 or a status.
int store_record(NativeWriter& w, const uint8_t* record, size_t n) {
    uint32_t page = 0, s = 0;
    native_writer_place(w, w.written, page, s);
    if (s == 0) {
        std::fill(w.data.begin(), w.data.end(), 0);
        native_writer_header(w, w.data.data(), page, true);
    }
    uint8_t* slot = w.data.data() + kPageHeader + size_t{s} * w.slot_length;
    if (w.compressed) {
        native_compress(record, n, w.image);
        if (int st = native_var_store(w, w.image.data(), w.image.size(), slot)) return st;
        slot[kPointerSize] = kCompressedMarker;
    } else {
        std::memcpy(slot, record, w.fixed);
        if (w.variable)
            if (int st = native_var_store(w, record + w.fixed, n - w.fixed, slot + w.fixed))
                return st;
        // A blank count of 0: the record is stored as given, trailing blanks and all.
    }
    ++w.written;
    if (s + 1 == slots_on(w, page))
        return native_writer_put(w, w.data.data(), w.data.size(), uint64_t{page} * w.page_size);
    return kStatusOk;
}

void put_key_block(const NativeWriter& w, size_t k, const KeySegment& g, bool first, uint8_t* b) {
    const NativeKeyLayout& l = w.keys[k];
    const uint16_t high = l.supplemental ? kSupplementalMark : static_cast<uint16_t>(l.root >> 16);
    le_put16(b + kKeySupplemental, first ? high : 0);
    le_put16(b + kKeyRoot, first ? static_cast<uint16_t>(l.root) : 0);
    le_put16(b + kKeyEntriesHigh, first ? static_cast<uint16_t>(l.entries >> 16) : 0);
    le_put16(b + kKeyEntries, first ? static_cast<uint16_t>(l.entries) : 0);
    le_put16(b + kKeyFlags, g.flags);
    le_put16(b + kKeyLength, first ? l.key_length : 0);
    le_put16(b + kKeyEntrySize, first ? l.entry_size : 0);
    le_put16(b + kKeyMaxEntries, first ? l.max_entries : 0);
    le_put16(b + kKeyMinEntries, first ? l.min_entries : 0);
    le_put16(b + kKeyPairOffset, first && l.duplicates ? l.pair_offset : 0);
    le_put16(b + kKeyPosition, static_cast<uint16_t>(g.position - 1));
    le_put16(b + kKeySegmentLength, g.length);
    b[kKeyType] = g.extended_type;
    b[kKeyNull] = g.null_value;
}

// Page 0's fields, over the template.
void fill_fcr(NativeWriter& w) {
    uint8_t* f = w.fcr.data();
    hilo_put32(f, 0);
    hilo_put32(f + kFcrFreePages, kNone);
    hilo_put32(f + kFcrDeleted, kNone);
    le_put16(f + kFcrPageSize, w.page_size);
    le_put16(f + 0x0A, 0);
    le_put16(f + kFcrKeys, static_cast<uint16_t>(w.spec.keys.size()));
    le_put16(f + kFcrLogical, w.compressed ? 0 : w.fixed);
    le_put16(f + kFcrPhysical, w.slot_length);
    hilo_put32(f + kFcrRecords, w.count);
    le_put16(f + kFcrLastDataPage, static_cast<uint16_t>(w.first_data));
    le_put16(f + kFcrLastDataPage + 2, 0);
    le_put16(f + kFcrExtension, 1);
    hilo_put32(f + kFcrPages, w.next_page);
    le_put16(f + kFcrLastFree,
             static_cast<uint16_t>(w.page_size - kPageHeader - w.on_first * w.slot_length));
    le_put16(f + kFcrTransaction, 0);
    f[kFcrVariable] = !w.variable ? 0 : (w.spec.file_flags & kFileBlankTruncation) ? 0xFD : 0xFF;
    const bool var_pages = w.variable || w.compressed;
    f[kFcrVarListEmpty] = var_pages && w.var_list_head == 0xFFFF ? 0xFF : 0;
    le_put16(f + kFcrVarList, var_pages ? static_cast<uint16_t>(w.var_list_head) : 0);
    f[0x70] = 0;
    le_put16(f + kFcrFileFlags, w.spec.file_flags);
    le_put16(f + kFcrThreshold, w.threshold);
    le_put16(f + kFcrHasAcs, w.acs_page ? 1 : 0);
    le_put16(f + kFcrFixedPart, w.compressed ? w.fixed : 0);
    size_t block = 0;
    for (size_t k = 0; k < w.spec.keys.size(); ++k)
        for (size_t s = 0; s < w.spec.keys[k].segments.size(); ++s, ++block)
            put_key_block(w, k, w.spec.keys[k].segments[s], s == 0,
                          f + kFcrKeyTable + kKeyBlockSize * block);
}

// Checks the file description against the format and a template, opens the file, writes
// the ACS page.
int start(NativeWriter& w, const NativeHeader* like) {
    if (like != nullptr && !like->fcr.empty() &&
        (like->format == kFormatEncrypted ||
         (like->fcr.size() > kFcrOwnerMode && (like->fcr[kFcrOwnerMode] & kOwnerEncrypted))))
        return native_writer_fail(w, kStatusIoError, "encrypted files are not written");
    std::string wrong = native_writer_plan(w, w.spec);
    if (!wrong.empty()) return native_writer_fail(w, kStatusIoError, wrong);
    w.acs_page = w.spec.has_acs || (like != nullptr && like->has_acs && !like->acs_page.empty());
    wrong = plan_pages(w);
    if (!wrong.empty()) return native_writer_fail(w, kStatusDiskFull, wrong);
    w.usage = static_cast<uint16_t>(usage_counter(like) - 1);
    w.threshold = var_threshold(w, like);
    make_template(w, like);
    le_put16(w.fcr.data() + 0x04, usage_counter(like));
    if (like == nullptr) {
        const bool ext = has_extended_type(w.spec);
        le_put16(w.fcr.data() + kFcrFormat, w.compressed ? kFormatCompressed
                                            : ext        ? kFormatExtended
                                                         : kFormatPlain);
        if (w.spec.file_flags & kFilePreallocate)
            le_put16(w.fcr.data() + kFcrPrealloc, w.spec.preallocation);
    }
    w.data.assign(w.page_size, 0);
    w.fd = ::open(w.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (w.fd < 0) return native_writer_fail(w, errno_status(), std::strerror(errno));
    w.created = true;
    if (w.acs_page) return write_acs_page(w, like);
    return kStatusOk;
}

}  // namespace

int native_writer_fail(NativeWriter& w, int status, const std::string& what) {
    if (w.failed == 0) {
        w.failed = status;
        w.why = w.name + ": " + what;
        recmgr_fail(status, "native writer", w.why);
    }
    return w.failed;
}

namespace {

// Runs of writes and the bytes each gathers at most: a few hundred KB in all.
constexpr size_t kWriteRuns = 4;
constexpr size_t kRunBytes = 256 * 1024;

// Writes `n` bytes at `offset` now; 0 or the failure's status.
int write_now(NativeWriter& w, const uint8_t* bytes, size_t n, uint64_t offset) {
    if (w.failed) return w.failed;
    while (n > 0) {
        const ssize_t put = ::pwrite(w.fd, bytes, n, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return native_writer_fail(w, errno_status(), std::strerror(errno));
        if (put == 0) return native_writer_fail(w, kStatusIoError, "a write wrote nothing");
        bytes += put;
        n -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return kStatusOk;
}

int send_run(NativeWriter& w, NativeWriter::Run& r) {
    const int st = r.bytes.empty() ? kStatusOk : write_now(w, r.bytes.data(), r.bytes.size(), r.at);
    r.bytes.clear();
    return st;
}

}  // namespace

int native_writer_flush(NativeWriter& w) {
    for (NativeWriter::Run& r : w.runs)
        if (int st = send_run(w, r)) return st;
    return w.failed;
}

int native_writer_put(NativeWriter& w, const uint8_t* bytes, size_t n, uint64_t offset) {
    if (w.failed) return w.failed;
    if (w.runs.empty()) w.runs.resize(kWriteRuns);
    for (NativeWriter::Run& r : w.runs)  // inside a run: the run changes
        if (!r.bytes.empty() && offset >= r.at && offset + n <= r.at + r.bytes.size()) {
            std::memcpy(r.bytes.data() + (offset - r.at), bytes, n);
            return kStatusOk;
        }
    for (NativeWriter::Run& r : w.runs)  // partly over one: it goes out first
        if (!r.bytes.empty() && offset < r.at + r.bytes.size() && r.at < offset + n)
            if (int st = send_run(w, r)) return st;
    for (NativeWriter::Run& r : w.runs)  // just after one: it grows
        if (!r.bytes.empty() && r.at + r.bytes.size() == offset) {
            if (r.bytes.size() + n > kRunBytes) {
                if (int st = send_run(w, r)) return st;
                break;
            }
            r.bytes.insert(r.bytes.end(), bytes, bytes + n);
            return kStatusOk;
        }
    // Less than a page (a link patched into a page already out), or a run's size: now.
    if (n < w.page_size || n >= kRunBytes) return write_now(w, bytes, n, offset);
    NativeWriter::Run* r = nullptr;
    for (NativeWriter::Run& each : w.runs)
        if (each.bytes.empty()) {
            r = &each;
            break;
        }
    if (r == nullptr) {
        r = &w.runs[w.next_run++ % w.runs.size()];
        if (int st = send_run(w, *r)) return st;
    }
    r->at = offset;
    r->bytes.reserve(kRunBytes);
    r->bytes.assign(bytes, bytes + n);
    return kStatusOk;
}

int native_writer_pair(NativeWriter& w, uint64_t offset, const uint8_t pair[8]) {
    if (w.failed) return w.failed;
    w.pairs.emplace_back(offset, le_get64(pair));
    constexpr size_t kPairBatch = 1 << 16;  // 1 MB of patches at most
    return w.pairs.size() >= kPairBatch ? native_writer_flush_pairs(w) : kStatusOk;
}

int native_writer_flush_pairs(NativeWriter& w) {
    if (w.failed) return w.failed;
    if (int st = native_writer_flush(w)) return st;  // the pages are read back below
    std::sort(w.pairs.begin(), w.pairs.end());
    std::vector<uint8_t> page(w.page_size);
    for (size_t i = 0; i < w.pairs.size();) {
        const uint64_t at = w.pairs[i].first / w.page_size * w.page_size;
        ssize_t got;
        do got = ::pread(w.fd, page.data(), page.size(), static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(page.size()))
            return native_writer_fail(w, kStatusIoError,
                                      got < 0 ? std::strerror(errno) : "a data page read short");
        for (; i < w.pairs.size() && w.pairs[i].first / w.page_size * w.page_size == at; ++i)
            le_put64(&page[w.pairs[i].first - at], w.pairs[i].second);
        if (int st = native_writer_put(w, page.data(), page.size(), at)) return st;
    }
    w.pairs.clear();
    return kStatusOk;
}

uint32_t native_writer_page(NativeWriter& w) {
    if ((uint64_t{w.next_page} + 1) * w.page_size > kMaxFileBytes) {
        native_writer_fail(w, kStatusDiskFull, kPastFile);
        return 0;
    }
    return w.next_page++;
}

void native_writer_header(const NativeWriter& w, uint8_t* page, uint32_t number, bool data) {
    hilo_put32(page, number);
    le_put16(page + kPageUsage,
             static_cast<uint16_t>((data ? kDataPageBit : 0) | (w.usage & 0x7FFF)));
}

void native_writer_place(const NativeWriter& w, uint32_t i, uint32_t& page, uint32_t& slot) {
    if (i < w.on_first) {
        page = w.first_data;
        slot = i;
        return;
    }
    page = w.first_data + 1 + (i - w.on_first) / w.slots_per_page;
    slot = (i - w.on_first) % w.slots_per_page;
}

uint32_t native_writer_address(const NativeWriter& w, uint32_t i) {
    uint32_t page = 0, slot = 0;
    native_writer_place(w, i, page, slot);
    return page * uint32_t{w.page_size} + kPageHeader + slot * w.slot_length;
}

namespace {

// Index pages a key of `entries` entries takes at most, its root included: a level of m
// entries writes at most m / (fill + 1) + 1 pages and sends at most m / (fill + 1) entries up
// (the tree's builder writes pages of `fill` entries and one separator per page, and its last
// one or two pages at the end of the level).
uint64_t tree_pages(uint64_t entries, uint32_t fill) {
    uint64_t pages = 0, m = entries;
    do {
        m /= uint64_t{fill} + 1;
        pages += m + 1;
    } while (m > 0);
    return pages;
}

// Variable pages that `records` chains of `bytes` bytes in all take at most. Every page the
// writer closes either holds 255 fragments or has used all but 21 of its bytes past its 12
// bytes of head and its end entry (native_write_var.cpp): with A = P - 35, each closed page
// has fragments whose weights max(cost / A, 1 / 255) add up to 1 at least, a fragment's cost
// being its bytes, its 2-byte entry and, once per page at most, a 4-byte chain pointer. The
// weights add up to the most when all fragments but one cost the least (2): with
// M = max(510, A), F = records + chained fragments <= records + V, the open page besides,
//   V <= 1 + F M / (255 A) + (bytes + 2 + 4 V) / A,
// so V (255 A - M - 1020) <= 255 A + records M + 255 (bytes + 2).
uint64_t var_pages(uint32_t p, uint64_t records, uint64_t bytes) {
    const uint64_t a = p - 35u;
    const uint64_t m = std::max<uint64_t>(510, a);
    const uint64_t top = 255 * a + records * m + 255 * (bytes + 2);
    const uint64_t bottom = 255 * a - m - 1020;
    return (top + bottom - 1) / bottom;
}

}  // namespace

uint64_t native_pages_at_most(const FileSpec& spec, uint64_t records, uint64_t bytes,
                              std::string* why) {
    NativeWriter w;
    const std::string wrong = native_writer_plan(w, spec);
    if (!wrong.empty()) {
        if (why) *why = wrong;
        return 0;
    }
    // Page 0, an ACS page (counted whatever the description: a rewrite keeps its template's),
    // the roots, the data pages.
    const uint64_t data = native_writer_data_pages(records, w.slots_per_page);
    uint64_t pages = 2 + w.keys.size() + data;
    if (why && pages * w.page_size > kMaxFileBytes) *why = kPastDataPages;
    if (w.variable || w.compressed) {
        const uint64_t fixed = uint64_t{w.fixed} * records;
        // A compressed image is at most its record's length + 2 (a run token saves as much as
        // the empty literal before it costs); a variable part is the record past its fixed part.
        const uint64_t chained = w.compressed    ? bytes + 2 * records
                                 : bytes > fixed ? bytes - fixed
                                                 : 0;
        pages += var_pages(w.page_size, records, chained);
    }
    bool supplemental = false;
    for (const NativeKeyLayout& l : w.keys) {
        pages += tree_pages(records, l.fill) - 1;
        supplemental = supplemental || l.supplemental;
    }
    if (why && why->empty() && pages * w.page_size > kMaxFileBytes) *why = kPastFile;
    // A supplemental index's page headers carry 0xFF00 where a page number's high word goes.
    if (why && why->empty() && supplemental && pages > 0x10000) *why = kPastSupplemental;
    return pages;
}

std::string native_capacity(const FileSpec& spec, uint64_t records, uint64_t bytes) {
    if (records > 0xFFFFFFFFull) return "more records than page 0 counts (4,294,967,295)";
    std::string why;
    native_pages_at_most(spec, records, bytes, &why);
    return why;
}

int native_write_begin(NativeWriterHandle& out, const std::string& path, const FileSpec& spec,
                       uint32_t record_count, const NativeHeader* like, std::string& why) {
    out.w = nullptr;
    if (like != nullptr && like->fcr.size() < kFcrKeyTable) like = nullptr;  // no page 0 to keep
    auto* w = new NativeWriter;
    w->path = path;
    w->name = native_base_name(path);
    w->spec = spec;
    w->count = record_count;
    if (int st = start(*w, like)) {
        why = w->why;
        NativeWriterHandle h{w};
        native_write_abort(h);
        return st;
    }
    out.w = w;
    return kStatusOk;
}

int native_write_record(NativeWriterHandle& h, const uint8_t* record, size_t n) {
    NativeWriter& w = *h.w;
    if (w.failed) return w.failed;
    if (w.written == w.count)
        return native_writer_fail(
            w, kStatusIoError, "more records than the " + std::to_string(w.count) + " announced");
    if (n < w.fixed || n > kMaxRecord || (!w.variable && n != w.fixed)) return kStatusDataLength;
    return store_record(w, record, n);
}

int native_write_entry(NativeWriterHandle& h, size_t k, const uint8_t* raw, uint32_t record) {
    NativeWriter& w = *h.w;
    if (w.failed) return w.failed;
    if (int st = end_records(w)) return st;
    return native_tree_entry(w, k, raw, record);
}

int native_write_finish(NativeWriterHandle& h, std::string& why) {
    NativeWriter& w = *h.w;
    int st = w.failed;
    if (st == kStatusOk) st = end_records(w);
    if (st == kStatusOk) st = native_tree_finish(w);
    if (st == kStatusOk) st = native_writer_flush_pairs(w);
    if (st == kStatusOk) {
        fill_fcr(w);
        st = native_writer_put(w, w.fcr.data(), w.fcr.size(), 0);
    }
    if (st == kStatusOk) st = native_writer_flush(w);
    if (st == kStatusOk && durable_sync(w.fd, true) != 0)
        st = native_writer_fail(w, errno_status(), std::strerror(errno));
    if (st == kStatusOk && ::close(w.fd) != 0) {
        w.fd = -1;
        st = native_writer_fail(w, errno_status(), std::strerror(errno));
    }
    if (st != kStatusOk) {
        why = w.why;
        return st;
    }
    delete h.w;
    h.w = nullptr;
    return kStatusOk;
}

void native_write_abort(NativeWriterHandle& h) {
    if (h.w == nullptr) return;
    if (h.w->fd >= 0) ::close(h.w->fd);
    if (h.w->created) ::unlink(h.w->path.c_str());
    delete h.w;
    h.w = nullptr;
}

// Native files: opening (page headers, data pages, the deleted chain), the page cache, slots.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"
#include "recmgr/native/reader6.h"

using namespace native_format;

namespace {

// Pages the reader keeps: the slot being read, its fragment pages, the index pages a walk
// along a key stands on. At most kCacheBytes, and between 4 and 128 pages.
constexpr uint32_t kCacheBytes = 512 * 1024;
// The page size must not be 0. A 512-byte page gives 1024, cut to 128 pages (64 KB in use); a
// 4096-byte page gives exactly 128.
uint32_t cache_pages(uint32_t page_size) {
    return std::clamp<uint32_t>(kCacheBytes / page_size, 4, 128);
}
// Pages read at once by the header scan (at most 256 KB).
constexpr uint32_t kScanBytes = 256 * 1024;


// Marks every used slot of data page `page` live.
void mark_page_live(NativeFile& f, uint32_t page) {
    // Bits are set here and none cleared, so f.live must already be sized for the page and zeroed.
    const uint32_t used = native_used_slots(f, page);
    for (uint32_t s = 0; s < used; ++s) native_set_bit(f.live, native_slot_index(f, page, s), true);
}

}  // namespace

// pread may return fewer bytes than asked, so this loops until n bytes are in. An interrupted call
// is tried again; an error or the end of the file gives false, with out possibly filled in part.
bool native_read_at(int fd, uint8_t* out, size_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Leaves count and first alone, so a note does not make the file count as faulty.
void NativeIssues::note(const std::string& what) {
    if (report != nullptr) (*report)(what);
}

// Returns an empty string when the header fits. The number is stored high word first: page 0x12345
// has 1 in bytes 0-1 and 0x2345 in bytes 2-3. With supplemental set, the mark may stand in for the
// high word, but the low word must still match.
std::string native_header_names(const uint8_t* page, uint32_t number, bool supplemental) {
    const uint16_t high = le_get16(page);
    if (le_get16(page + 2) == (number & 0xFFFF) &&
        (high == number >> 16 || (supplemental && high == kSupplementalMark)))
        return "";
    return native_text("page %u: the page header says page %u", number, hilo_get32(page));
}

// The result tells the caller whether to go on: true when a report function takes the issues,
// false when the first one must end the work. The text of the first issue is kept either way.
bool NativeIssues::add(const std::string& what) {
    ++count;
    if (first.empty()) first = what;
    if (report == nullptr) return false;
    (*report)(what);
    return true;
}

// Text beyond 511 characters is cut off, as vsnprintf keeps the last byte of the buffer for the
// terminator.
std::string native_text(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string native_base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Does not close f.fd, so an open file must go through native_close. The mapping is released by
// the move assignment of NativeMap.
NativeFile& native_reset(NativeFile& f) {
    f = NativeFile{};
    return f;
}

void native_close(NativeFile& f) {
    if (f.fd >= 0) ::close(f.fd);
    native_reset(f);
}

// The old mapping is released before the other one is taken over, and the source is left empty so
// that its destructor does not unmap the same bytes. Assigning a fresh NativeMap therefore unmaps
// and clears tried, which lets the next file try its own mapping.
NativeMap& NativeMap::operator=(NativeMap&& other) noexcept {
    if (this != &other) {
        if (bytes) ::munmap(const_cast<uint8_t*>(bytes), size);
        bytes = std::exchange(other.bytes, nullptr);
        size = std::exchange(other.size, 0);
        tried = std::exchange(other.tried, false);
    }
    return *this;
}

NativeMap::~NativeMap() {
    if (bytes) ::munmap(const_cast<uint8_t*>(bytes), size);
}

namespace {

// Maps the file's size at open, read-only; the reader goes on with pread when it cannot.
void map_file(NativeFile& f) {
    // Set before the attempt, so a failed mapping is not tried again for each page.
    f.map.tried = true;
    if (f.size == 0 || f.size > SIZE_MAX) return;
    void* m = ::mmap(nullptr, static_cast<size_t>(f.size), PROT_READ, MAP_SHARED, f.fd, 0);
    if (m == MAP_FAILED) return;
    f.map.bytes = static_cast<const uint8_t*>(m);
    f.map.size = static_cast<size_t>(f.size);
}

}  // namespace

// Gives the bytes of page n, or null when the file is not open, the page ends past f.size or the
// read fails. A pointer into the mapping lasts until the file is closed; one into the cache lasts
// until a later miss reuses its entry, so copy what must outlive further calls.
const uint8_t* native_page(NativeFile& f, uint32_t n) {
    const uint32_t p = f.h.page_size;
    if (f.fd < 0 || p == 0 || uint64_t{n + 1u} * p > f.size) return nullptr;
    if (!f.map.tried) map_file(f);
    if (f.map.bytes) return f.map.bytes + uint64_t{n} * p;
    const uint32_t pages = cache_pages(p);
    if (f.cache_page.size() != pages) {
        f.cache.assign(size_t{pages} * p, 0);
        f.cache_page.assign(pages, kNone);
        f.cache_used.assign(pages, 0);
    }
    for (uint32_t i = 0; i < pages; ++i)
        if (f.cache_page[i] == n) {
            f.cache_used[i] = 1;
            return f.cache.data() + size_t{i} * p;
        }
    // A miss replaces the next entry not used since the hand last passed it (a clock).
    uint32_t i = f.cache_next % pages;
    // The loop ends within one round, since it clears each flag it passes. With four entries, the
    // hand at 2 and flags 1,0,1,1, it clears 2, 3 and 0, takes entry 1 and leaves the hand at 2.
    while (f.cache_used[i]) {
        f.cache_used[i] = 0;
        i = (i + 1) % pages;
    }
    f.cache_next = (i + 1) % pages;
    uint8_t* out = f.cache.data() + size_t{i} * p;
    // The entry loses its page number before its bytes are overwritten; otherwise a failed read
    // would leave damaged bytes to be found under the old page.
    f.cache_page[i] = kNone;
    if (!native_read_at(f.fd, out, p, uint64_t{n} * p)) return nullptr;
    f.cache_page[i] = n;
    f.cache_used[i] = 1;
    return out;
}

// The binary search needs data_pages in ascending order, which native_scan_pages gives by
// appending pages as it goes up the file.
bool native_is_data_page(const NativeFile& f, uint32_t page) {
    return std::binary_search(f.data_pages.begin(), f.data_pages.end(), page);
}

// Data pages before the last one count as full. On the last, the used slots follow from the free
// bytes: with 512-byte pages, 8-byte slots and last_free 458, (506 - 458) / 8 = 6. A last_free
// larger than the page's room gives 0.
uint32_t native_used_slots(const NativeFile& f, uint32_t page) {
    const NativeHeader& h = f.h;
    if (page != h.last_data_page || h.slot_length == 0) return h.slots_per_page;
    const uint32_t room = h.page_size - 6u;
    const uint32_t used = h.last_free <= room ? (room - h.last_free) / h.slot_length : 0;
    return std::min(used, h.slots_per_page);
}

// An address is a byte offset in the file. With 512-byte pages and 8-byte slots, 1046 is page 2,
// offset 22, slot (22 - 6) / 8 = 2, while 1047 is off the slot grid and refused. page and slot may
// have been written even when the result is false.
bool native_slot_of(const NativeFile& f, uint32_t address, uint32_t& page, uint32_t& slot) {
    const NativeHeader& h = f.h;
    if (h.page_size == 0 || h.slot_length == 0) return false;
    page = address / h.page_size;
    const uint32_t offset = address % h.page_size;
    if (offset < 6 || (offset - 6) % h.slot_length != 0) return false;
    slot = (offset - 6) / h.slot_length;
    return page < h.pages && native_is_data_page(f, page) && slot < native_used_slots(f, page);
}

int native_scan_pages(NativeFile& f, NativeIssues& issues) {
    const uint32_t p = f.h.page_size;
    const uint32_t pages = f.h.pages;
    f.data_pages.clear();
    // One bit per possible slot, page 0 included, rounded up to whole words: 3 pages of 50 slots
    // need 150 bits, so 3 words.
    f.live.assign((uint64_t{pages} * f.h.slots_per_page + 63) / 64, 0);
    const uint32_t chunk_pages = std::max<uint32_t>(1, kScanBytes / p);
    std::vector<uint8_t> chunk(size_t{chunk_pages} * p);
    for (uint32_t first = 1; first < pages; first += chunk_pages) {
        const uint32_t n = std::min(chunk_pages, pages - first);
        // When a chunk fails, its pages are read again one by one below, so that one bad page does
        // not hide its neighbours.
        const bool whole = native_read_at(f.fd, chunk.data(), size_t{n} * p, uint64_t{first} * p);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* page = chunk.data() + size_t{i} * p;
            const uint32_t number = first + i;
            if (!whole && !native_read_at(f.fd, chunk.data() + size_t{i} * p, p, uint64_t{number} * p)) {
                if (!issues.add(native_text("page %u: cannot be read", number)))
                    return kStatusIoError;
                continue;
            }
            // A supplemental index's pages carry 0xFF00 (the walk of its key holds them to it).
            if (const std::string wrong = native_header_names(page, number, true); !wrong.empty()) {
                if (!issues.add(wrong)) return kStatusIoError;
                continue;
            }
            // The check above let the supplemental mark pass for any page; a data page must carry
            // its real high word.
            if ((le_get16(page + kPageUsage) & kDataPageBit) && le_get16(page) != number >> 16) {
                if (!issues.add(native_header_names(page, number, false))) return kStatusIoError;
                continue;
            }
            if (le_get16(page + kPageUsage) & kDataPageBit) f.data_pages.push_back(number);
        }
    }
    // Used slots start out live; native_load_deleted then clears those on the deleted chain.
    for (uint32_t page : f.data_pages) mark_page_live(f, page);
    return kStatusOk;
}

// A last data page of 0 is accepted as it stands. This needs the list built by native_scan_pages.
int native_check_last_page(NativeFile& f, NativeIssues& issues) {
    const uint16_t last = f.h.last_data_page;
    if (last == 0 || native_is_data_page(f, last)) return kStatusOk;
    return issues.add(native_text("page 0: the last data page %u is not a data page", last))
               ? kStatusOk
               : kStatusIoError;
}

// Follows the chain from page 0 and clears the live bit of each slot it meets. A bad link ends the
// walk with an error even when issues are being reported, because there is no next slot to follow.
int native_load_deleted(NativeFile& f, NativeIssues& issues) {
    uint32_t at = f.h.deleted;
    uint32_t from = 0;  // the page whose link led here (0: page 0's head)
    while (at != kNone) {
        uint32_t page = 0, slot = 0;
        if (!native_slot_of(f, at, page, slot)) {
            issues.add(
                native_text("page %u: the deleted-record chain reaches 0x%08X, not a record "
                            "slot of a data page",
                            from, at));
            return kStatusIoError;
        }
        const uint64_t i = native_slot_index(f, page, slot);
        // The live bit doubles as the visited mark: a slot met again is already clear, so a chain
        // that loops back ends here.
        if (!native_bit(f.live, i)) {
            issues.add(
                native_text("page %u: the deleted-record chain meets slot 0x%08X twice", page, at));
            return kStatusIoError;
        }
        native_set_bit(f.live, i, false);
        const uint8_t* bytes = native_page(f, page);
        if (bytes == nullptr) {
            issues.add(native_text("page %u: cannot be read", page));
            return kStatusIoError;
        }
        from = page;
        // A deleted slot holds the address of the next one in its first four bytes, high word
        // first; kNone ends the chain.
        at = hilo_get32(bytes + (at % f.h.page_size));
    }
    return kStatusOk;
}

// Rebuilds the live bits without following the deleted chain. The first four bytes may be a chain
// link, so they are left out of the test; a slot with zeros after them stays unmarked, as do the
// slots of a page that cannot be read.
void native_live_by_content(NativeFile& f) {
    std::fill(f.live.begin(), f.live.end(), 0);
    for (uint32_t page : f.data_pages) {
        const uint8_t* bytes = native_page(f, page);
        if (bytes == nullptr) continue;
        const uint32_t n = native_used_slots(f, page);
        for (uint32_t s = 0; s < n; ++s) {
            const uint8_t* slot = bytes + 6 + s * uint32_t{f.h.slot_length};
            if (std::any_of(slot + 4, slot + f.h.slot_length, [](uint8_t b) { return b != 0; }))
                native_set_bit(f.live, native_slot_index(f, page, s), true);
        }
    }
}

// Meaningful once the page scan has set the live bits and the deleted chain has cleared its share.
int native_count_live(NativeFile& f, NativeIssues& issues) {
    uint64_t live = 0;
    for (uint64_t word : f.live) live += static_cast<uint64_t>(std::popcount(word));
    if (live == f.h.records) return kStatusOk;
    return issues.add(native_text("page 0: %u records, but the data pages hold %llu live slots",
                                  f.h.records, static_cast<unsigned long long>(live)))
               ? kStatusOk
               : kStatusIoError;
}

int native_open(NativeFile& f, const std::string& path, std::string& why) {
    native_close(f);
    if (native6_is_later(path)) return native6_open(f, path, why);
    NativeIssues strict;
    // Each step with the place a failure of it is recorded under (recmgr/failure.h).
    const char* place = "native open, page 0";
    int st = native_load_fcr(f, path, strict, why);
    // Once a step fails the later ones are skipped, so place keeps naming the step that failed.
    // The order matters: the scan needs the header's sizes, the chain needs the scan's live bits,
    // and the count needs both.
    const auto step = [&](const char* at, auto run) {
        if (st != kStatusOk) return;
        place = at;
        st = run();
    };
    step("native open, key table", [&] { return native_load_keys(f, strict, why); });
    step("native open, page headers", [&] { return native_scan_pages(f, strict); });
    step("native open, last data page", [&] { return native_check_last_page(f, strict); });
    step("native open, deleted-record chain", [&] { return native_load_deleted(f, strict); });
    step("native open, record count", [&] { return native_count_live(f, strict); });
    // The steps that are not handed why leave their text in strict alone.
    if (st == kStatusIoError && why.empty()) why = strict.first;
    if (st != kStatusOk) {
        native_close(f);
        recmgr_fail(st, place, why);
    }
    return st;
}

// Visits live slots by ascending page and slot, which is their order in the file. A false from
// each ends the whole walk, not just the page.
void native_slots(const NativeFile& f, const std::function<bool(uint32_t address)>& each) {
    for (uint32_t page : f.data_pages) {
        const uint32_t used = native_used_slots(f, page);
        for (uint32_t s = 0; s < used; ++s)
            if (native_bit(f.live, native_slot_index(f, page, s)) &&
                !each(native_slot_address(f, page, s)))
                return;
    }
}

// An address that is off the slot grid, outside the data pages or past the used slots gives false
// rather than an error.
bool native_is_live(const NativeFile& f, uint32_t address) {
    uint32_t page = 0, slot = 0;
    return native_slot_of(f, address, page, slot) &&
           native_bit(f.live, native_slot_index(f, page, slot));
}

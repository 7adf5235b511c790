// Native files: reading a record from its slot: fixed part, fragment chains, compressed images.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"
#include "recmgr/native/reader6.h"

using namespace native_format;

namespace {

// Fragments one chain may have: a 64 KB record in fragments of a single byte.
constexpr size_t kMaxChainFragments = kNativeMaxRecord + 1;
// A compressed image is never much longer than its record: every token but a literal's
// bytes is 2 or 3 bytes, and a literal holds at least one byte or stands before a run.
constexpr size_t kMaxImage = 2 * kNativeMaxRecord;

// One fragment located on its page: [start, end) in the page, and whether it is chained.
struct Fragment {
    uint32_t start;
    uint32_t end;
    bool chained;
};

// Finds fragment `index` on variable page `bytes` (page number `page`); "" or what is wrong.
std::string locate(const uint8_t* bytes, uint32_t page, uint32_t p, uint8_t index, Fragment& out) {
    if (le_get16(bytes + kPageUsage) & kDataPageBit)
        return native_text("page %u: a fragment pointer leads to a data page", page);
    // The page ends in a table of k + 1 two-byte entries that grows downwards: entry i stands at p
    // - 2 - 2 * i, and entry k marks where the data ends. With p = 512 and k = 3 the entries are
    // at 510, 508, 506 and 504. The count is tested before an entry is read, since a damaged count
    // would place entries before the start of the page.
    const uint32_t k = le_get16(bytes + kVarCount);
    if (kVarData + 2 * (k + 1) > p)
        return native_text("page %u: %u fragments do not fit the page", page, k);
    if (index >= k)
        return native_text("page %u: fragment %u past the page's %u fragments", page, index, k);
    // A read that meets damage on the page it reads gets 2, whichever entry it is.
    if (std::string wrong = native_var_table(bytes, page, p); !wrong.empty()) return wrong;
    const auto entry = [&](uint32_t i) { return le_get16(bytes + p - 2 - 2 * i); };
    const uint16_t e = entry(index);
    if (e == kFragmentFreed) return native_text("page %u: fragment %u is freed", page, index);
    // A fragment stores no length: it ends where the next entry that is not freed begins. If entry
    // 2 is freed, fragment 1 ends at the offset in entry 3. Entry k stops the search at the
    // latest.
    uint32_t next = index + 1;
    while (next < k && entry(next) == kFragmentFreed) ++next;
    const uint16_t end = entry(next);
    out.start = e & 0x7FFFu;
    out.chained = (e & kFragmentChained) != 0;
    out.end = end & 0x7FFFu;
    const uint32_t limit = p - 2 * (k + 1);
    // These bounds keep the copy in read_chain inside the page.
    if (end == kFragmentFreed || out.start < kVarData || out.end < out.start || out.end > limit)
        return native_text(
            "page %u: fragment %u at offsets 0x%X..0x%X is outside the page's "
            "data (0x%X..0x%X)",
            page, index, out.start, out.end, uint32_t{kVarData}, limit);
    // read_chain steps over the pointer at the front of a chained fragment; in a shorter one the
    // start would pass the end and the unsigned length would wrap.
    if (out.chained && out.end - out.start < kPointerSize)
        return native_text("page %u: fragment %u is too short for its chain pointer", page, index);
    return "";
}

// Appends the chain that starts at `pointer` to `out`; "" or what is wrong.
// `from` is the page of the slot that holds the pointer; messages name the page whose
// pointer is wrong.
std::string read_chain(NativeFile& f, uint32_t from, const uint8_t* pointer, size_t limit,
                       std::vector<uint8_t>& out, const NativeFragmentUse* use) {
    std::unordered_set<uint32_t> seen;
    // The pointer is copied because the bytes from native_page hold only until the next page is
    // fetched.
    uint8_t next[kPointerSize];
    std::memcpy(next, pointer, kPointerSize);
    for (size_t steps = 0;; ++steps) {
        const VarPointer at = get_var_pointer(next);
        // Fragments without data add nothing towards the byte limit, so the number of steps is
        // bounded as well.
        if (steps == kMaxChainFragments)
            return native_text("page %u: a fragment chain longer than %zu fragments", from,
                               kMaxChainFragments);
        if (at.page == 0 || at.page >= f.h.pages)
            return native_text("page %u: a fragment pointer to page %u, past the file's %u pages",
                               from, at.page, f.h.pages);
        if (!seen.insert(at.page << 8 | at.fragment).second)
            return native_text("page %u: the fragment chain loops back to page %u fragment %u",
                               from, at.page, at.fragment);
        if (native_is_data_page(f, at.page))
            return native_text("page %u: a fragment pointer to page %u, a data page", from,
                               at.page);
        const uint8_t* bytes = native_page(f, at.page);
        if (bytes == nullptr) return native_text("page %u: cannot be read", at.page);
        if (std::string wrong = native_header_names(bytes, at.page, false); !wrong.empty())
            return wrong;
        Fragment frag{};
        std::string wrong = locate(bytes, at.page, f.h.page_size, at.fragment, frag);
        if (!wrong.empty()) return wrong;
        // Called as soon as a fragment is located, so the callback may have been given fragments
        // of a chain that fails further on.
        if (use) (*use)(at.page, at.fragment);
        uint32_t start = frag.start;
        if (frag.chained) {
            std::memcpy(next, bytes + start, kPointerSize);
            start += kPointerSize;
        }
        if (out.size() + (frag.end - start) > limit)
            return native_text("page %u: the fragments add up to more than %zu bytes", at.page,
                               limit);
        out.insert(out.end(), bytes + start, bytes + frag.end);
        if (!frag.chained) return "";
        from = at.page;
    }
}

}  // namespace

// Expands a compressed image: literal and run tokens alternate, a literal first.
std::string native_expand(const std::vector<uint8_t>& image, uint32_t page,
                          std::vector<uint8_t>& out) {
    out.clear();
    // Each token starts with a 2-byte little-endian length. The bytes 03 00 41 42 43 04 00 20 give
    // ABC and then four blanks, 7 bytes in all. A record that begins with a run needs a literal of
    // length 0 in front. An empty image gives an empty record and no error.
    bool literal = true;
    for (size_t i = 0; i < image.size(); literal = !literal) {
        if (image.size() - i < 2)
            return native_text("page %u: the compressed image ends inside a token", page);
        const size_t n = le_get16(image.data() + i);
        i += 2;
        if (out.size() + n > kNativeMaxRecord)
            return native_text("page %u: the compressed image expands past %zu bytes", page,
                               kNativeMaxRecord);
        if (literal) {
            if (image.size() - i < n)
                return native_text("page %u: a literal of %zu bytes runs past the image", page, n);
            out.insert(out.end(), image.begin() + static_cast<ptrdiff_t>(i),
                       image.begin() + static_cast<ptrdiff_t>(i + n));
            i += n;
        } else {
            // A run needs its byte even when its length is 0.
            if (i >= image.size())
                return native_text("page %u: a run has no byte in the image", page);
            out.insert(out.end(), n, image[i]);
            ++i;
        }
    }
    return "";
}

// Checks the whole table of a variable page: the offsets of entries that are not freed may not
// fall from one to the next and must lie between kVarData and the table. Equal offsets are allowed
// and mean an empty fragment. locate depends on this, as it takes a fragment's end from another
// entry.
std::string native_var_table(const uint8_t* bytes, uint32_t page, uint32_t p) {
    const uint32_t k = le_get16(bytes + kVarCount);
    if (kVarData + 2 * (k + 1) > p)
        return native_text("page %u: %u fragments do not fit the page", page, k);
    const uint32_t limit = p - 2 * (k + 1);
    uint32_t last = kVarData;
    for (uint32_t i = 0; i <= k; ++i) {
        const uint16_t e = le_get16(bytes + p - 2 - 2 * i);
        // A freed entry holds no offset to compare, but the final one must hold the end of the
        // data.
        if (e == kFragmentFreed && i < k) continue;
        // The final entry is no fragment, so its top bit is not masked off as a chain flag.
        const uint32_t offset = i == k ? e : e & 0x7FFFu;
        if (e == kFragmentFreed || offset < last || offset > limit ||
            (k == 0 && offset != kVarData))
            return native_text(
                "page %u: fragment %u at offset 0x%X is out of order or outside the "
                "data (0x%X..0x%X)",
                page, i, offset, last, k == 0 ? uint32_t{kVarData} : limit);
        last = offset;
    }
    return "";
}

// Reads a slot without asking whether it is live; native_read makes that test first. On failure
// the record is left empty and why is set; on success why is not touched.
int native_read_slot(NativeFile& f, uint32_t page, uint32_t slot, std::vector<uint8_t>& record,
                     std::string& why, const NativeFragmentUse* use) {
    const NativeHeader& h = f.h;
    record.clear();
    const uint8_t* bytes = native_page(f, page);
    if (bytes == nullptr || slot >= h.slots_per_page) {
        why = native_text("page %u: cannot be read", page);
        return recmgr_fail(kStatusIoError, "native record read", why);
    }
    // Slots follow a 6-byte page header: with a slot length of 100, slot 2 starts at 206.
    const uint32_t at = 6 + slot * uint32_t{h.slot_length};
    // Copied out, as the slot is still needed after read_chain has fetched other pages.
    std::vector<uint8_t> s(bytes + at, bytes + at + h.slot_length);
    std::string wrong;
    if (h.compressed) {
        // A compressed slot holds the chain pointer with this marker behind it; the whole record,
        // fixed part included, is in the image.
        if (s[kPointerSize] != kCompressedMarker) {
            wrong = native_text("page %u: slot %u has no compressed-record marker", page, slot);
        } else {
            std::vector<uint8_t> image;
            wrong = read_chain(f, page, s.data(), kMaxImage, image, use);
            if (wrong.empty()) wrong = native_expand(image, page, record);
            // An image cut off between two tokens expands without error, so the length is tested
            // too.
            if (wrong.empty() && record.size() < h.fixed_part)
                wrong = native_text(
                    "page %u: slot %u expands to %zu bytes, fewer than the fixed "
                    "part's %u",
                    page, slot, record.size(), h.fixed_part);
        }
    } else {
        record.assign(s.begin(), s.begin() + h.logical_length);
        if (h.variable) {
            const uint8_t* pointer = s.data() + h.logical_length;
            // No pointer means no stored variable part, but blanks may still be restored: 40
            // blanks can be held as no pointer and a count of 40.
            if (!is_none_pointer(pointer))
                wrong = read_chain(f, page, pointer, kNativeMaxRecord - record.size(), record, use);
            if (wrong.empty() && h.blank_truncation) {
                const size_t blanks = le_get16(pointer + kPointerSize);
                if (record.size() + blanks > kNativeMaxRecord)
                    wrong = native_text("page %u: slot %u restores %zu blanks past %zu bytes", page,
                                        slot, blanks, kNativeMaxRecord);
                else
                    record.insert(record.end(), blanks, ' ');
            }
        }
    }
    if (wrong.empty()) return kStatusOk;
    record.clear();
    why = wrong;
    return recmgr_fail(kStatusIoError, "native record read", why);
}

int native_read(NativeFile& f, uint32_t address, std::vector<uint8_t>& record, std::string& why) {
    uint32_t page = 0, slot = 0;
    // native_slot_of must come first, since it fills in the page and slot that the liveness test
    // uses. An address that fails either test gives a status but leaves why alone.
    if (!native_slot_of(f, address, page, slot) ||
        !native_bit(f.live, native_slot_index(f, page, slot))) {
        record.clear();
        return kStatusInvalidRecordAddress;
    }
    if (f.v6) return native6_read(f, page, slot, record, why);
    return native_read_slot(f, page, slot, record, why);
}

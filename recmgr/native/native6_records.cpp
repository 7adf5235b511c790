// Native 6.0 files: a record from its slot: fixed part, fragment chains (every fragment starts
// with the pointer to the next), compressed images.
#include <cstring>
#include <functional>
#include <unordered_set>

#include "recmgr/base/failure.h"
#include "recmgr/native/format6.h"
#include "recmgr/native/reader6.h"

using namespace native6_format;

namespace {

// A compressed image is never much longer than its record (see native_records.cpp).
constexpr size_t kMaxImage = 2 * kNativeMaxRecord;

// Fragment `index` of variable page `bytes`: [start, end) in the page; "" or what is wrong.
std::string locate(const NativeFile& f, const uint8_t* bytes, uint32_t page, uint8_t index,
                   uint32_t& start, uint32_t& end) {
    const uint32_t p = f.h.page_size;
    const std::string at = native6_place(f, page);
    // The offset table grows down from the page's end: entry i is at p - 2 - 2i, and one more
    // entry after the k fragments marks where the data ends. With p = 1024 and k = 3 the entries
    // are at 1022, 1020 and 1018, the end mark at 1016.
    const uint32_t k = le_get16(bytes + kVarCount);
    // Keeps every entry(i) up to i = k inside the page and clear of the page's head; the reads
    // below rely on it.
    if (kVarData + 2 * (k + 1) > p)
        return at + native_text(": %u fragments do not fit the page", k);
    if (index >= k) return at + native_text(": fragment %u past the page's %u fragments", index, k);
    const auto entry = [&](uint32_t i) { return le_get16(bytes + p - 2 - 2 * i); };
    if (entry(index) == kFragmentFreed) return at + native_text(": fragment %u is freed", index);
    // A fragment has no stored length: it ends where the next fragment in use starts. With entry 1
    // = 300, entry 2 freed and entry 3 = 420, fragment 1 is 300..420. Entry k, the end mark, stops
    // the search.
    uint32_t next = index + 1;
    while (next < k && entry(next) == kFragmentFreed) ++next;
    start = entry(index);
    end = entry(next);
    // The data must stop where the offset table begins, 1016 in the example above.
    const uint32_t limit = p - 2 * (k + 1);
    if (start < kVarData || end < start + kPointerSize || end > limit)
        return at + native_text(
                        ": fragment %u at offsets 0x%X..0x%X is outside the page's data "
                        "(0x%X..0x%X) or too short for its pointer",
                        index, start, end, uint32_t{kVarData}, limit);
    return "";
}

// Appends the chain that starts at `pointer` (held by logical page `from`) to `out`.
std::string read_chain(NativeFile& f, uint32_t from, const uint8_t* pointer, size_t limit,
                       std::vector<uint8_t>& out, const NativeFragmentUse* use) {
    // Holds page << 8 | fragment, so page 5 fragment 3 is 0x503.
    std::unordered_set<uint32_t> seen;
    // Overwritten with each fragment's own pointer, so the caller's bytes are copied and left as
    // they are.
    uint8_t next[kPointerSize];
    std::memcpy(next, pointer, kPointerSize);
    while (true) {
        const VarPointer at = get_var_pointer(next);
        const std::string place = native6_place(f, from);
        // The range tests come first because the page number indexes the type table.
        if (at.page == 0 || at.page >= f.h.pages || f.v6->type[at.page] != kTypeVariable)
            return place + native_text(
                               ": a fragment pointer to logical page %u, not a variable "
                               "page",
                               at.page);
        // Every step adds a new (page, fragment): the chain ends within the file's fragments.
        if (!seen.insert(at.page << 8 | at.fragment).second)
            return place + native_text(
                               ": the fragment chain loops back to logical page %u "
                               "fragment %u",
                               at.page, at.fragment);
        const uint8_t* bytes = native6_page(f, at.page);
        if (bytes == nullptr) return native6_place(f, at.page) + ": cannot be read";
        uint32_t start = 0, end = 0;
        std::string wrong = locate(f, bytes, at.page, at.fragment, start, end);
        if (!wrong.empty()) return wrong;
        // Told of a fragment once its bounds hold, even if the chain turns out to be damaged
        // further on.
        if (use) (*use)(at.page, at.fragment);
        // The link is taken before start moves past it; only the bytes after it belong to the
        // record.
        std::memcpy(next, bytes + start, kPointerSize);
        start += kPointerSize;
        if (out.size() + (end - start) > limit)
            return native6_place(f, at.page) +
                   native_text(": the fragments add up to more than %zu bytes", limit);
        out.insert(out.end(), bytes + start, bytes + end);
        if (is_none(next)) return "";
        // A bad link is reported against the page that holds it, not the one it names.
        from = at.page;
    }
}

}  // namespace

// On success record holds the whole record and why is untouched; on failure record is empty and
// why says what is wrong. The use counter of an uncompressed slot is not looked at, so a caller
// that may meet free slots tests it first, as native6_recover does.
int native6_read_slot(NativeFile& f, uint32_t page, uint32_t slot, std::vector<uint8_t>& record,
                      std::string& why, const NativeFragmentUse* use) {
    const NativeHeader& h = f.h;
    record.clear();
    const uint8_t* bytes = native6_page(f, page);
    if (bytes == nullptr || slot >= h.slots_per_page) {
        why = native6_place(f, page) + ": cannot be read";
        return kStatusIoError;
    }
    // Slots follow a 6-byte page head: with slots of 100 bytes, slot 2 starts at offset 206.
    const uint32_t at = 6 + slot * uint32_t{h.slot_length};
    // A copy, because read_chain fetches other pages while the pointer it was given lies in this
    // slot.
    const std::vector<uint8_t> s(bytes + at, bytes + at + h.slot_length);
    std::string wrong;
    if (h.compressed) {
        if (s[kSlotMarker] != kCompressedMarker) {
            wrong = native6_place(f, page) +
                    native_text(": slot %u has no compressed-record marker", slot);
        } else {
            // A compressed slot holds no record bytes: the pointer at its start leads to the
            // image, which is gathered whole and then expanded into record.
            std::vector<uint8_t> image;
            wrong = read_chain(f, page, s.data(), kMaxImage, image, use);
            if (wrong.empty()) {
                wrong = native_expand(image, page, record);
                if (!wrong.empty()) wrong = "logical " + wrong;
            }
            // Callers may count on the fixed part being complete, so an image that expands cleanly
            // but too short is still damage.
            if (wrong.empty() && record.size() < h.fixed_part)
                wrong = native6_place(f, page) +
                        native_text(
                            ": slot %u expands to %zu bytes, fewer than the fixed "
                            "part's %u",
                            slot, record.size(), h.fixed_part);
        }
    } else {
        record.assign(s.begin() + kSlotRecord, s.begin() + kSlotRecord + h.logical_length);
        // The pointer to the variable part comes right after the fixed part. A none pointer is no
        // error: the record then has only its fixed part.
        const uint8_t* pointer = s.data() + kSlotRecord + h.logical_length;
        if (h.variable && !is_none(pointer))
            wrong = read_chain(f, page, pointer, kNativeMaxRecord - record.size(), record, use);
    }
    if (wrong.empty()) return kStatusOk;
    // A chain that broke midway has already appended some fragments; no partial record is handed
    // out.
    record.clear();
    why = wrong;
    return kStatusIoError;
}

int native6_read(NativeFile& f, uint32_t page, uint32_t slot, std::vector<uint8_t>& record,
                 std::string& why) {
    // Passes no fragment observer; the failure is also reported through recmgr_fail under this
    // operation's name.
    const int st = native6_read_slot(f, page, slot, record, why);
    return st == kStatusOk ? st : recmgr_fail(st, "native 6.0 record read", why);
}

// The pointer given to each is good only during the call, since one buffer serves all records.
// kStatusOk may come with a text in why, when some records were left out.
int native6_recover(const std::string& path,
                    const std::function<void(const uint8_t* record, size_t n)>& each,
                    uint32_t& skipped, std::string& why) {
    skipped = 0;
    why.clear();
    NativeFile f;
    // Issues need a reporter, but here only the first one matters, as a fallback for why. issues
    // keeps a pointer to this function, so it must live as long as issues.
    const std::function<void(const std::string&)> ignore = [](const std::string&) {};
    NativeIssues issues;
    issues.report = &ignore;
    const int st = native6_load(f, path, issues, why);
    // Damage after the page scan (the key table, the record count) does not hide the records.
    if (st != kStatusOk && (st != kStatusIoError || f.data_pages.empty())) {
        if (why.empty()) why = issues.first;
        native_close(f);
        return st;
    }
    skipped = f.v6->dropped_data;
    const NativeHeader& h = f.h;
    std::vector<uint8_t> record;
    size_t unreadable = 0;
    // Runs over a copy of the page list, as the calls in the loop take f as non-const.
    for (uint32_t page : std::vector<uint32_t>(f.data_pages)) {
        for (uint32_t s = 0; s < h.slots_per_page; ++s) {
            // Fetched anew for each slot, since reading the previous record may have brought in
            // other pages.
            const uint8_t* bytes = native6_page(f, page);
            if (bytes == nullptr) break;
            const uint8_t* slot = bytes + 6 + s * uint32_t{h.slot_length};
            // Free slots are passed over without being counted as unreadable: a compressed slot in
            // use has the marker, an uncompressed one a counter other than 0.
            const bool live = h.compressed ? slot[kSlotMarker] == kCompressedMarker
                                           : le_get16(slot + kSlotCounter) != 0;
            if (!live) continue;
            std::string wrong;
            if (native6_read_slot(f, page, s, record, wrong) == kStatusOk)
                each(record.data(), record.size());
            else
                ++unreadable;
        }
    }
    if (unreadable)
        why = native_text("%zu record%s whose fragments or image are damaged left out", unreadable,
                          unreadable == 1 ? "" : "s");
    native_close(f);
    return kStatusOk;
}

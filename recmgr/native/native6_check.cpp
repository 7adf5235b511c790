// Native 6.0 files: btrutil check: every problem of a file, one line each: header copies, the
// page allocation table against each page's own header, slots, the deleted chain against the
// record count, fragment chains, each key's order, entries and records.
#include <algorithm>
#include <map>

#include "recmgr/native/format6.h"
#include "recmgr/native/reader6.h"

using namespace native6_format;

namespace {

// Records listed one by one per kind of problem before the rest are counted.
constexpr size_t kListed = 20;

// Live slots: the counter (uncompressed) or marker (compressed); deleted slots: zero after the
// link.
void check_slots(NativeFile& f, NativeIssues& issues) {
    const NativeHeader& h = f.h;
    size_t listed = 0;
    for (uint32_t page : f.data_pages) {
        const uint8_t* bytes = native6_page(f, page);
        if (bytes == nullptr) continue;
        for (uint32_t s = 0; s < h.slots_per_page; ++s) {
            const uint8_t* slot = bytes + 6 + s * uint32_t{h.slot_length};
            const bool live = native_bit(f.live, native_slot_index(f, page, s));
            const char* wrong = nullptr;
            if (live && !h.compressed && le_get16(slot + kSlotCounter) == 0)
                wrong = "a live record whose counter is 0";
            if (!live) {
                const size_t link = h.compressed ? 0 : kSlotRecord;
                for (size_t i = 0; i < h.slot_length && !wrong; ++i)
                    if ((i < link || i >= link + kPointerSize) && slot[i] != 0)
                        wrong = "a deleted slot that is not zero past its link";
            }
            if (wrong && ++listed <= kListed)
                issues.add(native6_place(f, page) + native_text(": slot %u: %s", s, wrong));
        }
    }
    if (listed > kListed)
        issues.add(native_text("%zu more slots with the same problems", listed - kListed));
}

// Every live record read whole; no fragment used by two chains.
void check_records(NativeFile& f, NativeIssues& issues, std::vector<uint32_t>& readable) {
    std::map<uint32_t, uint32_t> owner;  // page << 8 | fragment -> record
    uint32_t current = 0;
    const NativeFragmentUse use = [&](uint32_t page, uint8_t fragment) {
        const auto [it, fresh] = owner.emplace(page << 8 | fragment, current);
        if (!fresh)
            issues.add(native6_place(f, page) +
                       native_text(": fragment %u belongs to records 0x%08X and 0x%08X", fragment,
                                   it->second, current));
    };
    std::vector<uint8_t> record;
    native_slots(f, [&](uint32_t address) {
        current = address;
        std::string why;
        const uint32_t p = f.h.page_size;
        const uint32_t slot = (address % p - 6) / f.h.slot_length;
        if (native6_read_slot(f, address / p, slot, record, why, &use) == kStatusOk)
            readable.push_back(address);
        else
            issues.add(why + native_text(" (record 0x%08X)", address));
        return true;
    });
}

// Key k: order, each entry against its record, records missing from the index.
void check_key(NativeFile& f, NativeIssues& issues, size_t k,
               const std::vector<uint32_t>& readable) {
    const KeySpec& key = f.h.spec.keys[k];
    std::string previous;
    bool first = true;
    std::vector<uint8_t> record, raw(key.length);
    std::vector<uint32_t> walked;
    const auto each = [&](const uint8_t* entry, uint32_t address) {
        walked.push_back(address);
        const std::string enc = keys_encode(f.h.spec, k, entry);
        if (!first && (enc < previous || (!key.duplicates && enc == previous)))
            issues.add(native_text("key %zu: record 0x%08X is out of key order", k, address));
        first = false;
        previous = enc;
        std::string why;
        if (native_read(f, address, record, why) != kStatusOk) return true;  // listed above
        keys_extract(key, record.data(), record.size(), raw.data());
        if (keys_is_null(key, raw.data()))
            issues.add(native_text("key %zu: record 0x%08X has a null key but is in the index", k,
                                   address));
        else if (keys_encode(f.h.spec, k, raw.data()) != enc)
            issues.add(
                native_text("key %zu: the entry of record 0x%08X holds another key than "
                            "the record",
                            k, address));
        return true;
    };
    std::vector<bool> reached(f.h.pages, false);
    NativeWalkObserver observer;
    observer.index_page = [&](uint32_t page) { reached[page] = true; };
    const int errors = issues.count;
    if (native6_walk(f, k, each, issues, &observer) != kStatusOk) return;
    // A walk without problems reaches every index page of its key.
    const bool whole = issues.count == errors;
    for (uint32_t page = 1; page < f.h.pages && whole; ++page)
        if (f.v6->type[page] == kTypeIndex + k && !reached[page])
            issues.add(
                native6_place(f, page) +
                native_text(": key %zu: an index page that the key's tree does not reach", k));
    std::sort(walked.begin(), walked.end());
    size_t missing = 0;
    for (uint32_t address : readable) {
        if (std::binary_search(walked.begin(), walked.end(), address)) continue;
        std::string why;
        if (native_read(f, address, record, why) != kStatusOk) continue;
        keys_extract(key, record.data(), record.size(), raw.data());
        if (!keys_is_null(key, raw.data()) && ++missing <= kListed)
            issues.add(native_text("key %zu: record 0x%08X is missing from the index", k, address));
    }
    if (missing > kListed)
        issues.add(native_text("key %zu: %zu more records are missing from the index", k,
                               missing - kListed));
}

}  // namespace

int native6_check(const std::string& path, const std::function<void(const std::string&)>& report) {
    NativeIssues issues;
    issues.report = &report;
    NativeFile f;
    std::string why;
    const int st = native6_load(f, path, issues, why);
    if (st != kStatusOk && st != kStatusIoError) {  // refused, missing, unreadable
        report(why);
        native_close(f);
        return issues.count + 1;
    }
    if (st == kStatusOk) {
        check_slots(f, issues);
        std::vector<uint32_t> readable;
        check_records(f, issues, readable);
        for (size_t k = 0; k < f.h.keys.size(); ++k) check_key(f, issues, k, readable);
    }
    native_close(f);
    return issues.count;
}

// Native files: btrutil recover: every readable record of a damaged file, from the data pages.
//
// No index is used. Page 0 must give the page size and the slot layout; after that every
// page whose header carries the data bit and its own number is a data page, and every used
// slot not on the deleted chain is a record. When the chain itself is damaged, a slot counts
// as a record when its bytes after the first 4 (the deleted chain's link) are not all zero
// (deleted slots are zeroed there), and `why` says so. A record whose slot, fragments or
// image are damaged is left out.
#include <algorithm>

#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"

using namespace native_format;

namespace {

// Pages in the file as far as it reaches, whatever page 0 announces.
void fit_to_file(NativeFile& f, uint32_t& skipped) {
    const uint64_t whole = f.size / f.h.page_size;
    const uint64_t in_file = std::min<uint64_t>(whole, 0xFFFFFFFFull / f.h.page_size);
    if (f.h.pages > in_file) skipped += static_cast<uint32_t>(f.h.pages - in_file);
    f.h.pages = static_cast<uint32_t>(in_file);
}

// Live slots by content: every used slot whose bytes after the link are not all zero.
void live_by_content(NativeFile& f) {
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

}  // namespace

int native_recover(const std::string& path,
                   const std::function<void(const uint8_t* record, size_t n)>& each,
                   uint32_t& skipped, std::string& why) {
    skipped = 0;
    why.clear();
    NativeFile f;
    // Page 0's layout checks compare the page count with the file's size; a recovery reads
    // whatever whole pages the file has, so that one rule alone is let through.
    const std::function<void(const std::string&)> ignore = [](const std::string&) {};
    NativeIssues fcr_issues;
    fcr_issues.report = &ignore;
    int st = native_load_fcr(f, path, fcr_issues, why);
    if (st != kNativeOk && st != kNativeDamaged) return st;
    if (f.h.fcr.empty() || f.h.slots_per_page == 0 || f.h.slot_length < kPointerSize ||
        f.h.slot_length > f.h.page_size - 6u) {
        if (why.empty()) why = fcr_issues.first.empty() ? "page 0: unusable" : fcr_issues.first;
        native_close(f);
        return kNativeDamaged;
    }
    fit_to_file(f, skipped);
    NativeIssues scan_issues;
    scan_issues.report = &ignore;
    native_scan_pages(f, scan_issues);
    skipped += static_cast<uint32_t>(scan_issues.count);  // one per page left out
    NativeIssues chain;
    if (native_load_deleted(f, chain) != kNativeOk) {
        why = "the deleted-record chain is damaged (" + chain.first +
              "): records told from deleted slots by their content";
        live_by_content(f);
    }
    std::vector<uint8_t> record;
    std::string damaged;
    native_slots(f, [&](uint32_t address) {
        uint32_t page = 0, slot = 0;
        if (native_slot_of(f, address, page, slot) &&
            native_read_slot(f, page, slot, record, damaged) == kNativeOk)
            each(record.data(), record.size());
        return true;
    });
    native_close(f);
    return kNativeOk;
}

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
#include "recmgr/native/reader6.h"

using namespace native_format;

int native_recover(const std::string& path,
                   const std::function<void(const uint8_t* record, size_t n)>& each,
                   uint32_t& skipped, std::string& why) {
    if (native6_is_later(path)) return native6_recover(path, each, skipped, why);
    skipped = 0;
    why.clear();
    NativeFile f;
    const std::function<void(const std::string&)> ignore = [](const std::string&) {};
    NativeIssues fcr_issues;
    fcr_issues.report = &ignore;  // a damaged last data page or transaction state is no stop
    const int st = native_load_fcr(f, path, fcr_issues, why, true);
    if (st != kStatusOk) {
        if (why.empty()) why = fcr_issues.first;
        native_close(f);
        return st;
    }
    const uint64_t announced = hilo_get32(f.h.fcr.data() + kFcrPages);
    if (announced > f.h.pages) skipped = static_cast<uint32_t>(announced - f.h.pages);
    NativeIssues scan_issues;
    scan_issues.report = &ignore;
    native_scan_pages(f, scan_issues);
    skipped += static_cast<uint32_t>(scan_issues.count);  // one per page left out
    NativeIssues chain;
    if (native_load_deleted(f, chain) != kStatusOk) {
        why = "the deleted-record chain is damaged (" + chain.first +
              "): records told from deleted slots by their content";
        native_live_by_content(f);
    }
    std::vector<uint8_t> record;
    std::string damaged;
    native_slots(f, [&](uint32_t address) {
        uint32_t page = 0, slot = 0;
        if (native_slot_of(f, address, page, slot) &&
            native_read_slot(f, page, slot, record, damaged) == kStatusOk)
            each(record.data(), record.size());
        return true;
    });
    native_close(f);
    return kStatusOk;
}

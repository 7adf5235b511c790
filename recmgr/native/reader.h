// Native files: what the reader's modules share with each other (not for other callers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"
#include "recmgr/native/native.h"

// Where the reader's checks send what they find. Strict (no report): the first problem ends
// the operation with status 2 and its text in `first`. Collecting (native_check): every
// problem goes to `report`, and the checks go on where they can.
struct NativeIssues {
    const std::function<void(const std::string&)>* report = nullptr;
    int count = 0;
    std::string first;
    // Records a problem; true when the caller may go on (collecting), false when it must
    // stop with status 2 (strict).
    bool add(const std::string& what);
    // A redundant field that disagrees where no read depends on it: told when collecting
    // (a note, not counted as a problem), else nothing.
    void note(const std::string& what);
    bool collecting() const { return report != nullptr; }
};

// printf into a std::string.
std::string native_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Page `n` of the open file (P bytes) from the reader's cache, read with pread on a miss.
// nullptr when it cannot be read (past the end, a read error). The bytes stay valid until
// the next call.
const uint8_t* native_page(NativeFile& f, uint32_t n);
// Reads exactly `n` bytes at `offset` (retrying short reads); false on an error or the end.
bool native_read_at(int fd, uint8_t* out, size_t n, uint64_t offset);

// Statuses (platform/recmgr_contract.h): 2 a damaged file, 12 none, 30 not one of these
// files, 43 a record address that is not a live record, 46 a file that cannot be read.
// native_open, native_walk_key and native_read record a failure with its why and the step
// that found it (recmgr_fail), so that the engine's caller can show it.

// Longest record the format can hand back (the data buffer length is 16-bit).
constexpr size_t kNativeMaxRecord = 65535;

// Opening, in steps (native_open.cpp, native_header.cpp). Each returns a status; with
// collecting issues a problem it can go on from is reported and the step goes on.
//   open the descriptor and read page 0: 12/46, 30 refusals (with `why`), 2 damage; with
//   `any_size` the file's whole pages are taken whatever page 0 announces (recovery);
int native_load_fcr(NativeFile& f, const std::string& path, NativeIssues& issues, std::string& why,
                    bool any_size = false);
//   the key table into h.keys, h.spec and h.create_buffer (and the ACS page);
int native_load_keys(NativeFile& f, NativeIssues& issues, std::string& why);
//   every page header: data pages and the live slots of their used parts;
int native_scan_pages(NativeFile& f, NativeIssues& issues);
//   page 0's last data page (0x20) among the data pages;
int native_check_last_page(NativeFile& f, NativeIssues& issues);
//   the deleted-record chain off the live slots; then the live count against page 0.
int native_load_deleted(NativeFile& f, NativeIssues& issues);
int native_count_live(NativeFile& f, NativeIssues& issues);
// When the deleted chain is damaged: live slots told by their content, every used slot whose
// bytes after the first 4 (a deleted slot's link) are not all zero. Deleted slots are zeroed
// there; a live record that is all zero past its first 4 bytes is taken for deleted.
void native_live_by_content(NativeFile& f);

// Slots.
bool native_is_data_page(const NativeFile& f, uint32_t page);
// Slots of data page `page` that hold records or deleted records: all, or the used part of
// the last data page.
uint32_t native_used_slots(const NativeFile& f, uint32_t page);
// True when `address` is the start of a used slot of a data page; gives page and slot.
bool native_slot_of(const NativeFile& f, uint32_t address, uint32_t& page, uint32_t& slot);
inline uint64_t native_slot_index(const NativeFile& f, uint32_t page, uint32_t slot) {
    return uint64_t{page} * f.h.slots_per_page + slot;
}
inline uint32_t native_slot_address(const NativeFile& f, uint32_t page, uint32_t slot) {
    return page * uint32_t{f.h.page_size} + 6 + slot * uint32_t{f.h.slot_length};
}
inline bool native_bit(const std::vector<uint64_t>& bits, uint64_t i) {
    return i / 64 < bits.size() && (bits[i / 64] >> (i % 64) & 1) != 0;
}
inline void native_set_bit(std::vector<uint64_t>& bits, uint64_t i, bool on) {
    if (i / 64 >= bits.size()) return;
    if (on)
        bits[i / 64] |= uint64_t{1} << (i % 64);
    else
        bits[i / 64] &= ~(uint64_t{1} << (i % 64));
}

// A page header's own number against the page's: "" or what is wrong. The high word is the
// number's, or 0xFF00 where `supplemental` allows it (a supplemental index's pages).
std::string native_header_names(const uint8_t* page, uint32_t number, bool supplemental);
// The offset table of variable page `page` (its bytes): every entry that is not freed in
// ascending order inside the data area, the end entry among them, an empty page's end entry
// at the start of the data. "" or what is wrong (naming the page and the entry).
std::string native_var_table(const uint8_t* bytes, uint32_t page, uint32_t page_size);

// Fragments a record's chain used (native_check counts them).
using NativeFragmentUse = std::function<void(uint32_t page, uint8_t fragment)>;

// Reads the record in slot `slot` of data page `page` whether or not it is live: 0, or 2
// with `why` (naming the page) when its slot, fragments or image are damaged.
int native_read_slot(NativeFile& f, uint32_t page, uint32_t slot, std::vector<uint8_t>& record,
                     std::string& why, const NativeFragmentUse* use = nullptr);

// What the tree walk tells native_check besides the entries.
struct NativeWalkObserver {
    std::function<void(uint32_t page)> index_page;  // every index page reached
    std::function<void()> entry_start;              // before each entry's records
    // Each entry once, with its chain's first record: the chains are left to the reads that
    // follow them (native_step checks each link it takes).
    bool entries_only = false;
};

// The walk of key `k` with a choice of issues (native_walk_key is the strict one).
int native_walk(NativeFile& f, size_t k,
                const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                NativeIssues& issues, const NativeWalkObserver* observer);

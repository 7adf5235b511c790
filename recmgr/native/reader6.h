// Native 6.0 files: what the 6.0 reader's modules share (format6.h has the layouts). The
// calls of native.h dispatch here for a 6.0 file; NativeFile's header, live slots and data
// pages are filled as for a 5.x file, with logical page numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recmgr/native/native.h"
#include "recmgr/native/reader.h"

// The page map of an open 6.0 file.
struct Native6 {
    uint16_t counter = 0;             // the current FCR copy's usage counter
    uint32_t fcr_page = 0;            // physical page of the current FCR copy (0 or 1)
    uint32_t physical_pages = 0;      // file size / P
    uint32_t per_pat = 0;             // N, entries of a PAT page
    std::vector<uint8_t> fcr;         // the current FCR copy (P bytes)
    std::vector<uint16_t> phys;       // logical page -> physical page (0: not mapped)
    std::vector<uint8_t> type;        // logical page -> page type (0: not in use)
    std::vector<uint32_t> pat_pages;  // the physical page of each pair's current PAT copy
    uint32_t acs_page = 0;            // logical page of the ACS page (0: none)
    uint32_t dropped_data = 0;        // data pages left out by a collecting load (unreadable,
                                      // a header unlike their PAT entry)
};

// True for the version words this reader knows: 0x0600 and 0xFA00.
bool native6_version_known(uint16_t version);

// Opens a 6.0 file into `f` (native_open's statuses and messages): header copies, PAT, every
// mapped page's header, keys, ACS, data pages, the deleted chain and the record count. With
// collecting issues the checks go on where they can (native6_check).
int native6_load(NativeFile& f, const std::string& path, NativeIssues& issues, std::string& why);
int native6_open(NativeFile& f, const std::string& path, std::string& why);

// Logical page `logical`'s bytes through the PAT (nullptr when it is not mapped or cannot be
// read). Valid until the next page read.
const uint8_t* native6_page(NativeFile& f, uint32_t logical);
// "logical page 5 (physical 8)" for messages.
std::string native6_place(const NativeFile& f, uint32_t logical);

// The record in slot `slot` of data page `page` (logical): fixed part, fragment chain joined,
// image expanded. 0, or 2 with `why` naming the page. `use` sees every fragment the chain used.
int native6_read_slot(NativeFile& f, uint32_t page, uint32_t slot, std::vector<uint8_t>& record,
                      std::string& why, const NativeFragmentUse* use = nullptr);

// native_read of a 6.0 file's live slot: native6_read_slot, a failure recorded (failure.h).
int native6_read(NativeFile& f, uint32_t page, uint32_t slot, std::vector<uint8_t>& record,
                 std::string& why);

// Key k's B-tree in order with its duplicate chains (native_walk's contract).
int native6_walk(NativeFile& f, size_t k,
                 const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                 NativeIssues& issues, const NativeWalkObserver* observer);

// btrutil recover of a 6.0 file (native_recover's contract): the header copy, the page
// allocation table and the key table must be readable; then every slot of every data page
// whose own header agrees with the table is a record when it looks live (a nonzero counter,
// or the compressed marker), whatever the deleted chain says.
int native6_recover(const std::string& path,
                    const std::function<void(const uint8_t* record, size_t n)>& each,
                    uint32_t& skipped, std::string& why);

// btrutil check of a 6.0 file (native_check's contract).
int native6_check(const std::string& path, const std::function<void(const std::string&)>& report);

// Expands a compressed image in the 5.x token format (native_records.cpp); "" or what is wrong.
std::string native_expand(const std::vector<uint8_t>& image, uint32_t page,
                          std::vector<uint8_t>& out);

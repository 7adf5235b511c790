// Native files: what the writer's modules share (the writer's state record), not for callers.
//
// The writer lays a file out in this order, all page numbers known or handed out in turn:
//   page 0                  the FCR, written last (native_write_finish)
//   page 1                  the ACS page, when the file has one
//   root pages              one per key, reserved at begin, written when the key's tree is
//                           complete: page 0 names a root in 16 bits
//   data pages              ceil(records / slots per page) of them (one, empty, for no
//                           records). The first holds the first records and is the one page
//                           that may be partly filled (page 0 names it in 16 bits); every later
//                           one is full. Every record's slot address is known at begin
//   variable pages          while the records come (variable-length and compressed files)
//   index pages             while the entries come, key after key, each tree bottom-up
// So every field that names a page fits its width up to the 4 GB that record addresses
// reach (native_capacity says where a file of a description ends).
// Every page is written once, whole, when it is complete; the only later writes are the
// duplicate pairs patched into the slots, a variable page's free-space link, and page 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"

// The writer's refusals where a file meets the format's ends, in the words native_capacity
// gives for the same end.
constexpr const char* kPastDataPages =
    "the data pages would pass the 4 GB that record addresses reach";
constexpr const char* kPastFile = "the file would pass the 4 GB that record addresses reach";
constexpr const char* kPastSupplemental =
    "a supplemental index page past page 65,535, the most its page header names";

// Data pages for `records` records (one, empty, for none).
inline uint64_t native_writer_data_pages(uint64_t records, uint32_t slots_per_page) {
    return records == 0 ? 1 : (records - 1) / slots_per_page + 1;
}

// One level of a B-tree under construction: entries waiting for their page (at most two
// pages' worth), and for interior levels the child page left of each entry.
struct NativeTreeLevel {
    std::vector<uint8_t> bodies;     // n entries of (E - 4) bytes: key, record, last record
    std::vector<uint32_t> children;  // interior levels: n children (n + 1 at the end)
    uint32_t n = 0;
};

// The key whose entries are arriving: the open duplicate group and the tree levels.
struct NativeKeyBuild {
    size_t key = 0;        // key number
    bool open = false;     // entries of `key` have started (or it is being closed)
    std::string previous;  // encoding of the last entry's key (empty before the first)
    bool has_previous = false;
    // Duplicate keys: the group of equal values being chained.
    std::vector<uint8_t> group_raw;  // the first record's raw key (the entry's key bytes)
    uint32_t group_first = 0;        // addresses, hi/lo form when stored
    uint32_t group_last = 0;
    uint32_t group_before_last = 0;       // the record before group_last in the chain
    uint32_t entries = 0;                 // index entries made so far (distinct values)
    std::vector<NativeTreeLevel> levels;  // [0] = leaves
    std::vector<uint8_t> page;            // the index page being written
};

// What page 0 says about each key once its tree is built.
struct NativeKeyLayout {
    uint16_t key_length = 0;
    uint16_t entry_size = 0;   // E
    uint16_t max_entries = 0;  // (P - 12) / E, stored at +0x0E
    uint16_t min_entries = 0;  // half of it, +0x10
    uint16_t fill = 0;         // entries the writer puts on a page: (P - 16) / E
    uint16_t pair_offset = 0;  // duplicates: the pair's offset in the slot
    bool duplicates = false;
    bool supplemental = false;  // key flag 0x0080: 0xFF00 marks its key block and pages
    uint32_t root = 0;     // root index page, once built
    uint32_t entries = 0;  // index entries, once built
};

struct NativeWriter {
    int fd = -1;
    bool created = false;  // the file exists (abort removes it)
    std::string path;
    std::string name;  // the file's name without its folder, for messages
    FileSpec spec;
    int failed = 0;   // first failure (2 or 18): every later call returns it
    std::string why;  // its text

    // Layout.
    uint16_t page_size = 0;
    uint16_t fixed = 0;        // fixed part of every record (spec.record_length)
    uint16_t slot_length = 0;  // L
    uint32_t slots_per_page = 0;
    bool variable = false;
    bool blank_count = false;  // uncompressed variable file with blank truncation
    bool compressed = false;
    bool acs_page = false;   // page 1 holds an ACS
    uint16_t usage = 0;      // page headers' usage counter (page 0's counter - 1)
    uint16_t threshold = 0;  // page 0 0x108: free bytes that put a variable page on the list
    std::vector<NativeKeyLayout> keys;
    std::vector<uint8_t> fcr;  // page 0 under construction (the template's bytes)

    // Pages.
    uint32_t next_page = 0;   // the next page number to hand out
    uint32_t first_root = 0;  // key k's root is page first_root + k
    uint32_t first_data = 0;  // first data page: the only one that may be partly filled
    uint32_t data_pages = 0;
    uint32_t on_first = 0;  // records on the first data page (the rest fill whole pages)

    // Records.
    uint32_t count = 0;          // records announced
    uint32_t written = 0;        // records received
    bool records_done = false;   // the data and variable pages are all written
    std::vector<uint8_t> data;   // the data page being filled
    std::vector<uint8_t> image;  // a compressed record

    // Duplicate pairs waiting to go into their slots (slot offset of the pair, its 8 bytes
    // as written): patched in page order, a page at a time, so that a chain across the data
    // pages costs a read and a write per page touched, not a write per record.
    std::vector<std::pair<uint64_t, uint64_t>> pairs;

    // The variable page being filled.
    std::vector<uint8_t> var;
    uint32_t var_page = 0;            // 0: none open
    uint32_t var_count = 0;           // fragments on it
    uint32_t var_end = 0;             // where its next fragment starts
    uint32_t var_list_head = 0xFFFF;  // page 0 0x3A
    uint32_t var_list_tail = 0;       // the list's last page so far (0: empty list)

    // Writes waiting to go out together: runs of consecutive bytes (data pages one after
    // another, variable or index pages one after another), each written with one pwrite when
    // it is full, when a write starts elsewhere and no run takes it, before a read of the
    // file and at the finish (native_writer_flush). A write into bytes a run holds changes
    // the run; one that overlaps a run partly sends the run out first.
    struct Run {
        uint64_t at = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Run> runs;  // kWriteRuns of them, made at the first write
    size_t next_run = 0;    // the run a write that no run takes replaces next (round robin)

    // Entries.
    NativeKeyBuild build;
    size_t keys_done = 0;  // keys whose trees are complete
};

// Records the first failure and returns its status.
int native_writer_fail(NativeWriter& w, int status, const std::string& what);
// Writes `n` bytes at byte `offset` of the file (through the runs); 0, or the failure's
// status (18 disk full, 2), which may also be that of an earlier write sent out now.
int native_writer_put(NativeWriter& w, const uint8_t* bytes, size_t n, uint64_t offset);
// Sends every run out; 0 or the failure's status.
int native_writer_flush(NativeWriter& w);
// Puts 8 bytes at `offset` of a data page already written (a duplicate pair), in a batch
// written out by native_writer_flush_pairs (and by itself when the batch is full).
int native_writer_pair(NativeWriter& w, uint64_t offset, const uint8_t pair[8]);
int native_writer_flush_pairs(NativeWriter& w);
// Hands out the next page number; 0 with a failure (18) when the file would pass 4 GB.
uint32_t native_writer_page(NativeWriter& w);
// Writes a page header: the page's number and the usage counter (bit 15 on data pages).
void native_writer_header(const NativeWriter& w, uint8_t* page, uint32_t number, bool data);
// The data page and slot of record `i`, and its absolute slot address.
void native_writer_place(const NativeWriter& w, uint32_t i, uint32_t& page, uint32_t& slot);
uint32_t native_writer_address(const NativeWriter& w, uint32_t i);
// The slot layout and each key's entry geometry of `spec` into `w`; "" or why the file cannot
// be written (native_write.cpp; native_capacity plans with it too).
std::string native_writer_plan(NativeWriter& w, const FileSpec& spec);

// Variable pages (native_write_var.cpp). Stores `n` bytes as a fragment chain and puts the
// pointer to its first fragment at `pointer`; 0 or a failure's status.
int native_var_store(NativeWriter& w, const uint8_t* bytes, size_t n, uint8_t* pointer);
// Writes the variable page being filled, if any; 0 or a failure's status.
int native_var_close(NativeWriter& w);
// The compressed image of a record (literal and run tokens) into `out`.
void native_compress(const uint8_t* record, size_t n, std::vector<uint8_t>& out);

// Index trees (native_write_tree.cpp).
int native_tree_entry(NativeWriter& w, size_t k, const uint8_t* raw, uint32_t record);
// Completes every key's tree (keys without entries get an empty root); 0 or a status.
int native_tree_finish(NativeWriter& w);

// Native data files: the record manager's reader and writer of the DOS record manager's own
// 5.x page format (3.x and 4.x share it).
//
// The reader opens a file, checks page 0 and the key table, lists the live record slots,
// reads a record at its slot address (fixed, variable-length through the variable pages,
// compressed), and walks each key's B-tree in order with its duplicate chains. Every walk is
// bounded: a loop in a chain, a page number past the end or a count that does not add up
// ends in status 2 with a message naming the page, never a hang or a read outside the file.
// The writer builds a whole new file from records and a file specification.
//
// The engine serves a native file through a shadow store of its own format (engine side);
// this module knows nothing of SQLite or of the engine.
//
// Record addresses are the absolute byte offsets of the record slots (never 0: page 0 is the
// file control record); they are what Get Position returns for a native file's records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "recmgr/base/keys.h"

// What the first bytes of a file are, as far as this module can tell from page 0's start.
enum class NativeKind {
    kNone,    // not a native file (maybe one of our own, maybe foreign)
    kNative,  // page number 0 at offset 0: a 5.x (or older) file, or "FC" with version word
              // 0x0600 or 0xFA00: a 6.0 file; to be opened and checked
    kLater,   // "FC" signature with another version word: a later format, refused
};
// `head` is the file's first `n` bytes (n >= 0x4C to see the version word of a later file).
NativeKind native_sniff(const uint8_t* head, size_t n);

// One key as page 0 describes it (the fields the walks and the writer need).
struct NativeKey {
    uint32_t root = 0;        // root index page (0: no tree; an empty key has a root page
                              // with no entries, link B 0)
    uint32_t entries = 0;     // index entries: distinct values (duplicates) or records
    uint16_t entry_size = 0;  // E: key length + 8 (unique) or + 12 (duplicates)
    uint16_t pair_offset = 0; // duplicates: offset in the slot of this key's 8-byte pair
    uint16_t key_length = 0;  // raw key bytes in an entry
    uint16_t max_entries = 0; // key block +0x0E as stored
    uint16_t min_entries = 0; // key block +0x10 as stored
    bool duplicates = false;  // entries carry a first and a last record (duplicate chains)
    bool supplemental = false;  // key flag 0x0080 (no pair in the slots)
};

// Page 0 and the key table, read and checked.
struct NativeHeader {
    uint16_t page_size = 0;       // P
    uint16_t format = 0;          // format word, page 0 offset 0x06
    uint16_t logical_length = 0;  // 0x16 (0 in compressed files)
    uint16_t slot_length = 0;     // L, 0x18
    uint16_t fixed_part = 0;      // the fixed part of a record: 0x16, or 0x10E when compressed
    uint16_t file_flags = 0;      // 0x106
    uint32_t records = 0;         // 0x1A
    uint32_t pages = 0;           // 0x26
    bool variable = false;        // 0x38 nonzero
    bool blank_truncation = false;
    bool compressed = false;
    bool has_acs = false;
    uint32_t free_pages = 0xFFFFFFFF;  // 0x0C: first page of the free-page list
    uint32_t deleted = 0xFFFFFFFF;     // 0x10: address of the first deleted slot
    uint16_t last_data_page = 0;       // 0x20: the partly filled data page (0: none)
    uint16_t last_free = 0;            // 0x2A: free bytes on it
    uint16_t var_list = 0xFFFF;        // 0x3A: first page of the variable pages' free-space list
    uint32_t slots_per_page = 0;       // (P - 6) / L
    std::vector<NativeKey> keys;  // one per key (not per segment)
    FileSpec spec;                // the same file as our engine describes files
    std::vector<uint8_t> create_buffer;  // keys_build_create(spec)
    std::vector<uint8_t> fcr;            // page 0 as read (P bytes), the writer's template
    std::vector<uint8_t> acs_page;       // page 1 as read when the file has an ACS, else empty
};

struct Native6;  // a 6.0 file's page map (reader6.h)

// A read-only shared map of a file's first `size` bytes; unmapped when it goes (move-only).
struct NativeMap {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool tried = false;  // a map was asked for (made or refused): not asked again
    NativeMap() = default;
    NativeMap(NativeMap&& other) noexcept { *this = std::move(other); }
    NativeMap& operator=(NativeMap&& other) noexcept;
    NativeMap(const NativeMap&) = delete;
    NativeMap& operator=(const NativeMap&) = delete;
    ~NativeMap();
};

// An open native file: its descriptor, its header, and the set of live slots.
// A 6.0 file (version word 0x0600 or 0xFA00) is served read-only through the same calls: its
// header is filled as for a 5.x file (fcr and acs_page left empty), page numbers in `live`,
// `data_pages` and addresses are logical pages, and `v6` holds the page map.
struct NativeFile {
    int fd = -1;
    std::string path;
    uint64_t size = 0;  // bytes, at open
    NativeHeader h;
    // Live record slots, filled by native_open: one bit per slot of the file, slot i at
    // address slot_address(i). Implementation detail of the reader; callers use the functions.
    std::vector<uint64_t> live;
    std::vector<uint32_t> data_pages;  // data page numbers, ascending
    // The file's whole pages mapped read-only (the system's page cache, shared; no copy
    // per read), made at the first page read; when the map cannot be made, the pages are
    // read with pread into the cache below.
    NativeMap map;
    // The pages the reader keeps without a map (bounded: at most 512 KB whatever the file's
    // size).
    std::vector<uint8_t> cache;
    std::vector<uint32_t> cache_page;
    std::vector<uint8_t> cache_used;  // per entry: used since the clock's hand passed it
    uint32_t cache_next = 0;          // where the hand stands (the next entry a miss may take)
    uint16_t version6 = 0;            // 6.0 files: the version word (0x0600 or 0xFA00); 0: 5.x
    std::shared_ptr<Native6> v6;
};

NativeFile& native_reset(NativeFile& f);

// Opens `path` and checks it: page 0 (§2.2 sanity rules), the key table, every data page
// and the deleted-record chain (live slots = the FCR's record count). Returns
//   0  the file is a sound native 5.x file; f is ready for the calls below;
//   12 no such file; 46 it cannot be read;
//   A 6.0 file opens too (read-only: nothing here writes one), or is refused with 30 for
//   what is not known of the format ('E' pages, a variable page at logical 256 or above,
//   more than one ACS, supplemental indexes, key-only files, other version words).
//   30 not a native file: `why` says what it is ("FILE.DAT: Btrieve 6.x or later format
//      (version word 0x0610), not supported", "owner name with encryption, not supported",
//      "key-only file, not supported", "not a Btrieve file");
//   2  damaged: `why` names the page and what is wrong.
int native_open(NativeFile& f, const std::string& path, std::string& why);
void native_close(NativeFile& f);

// Every live slot's address, in slot order (the file's physical order): data pages in
// ascending page order, slots in order within a page. `each` returns false to stop early.
void native_slots(const NativeFile& f, const std::function<bool(uint32_t address)>& each);

// True when `address` is a live record slot of the open file.
bool native_is_live(const NativeFile& f, uint32_t address);

// Reads the whole record at slot `address` (fixed part, variable part joined from its
// fragments, expanded when compressed). 0; 43 when `address` is not a live slot; 2 (with
// `why`) when the record's fragments or image are damaged.
int native_read(NativeFile& f, uint32_t address, std::vector<uint8_t>& record, std::string& why);

// Walks key `k`'s B-tree in key order. For each record in the index, in order (a duplicate
// key's records in their chain order, first to last): `raw` is the entry's key bytes
// (key length bytes, as the index holds them) and `address` the record's slot. `each`
// returns false to stop. Checks as it goes: page numbers within the file, no page met twice,
// all leaves at one depth, entry counts within the page, duplicate chains that end and link
// back consistently, addresses that are live slots, no record twice, and at the end the
// key block's entry count. Returns 0, or 2 with `why`.
int native_walk_key(NativeFile& f, size_t k,
                    const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                    std::string& why);

// The same walk over the index pages alone: each entry once, with the first record of its
// duplicate chain (a 5.x file; the chains are checked link by link as native_step takes
// them). 0, or 2 with `why`.
int native_walk_entries(NativeFile& f, size_t k,
                        const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                        std::string& why);

// btrutil check: every inconsistency of the file at `path`, one line each, passed to
// `report` (page 0, data pages, deleted chain, free-page list, variable pages, every key's
// tree, duplicate chains, each entry's key against its record, counts). Returns the number
// of problems found (0: the file is sound), one line each; a file that native_open refuses
// as not native gives one line more for the refusal (1 when page 0 showed nothing else).
// A redundant field that disagrees where no read depends on it (the variable-record byte of
// a compressed file, byte 0x39, a key block's page capacities, the ACS name) is a note:
// a line of its own, saying "a note", not counted.
int native_check(const std::string& path, const std::function<void(const std::string&)>& report);

// btrutil recover: every readable record of a damaged file, from the data pages alone (no
// index used), in slot order. `skipped` counts the pages that could not be read as data
// pages (a wrong page number in the header, a read error, pages page 0 announces past the
// end of a cut file). Returns 0, or 12/30/46 when the file cannot be read at all, or 2 when
// page 0 itself is too damaged to find the slots (with `why`). On 0, `why` is empty or
// says that the deleted-record chain was damaged and the records were told from the
// deleted slots by their content (a record zero after its first 4 bytes is then lost).
int native_recover(const std::string& path,
                   const std::function<void(const uint8_t* record, size_t n)>& each,
                   uint32_t& skipped, std::string& why);

// The writer: a whole new file, written in three phases.
//   1. native_write_begin: the path (created or truncated), the file description
//      (FileSpec), the number of records to come, and optionally the header of the file
//      being rewritten (its page 0 bytes and ACS page are kept: owner hash and mode, format
//      word, unknown fields).
//   2. native_write_record, once per record in physical order (record i, from 0).
//   3. native_write_entry for key 0, then key 1, ...: each key's entries in key order, one
//      call per record that has the key (records whose key is null are left out); equal
//      values are one index entry with a duplicate chain in the order given.
//   4. native_write_finish: page 0, sync. The file then reads back through native_open with
//      every check passing, the same records in the same physical order and key orders.
// Statuses: 0; 18 disk full, or a file that would pass an end of the format (`why` names
// it: native_capacity); 2 (with `why`) any other write failure; 22 a record shorter than the
// fixed part or longer than the format allows. Memory stays bounded (pages are
// written as they fill), whatever the number of records.
struct NativeWriter;  // defined by the writer
struct NativeWriterHandle {
    NativeWriter* w = nullptr;
};
int native_write_begin(NativeWriterHandle& out, const std::string& path, const FileSpec& spec,
                       uint32_t record_count, const NativeHeader* like, std::string& why);
int native_write_record(NativeWriterHandle& w, const uint8_t* record, size_t n);
int native_write_entry(NativeWriterHandle& w, size_t k, const uint8_t* raw, uint32_t record);
int native_write_finish(NativeWriterHandle& w, std::string& why);
// Ends a writer that will not finish (also after a failure): frees it, removes its file.
void native_write_abort(NativeWriterHandle& w);

// Where a native file of description `spec` ends: "" when `records` records of `bytes`
// bytes in all (whole records, fixed parts included) can be written as one native file, else
// the limit they pass, worded as the writer's refusal (18) names it; a description the writer
// does not write at all gives its reason too. Conservative, never optimistic: whatever it
// accepts, the writer writes (near the end the writer may hold a few more). Cheap: no I/O, a
// few dozen operations per key; meant to be asked before a change to a native file's records
// is acknowledged (one more record, or a record that grows).
std::string native_capacity(const FileSpec& spec, uint64_t records, uint64_t bytes);
// The pages such a file takes at most (page 0 included), the bound native_capacity holds
// against the 4 GB; 0 with `why` when the writer does not write the description at all.
uint64_t native_pages_at_most(const FileSpec& spec, uint64_t records, uint64_t bytes,
                              std::string* why = nullptr);

// Why a change to the 6.0 file at `path` is refused, and what to do: "a 6.0 file is only
// read; convert it: btrutil convert NAME NEW --to native writes a 5.x file, --to sqlite one
// of ours" (NAME: the file's name without its folder).
std::string native6_read_only(const std::string& path);

// True when the file at `path` starts with the "FC" signature of 6.0 and later files.
bool native6_is_later(const std::string& path);

// The open file's format for messages: "native 5.x", or "native 6.0 (version word 0x0600,
// read-only)".
std::string native_format_name(const NativeFile& f);

// The file's name without its folder, for messages.
std::string native_base_name(const std::string& path);

// Reading along a key straight from its B-tree pages, for a file whose tree was walked once
// with every check (native_walk_key) and is unchanged since. A place is the path of pages
// from the root down to an index entry (bounded by the tree's depth) and one record of that
// entry's duplicate chain; nothing of the index is copied. Each call returns 0, 9 when there
// is no such entry (past either end), or 2 with `why` when a page cannot be read or is not
// what the checked walk found.
struct NativePlace {
    struct Level {
        uint32_t page;
        uint32_t i;  // the entry's page: its index; above it: the child taken
    };
    std::vector<Level> path;   // root first; empty: no place
    std::vector<uint8_t> raw;  // the entry's key bytes as the index holds them
    uint32_t address = 0;      // the record
    uint32_t ordinal = 0;      // its place in the entry's chain, from 1 (1 in a unique key)
    uint32_t last = 0;         // the chain's last record (the record itself in a unique key)
};
enum class NativeSeek { kFirst, kLast, kGe, kGt, kLe, kLt };
// The first record (kFirst, kGe, kGt: its chain's first) or the last (kLast, kLe, kLt: its
// chain's last) of the entry that the seek names; `encoded` is the searched value as
// keys_encode gives it (unused by kFirst and kLast).
int native_seek(NativeFile& f, size_t k, NativeSeek how, const std::string& encoded,
                NativePlace& at, std::string& why);
// The next (dir > 0) or previous record in key order: along the chain, then the next
// entry's first (previous entry's last). With `whole_entry`, the next entry's first or the
// previous entry's last, whatever the chain holds.
int native_step(NativeFile& f, size_t k, int dir, bool whole_entry, NativePlace& at,
                std::string& why);
// Moves along the place's chain to its record number `ordinal` (from 1), or to its last
// when the chain is shorter; or, given `address` (ordinal 0), to that record of the chain
// (9 when the chain does not hold it).
int native_chain_to(NativeFile& f, size_t k, uint32_t ordinal, uint32_t address, NativePlace& at,
                    std::string& why);

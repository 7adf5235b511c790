// The database part of one data file (StoreDb): the SQLite connection, its prepared
// statements, its share of the page cache, the statements that handles keep stepping with
// the generation that tells them to re-seek, and the mark of a file known to be damaged.
// Only database.cpp writes a StoreDb's fields; the other parts run its statements.
// Internal to the record manager (store.h is the aggregate the engine holds).
//
// Schema (one database per data file; application_id kStoreMagic; user_version the file's
// identity << 8 | kStoreFormat, the identity 24 random bits other than 0 given at Create, so
// that SQLite's side files are applied only to the file that wrote them (sidefiles.h);
// files made before identities have user_version 1, identity 0, and are judged by their
// change counter alone; a copy of a file shares its identity):
//   meta(id = 1, spec, log_id, applied, epoch)  the Create buffer the file was made from;
//        the session id its change log must carry; the last log frame already committed;
//        the session counter behind the duplicate sequence numbers (a session's are
//        epoch << 32 | 1, 2, ..., so each session's follow every earlier one's)
//   rec(pos INTEGER PRIMARY KEY, data, seqs)    the records; pos is the stable 32-bit
//        physical position (never 0, never renumbered); seqs holds, per key, the sequence
//        number of the record's entry (8 bytes each, 0 for keys without duplicates)
//   k0 .. k23(ek, dup, pos, raw), PRIMARY KEY (ek, dup), WITHOUT ROWID
//        one index per key: the order-preserving encoding, the duplicate tie-breaker (the
//        time the entry got its value), the record, and the raw key, so that key-only
//        operations never read the record; records whose key is null have no entry
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "recmgr/base/keys.h"
#include "recmgr/sql.h"

constexpr uint32_t kStoreMagic = 0x56524D31;  // PRAGMA application_id
constexpr int kStoreFormat = 1;               // low byte of PRAGMA user_version
// The highest epoch a replay moves a file's epoch up to (change.h): the 2^30 sessions after
// it (at one a second, 34 years) still number their entries below 2^63.
constexpr int64_t kReplayEpochLimit = (int64_t{1} << 30) - 1;
// Page cache of all open files together, and the least one file keeps. Chosen by
// measurement (/GO on 1,000,000 messages of 2 KB, three files read and one written): a file
// being written whose index entries wait (PendingEntries) changes its pages in key order,
// so pages it cannot hold go to the WAL once and are not read back, and the files only read
// are walked or searched at random over far more pages than any cache holds. 12 MB instead
// of 8 saved 0.2 % of the reads; 6 MB (a floor of 1.5 MB) cost 3 % more. The sum stays the
// budget whatever the files' sizes, so the process size does not depend on the board's.
constexpr int64_t kCacheBudget = 8ll << 20;
constexpr int64_t kCacheFloor = 2ll << 20;
// The mmap_size a file read while no write session runs on it asks for (SQLite's own
// ceiling, 2 GB less 64 KB): any size above 0 has the mapping VFS (base/filemap.h) map the
// whole file. A read then costs no copy into the page cache and no read call; the pages are
// the system's file cache, shared and reclaimable, outside the process's own memory. A
// session's writes and its WAL keep to read calls.
constexpr int64_t kMapBytes = int64_t{0x7fff0000};
// Changes to a file between two looks at how much of the budget it uses.
constexpr uint32_t kBalanceChanges = 64;

struct StoreKey {
    SqlStatement insert, insert_fed, erase, set_raw, find, last, count, distinct;
};

// Index rows for database_insert_entries, given one at a time in the index's own order.
struct EntryFeed {
    virtual ~EntryFeed() = default;
    // The next row, or false past the last; the views stay good until the next call.
    virtual bool next(std::string_view& ek, int64_t& dup, uint32_t& pos, std::string_view& raw) = 0;
};

struct StoreDb {
    SqlDatabase db;
    SqlStatement get_rec, ins_rec, upd_rec, del_rec, max_pos, count_rec, set_applied;
    std::vector<StoreKey> keys;  // per key of the file's specification
    int64_t cache_kb = 0;        // its page cache size now (PRAGMA cache_size), 0: default
    uint32_t changes_since_balance = 0;
    bool writer = false;              // a write session runs on it (its share of the budget)
    bool budgeted = false;            // it counts in the page-cache budget (database_join_budget)
    bool mapped = false;              // it is read through a memory map (database_map_reads)
    std::vector<SqlStatement*> live;  // handles' statements that hold a running step
    uint64_t generation = 0;          // bumps at every change, so that stepping statements re-seek
    bool broken = false;  // a failed recovery, or damage a walk met: every further call gives 2
};

// Maps an SQLite result code to a record-manager status.
int store_status(int sqlite_code);
// The status of a failed write: SQLite reports some writes that found no room (growing its
// shared-memory index, a sync) as I/O errors; the system's error tells them apart.
int database_write_status(const StoreDb& d, int sqlite_code);

// A random number other than 0: a file's identity (24 bits of it), a session's id.
uint64_t database_random_id();

// Opens the connection (an SQLite result code).
int database_open(StoreDb& d, const char* path, int flags);
// Creates our schema in an empty database: the tables and meta with `create_buffer`.
int database_schema(SqlDatabase& db, const FileSpec& spec, const uint8_t* create_buffer,
                    size_t length);
// Prepares the statements of the file and of each of its keys (an SQLite result code).
int database_prepare(StoreDb& d, const FileSpec& spec);
// Inserts every row `feed` gives into key k's index by one statement, which reads them from
// an eponymous virtual table of the connection (vuq_feed: no schema, nothing in the file):
// an SQLite result code. A row already there ends it with SQLITE_CONSTRAINT, the rows before
// it inserted (INSERT OR FAIL: no statement journal; a failure's caller rolls the whole
// transaction back and replays).
int database_insert_entries(StoreDb& d, size_t k, EntryFeed& feed);
// Closes the connection and forgets its statements, its live steps and its cache share.
void database_drop(StoreDb& d);

// Resets every running statement on the file; the next step of a cursor re-seeks.
void database_stop_steps(StoreDb& d);
// Notes a statement a handle keeps stepping (database_stop_steps resets it).
void database_make_live(StoreDb& d, SqlStatement* st);
// Bumps the generation: whatever a cursor or a cache took from the file is stale.
void database_changed(StoreDb& d);
// Marks the file damaged: every further call on it gives 2 until it is closed.
void database_damaged(StoreDb& d);
// The 2 of a call on a file marked damaged, with the failure's detail saying so.
int database_refuse_damaged(const char* place);

// The page-cache budget (kCacheBudget) shared among the open files: a file joins it once its
// statements are ready, leaves it at database_drop; a writer may take all but the floor of
// the others. database_set_writer says whether a write session runs on the file.
void database_join_budget(StoreDb& d);
void database_set_writer(StoreDb& d, bool writer);
// Counts one change; every kBalanceChanges the budget is shared out again.
void database_note_change(StoreDb& d);
// Shares the budget out again among the open files.
void database_balance();

// Reads the file through a memory map of up to kMapBytes (`on`), or through read calls
// alone; a file switches before its write session starts.
void database_map_reads(StoreDb& d, bool on);

// Copies the WAL into the file and empties it: 0, or 18 when there is no room for it, else
// 2. Only the file's own sessions write to it, but an opener in another process (about to
// be refused) may hold a read lock for a moment: it is waited for.
int database_checkpoint(StoreDb& d);

// One data file: its SQLite database, its key specification, its change log, and every
// change made to it (the one commit path of the record manager).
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
//
// Commit path: a session starts at the first change after open. It commits a fresh
// session id into meta (through the rollback journal), switches the database to WAL, opens
// the change log and keeps one write transaction open. Each change is applied inside that
// transaction and appended to the log as one frame (one write()), then the call returns:
// a killed process loses nothing, the next open replays the log (a power loss, at most the
// changes since the log's last sync: changelog.h). After every kFoldFrames frames or
// kPendingBytes of waiting entries (before the next change, which a fold without room
// refuses with 18) and at close, the log gives back the room it held for the fold and the
// transaction is committed with a full sync, the WAL checkpointed and emptied, and then
// the log emptied; so outside a fold
// the WAL holds no committed frame (pages the small page cache spills mid-transaction are
// uncommitted frames, which recovery ignores), and a stale side file cannot reach a file
// copied over this one (the log carries the session id; SQLite's own side files are judged
// by sidefiles.h). A checkpoint that fails (a full disk) is reported (18, else 2): the
// change that was due gets it, or the close, and the log keeps every frame until a later
// checkpoint empties the WAL. A clean close goes back to a rollback journal: the closed
// file alone is complete and no side file remains. Without changes a file only holds a
// read transaction.
// Outside a transaction, an insert's index entries wait in memory (PendingEntries) and join
// their indexes in key order before the next other operation on the file, and at the next
// fold or close: those of keys with duplicates always, those of unique keys when the
// session's filter (keyfilter.h) shows the value is not in the index yet.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recmgr/changelog.h"
#include "recmgr/keyfilter.h"
#include "recmgr/keys.h"
#include "recmgr/sql.h"

constexpr uint32_t kStoreMagic = 0x56524D31;  // PRAGMA application_id
constexpr int kStoreFormat = 1;               // low byte of PRAGMA user_version
// The highest epoch a replay moves a file's epoch up to (change.h): the 2^30 sessions after
// it (at one a second, 34 years) still number their entries below 2^63.
constexpr int64_t kReplayEpochLimit = (int64_t{1} << 30) - 1;
// Frames (and log bytes) between two commits, at most: a fold comes sooner when the waiting
// index entries fill kPendingBytes (for /GO's entries, after about 100,000 inserts). Folds
// are few because each one reads and writes every page of an index its entries spread
// over; measured first with 200,000 inserts of 338 bytes: every 16,384 changes 12.3 us
// per insert, every 65,536 10.5 us. A replay after a kill then applies at most that many
// changes (measured: 110,000 inserts of 338 bytes in 1.2 s), and the page cache stays
// small: pages it cannot hold go to the WAL as uncommitted frames.
constexpr uint64_t kFoldFrames = 131072;
constexpr uint64_t kFoldBytes = 64ull << 20;
// Page cache of all open files together, and the least one file keeps. Chosen by
// measurement (/GO on 1,000,000 messages of 2 KB, three files read and one written): a file
// being written whose index entries wait (PendingEntries) changes its pages in key order,
// so pages it cannot hold go to the WAL once and are not read back, and the files only read
// are walked or searched at random over far more pages than any cache holds. 12 MB instead
// of 8 saved 0.2 % of the reads; 6 MB (a floor of 1.5 MB) cost 3 % more. The sum stays the
// budget whatever the files' sizes, so the process size does not depend on the board's.
constexpr int64_t kCacheBudget = 8ll << 20;
constexpr int64_t kCacheFloor = 2ll << 20;
// Changes to a file between two looks at how much of the budget it uses.
constexpr uint32_t kBalanceChanges = 64;
// Leading bytes of an encoded key kept with a deferred entry (PendingEntries).
constexpr size_t kPendingPrefix = 8;
// Bytes of deferred index entries (PendingEntries, with their places and the unique
// values' table) that make the next change fold first. The larger, the fewer folds: /GO on
// 1,000,000 messages folds 7 or 8 times with 12 MB, and its peak resident set is then
// 30 MB (10 MB, with a cache budget of 6 MB: 27.4 MB, but 695,000 writes instead of
// 612,000; 14 MB: 33.5 MB).
constexpr size_t kPendingBytes = 12u << 20;
// The longest and the shortest deferred entry (PendingEntries): the fixed part and the
// longest raw key, or one byte of it.
constexpr size_t kPendingEntryMax = 13 + kPendingPrefix + kMaxKeyLength;
constexpr size_t kPendingEntryMin = 13 + kPendingPrefix + 1;
// Tests only: folds every `frames` frames from now on (0 restores kFoldFrames), so that a
// short test reaches the fold path.
void store_test_set_fold_frames(uint64_t frames);

struct NativeFile;

// Index entries that inserts made, not yet in their tables: an insert's entry in a key with
// duplicates cannot collide with another, nor one in a unique key whose value the session's
// filter rules out and no waiting entry has, so it can wait and go in with the others in
// key order, which touches each index page once instead of once per insert (inserts in
// random key order into an index larger than the page cache read and spill a page each).
// They are applied (store_settle) before any other operation on the file and at every fold
// and close; the change log holds them like every change, so a kill loses none.
// Entry layout in `bytes`:
//   OFFSET WIDTH MEANING
//   0      u8    key number k
//   1      i64   the entry's duplicate tie-breaker
//   9      u32   the record's position
//   13     8     the first bytes of the encoded key (zeros past its end)
//   21     n     the raw key, n = key k's length
struct PendingEntries {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> at;  // where each entry starts
    KeySet unique;             // the entries of unique keys among them, by value (keyfilter.h)
    // Forgets every entry; the buffers keep their room.
    void clear() {
        bytes.clear();
        at.clear();
        keyset_clear(unique);
    }
};

struct StoreKey {
    SqlStatement insert, erase, set_raw, find, last, count, distinct;
};

struct Store {
    std::string path;  // absolute name of the data file
    dev_t dev = 0;     // identity of the file, to share one Store between opens
    ino_t ino = 0;
    SqlDatabase db;
    FileSpec spec;          // parsed from meta.spec
    bool writable = false;  // file and folder can be written
    bool read_txn = false;  // a read transaction is held (no session)
    bool session = false;   // a write session runs: WAL, write transaction, change log
    bool broken = false;    // a failed recovery, or damage a walk met: every further call gives 2
    ChangeLog log;
    uint64_t log_id = 0;            // meta.log_id
    int32_t user_version = 0;       // the file's identity and format (PRAGMA user_version)
    uint64_t applied = 0;           // meta.applied: frames up to here are committed
    uint64_t next_seq = 1;          // sequence number of the next frame
    int64_t epoch = 0;              // meta.epoch of this session (a replay may move it up)
    uint32_t dup_counter = 0;       // duplicate sequence numbers used in this session
    uint32_t next_pos = 1;          // position of the next inserted record
    uint64_t generation = 0;        // bumps at every change, so that stepping statements re-seek
    int handles = 0;                // open position blocks on this file
    int64_t cache_kb = 0;           // its page cache size now (PRAGMA cache_size), 0: default
    uint32_t changes_since_balance = 0;
    int lock_fd = -1;               // holds the advisory lock that keeps out exclusive openers
    bool sole = false;              // the lock was exclusive at open: no other process had the
                                    // file open, its side files were judged and recovered
    pid_t pid = 0;                  // the process that opened it (a forked child must not touch it)
    bool exclusive = false;         // one of them opened it exclusively
    bool txn_scope = false;         // a transaction is running: changes go under a savepoint
    bool txn = false;               // the transaction's savepoint is open on this file
    bool txn_failed = false;        // a change failed halfway in it: its changes are undone
    std::vector<uint8_t> txn_body;  // the transaction's changes, logged at its end
    uint64_t counts_generation = ~0ull;  // generation the cached counts belong to
    uint32_t record_count = 0;
    std::vector<uint32_t> unique_counts;
    std::vector<SqlStatement*> live;  // handles' statements that hold a running step
    std::vector<uint8_t> record;      // the last record read (store_read)
    std::vector<int64_t> seqs;        // and its sequence numbers
    std::vector<uint8_t> body;        // the change being made
    bool defer_entries = false;       // change_apply may leave entries to `pending`
    PendingEntries pending;
    std::vector<KeyFilter> filters;  // per key, in a session: what its unique index may hold
    size_t filter_room = 0;          // bytes the filters' layers may still take
    SqlStatement get_rec, ins_rec, upd_rec, del_rec, max_pos, count_rec, set_applied;
    std::vector<StoreKey> keys;
    // A native data file served through this store (shadow.h): `path` is then its shadow,
    // a private scratch database until the first change, `NAME-shadow` beside the native
    // file from then on; records whose data is empty in the shadow are read from the native
    // file at their position (the slot address).
    std::shared_ptr<NativeFile> native;
    std::string native_path;     // the native data file itself
    bool shadow_durable = false;  // the shadow is NAME-shadow, bound to the native file
    bool shadow_done = false;     // written back: the shadow's files go when it closes
    std::vector<uint8_t> key_ready;      // per key: its index rows are imported
    bool records_ready = true;           // the record rows are there (a scratch fills them late)
    uint32_t native_last_pos = 0;        // the native record read last (0: none)
    std::vector<uint8_t> native_last;    // and its bytes
    // Called before the shadow's connection is replaced: every statement that handles keep
    // on this file must be finalized (the engine sets it).
    void (*release_statements)(Store&) = nullptr;
};

// Maps an SQLite result code to a record-manager status.
int store_status(int sqlite_code);

// Creates the data file at `path` from a parsed specification and its Create buffer.
// Without `overwrite` an existing file gives 59; while any process has it open, 85; a name
// that stands for something other than a regular file (a FIFO, a device, a directory) 11,
// whatever `overwrite` says. The new file replaces the old one at once (written aside with
// the old one's owner, group and mode, then renamed; 25 when the owner cannot be given),
// and every side file the old one left (SQLite's, its change log, a native file's shadow)
// is removed. A folder on a network file system gives 46 (localdisk.h). `why`, when given,
// gets the reason of an 11 or of a 25 for the owner.
int store_create(const std::string& path, const FileSpec& spec, const uint8_t* create_buffer,
                 size_t length, bool overwrite, std::string* why = nullptr);

// Opens the data file at `path` (already absolute): checks that it is ours, reads its
// specification, replays a change log left by a killed process. A native data file is
// served through a shadow (shadow.h). A file on a network file system gives 46
// (localdisk.h) before anything is read. Side files beside the file are judged, removed
// and replayed only under the file's lock, taken exclusively (without waiting) for as
// long as the open runs; when another process has the file open they are its own, live:
// nothing is judged, and a change log beside the file gives 85. store_lock then sets the
// lock the open asks for, on the same descriptor.
int store_open(Store& s, const std::string& path);
// The part of store_open after the file is known to be ours: opens s.path's database
// (s.writable already set), reads meta, prepares the statements, replays a change log.
// Side files are judged when s.sole, or for a native file's shadow, which is opened only
// under the native file's exclusive lock (shadow.cpp).
int store_open_db(Store& s);
// The rest of that once s.db is open: meta, statements, the replay of a change log (with
// `recover`), the next position, the read transaction.
int store_ready(Store& s, bool recover);
// Creates our schema in an empty database: the tables and meta with `create_buffer`.
int store_schema(SqlDatabase& db, const FileSpec& spec, const uint8_t* create_buffer,
                 size_t length);
// Appends the name of every file the record manager may make beside the data file `path`:
// the change log, SQLite's side files, the file being created, a native file's shadow with
// its own side files and the native file being written back.
void store_side_files(const std::string& path, std::vector<std::string>& out);
// Syncs the folder that holds `path` (after a rename or a creation in it).
void store_sync_folder(const std::string& path);
// Closes the database and forgets its statements; the rest of the store stays.
void store_drop_db(Store& s);
// Takes the advisory lock of an open: shared, or exclusive for an exclusive open; 85 when
// another process holds it the other way. A lock store_open took is converted in place.
int store_lock(Store& s, bool exclusive);
// Commits, empties the WAL into the file, removes the change log, leaves the file complete,
// and closes it. When the commit or the checkpoint fails (18 on a full disk, else 2), the
// change log stays with every acknowledged change for the next open.
int store_close(Store& s);

// Applies the deferred index entries (PendingEntries) in key order: 0, or the status of a
// failed write, after which the file is back at its last commit with every logged change
// replayed (or marked broken).
int store_settle(Store& s);

// Resets every running statement on the file; the next step of a cursor re-seeks.
void store_stop_steps(Store& s);

// Reads record `pos` into s.record and s.seqs: 0, 43 when there is no such record, or 2.
// A record of a length no call makes (store_length_sound), or a page SQLite finds corrupt,
// is damage: 2, and the file gives 2 for the rest of the open (s.broken).
int store_read(Store& s, uint32_t pos);
// True when a stored record of `n` bytes is one that calls can make: the fixed length, or
// for variable-length records at least the fixed part and at most 65,535 bytes.
inline bool store_length_sound(const Store& s, size_t n) {
    return s.spec.variable ? n >= s.spec.record_length && n <= 65535 : n == s.spec.record_length;
}

// Computes key k of a record: false when the record has no entry in that index (null key).
bool store_key_of(const Store& s, size_t k, const uint8_t* record, size_t length,
                  std::string& encoded, std::string* raw);

// The changes. Each returns only after the change survives a killed process.
// Insert assigns an autoincrement value into `record` and returns the new position.
// After a successful insert or update, s.seqs holds the record's sequence numbers.
int store_insert(Store& s, uint8_t* record, size_t length, uint32_t& pos);
// Update and delete need the record at `pos` to exist (the caller holds it as current).
int store_update(Store& s, uint32_t pos, const uint8_t* record, size_t length);
int store_delete(Store& s, uint32_t pos);

// Transactions: changes after begin are kept apart; end logs them as one frame, abort
// undoes them. A change that fails halfway inside one undoes the transaction's changes on
// the file (s.txn_failed); end then undoes the rest and gives 74.
void store_txn_begin(Store& s);
int store_txn_end(Store& s);
void store_txn_abort(Store& s);

// Number of records and of unique values per key (cached until the next change).
int store_counts(Store& s);

// One data file: the aggregate of its parts, its write session, and every change made to it
// (the one commit path of the record manager). Internal to the record manager: the programs
// above use engine.h and the other public headers (the code map lists them).
//
// The parts, each written by its own file alone (the others call that file's functions):
//   Store's own fields (the file's name, identity, lock, a native file's room)  store.cpp
//   Session (the write session: change log, transaction, counters, counts)  session.cpp
//   StoreDb (connection, statements, page-cache share, live steps, damage)  database.cpp
//   Waiting (the waiting index entries and the unique keys' filters)  waiting.cpp
//   NativeShadow (a native file served through a shadow)  shadow.cpp
//   RecordRead (the last record read)  records.cpp
//   StoreUse (the position blocks on the file)  engine.cpp
// Calls run one way: store.cpp over session.cpp over change.cpp, store.cpp over
// writeback.cpp, both over records.cpp, over shadow.cpp and waiting.cpp, over database.cpp;
// session.cpp works on the parts a SessionParts hands it, not on the Store.
//
// The file's schema is database.h's.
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
// Outside a transaction, an insert's index entries wait in memory (waiting.h) and join
// their indexes in key order before the next other operation on the file, and at the next
// fold or close: those of keys with duplicates always, those of unique keys when the
// session's filter (keyfilter.h) shows the value is not in the index yet.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recmgr/base/keys.h"
#include "recmgr/database.h"
#include "recmgr/records.h"
#include "recmgr/session.h"
#include "recmgr/shadow.h"
#include "recmgr/waiting.h"

// Tests only: folds every `frames` frames from now on (0 restores kFoldFrames, session.h),
// so that a short test reaches the fold path.
void store_test_set_fold_frames(uint64_t frames);

// Tests only: with false, changes to native files are acknowledged without asking whether
// their write-back can store them (as earlier builds did), so that a test can make a shadow
// too large to be written back; true restores the check.
void store_test_set_room_check(bool on);

struct Store;

// The position blocks open on one file (engine.cpp writes it, and nothing else does).
struct StoreUse {
    int handles = 0;         // open position blocks on this file
    bool exclusive = false;  // one of them opened it exclusively
    // Called before the shadow's connection is replaced: every statement that handles keep
    // on this file must be finalized.
    void (*release_statements)(Store&) = nullptr;
};

// What a changed native file's write-back will write (store.cpp writes it, and nothing else
// does): its records and their bytes in all, counted at the first change of an open and kept
// by every change after it, so that a change the native format could not hold is refused at
// its call (18) and never acknowledged. Counted again after a change or a transaction fails.
struct NativeRoom {
    bool known = false;
    uint64_t records = 0;
    uint64_t bytes = 0;
};

struct Store {
    std::string path;  // absolute name of the data file (a native file's: its shadow's)
    dev_t dev = 0;     // identity of the file, to share one Store between opens
    ino_t ino = 0;
    FileSpec spec;          // parsed from meta.spec (a native file's: from its page 0)
    bool writable = false;  // file and folder can be written
    int lock_fd = -1;       // holds the advisory lock that keeps out exclusive openers
    bool sole = false;      // the lock was exclusive at open: no other process had the
                            // file open, its side files were judged and recovered
    pid_t pid = 0;          // the process that opened it (a forked child must not touch it)
    StoreDb data;
    Session session;
    Waiting waiting;
    NativeShadow shadow;
    NativeRoom room;
    RecordRead read;
    StoreUse use;
};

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
// Appends the name of every file the record manager may make beside the data file `path`:
// the change log, SQLite's side files, the file being created or loaded whole (btrutil load), a
// native file's shadow with its own side files and the native file being written back.
void store_side_files(const std::string& path, std::vector<std::string>& out);
// Takes the advisory lock of an open: shared, or exclusive for an exclusive open; 85 when
// another process holds it the other way. A lock store_open took is converted in place.
int store_lock(Store& s, bool exclusive);
// Commits, empties the WAL into the file, removes the change log, leaves the file complete,
// and closes it. When the commit or the checkpoint fails (18 on a full disk, else 2), the
// change log stays with every acknowledged change for the next open.
int store_close(Store& s);

// Applies the waiting index entries (waiting.h) in key order: 0, or the status of a
// failed write, after which the file is back at its last commit with every logged change
// replayed (or marked broken).
int store_settle(Store& s);

// Reads record `pos` into s.read (records.h): 0, 43 when there is no such record, or 2.
int store_read(Store& s, uint32_t pos);

// The changes. Each returns only after the change survives a killed process. On a native
// file, an insert, or an update that makes a record longer, that would take the file past an
// end of the native format (native_capacity) is refused with 18, the limit named in the
// failure's detail, and nothing of it is kept.
// Insert assigns an autoincrement value into `record` and returns the new position.
// After a successful insert or update, s.read.seqs holds the record's sequence numbers.
int store_insert(Store& s, uint8_t* record, size_t length, uint32_t& pos);
// Update and delete need the record at `pos` to exist (the caller holds it as current).
int store_update(Store& s, uint32_t pos, const uint8_t* record, size_t length);
int store_delete(Store& s, uint32_t pos);

// Transactions: changes after begin are kept apart; end logs them as one frame, abort
// undoes them. A change that fails halfway inside one undoes the transaction's changes on
// the file (s.session.txn_failed); end then undoes the rest and gives 74.
void store_txn_begin(Store& s);
int store_txn_end(Store& s);
void store_txn_abort(Store& s);

// Number of records and of unique values per key (cached until the next change), into
// s.session.record_count and unique_counts.
int store_counts(Store& s);

// Writes every record of the open store as a native file at `path` (writeback.h).
int store_write_native(Store& s, const std::string& path, const NativeHeader* like,
                       std::string* why_failed = nullptr);

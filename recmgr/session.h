// The write session of one data file (Session): meta read at open, the replay of a
// change log a killed process left, the session's start, each change applied and logged,
// folding, the undo of a change that failed halfway, transactions, and the counts. Only
// session.cpp writes a Session's fields. Internal to the record manager; store.h's commit
// path says what a session promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <string>

#include "recmgr/changelog.h"
#include "recmgr/database.h"
#include "recmgr/base/keys.h"
#include "recmgr/records.h"
#include "recmgr/shadow.h"
#include "recmgr/waiting.h"

// Frames (and log bytes) between two commits, at most: a fold comes sooner when the waiting
// index entries fill kPendingBytes (for /GO's entries the frames come first). Folds
// are few because each one reads and writes every page of an index its entries spread
// over; measured first with 200,000 inserts of 338 bytes: every 16,384 changes 12.3 us
// per insert, every 65,536 10.5 us. A replay after a kill then applies at most that many
// changes (measured: 110,000 inserts of 338 bytes in 1.2 s), and the page cache stays
// small: pages it cannot hold go to the WAL as uncommitted frames.
constexpr uint64_t kFoldFrames = 131072;
constexpr uint64_t kFoldBytes = 64ull << 20;
// The write session of one file (session.cpp writes it, and nothing else does).
struct Session {
    bool read_txn = false;  // a read transaction is held (no session)
    bool active = false;    // a write session runs: WAL, write transaction, change log
    ChangeLog log;
    uint64_t log_id = 0;                 // meta.log_id
    int32_t user_version = 0;            // the file's identity and format (PRAGMA user_version)
    uint64_t applied = 0;                // meta.applied: frames up to here are committed
    uint64_t next_seq = 1;               // sequence number of the next frame
    int64_t epoch = 0;                   // meta.epoch of this session (a replay may move it up)
    uint32_t dup_counter = 0;            // duplicate sequence numbers used in this session
    uint32_t next_pos = 1;               // position of the next inserted record
    bool txn_scope = false;              // a transaction is running: changes go under a savepoint
    bool txn = false;                    // the transaction's savepoint is open on this file
    bool txn_failed = false;             // a change failed halfway in it: its changes are undone
    std::vector<uint8_t> txn_body;       // the transaction's changes, logged at its end
    std::vector<uint8_t> body;           // the change being made
    uint64_t counts_generation = ~0ull;  // StoreDb generation the cached counts belong to
    uint32_t record_count = 0;
    std::vector<uint32_t> unique_counts;
};

// The parts of one file a session works on, as its Store holds them (store.cpp hands them
// over at each call): the session's own, the others changed through their files' functions.
struct SessionParts {
    Session& session;
    StoreDb& data;
    Waiting& waiting;
    RecordRead& read;
    NativeShadow& shadow;
    const FileSpec& spec;
    const std::string& path;  // the data file (a native file's shadow), for its change log
    bool writable;            // the file and its folder can be written
};

// Tests only (store_test_set_fold_frames): folds every `frames` frames (0: kFoldFrames).
void session_test_set_fold_frames(uint64_t frames);

// Reads meta (the Create buffer into `spec`, the log id, the last committed frame, the
// epoch) and the file's identity: an SQLite result code (SQLITE_NOTFOUND without meta's row).
int session_load(const SessionParts& s, std::vector<uint8_t>& spec);
// Finds the position the next insert takes, past the highest record (an SQLite result code),
// or, for a native file's scratch, past the native file's highest record `last`.
int session_find_next_pos(const SessionParts& s);
void session_next_pos_after(const SessionParts& s, uint32_t last);
// A log left beside the file by a killed process: replays what the database lacks, then
// removes the log once the WAL is empty. Only an open that no other process shares the file
// with (`sole`) may: a log beside a file another process has open is that process's live
// session: 85.
int session_recover_at_open(const SessionParts& s, bool sole);
// A kill between a journal's creation and its first write leaves an empty journal, which
// SQLite never plays and which would stay beside the closed file; with `sole` it goes.
void session_drop_idle_journal(const SessionParts& s, bool sole);
// Takes the read transaction a file without a session holds; ends it (before the
// connection is copied or closed).
void session_begin_reads(const SessionParts& s);
void session_end_reads(const SessionParts& s);

// Applies the waiting index entries in key order (store_settle).
int session_settle(const SessionParts& s);
// The changes (store_insert, store_update, store_delete), once the file may be changed: its
// session is started, or a fold that is due is made, first.
int session_insert(const SessionParts& s, uint8_t* record, size_t length, uint32_t& pos);
int session_update(const SessionParts& s, uint32_t pos, const uint8_t* record, size_t length);
int session_delete(const SessionParts& s, uint32_t pos);
// Transactions (store_txn_begin, store_txn_end, store_txn_abort).
void session_txn_begin(const SessionParts& s);
int session_txn_end(const SessionParts& s);
void session_txn_abort(const SessionParts& s);
// The counts (store_counts).
int session_counts(const SessionParts& s);
// Ends the session at close: commits, empties the WAL into the file, removes the change log,
// goes back to a rollback journal; a file without a session ends its read transaction. 0,
// or the status of a commit or checkpoint that failed (18 on a full disk, else 2), the
// change log then kept with every acknowledged change for the next open.
int session_close(const SessionParts& s);

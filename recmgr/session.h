// The write session of one data file (Session, store.h): meta read at open, the replay of a
// change log a killed process left, the session's start, each change applied and logged,
// folding, the undo of a change that failed halfway, transactions, and the counts. Only
// session.cpp writes a Session's fields. Internal to the record manager; store.h's commit
// path says what a session promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recmgr/store.h"

// Reads meta (the Create buffer into `spec`, the log id, the last committed frame, the
// epoch) and the file's identity: an SQLite result code (SQLITE_NOTFOUND without meta's row).
int session_load(Store& s, std::vector<uint8_t>& spec);
// Finds the position the next insert takes, past the highest record (an SQLite result code),
// or, for a native file's scratch, past the native file's highest record `last`.
int session_find_next_pos(Store& s);
void session_next_pos_after(Store& s, uint32_t last);
// A log left beside the file by a killed process: replays what the database lacks, then
// removes the log once the WAL is empty. Only an open that no other process shares the file
// with (`sole`) may: a log beside a file another process has open is that process's live
// session: 85.
int session_recover_at_open(Store& s, bool sole);
// A kill between a journal's creation and its first write leaves an empty journal, which
// SQLite never plays and which would stay beside the closed file; with `sole` it goes.
void session_drop_idle_journal(Store& s, bool sole);
// Takes the read transaction a file without a session holds; ends it (before the
// connection is copied or closed).
void session_begin_reads(Store& s);
void session_end_reads(Store& s);

// Applies the waiting index entries in key order (store_settle).
int session_settle(Store& s);
// The changes (store_insert, store_update, store_delete), once the file may be changed: its
// session is started, or a fold that is due is made, first.
int session_insert(Store& s, uint8_t* record, size_t length, uint32_t& pos);
int session_update(Store& s, uint32_t pos, const uint8_t* record, size_t length);
int session_delete(Store& s, uint32_t pos);
// Transactions (store_txn_begin, store_txn_end, store_txn_abort).
void session_txn_begin(Store& s);
int session_txn_end(Store& s);
void session_txn_abort(Store& s);
// The counts (store_counts).
int session_counts(Store& s);
// Ends the session at close: commits, empties the WAL into the file, removes the change log,
// goes back to a rollback journal; a file without a session ends its read transaction. 0,
// or the status of a commit or checkpoint that failed (18 on a full disk, else 2), the
// change log then kept with every acknowledged change for the next open.
int session_close(Store& s);

// The write session of one data file: replay, start, changes, folding, undo, transactions.
#include "recmgr/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"
#include "recmgr/change.h"
#include "recmgr/invariant.h"

namespace {

uint64_t g_fold_frames = kFoldFrames;  // session_test_set_fold_frames

// The words of an SQLite failure on this file, for the failure's detail.
std::string sql_words(const SessionParts& s, const char* what) {
    return std::string(what) + ": " + sqlite3_errmsg(s.data.db.get());
}

// The session's state as every change finds it: a transaction's savepoint only within its
// scope, a session's log open, frames committed no further than those appended.
void check_state(const SessionParts& s) {
    const Session& x = s.session;
    VUQ_INVARIANT(!x.txn || x.txn_scope, "a savepoint is open only inside a transaction");
    VUQ_INVARIANT(!x.active || !x.read_txn, "a session holds no separate read transaction");
    VUQ_INVARIANT(!x.active || x.applied < x.next_seq,
                  "no frame is committed before it is appended");
    VUQ_INVARIANT(x.txn || x.txn_body.empty(), "a transaction's changes wait only in it");
}

// Applies one frame body to the file's parts (change.h), the session's epoch and next
// position moved past what it applied.
int apply(const SessionParts& s, const uint8_t* body, size_t n, bool defer, std::string& refusal) {
    ChangeTarget t{s.data, s.waiting, s.read, s.shadow, s.spec, defer, {}};
    ChangeMoves moves{s.session.epoch, s.session.next_pos};
    const int rc = change_apply(t, moves, body, n);
    VUQ_INVARIANT(moves.epoch >= s.session.epoch && moves.next_pos >= s.session.next_pos,
                  "a change moves the epoch and the next position forward only");
    s.session.epoch = moves.epoch;
    s.session.next_pos = moves.next_pos;
    refusal = std::move(t.refusal);
    return rc;
}

// Applies the frames of the log beside s.path that come after s.session.applied, moving
// it to the last one applied. Returns the number applied (0 without a log, or with one of
// another session); -1 when the log is there but cannot be read, when its first frame after
// the last applied is not the next one (frames are missing), or when a frame cannot be
// applied, with the failure's detail saying which.
long replay(const SessionParts& s) {
    Session& x = s.session;
    uint64_t id = 0;
    bool unreadable = false;
    bool failed = false;
    long applied = 0;
    const bool found = changelog_scan(
        changelog_path(s.path), id,
        [&](uint64_t seq, const uint8_t* body, size_t n) {
            if (id != x.log_id) return false;  // another session's log: nothing of it applies
            if (seq <= x.applied) return true;
            if (seq != x.applied + 1) {
                recmgr_fail(kStatusIoError, "replay",
                            "the change log's frame " + std::to_string(seq) + " follows frame " +
                                std::to_string(x.applied) + ": the frames between are missing");
                failed = true;
                return false;
            }
            std::string refusal;
            if (apply(s, body, n, false, refusal) != SQLITE_OK) {
                recmgr_fail(kStatusIoError, "replay",
                            "the change log's frame " + std::to_string(seq) +
                                " cannot be applied to the file" +
                                (refusal.empty() ? "" : ": " + refusal));
                failed = true;
                return false;
            }
            x.applied = seq;
            x.next_seq = seq + 1;
            ++applied;
            return true;
        },
        &unreadable);
    if (!found) {
        if (unreadable)
            recmgr_fail(kStatusIoError, "replay",
                        "the change log " + changelog_path(s.path) +
                            " cannot be read: " + std::strerror(errno));
        return unreadable ? -1 : 0;
    }
    return failed ? -1 : applied;
}

// Writes meta.applied and the epoch (which a replay may have moved, change.h) in the commit
// to come, and page 1's identity again: every commit a WAL holds then carries an image of
// page 1, by which a WAL is told from another file's (sidefiles.h).
int write_applied(const SessionParts& s, uint64_t applied) {
    SqlStatement& st = s.data.set_applied;
    st.bind(1, static_cast<int64_t>(applied));
    st.bind(2, s.session.epoch);
    int rc = sql_run(st);
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA user_version=%d",
                  static_cast<int>(s.session.user_version));
    if (rc == SQLITE_OK) rc = s.data.db.exec(sql);
    return rc;
}

// Undo of a change that failed halfway: back to the last commit, then every logged frame
// again, which must reach the last acknowledged one. A failure here leaves the file
// unusable (every call 2) and its log in place until it is reopened (the log holds it all).
void recover(const SessionParts& s) {
    Session& x = s.session;
    database_stop_steps(s.data);
    waiting_forget(s.waiting);  // the replay below makes these entries again, in place
    s.data.db.exec("ROLLBACK");
    if (x.txn_scope) x.txn_failed = true;  // the rollback took the transaction's changes
    x.txn = false;
    x.txn_body.clear();
    database_changed(s.data);
    if (s.data.db.exec("BEGIN IMMEDIATE") != SQLITE_OK) {
        database_damaged(s.data);
        return;
    }
    const uint64_t committed = x.applied;
    const uint64_t acknowledged = x.next_seq - 1;
    if (acknowledged > committed && (replay(s) < 0 || x.applied != acknowledged))
        database_damaged(s.data);
    x.applied = committed;  // replayed frames are not committed yet
}

// The status of a failed write, with the failure's detail.
int write_failed(const SessionParts& s, int rc, const char* place, const char* what) {
    return recmgr_fail(database_write_status(s.data, rc), place, sql_words(s, what));
}

// The session id is committed through the rollback journal, straight into the file, before
// the database goes to WAL: a WAL file is only ever non-empty while a fold commits (or
// until a checkpoint the disk had no room for succeeds), so a stale one left by a kill
// can hardly carry anything into a file copied over this one, and what it carries bears
// this file's identity (sidefiles.h).
int start_session(const SessionParts& s) {
    Session& x = s.session;
    database_stop_steps(s.data);
    session_end_reads(s);
    database_map_reads(s.data, false);
    auto fail = [&](int status) {
        s.data.db.exec("ROLLBACK");
        session_begin_reads(s);
        return status;
    };
    constexpr const char* kPlace = "start_session";
    int rc = s.data.db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return fail(write_failed(s, rc, kPlace, "the file cannot be locked for writing"));
    const uint64_t id = database_random_id();
    SqlStatement st;
    rc = st.prepare(s.data.db.get(),
                    "UPDATE meta SET log_id = ?1, applied = 0, epoch = epoch + 1 WHERE id = 1");
    if (rc == SQLITE_OK) {
        st.bind(1, static_cast<int64_t>(id));
        rc = sql_run(st);
    }
    if (rc == SQLITE_OK) rc = s.data.db.exec("COMMIT");
    if (rc != SQLITE_OK) return fail(write_failed(s, rc, kPlace, "the session cannot be recorded"));
    x.log_id = id;
    x.applied = 0;
    x.next_seq = 1;
    ++x.epoch;
    x.dup_counter = 0;
    rc = s.data.db.exec("PRAGMA journal_mode=WAL");
    if (rc != SQLITE_OK)
        return fail(write_failed(s, rc, kPlace, "the write-ahead log cannot be taken"));
    const int status = changelog_create(x.log, changelog_path(s.path), id);
    if (status != kStatusOk)
        return fail(recmgr_fail(status, kPlace,
                                "the change log " + changelog_path(s.path) + " cannot be made"));
    rc = s.data.db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        changelog_close(x.log, true);
        return fail(write_failed(s, rc, kPlace, "the file cannot be locked for writing"));
    }
    x.active = true;
    waiting_start(s.waiting, s.data, s.spec);
    database_set_writer(s.data, true);
    database_balance();
    return kStatusOk;
}

// Commits the session's transaction and empties the log.
// The log's reserve goes first: it was held for this. When the commit still fails, the
// frames are all in the log and back in the transaction (recover), and the status says so.
int fold(const SessionParts& s) {
    Session& x = s.session;
    const int settled = session_settle(s);
    if (settled != kStatusOk) return settled;
    database_stop_steps(s.data);
    changelog_release(x.log);
    int rc = write_applied(s, x.next_seq - 1);
    if (rc == SQLITE_OK) rc = s.data.db.exec("COMMIT");
    if (rc != SQLITE_OK) {
        const int status = write_failed(s, rc, "fold", "the session's changes cannot be committed");
        recover(s);
        return status;
    }
    x.applied = x.next_seq - 1;
    // The WAL is empty again between folds; until it is, the log keeps the frames it holds
    // (a failed checkpoint is tried again before the next change, and that change waits).
    int status = database_checkpoint(s.data);
    if (status != kStatusOk)
        recmgr_fail(status, "fold",
                    sql_words(s, "the write-ahead log cannot be emptied into the file"));
    if (status == kStatusOk) {
        status = changelog_truncate(x.log);
        if (status != kStatusOk) recmgr_fail(status, "fold", "the change log cannot be emptied");
    }
    if (s.data.db.exec("BEGIN IMMEDIATE") != SQLITE_OK) database_damaged(s.data);
    return status;
}

// Applies and logs one change already encoded in the session's body.
int commit_change(const SessionParts& s) {
    Session& x = s.session;
    database_stop_steps(s.data);
    database_changed(s.data);
    if (x.txn_scope && !x.txn) {
        // Entries deferred before the transaction are not its to undo.
        const int settled = session_settle(s);
        if (settled != kStatusOk) return settled;
        const int rc = s.data.db.exec("SAVEPOINT bt");
        if (rc != SQLITE_OK)
            return recmgr_fail(kStatusIoError, "commit_change",
                               sql_words(s, "the transaction's savepoint cannot be taken"));
        x.txn = true;
    }
    // Inside a transaction every entry goes in at once: its undo is a savepoint's.
    const bool defer = !x.txn;
    std::string refusal;
    const int rc = apply(s, x.body.data(), x.body.size(), defer, refusal);
    if (rc == SQLITE_CONSTRAINT && x.body[0] == kChangeInsert)
        return kStatusDuplicateKey;  // the one insert, undone
    if (rc != SQLITE_OK) {
        const int status = refusal.empty()
                               ? write_failed(s, rc, "commit_change", "the change cannot be made")
                               : recmgr_fail(database_write_status(s.data, rc), "commit_change",
                                             "the change cannot be made: " + refusal);
        recover(s);
        return status;
    }
    if (x.txn) {
        x.txn_body.insert(x.txn_body.end(), x.body.begin(), x.body.end());
        return kStatusOk;
    }
    const int status = changelog_append(x.log, x.next_seq, x.body.data(), x.body.size());
    if (status != kStatusOk) {
        recmgr_fail(status, "commit_change",
                    "the change cannot be written to the change log " + x.log.path);
        recover(s);
        return status;
    }
    ++x.next_seq;
    database_note_change(s.data);
    check_state(s);
    return kStatusOk;
}

// Starts the session, or makes a fold that is due.
int begin_change(const SessionParts& s) {
    if (!s.session.active) return start_session(s);
    check_state(s);
    // A fold that is due runs before the next change, not after the last one: a fold the
    // disk has no room for then refuses that change with 18 instead of going unreported
    // behind one already acknowledged.
    const Session& x = s.session;
    if (!x.txn && (x.log.frames >= g_fold_frames || x.log.size >= kFoldBytes ||
                   waiting_bytes(s.waiting) >= kPendingBytes))
        return fold(s);
    return kStatusOk;
}

int64_t next_dup(Session& x) {
    return (x.epoch << 32) | ++x.dup_counter;
}

// True when another record than `self` already has this value in unique key k.
bool taken(const SessionParts& s, size_t k, const std::string& ek, uint32_t self) {
    SqlStatement& st = s.data.keys[k].find;
    st.bind_blob(1, ek);
    const bool hit = st.step() == SQLITE_ROW && static_cast<uint32_t>(st.column_int(0)) != self;
    st.reset();
    sqlite3_clear_bindings(st.get());
    return hit;
}

// Fills a zero autoincrement field with the highest value + 1.
int assign_autoincrement(const SessionParts& s, uint8_t* record) {
    for (size_t k = 0; k < s.spec.keys.size(); ++k) {
        const KeySpec& key = s.spec.keys[k];
        if (!key.autoincrement) continue;
        const KeySegment& seg = key.segments[0];
        uint8_t* field = record + seg.position - 1;
        if (keys_read_integer(field, seg.length) != 0) continue;
        int64_t high = 0;
        SqlStatement& st = s.data.keys[k].last;
        if (st.step() == SQLITE_ROW) {
            const std::string_view raw = st.column_blob(0);
            if (raw.size() == seg.length)
                high = keys_read_integer(reinterpret_cast<const uint8_t*>(raw.data()), seg.length);
        }
        st.reset();
        const int64_t limit = seg.length == 2 ? 0x7FFF : 0x7FFFFFFF;
        if (high >= limit) return kStatusAutoincrement;
        keys_write_integer(field, seg.length, high < 0 ? 1 : high + 1);
    }
    return kStatusOk;
}

// Reads the record a change replaces or deletes into s.read.
int read_current(const SessionParts& s, uint32_t pos) {
    return record_read(s.read, s.data, s.shadow, s.spec, pos);
}

}  // namespace

void session_test_set_fold_frames(uint64_t frames) {
    g_fold_frames = frames ? frames : kFoldFrames;
}

int session_load(const SessionParts& s, std::vector<uint8_t>& spec) {
    Session& x = s.session;
    SqlStatement st;
    int rc =
        st.prepare(s.data.db.get(), "SELECT spec, log_id, applied, epoch FROM meta WHERE id = 1");
    if (rc != SQLITE_OK) return rc;
    rc = st.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
    const std::string_view b = st.column_blob(0);
    spec.assign(b.begin(), b.end());
    x.log_id = static_cast<uint64_t>(st.column_int(1));
    x.applied = static_cast<uint64_t>(st.column_int(2));
    x.epoch = st.column_int(3);
    st = SqlStatement();
    rc = st.prepare(s.data.db.get(), "PRAGMA user_version");
    if (rc != SQLITE_OK) return rc;
    rc = st.step();
    if (rc != SQLITE_ROW) return rc;
    x.user_version = static_cast<int32_t>(st.column_int(0));
    return SQLITE_OK;
}

int session_find_next_pos(const SessionParts& s) {
    SqlStatement& st = s.data.max_pos;
    const int rc = st.step();
    if (rc != SQLITE_ROW) {
        st.reset();
        return rc;
    }
    s.session.next_pos = static_cast<uint32_t>(st.column_int(0)) + 1;
    st.reset();
    return SQLITE_OK;
}

void session_next_pos_after(const SessionParts& s, uint32_t last) {
    s.session.next_pos = last + 1;
}

int session_recover_at_open(const SessionParts& s, bool sole) {
    const std::string log = changelog_path(s.path);
    if (::access(log.c_str(), F_OK) != 0) return kStatusOk;
    if (!s.writable) return kStatusOk;  // cannot replay here; the committed state is read
    if (!sole)
        return recmgr_fail(kStatusFileInUse, "replay",
                           "another process has the file open, and the change log beside it is "
                           "that process's own");
    int rc = s.data.db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
        return recmgr_fail(store_status(rc), "replay",
                           sql_words(s, "the file cannot be locked to replay its change log"));
    if (replay(s) < 0 || write_applied(s, s.session.applied) != SQLITE_OK ||
        (rc = s.data.db.exec("COMMIT")) != SQLITE_OK) {
        recmgr_fail(kStatusIoError, "replay",
                    sql_words(s, "the changes replayed from the change log cannot be committed"));
        s.data.db.exec("ROLLBACK");
        return kStatusIoError;
    }
    // While the WAL cannot be emptied (a full disk) the file is read through it and the
    // log stays; it holds nothing the file lacks, and the next open tries again. A mode
    // switch that fails after that leaves an empty WAL, which SQLite removes at close.
    if (database_checkpoint(s.data) == kStatusOk) {
        ::unlink(log.c_str());
        s.data.db.exec("PRAGMA journal_mode=DELETE");
    }
    return kStatusOk;
}

void session_drop_idle_journal(const SessionParts& s, bool sole) {
    // The first read has played any hot one; with no other process on the file, none can
    // own what is left.
    const std::string journal = s.path + "-journal";
    if (!sole || !s.writable || ::access(journal.c_str(), F_OK) != 0) return;
    if (s.data.db.exec("BEGIN IMMEDIATE") != SQLITE_OK) return;  // a writer elsewhere: its journal
    ::unlink(journal.c_str());
    s.data.db.exec("COMMIT");
}

void session_begin_reads(const SessionParts& s) {
    if (!s.session.active) database_map_reads(s.data, true);
    if (s.data.db.exec("BEGIN") == SQLITE_OK) s.session.read_txn = true;
}

void session_end_reads(const SessionParts& s) {
    if (s.session.read_txn) s.data.db.exec("COMMIT");
    s.session.read_txn = false;
}

int session_settle(const SessionParts& s) {
    if (waiting_none(s.waiting)) return kStatusOk;
    database_stop_steps(s.data);
    const int rc = waiting_apply(s.waiting, s.data, s.spec);
    if (rc == SQLITE_OK) return kStatusOk;
    const int status = write_failed(s, rc, "settle", "the waiting index entries cannot be added");
    recover(s);
    return status;
}

int session_insert(const SessionParts& s, uint8_t* record, size_t length, uint32_t& pos) {
    int status = begin_change(s);
    if (status != kStatusOk) return status;
    Session& x = s.session;
    if (x.next_pos == 0)  // 4 billion positions used up
        return recmgr_fail(kStatusDiskFull, "store_insert",
                           "every one of the file's 4,294,967,295 record positions is used");
    status = assign_autoincrement(s, record);
    if (status != kStatusOk) return status;
    // A unique value already taken is found by the insert itself (commit_change gives 5).
    std::vector<int64_t> seqs(s.data.keys.size(), 0);
    uint8_t raw[kMaxKeyLength];
    for (size_t k = 0; k < s.data.keys.size(); ++k) {
        const KeySpec& key = s.spec.keys[k];
        if (!key.duplicates) continue;
        keys_extract(key, record, length, raw);
        if (!keys_is_null(key, raw)) seqs[k] = next_dup(x);
    }
    pos = x.next_pos;
    x.body.clear();
    change_encode(x.body, kChangeInsert, pos, record, length, seqs.data(), seqs.size());
    status = commit_change(s);
    if (status == kStatusOk) record_took(s.read, seqs);
    return status;
}

int session_update(const SessionParts& s, uint32_t pos, const uint8_t* record, size_t length) {
    int status = begin_change(s);
    if (status != kStatusOk) return status;
    status = read_current(s, pos);
    if (status != kStatusOk) return status;
    Session& x = s.session;
    std::vector<int64_t> seqs(s.data.keys.size(), 0);
    std::string ek, old_ek;
    const std::vector<uint8_t>& old = s.read.record;
    for (size_t k = 0; k < s.data.keys.size(); ++k) {
        const bool has_old = record_key_of(s.spec, k, old.data(), old.size(), old_ek, nullptr);
        const bool has_new = record_key_of(s.spec, k, record, length, ek, nullptr);
        const bool changed = has_old != has_new || (has_new && ek != old_ek);
        if (changed && !s.spec.keys[k].modifiable) return kStatusKeyNotModifiable;
        if (!has_new) continue;
        if (!s.spec.keys[k].duplicates) {
            if (changed && taken(s, k, ek, pos)) return kStatusDuplicateKey;
        } else {
            seqs[k] = changed ? next_dup(x) : s.read.seqs[k];
        }
    }
    x.body.clear();
    change_encode(x.body, kChangeUpdate, pos, record, length, seqs.data(), seqs.size());
    status = commit_change(s);
    if (status == kStatusOk) record_took(s.read, seqs);
    return status;
}

int session_delete(const SessionParts& s, uint32_t pos) {
    int status = begin_change(s);
    if (status != kStatusOk) return status;
    // A record already gone (deleted through another position block, or undone by Abort
    // Transaction) gives 43, before anything is logged or applied.
    status = read_current(s, pos);
    if (status != kStatusOk) return status;
    s.session.body.clear();
    change_encode(s.session.body, kChangeDelete, pos, nullptr, 0, nullptr, 0);
    return commit_change(s);
}

void session_txn_begin(const SessionParts& s) {
    s.session.txn_scope = true;
    s.session.txn_failed = false;
}

int session_txn_end(const SessionParts& s) {
    Session& x = s.session;
    if (x.txn_failed) {
        session_txn_abort(s);
        return kStatusEndChangedToAbort;
    }
    x.txn_scope = false;
    if (!x.txn) return kStatusOk;
    x.txn = false;
    if (s.data.db.exec("RELEASE bt") != SQLITE_OK) {
        recmgr_fail(kStatusIoError, "store_txn_end",
                    sql_words(s, "the transaction's changes cannot be kept"));
        recover(s);
        return kStatusIoError;
    }
    std::vector<uint8_t> body;
    body.swap(x.txn_body);
    if (body.empty()) return kStatusOk;
    const int status = changelog_append(x.log, x.next_seq, body.data(), body.size());
    if (status != kStatusOk) {
        recmgr_fail(status, "store_txn_end",
                    "the transaction's changes cannot be written to the change log " + x.log.path);
        recover(s);
        return status;
    }
    ++x.next_seq;
    check_state(s);
    return kStatusOk;
}

void session_txn_abort(const SessionParts& s) {
    Session& x = s.session;
    x.txn_scope = false;
    x.txn_failed = false;
    if (!x.txn) return;
    database_stop_steps(s.data);
    x.txn = false;
    x.txn_body.clear();
    database_changed(s.data);
    if (s.data.db.exec("ROLLBACK TO bt") != SQLITE_OK || s.data.db.exec("RELEASE bt") != SQLITE_OK)
        recover(s);
}

int session_counts(const SessionParts& s) {
    if (s.data.broken) return database_refuse_damaged("store_counts");
    const int settled = session_settle(s);
    if (settled != kStatusOk) return settled;
    Session& x = s.session;
    if (x.counts_generation == s.data.generation) {
        VUQ_INVARIANT(x.unique_counts.size() == s.spec.keys.size(),
                      "counts kept for this generation cover every key");
        return kStatusOk;
    }
    if (s.shadow.native && !s.shadow.records_ready) {
        // An unchanged native file: the counts its page 0 keeps (the record count checked
        // against the data pages at open, each key's against its tree when it is walked).
        const NativeHeader& h = s.shadow.native->h;
        x.record_count = h.records;
        x.unique_counts.assign(s.spec.keys.size(), 0);
        for (size_t k = 0; k < x.unique_counts.size() && k < h.keys.size(); ++k)
            x.unique_counts[k] = h.keys[k].entries;
        return kStatusOk;
    }
    auto count = [](SqlStatement& st, uint32_t& out) {
        const int rc = st.step();
        out = rc == SQLITE_ROW ? static_cast<uint32_t>(st.column_int(0)) : 0;
        st.reset();
        return rc == SQLITE_ROW ? SQLITE_OK : rc;
    };
    std::vector<StoreKey>& keys = s.data.keys;
    int rc = SQLITE_OK;
    x.unique_counts.assign(keys.size(), 0);
    for (size_t k = 0; rc == SQLITE_OK && k < keys.size(); ++k)
        rc =
            count(s.spec.keys[k].duplicates ? keys[k].distinct : keys[k].count, x.unique_counts[k]);
    // A key that can never be null has one entry per record: its index, far smaller than
    // the records, gives the record count (a unique one already counted it).
    int whole = -1;
    for (size_t k = 0; whole < 0 && k < keys.size(); ++k)
        if (!s.spec.keys[k].null_all && !s.spec.keys[k].null_any) whole = static_cast<int>(k);
    if (rc == SQLITE_OK) {
        if (whole < 0)
            rc = count(s.data.count_rec, x.record_count);
        else if (s.spec.keys[static_cast<size_t>(whole)].duplicates)
            rc = count(keys[static_cast<size_t>(whole)].count, x.record_count);
        else
            x.record_count = x.unique_counts[static_cast<size_t>(whole)];
    }
    if (rc != SQLITE_OK)
        return recmgr_fail(store_status(rc), "store_counts",
                           sql_words(s, "the file's records cannot be counted"));
    VUQ_INVARIANT(x.unique_counts.size() == s.spec.keys.size(), "the counts cover every key");
    x.counts_generation = s.data.generation;
    return kStatusOk;
}

int session_close(const SessionParts& s) {
    Session& x = s.session;
    int status = kStatusOk;
    if (x.txn) session_txn_abort(s);
    if (x.active) {
        int rc = SQLITE_IOERR;
        // A failed settle has replayed every change in place (or marked the file broken).
        const int settled = s.data.broken ? kStatusOk : session_settle(s);
        if (!s.data.broken) {
            changelog_release(x.log);  // the room held for this fold
            rc = write_applied(s, x.next_seq - 1);
            if (rc == SQLITE_OK) rc = s.data.db.exec("COMMIT");
        }
        if (rc == SQLITE_OK) {
            // Empty the WAL before the log goes: no moment leaves a committed change only in
            // the WAL without the log that can redo it. A WAL that cannot be emptied keeps
            // the log for the next open, and the close says why.
            status = database_checkpoint(s.data);
            const bool emptied = status == kStatusOk;
            if (!emptied)
                recmgr_fail(status, "store_close",
                            sql_words(s,
                                      "the write-ahead log cannot be emptied into the file; "
                                      "the change log keeps every change for the next open"));
            if (emptied && (rc = s.data.db.exec("PRAGMA journal_mode=DELETE")) != SQLITE_OK) {
                status = database_write_status(s.data, rc) == kStatusDiskFull ? kStatusDiskFull
                                                                              : kStatusIoError;
                recmgr_fail(status, "store_close",
                            sql_words(s, "the file cannot go back to its rollback journal"));
            }
            changelog_close(x.log, emptied);
        } else {
            s.data.db.exec("ROLLBACK");  // the log keeps every change for the next open
            changelog_close(x.log, false);
            status =
                settled != kStatusOk
                    ? settled
                    : write_failed(s, rc, "store_close",
                                   s.data.broken ? "the file was found damaged in this open; "
                                                   "the change log keeps its changes for the "
                                                   "next open"
                                                 : "the session's changes cannot be committed; "
                                                   "the change log keeps them for the next open");
        }
        x.active = false;
        database_set_writer(s.data, false);
        waiting_end(s.waiting);
    } else if (x.read_txn) {
        s.data.db.exec("COMMIT");
    }
    x.read_txn = false;
    return status;
}

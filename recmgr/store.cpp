// One data file on SQLite: create, open with replay, the session, folding, and the changes.
#include "recmgr/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>

#include "platform/bytes.h"
#include "recmgr/change.h"
#include "recmgr/durable.h"
#include "recmgr/engine.h"
#include "recmgr/localdisk.h"
#include "recmgr/regular.h"
#include "recmgr/shadow.h"
#include "recmgr/sidefiles.h"

namespace {

uint64_t g_fold_frames = kFoldFrames;  // store_test_set_fold_frames

// The side files beside a data file: SQLite's and the change log.
constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal", "-changes"};

std::vector<Store*> g_open;  // every open file, for the shared page-cache budget

void set_cache(Store& s, int64_t bytes) {
    const int64_t kb = std::max<int64_t>(bytes, kCacheFloor) >> 10;
    if (kb == s.cache_kb) return;
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA cache_size=-%lld", static_cast<long long>(kb));
    if (s.db.exec(sql) == SQLITE_OK) s.cache_kb = kb;
}

// Shares kCacheBudget among the open files. A file being written keeps its changed pages
// until the next fold, so it may take all but the floor of the others; the files only
// read share what the written ones do not use now. The sum stays the budget whatever the
// files' sizes, so a process walking small files is as large as one walking large ones.
void balance_caches() {
    int64_t writers = 0, readers = 0, used = 0;
    for (const Store* o : g_open) (o->session ? writers : readers) += 1;
    const int64_t writer_cap = writers ? (kCacheBudget - readers * kCacheFloor) / writers : 0;
    for (Store* o : g_open) {
        if (!o->session) continue;
        set_cache(*o, writer_cap);
        int current = 0, high = 0;
        sqlite3_db_status(o->db.get(), SQLITE_DBSTATUS_CACHE_USED, &current, &high, 0);
        used += std::min<int64_t>(current, writer_cap);
    }
    if (!readers) return;
    // Steps of 256 KB: a reader's cache is not resized at every change of the writer's.
    const int64_t share = ((kCacheBudget - used) / readers) & ~int64_t{(256 << 10) - 1};
    for (Store* o : g_open)
        if (!o->session) set_cache(*o, share);
}

void forget_open(Store& s) {
    for (size_t i = 0; i < g_open.size(); ++i)
        if (g_open[i] == &s) {
            g_open.erase(g_open.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void store_sync_folder(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    durable_sync(fd, true);
    ::close(fd);
}

namespace {

uint64_t random_id() {
    std::random_device rd;
    uint64_t v = 0;
    while (v == 0) v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return v;
}

// A file's identity and format, as user_version holds them (store.h): 24 random bits
// other than 0 over kStoreFormat.
int32_t new_identity() {
    uint32_t identity = 0;
    while (identity == 0) identity = static_cast<uint32_t>(random_id()) & 0xFFFFFF;
    return static_cast<int32_t>(identity << 8 | kStoreFormat);
}

// The first 100 bytes of an SQLite database carry its magic text, our application id
// (offset 68) and our format (the low byte at offset 60), both big-endian. With `judge`,
// the side files that came with another file are removed (sidefiles.h).
int check_header(const std::string& path, uint64_t file_size, bool judge) {
    const int fd = regular_open(path, O_RDONLY);
    FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        if (fd >= 0) ::close(fd);
        return e == EACCES || e == EPERM ? kStatusAccessDenied
               : e == EINVAL             ? kStatusNotOurFile
                                         : kStatusIoError;
    }
    uint8_t h[100];
    const size_t n = std::fread(h, 1, sizeof h, f);
    std::fclose(f);
    auto be32 = [&](int at) { return be_get32(h + at); };
    if (n < sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0) return kStatusNotOurFile;
    if (be32(68) != kStoreMagic || (be32(60) & 0xFF) != static_cast<uint32_t>(kStoreFormat))
        return kStatusNotOurFile;
    const int status = judge ? sidefiles_drop_foreign(path, h) : kStatusOk;
    if (status != kStatusOk) return status;
    // A file shorter than the pages its header counts (when that count is valid) lost its
    // end, unless a write-ahead log or a journal beside it still holds the pages: a process
    // killed while a checkpoint copied pages in leaves page 1 written and the rest to come.
    const uint32_t page = be_get16(h + 16);
    const uint64_t page_size = page == 1 ? 65536 : page;
    if (be32(24) == be32(92) && file_size < page_size * be32(28) &&
        !sidefile_has_content(path + "-wal") && !sidefile_has_content(path + "-journal"))
        return kStatusIoError;
    return kStatusOk;
}

int prepare_key(sqlite3* db, size_t k, StoreKey& key) {
    char sql[160];
    const int n = static_cast<int>(k);
    struct {
        SqlStatement* st;
        const char* text;
    } list[] = {
        {&key.insert, "INSERT INTO k%d(ek, dup, pos, raw) VALUES (?1, ?2, ?3, ?4)"},
        {&key.erase, "DELETE FROM k%d WHERE ek = ?1 AND dup = ?2"},
        {&key.set_raw, "UPDATE k%d SET raw = ?3 WHERE ek = ?1 AND dup = ?2"},
        {&key.find, "SELECT pos FROM k%d WHERE ek = ?1 LIMIT 1"},
        {&key.last, "SELECT raw FROM k%d ORDER BY ek DESC, dup DESC LIMIT 1"},
        {&key.count, "SELECT count(*) FROM k%d"},
        {&key.distinct, "SELECT count(DISTINCT ek) FROM k%d"},
    };
    for (auto& e : list) {
        std::snprintf(sql, sizeof sql, e.text, n);
        const int rc = e.st->prepare(db, sql);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int prepare_all(Store& s) {
    sqlite3* db = s.db.get();
    struct {
        SqlStatement* st;
        const char* text;
    } list[] = {
        {&s.get_rec, "SELECT data, seqs FROM rec WHERE pos = ?1"},
        {&s.ins_rec, "INSERT INTO rec(pos, data, seqs) VALUES (?1, ?2, ?3)"},
        {&s.upd_rec, "UPDATE rec SET data = ?2, seqs = ?3 WHERE pos = ?1"},
        {&s.del_rec, "DELETE FROM rec WHERE pos = ?1"},
        {&s.max_pos, "SELECT max(pos) FROM rec"},
        {&s.count_rec, "SELECT count(*) FROM rec"},
        {&s.set_applied, "UPDATE meta SET applied = ?1, epoch = ?2 WHERE id = 1"},
    };
    for (auto& e : list) {
        const int rc = e.st->prepare(db, e.text);
        if (rc != SQLITE_OK) return rc;
    }
    s.keys.clear();
    s.keys.resize(s.spec.keys.size());
    for (size_t k = 0; k < s.keys.size(); ++k) {
        const int rc = prepare_key(db, k, s.keys[k]);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int read_meta(Store& s, std::vector<uint8_t>& spec) {
    SqlStatement st;
    int rc = st.prepare(s.db.get(), "SELECT spec, log_id, applied, epoch FROM meta WHERE id = 1");
    if (rc != SQLITE_OK) return rc;
    rc = st.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
    const std::string_view b = st.column_blob(0);
    spec.assign(b.begin(), b.end());
    s.log_id = static_cast<uint64_t>(st.column_int(1));
    s.applied = static_cast<uint64_t>(st.column_int(2));
    s.epoch = st.column_int(3);
    st = SqlStatement();
    rc = st.prepare(s.db.get(), "PRAGMA user_version");
    if (rc != SQLITE_OK) return rc;
    rc = st.step();
    if (rc != SQLITE_ROW) return rc;
    s.user_version = static_cast<int32_t>(st.column_int(0));
    return SQLITE_OK;
}

int read_next_pos(Store& s) {
    const int rc = s.max_pos.step();
    if (rc != SQLITE_ROW) {
        s.max_pos.reset();
        return rc;
    }
    s.next_pos = static_cast<uint32_t>(s.max_pos.column_int(0)) + 1;
    s.max_pos.reset();
    return SQLITE_OK;
}

// The status of a failed write: SQLite reports some writes that found no room (growing its
// shared-memory index, a sync) as I/O errors; the system's error tells them apart.
int write_status(Store& s, int rc) {
    const int e = sqlite3_system_errno(s.db.get());
    if ((rc & 0xFF) == SQLITE_IOERR && (e == ENOSPC || e == EDQUOT || e == EFBIG))
        return kStatusDiskFull;
    return store_status(rc);
}

// Writes meta.applied and the epoch (which a replay may have moved, change.h) in the commit
// to come, and page 1's identity again: every commit a WAL holds then carries an image of
// page 1, by which a WAL is told from another file's (sidefiles.h).
int write_applied(Store& s, uint64_t applied) {
    s.set_applied.bind(1, static_cast<int64_t>(applied));
    s.set_applied.bind(2, s.epoch);
    int rc = sql_run(s.set_applied);
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA user_version=%d", static_cast<int>(s.user_version));
    if (rc == SQLITE_OK) rc = s.db.exec(sql);
    return rc;
}

// Copies the WAL into the file and empties it: 0, or 18 when there is no room for it, else
// 2. Only the file's own sessions write to it, but an opener in another process (about to
// be refused) may hold a read lock for a moment: it is waited for.
constexpr int kCheckpointWaitMs = 2000;
int checkpoint(Store& s) {
    int frames = -1, copied = -1;
    sqlite3_busy_timeout(s.db.get(), kCheckpointWaitMs);
    const int rc = sqlite3_wal_checkpoint_v2(s.db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                             &frames, &copied);
    sqlite3_busy_timeout(s.db.get(), 0);
    if (rc == SQLITE_OK && frames <= 0) return kStatusOk;  // -1: not in WAL mode
    const int status = rc == SQLITE_OK ? kStatusIoError : write_status(s, rc);
    return status == kStatusDiskFull ? status : kStatusIoError;
}

// A log left beside the file by a killed process: replay what the database lacks, then
// remove the log once the WAL is empty. Only a process that no other one shares the file
// with may: a log beside a file another process has open is that process's live session
// (between two commits it holds no write lock, so the write lock alone tells nothing): 85.
int recover_at_open(Store& s, bool sole) {
    const std::string log = changelog_path(s.path);
    if (::access(log.c_str(), F_OK) != 0) return kStatusOk;
    if (!s.writable) return kStatusOk;  // cannot replay here; the committed state is read
    if (!sole) return kStatusFileInUse;
    int rc = s.db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return store_status(rc);
    if (change_replay(s) < 0 || write_applied(s, s.applied) != SQLITE_OK ||
        (rc = s.db.exec("COMMIT")) != SQLITE_OK) {
        s.db.exec("ROLLBACK");
        return kStatusIoError;
    }
    // While the WAL cannot be emptied (a full disk) the file is read through it and the
    // log stays; it holds nothing the file lacks, and the next open tries again. A mode
    // switch that fails after that leaves an empty WAL, which SQLite removes at close.
    if (checkpoint(s) == kStatusOk) {
        ::unlink(log.c_str());
        s.db.exec("PRAGMA journal_mode=DELETE");
    }
    return kStatusOk;
}

// A kill between a journal's creation and its first write leaves an empty journal, which
// SQLite never plays and which would stay beside the closed file. The first read has
// played any hot one; with no other process on the file, none can own what is left.
void drop_idle_journal(Store& s, bool sole) {
    const std::string journal = s.path + "-journal";
    if (!sole || !s.writable || ::access(journal.c_str(), F_OK) != 0) return;
    if (s.db.exec("BEGIN IMMEDIATE") != SQLITE_OK) return;  // a writer elsewhere: its journal
    ::unlink(journal.c_str());
    s.db.exec("COMMIT");
}

// Undo of a change that failed halfway: back to the last commit, then every logged frame
// again, which must reach the last acknowledged one. A failure here leaves the file
// unusable (every call 2) and its log in place until it is reopened (the log holds it all).
void recover(Store& s) {
    store_stop_steps(s);
    s.pending.clear();  // the replay below makes these entries again, in place
    s.db.exec("ROLLBACK");
    if (s.txn_scope) s.txn_failed = true;  // the rollback took the transaction's changes
    s.txn = false;
    s.txn_body.clear();
    ++s.generation;
    if (s.db.exec("BEGIN IMMEDIATE") != SQLITE_OK) {
        s.broken = true;
        return;
    }
    const uint64_t committed = s.applied;
    const uint64_t acknowledged = s.next_seq - 1;
    if (acknowledged > committed && (change_replay(s) < 0 || s.applied != acknowledged))
        s.broken = true;
    s.applied = committed;  // replayed frames are not committed yet
}

// What each unique key's index holds as the session begins (keyfilter.h): its lowest and
// highest value. A key whose entries must go in at once (an autoincrement key's, which the
// next insert reads), or whose ends cannot be read, has no filter.
void reset_filters(Store& s) {
    s.filters.assign(s.keys.size(), KeyFilter{});
    s.filter_room = kFilterBytes;
    for (size_t k = 0; k < s.keys.size(); ++k) {
        const KeySpec& key = s.spec.keys[k];
        if (key.duplicates || key.autoincrement || s.native) continue;
        std::string ends[2];
        int found = 0;
        for (int e = 0; e < 2; ++e) {
            char sql[64];
            std::snprintf(sql, sizeof sql, "SELECT ek FROM k%zu ORDER BY ek %s LIMIT 1", k,
                          e ? "DESC" : "ASC");
            SqlStatement st;
            if (st.prepare(s.db.get(), sql) != SQLITE_OK) return;
            const int rc = st.step();
            if (rc == SQLITE_ROW) {
                ends[e] = std::string(st.column_blob(0));
                ++found;
            } else if (rc != SQLITE_DONE) {
                return;
            }
        }
        keyfilter_reset(s.filters[k], found == 0, std::move(ends[0]), std::move(ends[1]));
    }
}

// The session id is committed through the rollback journal, straight into the file, before
// the database goes to WAL: a WAL file is only ever non-empty while a fold commits (or
// until a checkpoint the disk had no room for succeeds), so a stale one left by a kill
// can hardly carry anything into a file copied over this one, and what it carries bears
// this file's identity (sidefiles.h).
int start_session(Store& s) {
    store_stop_steps(s);
    if (s.read_txn) s.db.exec("COMMIT");
    s.read_txn = false;
    auto fail = [&](int status) {
        s.db.exec("ROLLBACK");
        if (s.db.exec("BEGIN") == SQLITE_OK) s.read_txn = true;
        return status;
    };
    int rc = s.db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(write_status(s, rc));
    const uint64_t id = random_id();
    SqlStatement st;
    rc = st.prepare(s.db.get(),
                    "UPDATE meta SET log_id = ?1, applied = 0, epoch = epoch + 1 WHERE id = 1");
    if (rc == SQLITE_OK) {
        st.bind(1, static_cast<int64_t>(id));
        rc = sql_run(st);
    }
    if (rc == SQLITE_OK) rc = s.db.exec("COMMIT");
    if (rc != SQLITE_OK) return fail(write_status(s, rc));
    s.log_id = id;
    s.applied = 0;
    s.next_seq = 1;
    ++s.epoch;
    s.dup_counter = 0;
    rc = s.db.exec("PRAGMA journal_mode=WAL");
    if (rc != SQLITE_OK) return fail(write_status(s, rc));
    const int status = changelog_create(s.log, changelog_path(s.path), id);
    if (status != kStatusOk) return fail(status);
    rc = s.db.exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        changelog_close(s.log, true);
        return fail(write_status(s, rc));
    }
    s.session = true;
    reset_filters(s);
    balance_caches();
    return kStatusOk;
}

// Commits the session's transaction and empties the log.
// The log's reserve goes first: it was held for this. When the commit still fails, the
// frames are all in the log and back in the transaction (recover), and the status says so.
int fold(Store& s) {
    const int settled = store_settle(s);
    if (settled != kStatusOk) return settled;
    store_stop_steps(s);
    changelog_release(s.log);
    int rc = write_applied(s, s.next_seq - 1);
    if (rc == SQLITE_OK) rc = s.db.exec("COMMIT");
    if (rc != SQLITE_OK) {
        const int status = write_status(s, rc);
        recover(s);
        return status;
    }
    s.applied = s.next_seq - 1;
    // The WAL is empty again between folds; until it is, the log keeps the frames it holds
    // (a failed checkpoint is tried again before the next change, and that change waits).
    int status = checkpoint(s);
    if (status == kStatusOk) status = changelog_truncate(s.log);
    if (s.db.exec("BEGIN IMMEDIATE") != SQLITE_OK) s.broken = true;
    return status;
}

// Applies and logs one change already encoded in s.body.
int commit_change(Store& s) {
    store_stop_steps(s);
    ++s.generation;
    if (s.txn_scope && !s.txn) {
        // Entries deferred before the transaction are not its to undo.
        const int settled = store_settle(s);
        if (settled != kStatusOk) return settled;
        if (s.db.exec("SAVEPOINT bt") != SQLITE_OK) return kStatusIoError;
        s.txn = true;
    }
    // Inside a transaction every entry goes in at once: its undo is a savepoint's.
    s.defer_entries = !s.txn && !s.native;
    int rc = change_apply(s, s.body.data(), s.body.size());
    s.defer_entries = false;
    if (rc == SQLITE_CONSTRAINT && s.body[0] == kChangeInsert)
        return kStatusDuplicateKey;  // the one insert, undone
    if (rc != SQLITE_OK) {
        const int status = write_status(s, rc);
        recover(s);
        return status;
    }
    if (s.txn) {
        s.txn_body.insert(s.txn_body.end(), s.body.begin(), s.body.end());
        return kStatusOk;
    }
    const int status = changelog_append(s.log, s.next_seq, s.body.data(), s.body.size());
    if (status != kStatusOk) {
        recover(s);
        return status;
    }
    ++s.next_seq;
    if (++s.changes_since_balance >= kBalanceChanges) {
        s.changes_since_balance = 0;
        balance_caches();
    }
    return kStatusOk;
}

// Memory the waiting entries take: their bytes, their places, the unique values' table.
size_t pending_bytes(const Store& s) {
    return s.pending.bytes.size() + 4 * s.pending.at.size() + keyset_bytes(s.pending.unique);
}

int begin_change(Store& s) {
    if (s.broken) return kStatusIoError;
    if (!s.writable) return kStatusAccessDenied;
    if (s.native && !s.shadow_durable) {
        const int status = shadow_promote(s);
        if (status != kStatusOk) return status;
    }
    if (!s.session) return start_session(s);
    // A fold that is due runs before the next change, not after the last one: a fold the
    // disk has no room for then refuses that change with 18 instead of going unreported
    // behind one already acknowledged.
    if (!s.txn && (s.log.frames >= g_fold_frames || s.log.size >= kFoldBytes ||
                   pending_bytes(s) >= kPendingBytes))
        return fold(s);
    return kStatusOk;
}

int64_t next_dup(Store& s) {
    return (s.epoch << 32) | ++s.dup_counter;
}

// True when another record than `self` already has this value in unique key k.
bool taken(Store& s, size_t k, const std::string& ek, uint32_t self) {
    SqlStatement& st = s.keys[k].find;
    st.bind_blob(1, ek);
    const bool hit = st.step() == SQLITE_ROW && static_cast<uint32_t>(st.column_int(0)) != self;
    st.reset();
    sqlite3_clear_bindings(st.get());
    return hit;
}

// Fills a zero autoincrement field with the highest value + 1.
int assign_autoincrement(Store& s, uint8_t* record) {
    for (size_t k = 0; k < s.spec.keys.size(); ++k) {
        const KeySpec& key = s.spec.keys[k];
        if (!key.autoincrement) continue;
        const KeySegment& seg = key.segments[0];
        uint8_t* field = record + seg.position - 1;
        if (keys_read_integer(field, seg.length) != 0) continue;
        int64_t high = 0;
        SqlStatement& st = s.keys[k].last;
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

}  // namespace

void store_test_set_fold_frames(uint64_t frames) {
    g_fold_frames = frames ? frames : kFoldFrames;
}

int store_status(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK: return kStatusOk;
        case SQLITE_FULL: return kStatusDiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return kStatusAccessDenied;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return kStatusFileInUse;
        case SQLITE_NOTADB: return kStatusNotOurFile;
        case SQLITE_CANTOPEN: return kStatusFileNotFound;
        default: return kStatusIoError;
    }
}

int store_settle(Store& s) {
    if (s.pending.at.empty()) return kStatusOk;
    store_stop_steps(s);
    const int rc = change_apply_pending(s);
    if (rc == SQLITE_OK) return kStatusOk;
    const int status = write_status(s, rc);
    recover(s);
    return status;
}

void store_stop_steps(Store& s) {
    for (SqlStatement* st : s.live) st->reset();
    s.live.clear();
    ++s.generation;
}

bool store_key_of(const Store& s, size_t k, const uint8_t* record, size_t length,
                  std::string& encoded, std::string* raw_out) {
    const KeySpec& key = s.spec.keys[k];
    uint8_t raw[kMaxKeyLength];
    keys_extract(key, record, length, raw);
    if (keys_is_null(key, raw)) return false;
    encoded.resize(key.encoded_length);
    keys_encode(key, s.spec.has_acs ? s.spec.acs.data() : nullptr, raw,
                reinterpret_cast<uint8_t*>(encoded.data()));
    if (raw_out) raw_out->assign(reinterpret_cast<const char*>(raw), key.length);
    return true;
}

int store_schema(SqlDatabase& db, const FileSpec& spec, const uint8_t* buffer, size_t length) {
    char sql[512];
    std::snprintf(
        sql, sizeof sql,
        "PRAGMA page_size=4096; PRAGMA application_id=%d; PRAGMA user_version=%d; BEGIN;"
        "CREATE TABLE meta(id INTEGER PRIMARY KEY CHECK (id = 1), spec BLOB NOT NULL,"
        " log_id INTEGER NOT NULL, applied INTEGER NOT NULL, epoch INTEGER NOT NULL);"
        "CREATE TABLE rec(pos INTEGER PRIMARY KEY, data BLOB NOT NULL, seqs BLOB NOT NULL);",
        static_cast<int>(kStoreMagic), static_cast<int>(new_identity()));
    int rc = db.exec(sql);
    for (size_t k = 0; rc == SQLITE_OK && k < spec.keys.size(); ++k) {
        std::snprintf(sql, sizeof sql,
                      "CREATE TABLE k%d(ek BLOB NOT NULL, dup INTEGER NOT NULL, pos INTEGER NOT "
                      "NULL, raw BLOB NOT NULL, PRIMARY KEY (ek, dup)) WITHOUT ROWID",
                      static_cast<int>(k));
        rc = db.exec(sql);
    }
    if (rc == SQLITE_OK) {
        SqlStatement st;
        rc = st.prepare(db.get(),
                        "INSERT INTO meta(id, spec, log_id, applied, epoch) VALUES (1, ?1, 0, 0, 0)");
        if (rc == SQLITE_OK) {
            st.bind_blob(1, buffer, length);
            rc = sql_run(st);
        }
    }
    if (rc == SQLITE_OK) rc = db.exec("COMMIT");
    if (rc != SQLITE_OK) db.exec("ROLLBACK");
    return rc;
}

namespace {

// Takes the open lock of `path` exclusively: -1 with `status` 85 while any process has the
// file open (each opener holds it shared), or when it cannot be opened to lock; else the
// descriptor that holds it.
int lock_out_openers(const std::string& path, int& status) {
    const int fd = regular_open(path, O_RDONLY);
    if (fd < 0) {
        status = errno == ENOENT   ? kStatusOk
                 : errno == EINVAL ? kStatusBadFileName
                                   : kStatusCreateIoError;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        status = errno == EWOULDBLOCK ? kStatusFileInUse : kStatusCreateIoError;
        ::close(fd);
        return -1;
    }
    status = kStatusOk;
    return fd;
}

// Every side file an earlier file by this name can have left: SQLite's, the change log,
// and a native file's shadow with its own.
void drop_side_files(const std::string& path) {
    for (const char* suffix : kSideSuffixes) ::unlink((path + suffix).c_str());
    shadow_remove(path);
}

int create_locked(const std::string& path, const FileSpec& spec, const uint8_t* buffer,
                  size_t length, const struct stat* old, std::string* why);

}  // namespace

// The old file is replaced under its exclusive lock (another process's open gives 85), and
// the new one is locked before it takes the name, so no opener sees it before the old side
// files are gone.
int store_create(const std::string& path, const FileSpec& spec, const uint8_t* buffer,
                 size_t length, bool overwrite, std::string* why) {
    const int local = localdisk_check(folder_of(path));
    if (local != kStatusOk) return local;
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode)) {
        if (why) *why = regular_refusal(old.st_mode);
        return kStatusBadFileName;
    }
    if (replacing && !overwrite) return kStatusFileExists;
    int status = kStatusOk;
    const int old_lock = lock_out_openers(path, status);
    if (status != kStatusOk) return status;
    const int result = create_locked(path, spec, buffer, length, replacing ? &old : nullptr, why);
    if (old_lock >= 0) ::close(old_lock);
    return result;
}

namespace {

// Writes the new file aside (with the owner, group and mode of the file it replaces, `old`
// when there is one), locks it, gives it the name, and clears the old side files.
int create_locked(const std::string& path, const FileSpec& spec, const uint8_t* buffer,
                  size_t length, const struct stat* old, std::string* why) {
    const std::string temp = path + "-creating";
    ::unlink(temp.c_str());
    int rc;
    {
        SqlDatabase db;
        rc = db.open(temp.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (rc != SQLITE_OK) {
            db.close();
            ::unlink(temp.c_str());
            return kStatusCreateIoError;
        }
        rc = db.exec("PRAGMA synchronous=FULL");
        if (rc == SQLITE_OK) rc = store_schema(db, spec, buffer, length);
    }
    if (rc != SQLITE_OK) {
        ::unlink(temp.c_str());
        return rc == SQLITE_FULL ? kStatusDiskFull : kStatusCreateIoError;
    }
    if (old && !regular_keep_owner(temp, *old)) {
        if (why)
            *why = regular_owner_refusal(errno);
        ::unlink(temp.c_str());
        return kStatusCreateIoError;
    }
    int status = kStatusOk;
    const int new_lock = lock_out_openers(temp, status);
    if (new_lock < 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (new_lock >= 0) ::close(new_lock);
        ::unlink(temp.c_str());
        return kStatusCreateIoError;
    }
    drop_side_files(path);
    store_sync_folder(path);
    ::close(new_lock);
    return kStatusOk;
}

}  // namespace

void store_side_files(const std::string& path, std::vector<std::string>& out) {
    for (const char* suffix : kSideSuffixes) out.push_back(path + suffix);
    const std::string creating = path + "-creating";
    out.push_back(creating);
    for (const char* suffix : kSideSuffixes) out.push_back(creating + suffix);
    shadow_side_files(path, out);
}

namespace {

// Side files beside `path` that an open would judge or replay.
bool has_side_files(const std::string& path) {
    for (const char* suffix : kSideSuffixes)
        if (::access((path + suffix).c_str(), F_OK) == 0) return true;
    return false;
}

// With side files beside s.path, takes its lock exclusively, without waiting: s.sole when
// no other process has the file open (each opener holds the lock shared, store_lock), and
// then its side files are no live process's. Without side files there is nothing to judge
// (any that appear later are a live process's) and the lock waits for store_lock, so that
// two plain opens never meet each other's exclusive lock.
int lock_to_judge(Store& s) {
    if (!has_side_files(s.path)) return kStatusOk;
    s.lock_fd = regular_open(s.path, O_RDONLY);
    if (s.lock_fd < 0)
        return errno == EACCES   ? kStatusAccessDenied
               : errno == EINVAL ? kStatusNotOurFile
                                 : kStatusIoError;
    if (::flock(s.lock_fd, LOCK_EX | LOCK_NB) == 0) {
        s.sole = true;
        return kStatusOk;
    }
    return errno == EWOULDBLOCK ? kStatusOk : kStatusIoError;
}

// Whether this open may judge and replay side files. A native file's shadow is opened only
// under the native file's exclusive lock (shadow.cpp).
bool judges(const Store& s) {
    return s.sole || s.native;
}

}  // namespace

int store_open(Store& s, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? kStatusFileNotFound
               : errno == EACCES                   ? kStatusAccessDenied
                                                   : kStatusIoError;
    if (!S_ISREG(st.st_mode)) return kStatusNotOurFile;
    const int local = localdisk_check(path);
    if (local != kStatusOk) return local;
    s.pid = ::getpid();
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.writable = ::access(path.c_str(), W_OK) == 0 && ::access(folder_of(path).c_str(), W_OK) == 0;
    switch (shadow_kind(path)) {
        case NativeKind::kNative: return shadow_open(s, path);
        case NativeKind::kLater: return kStatusNotOurFile;
        case NativeKind::kNone: break;
    }
    s.path = path;
    const int status = lock_to_judge(s);
    if (status != kStatusOk) return status;
    return store_open_db(s);
}

int store_open_db(Store& s) {
    struct stat st;
    if (::stat(s.path.c_str(), &st) != 0) return kStatusIoError;
    const int status = check_header(s.path, static_cast<uint64_t>(st.st_size), judges(s));
    if (status != kStatusOk) return status;
    const int rc = s.db.open(s.path.c_str(), s.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    if (rc != SQLITE_OK) return store_status(rc);
    return store_ready(s, true);
}

int store_ready(Store& s, bool recover) {
    // The page cache comes out of one budget for every open file (balance_caches): a
    // program keeps several files open and walks files far larger than any cache, where
    // the OS page cache serves the rest; the process stays the same small size however
    // large the files (a 64 MB cache per file made /GO on a 100,000-message board 15 times
    // larger and no faster).
    if (recover) s.db.exec("PRAGMA synchronous=FULL");
    std::vector<uint8_t> spec;
    int rc = read_meta(s, spec);
    if (rc == SQLITE_NOTFOUND || (rc & 0xFF) == SQLITE_ERROR) return kStatusNotOurFile;
    if (rc != SQLITE_OK) return store_status(rc);
    // A native file's specification is the one its page 0 gives (it may describe what our
    // own Create would not accept, such as a compressed file's long fixed part).
    if (s.native)
        s.spec = shadow_spec(s);
    else if (keys_parse_create(spec.data(), spec.size(), s.spec) != 0)
        return kStatusNotOurFile;
    rc = prepare_all(s);
    if ((rc & 0xFF) == SQLITE_ERROR) return kStatusNotOurFile;
    if (rc != SQLITE_OK) return store_status(rc);
    if (recover) {
        const int status = recover_at_open(s, judges(s));
        if (status != kStatusOk) return status;
        drop_idle_journal(s, judges(s));
    }
    // The read transaction reads at once, so it holds its lock from the open on: another
    // process cannot start changing the file under it (its session's first commit gives
    // 85), nor pin a WAL it would be writing meanwhile.
    if (s.db.exec("BEGIN") == SQLITE_OK) s.read_txn = true;
    rc = read_next_pos(s);
    if (rc != SQLITE_OK) return store_status(rc);
    g_open.push_back(&s);
    balance_caches();
    return kStatusOk;
}

int store_lock(Store& s, bool exclusive) {
    if (s.lock_fd < 0)
        s.lock_fd = regular_open(s.native ? s.native_path : s.path, O_RDONLY);
    if (s.lock_fd < 0) return errno == EINVAL ? kStatusNotOurFile : kStatusIoError;
    if (::flock(s.lock_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? kStatusFileInUse : kStatusIoError;
    return kStatusOk;
}

int store_close(Store& s) {
    forget_open(s);
    store_stop_steps(s);
    int status = kStatusOk;
    if (s.txn) store_txn_abort(s);
    if (s.session) {
        int rc = SQLITE_IOERR;
        // A failed settle has replayed every change in place (or marked the file broken).
        const int settled = s.broken ? kStatusOk : store_settle(s);
        if (!s.broken) {
            changelog_release(s.log);  // the room held for this fold
            rc = write_applied(s, s.next_seq - 1);
            if (rc == SQLITE_OK) rc = s.db.exec("COMMIT");
        }
        if (rc == SQLITE_OK) {
            // Empty the WAL before the log goes: no moment leaves a committed change only in
            // the WAL without the log that can redo it. A WAL that cannot be emptied keeps
            // the log for the next open, and the close says why.
            status = checkpoint(s);
            const bool emptied = status == kStatusOk;
            if (emptied && (rc = s.db.exec("PRAGMA journal_mode=DELETE")) != SQLITE_OK)
                status = write_status(s, rc) == kStatusDiskFull ? kStatusDiskFull : kStatusIoError;
            changelog_close(s.log, emptied);
        } else {
            s.db.exec("ROLLBACK");  // the log keeps every change for the next open
            changelog_close(s.log, false);
            status = settled != kStatusOk ? settled : write_status(s, rc);
        }
        s.session = false;
        s.filters.clear();
        s.pending = PendingEntries{};  // its buffers go back with the session
    } else if (s.read_txn) {
        s.db.exec("COMMIT");
    }
    s.read_txn = false;
    // A changed native file is written back in its own format, from the shadow, before
    // the shadow goes; a failure keeps the shadow for the next open.
    if (s.native && s.shadow_durable && status == kStatusOk) status = shadow_write_back(s);
    store_drop_db(s);
    if (s.native) shadow_finish(s);
    if (s.lock_fd >= 0) ::close(s.lock_fd);
    s.lock_fd = -1;
    balance_caches();
    return status;
}

void store_drop_db(Store& s) {
    forget_open(s);
    store_stop_steps(s);
    s.keys.clear();
    for (SqlStatement* st :
         {&s.get_rec, &s.ins_rec, &s.upd_rec, &s.del_rec, &s.max_pos, &s.count_rec, &s.set_applied})
        *st = SqlStatement();
    s.db.close();
    s.cache_kb = 0;
}

int store_read(Store& s, uint32_t pos) {
    if (s.broken) return kStatusIoError;
    if (s.native && !s.records_ready) {
        // An unchanged native file: its live slots are its records. The sequence numbers
        // are not known here (shadow_dup_of finds one when it is needed).
        if (!native_is_live(*s.native, pos)) return kStatusInvalidRecordAddress;
        s.seqs.assign(s.spec.keys.size(), 0);
        return shadow_read(s, pos, s.record);
    }
    s.get_rec.bind(1, pos);
    const int rc = s.get_rec.step();
    if (rc != SQLITE_ROW) {
        s.get_rec.reset();
        if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB) s.broken = true;
        return rc == SQLITE_DONE ? kStatusInvalidRecordAddress : store_status(rc);
    }
    const std::string_view data = s.get_rec.column_blob(0);
    const std::string_view seqs = s.get_rec.column_blob(1);
    s.record.assign(data.begin(), data.end());
    s.seqs.assign(s.keys.size(), 0);
    for (size_t k = 0; k < s.keys.size() && 8 * (k + 1) <= seqs.size(); ++k)
        s.seqs[k] = le_get64_signed(reinterpret_cast<const uint8_t*>(seqs.data()) + 8 * k);
    s.get_rec.reset();
    if (s.record.empty() && s.native) return shadow_read(s, pos, s.record);
    if (!store_length_sound(s, s.record.size())) {
        s.broken = true;  // cut short (or grown) outside the record manager
        return kStatusIoError;
    }
    return kStatusOk;
}

int store_insert(Store& s, uint8_t* record, size_t length, uint32_t& pos) {
    int status = begin_change(s);
    if (status != kStatusOk) return status;
    if (s.next_pos == 0) return kStatusDiskFull;  // 4 billion positions used up
    status = assign_autoincrement(s, record);
    if (status != kStatusOk) return status;
    // A unique value already taken is found by the insert itself (commit_change gives 5).
    std::vector<int64_t> seqs(s.keys.size(), 0);
    uint8_t raw[kMaxKeyLength];
    for (size_t k = 0; k < s.keys.size(); ++k) {
        const KeySpec& key = s.spec.keys[k];
        if (!key.duplicates) continue;
        keys_extract(key, record, length, raw);
        if (!keys_is_null(key, raw)) seqs[k] = next_dup(s);
    }
    pos = s.next_pos;
    s.body.clear();
    change_encode(s.body, kChangeInsert, pos, record, length, seqs.data(), seqs.size());
    status = commit_change(s);
    if (status == kStatusOk) s.seqs = seqs;
    return status;
}

int store_update(Store& s, uint32_t pos, const uint8_t* record, size_t length) {
    int status = begin_change(s);
    if (status != kStatusOk) return status;
    status = store_read(s, pos);
    if (status != kStatusOk) return status;
    std::vector<int64_t> seqs(s.keys.size(), 0);
    std::string ek, old_ek;
    for (size_t k = 0; k < s.keys.size(); ++k) {
        const bool has_old = store_key_of(s, k, s.record.data(), s.record.size(), old_ek, nullptr);
        const bool has_new = store_key_of(s, k, record, length, ek, nullptr);
        const bool changed = has_old != has_new || (has_new && ek != old_ek);
        if (changed && !s.spec.keys[k].modifiable) return kStatusKeyNotModifiable;
        if (!has_new) continue;
        if (!s.spec.keys[k].duplicates) {
            if (changed && taken(s, k, ek, pos)) return kStatusDuplicateKey;
        } else {
            seqs[k] = changed ? next_dup(s) : s.seqs[k];
        }
    }
    s.body.clear();
    change_encode(s.body, kChangeUpdate, pos, record, length, seqs.data(), seqs.size());
    status = commit_change(s);
    if (status == kStatusOk) s.seqs = seqs;
    return status;
}

int store_delete(Store& s, uint32_t pos) {
    int status = begin_change(s);
    if (status != kStatusOk) return status;
    status = store_read(s, pos);  // another position block may have deleted it: 43
    if (status != kStatusOk) return status;
    // A record already gone (deleted through another position block, or undone by Abort
    // Transaction) gives 43, before anything is logged or applied.
    status = store_read(s, pos);
    if (status != kStatusOk) return status;
    s.body.clear();
    change_encode(s.body, kChangeDelete, pos, nullptr, 0, nullptr, 0);
    return commit_change(s);
}

void store_txn_begin(Store& s) {
    s.txn_scope = true;
    s.txn_failed = false;
}

int store_txn_end(Store& s) {
    if (s.txn_failed) {
        store_txn_abort(s);
        return kStatusEndChangedToAbort;
    }
    s.txn_scope = false;
    if (!s.txn) return kStatusOk;
    s.txn = false;
    if (s.db.exec("RELEASE bt") != SQLITE_OK) {
        recover(s);
        return kStatusIoError;
    }
    std::vector<uint8_t> body;
    body.swap(s.txn_body);
    if (body.empty()) return kStatusOk;
    const int status = changelog_append(s.log, s.next_seq, body.data(), body.size());
    if (status != kStatusOk) {
        recover(s);
        return status;
    }
    ++s.next_seq;
    return kStatusOk;
}

void store_txn_abort(Store& s) {
    s.txn_scope = false;
    s.txn_failed = false;
    if (!s.txn) return;
    store_stop_steps(s);
    s.txn = false;
    s.txn_body.clear();
    ++s.generation;
    if (s.db.exec("ROLLBACK TO bt") != SQLITE_OK || s.db.exec("RELEASE bt") != SQLITE_OK)
        recover(s);
}

int store_counts(Store& s) {
    if (s.broken) return kStatusIoError;
    const int settled = store_settle(s);
    if (settled != kStatusOk) return settled;
    if (s.counts_generation == s.generation) return kStatusOk;
    if (s.native && !s.records_ready) {
        // An unchanged native file: the counts its page 0 keeps (the record count checked
        // against the data pages at open, each key's against its tree when it is walked).
        s.record_count = s.native->h.records;
        s.unique_counts.assign(s.spec.keys.size(), 0);
        for (size_t k = 0; k < s.unique_counts.size() && k < s.native->h.keys.size(); ++k)
            s.unique_counts[k] = s.native->h.keys[k].entries;
        return kStatusOk;
    }
    auto count = [](SqlStatement& st, uint32_t& out) {
        const int rc = st.step();
        out = rc == SQLITE_ROW ? static_cast<uint32_t>(st.column_int(0)) : 0;
        st.reset();
        return rc == SQLITE_ROW ? SQLITE_OK : rc;
    };
    int rc = SQLITE_OK;
    s.unique_counts.assign(s.keys.size(), 0);
    for (size_t k = 0; rc == SQLITE_OK && k < s.keys.size(); ++k)
        rc = count(s.spec.keys[k].duplicates ? s.keys[k].distinct : s.keys[k].count,
                   s.unique_counts[k]);
    // A key that can never be null has one entry per record: its index, far smaller than
    // the records, gives the record count (a unique one already counted it).
    int whole = -1;
    for (size_t k = 0; whole < 0 && k < s.keys.size(); ++k)
        if (!s.spec.keys[k].null_all && !s.spec.keys[k].null_any) whole = static_cast<int>(k);
    if (rc == SQLITE_OK) {
        if (whole < 0)
            rc = count(s.count_rec, s.record_count);
        else if (s.spec.keys[static_cast<size_t>(whole)].duplicates)
            rc = count(s.keys[static_cast<size_t>(whole)].count, s.record_count);
        else
            s.record_count = s.unique_counts[static_cast<size_t>(whole)];
    }
    if (rc != SQLITE_OK) return store_status(rc);
    s.counts_generation = s.generation;
    return kStatusOk;
}

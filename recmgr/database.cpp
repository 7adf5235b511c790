// The database part of one data file: connection, statements, page-cache share, live steps.
#include "recmgr/database.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"
#include "recmgr/invariant.h"

namespace {

// Holds bare pointers, so a StoreDb must stay at its address from database_join_budget until
// database_drop takes it off the list; database_balance follows every pointer here.
std::vector<StoreDb*> g_open;  // every open file, for the shared page-cache budget

// The feed's virtual table, vuq_feed (eponymous: no CREATE, nothing in the file): the rows
// of the EntryFeed that database_insert_entries runs its statement over. One feed runs at a
// time (the engine runs one call at a time).
thread_local EntryFeed* g_feed = nullptr;

// SQLite sees only `base`. It has to stay the first member, because the callbacks cast the base
// pointer straight back to FeedCursor.
struct FeedCursor {
    sqlite3_vtab_cursor base;
    EntryFeed* feed;
    bool eof;
    std::string_view ek, raw;
    int64_t dup;
    uint32_t pos;
    sqlite3_int64 row;
};

// The order of the declared columns is the numbering feed_column switches on: 0 ek, 1 dup, 2 pos,
// 3 raw.
int feed_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc =
        sqlite3_declare_vtab(db, "CREATE TABLE x(ek BLOB, dup INTEGER, pos INTEGER, raw BLOB)");
    if (rc != SQLITE_OK) return rc;
    auto* t = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!t) return SQLITE_NOMEM;
    std::memset(t, 0, sizeof *t);
    *out = t;
    return SQLITE_OK;
}
int feed_disconnect(sqlite3_vtab* t) {
    sqlite3_free(t);
    return SQLITE_OK;
}
// Claims no constraint and no ordering, so the plan is a plain scan from first row to last, which
// is the one way an EntryFeed can be read.
int feed_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1e6;
    info->estimatedRows = 1000000;
    return SQLITE_OK;
}
int feed_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* c = static_cast<FeedCursor*>(sqlite3_malloc(sizeof(FeedCursor)));
    if (!c) return SQLITE_NOMEM;
    // sqlite3_malloc gives raw memory, so the cursor is constructed in place; feed_close undoes
    // both halves, destructor first and then sqlite3_free.
    new (c) FeedCursor{};
    *out = &c->base;
    return SQLITE_OK;
}
int feed_close(sqlite3_vtab_cursor* base) {
    auto* c = reinterpret_cast<FeedCursor*>(base);
    c->~FeedCursor();
    sqlite3_free(c);
    return SQLITE_OK;
}
int feed_next(sqlite3_vtab_cursor* base) {
    auto* c = reinterpret_cast<FeedCursor*>(base);
    // A cursor without a feed is at its end at once. Otherwise next() overwrites the views of the
    // row before, which is why a row's values must be used up before this call.
    c->eof = !c->feed || !c->feed->next(c->ek, c->dup, c->pos, c->raw);
    ++c->row;
    return SQLITE_OK;
}
int feed_filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
    auto* c = reinterpret_cast<FeedCursor*>(base);
    // Takes the feed over from database_insert_entries. A second scan in the same statement would
    // find g_feed null and see no rows instead of continuing halfway through the feed.
    c->feed = g_feed;
    g_feed = nullptr;  // one statement's rows, once
    c->row = 0;
    // SQLite expects the cursor to stand on the first row, or at the end, when the filter returns;
    // this step also makes the first rowid 1.
    return feed_next(base);
}
int feed_eof(sqlite3_vtab_cursor* base) {
    return reinterpret_cast<FeedCursor*>(base)->eof;
}
// The views stay good until the next row, and SQLite takes each row's values into the index
// record before it asks for the next: no copy.
void result_bytes(sqlite3_context* ctx, std::string_view v) {
    // An empty view may have a null data pointer, which sqlite3_result_blob turns into SQL NULL,
    // and the NOT NULL columns ek and raw would refuse the row. A zero-length zeroblob stays an
    // empty blob.
    if (v.empty())
        sqlite3_result_zeroblob(ctx, 0);
    else
        sqlite3_result_blob(ctx, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}
int feed_column(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int i) {
    const auto* c = reinterpret_cast<const FeedCursor*>(base);
    switch (i) {
        case 0: result_bytes(ctx, c->ek); break;
        case 1: sqlite3_result_int64(ctx, c->dup); break;
        case 2: sqlite3_result_int64(ctx, c->pos); break;
        default: result_bytes(ctx, c->raw); break;
    }
    return SQLITE_OK;
}
int feed_rowid(sqlite3_vtab_cursor* base, sqlite3_int64* row) {
    *row = reinterpret_cast<const FeedCursor*>(base)->row;
    return SQLITE_OK;
}

const sqlite3_module kFeedModule = {
    0,          nullptr,    feed_connect, feed_best_index, feed_disconnect, feed_disconnect,
    feed_open,  feed_close, feed_filter,  feed_next,       feed_eof,        feed_column,
    feed_rowid, nullptr,    nullptr,      nullptr,         nullptr,         nullptr,
    nullptr,    nullptr,    nullptr,      nullptr,         nullptr,         nullptr};

void set_cache(StoreDb& d, int64_t bytes) {
    const int64_t kb = std::max<int64_t>(bytes, kCacheFloor) >> 10;
    if (kb == d.cache_kb) return;
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA cache_size=-%lld", static_cast<long long>(kb));
    if (d.db.exec(sql) == SQLITE_OK) d.cache_kb = kb;
}

// Does nothing to the list for a file that never joined the budget, so database_drop may call it
// after an open that failed halfway.
void forget_open(StoreDb& d) {
    d.budgeted = false;
    for (size_t i = 0; i < g_open.size(); ++i)
        if (g_open[i] == &d) {
            g_open.erase(g_open.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// A table name cannot be a bound parameter, so the key number is written into the text: k = 3
// gives statements on k3. Stops at the first statement that fails and returns its code.
int prepare_key(sqlite3* db, size_t k, StoreKey& key) {
    char sql[160];
    const int n = static_cast<int>(k);
    struct {
        SqlStatement* st;
        const char* text;
    } list[] = {
        {&key.insert, "INSERT INTO k%d(ek, dup, pos, raw) VALUES (?1, ?2, ?3, ?4)"},
        {&key.insert_fed,
         "INSERT OR FAIL INTO k%d(ek, dup, pos, raw) SELECT ek, dup, pos, raw FROM vuq_feed"},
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

// A file's identity and format, as user_version holds them (database.h): 24 random bits
// other than 0 over kStoreFormat.
int32_t new_identity() {
    uint32_t identity = 0;
    while (identity == 0) identity = static_cast<uint32_t>(database_random_id()) & 0xFFFFFF;
    // Identity 0x00ABCD with format 1 gives 0x00ABCD01. From 0x800000 upwards the sign bit is set
    // (0x80000001 is -2147483647), so the identity must be taken back out with an unsigned shift.
    return static_cast<int32_t>(identity << 8 | kStoreFormat);
}

}  // namespace

uint64_t database_random_id() {
    std::random_device rd;
    uint64_t v = 0;
    while (v == 0) v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    return v;
}

int store_status(int rc) {
    // The low byte is the primary code, so extended codes fall in with their family:
    // SQLITE_IOERR_READ (266) becomes 10 and ends in the default, kStatusIoError.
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

int database_write_status(const StoreDb& d, int rc) {
    // The system's error number is consulted for I/O errors alone; with any other code it may be
    // left over from an earlier failure.
    const int e = sqlite3_system_errno(d.db.get());
    if ((rc & 0xFF) == SQLITE_IOERR && (e == ENOSPC || e == EDQUOT || e == EFBIG))
        return kStatusDiskFull;
    return store_status(rc);
}

int database_open(StoreDb& d, const char* path, int flags) {
    return d.db.open(path, flags);
}

int database_schema(SqlDatabase& db, const FileSpec& spec, const uint8_t* buffer, size_t length) {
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
        rc = st.prepare(
            db.get(), "INSERT INTO meta(id, spec, log_id, applied, epoch) VALUES (1, ?1, 0, 0, 0)");
        if (rc == SQLITE_OK) {
            st.bind_blob(1, buffer, length);
            rc = sql_run(st);
        }
    }
    if (rc == SQLITE_OK) rc = db.exec("COMMIT");
    // Also needed when COMMIT itself fails, which can leave the transaction open. Its own result
    // is ignored so that the caller gets the first error; before BEGIN there is just nothing to
    // roll back.
    if (rc != SQLITE_OK) db.exec("ROLLBACK");
    return rc;
}

int database_prepare(StoreDb& d, const FileSpec& spec) {
    sqlite3* db = d.db.get();
    // The module must be registered before prepare_key runs: insert_fed names vuq_feed, and
    // preparing it would fail with no such table.
    const int mod = sqlite3_create_module_v2(db, "vuq_feed", &kFeedModule, nullptr, nullptr);
    if (mod != SQLITE_OK) return mod;
    struct {
        SqlStatement* st;
        const char* text;
    } list[] = {
        {&d.get_rec, "SELECT data, seqs FROM rec WHERE pos = ?1"},
        {&d.ins_rec, "INSERT INTO rec(pos, data, seqs) VALUES (?1, ?2, ?3)"},
        {&d.upd_rec, "UPDATE rec SET data = ?2, seqs = ?3 WHERE pos = ?1"},
        {&d.del_rec, "DELETE FROM rec WHERE pos = ?1"},
        {&d.max_pos, "SELECT max(pos) FROM rec"},
        {&d.count_rec, "SELECT count(*) FROM rec"},
        {&d.set_applied, "UPDATE meta SET applied = ?1, epoch = ?2 WHERE id = 1"},
    };
    for (auto& e : list) {
        const int rc = e.st->prepare(db, e.text);
        if (rc != SQLITE_OK) return rc;
    }
    d.keys.clear();
    d.keys.resize(spec.keys.size());
    for (size_t k = 0; k < d.keys.size(); ++k) {
        const int rc = prepare_key(db, k, d.keys[k]);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int database_insert_entries(StoreDb& d, size_t k, EntryFeed& feed) {
    SqlStatement& st = d.keys[k].insert_fed;
    g_feed = &feed;
    const int rc = sql_run(st);
    // If the statement failed before feed_filter took the feed, the pointer is still set and would
    // outlive the caller's object.
    g_feed = nullptr;
    if (rc != SQLITE_OK) return rc;
    // Every row went in: a statement that read the feed's rows otherwise than once, to the
    // end, would leave entries out without a word.
    std::string_view ek, raw;
    int64_t dup = 0;
    uint32_t pos = 0;
    // Asks for one row more than the statement read, so an EntryFeed must keep answering false
    // when called again past its end.
    return feed.next(ek, dup, pos, raw) ? SQLITE_INTERNAL : SQLITE_OK;
}

void database_drop(StoreDb& d) {
    // The order matters: off the budget list first, so that no balance reaches a closed
    // connection; then the running steps are reset and the statements released, because SQLite
    // cannot fully close a connection that still has statements.
    forget_open(d);
    database_stop_steps(d);
    d.keys.clear();
    for (SqlStatement* st :
         {&d.get_rec, &d.ins_rec, &d.upd_rec, &d.del_rec, &d.max_pos, &d.count_rec, &d.set_applied})
        *st = SqlStatement();
    d.db.close();
    d.cache_kb = 0;
    d.writer = false;
    d.mapped = false;
}

void database_stop_steps(StoreDb& d) {
    for (SqlStatement* st : d.live) st->reset();
    d.live.clear();
    // The reset took away the handles' positions; the new generation is how they learn that they
    // must seek again.
    ++d.generation;
}

// The list holds each statement once, however often its handle steps it, and does not own it.
void database_make_live(StoreDb& d, SqlStatement* st) {
    for (SqlStatement* p : d.live)
        if (p == st) return;
    d.live.push_back(st);
}

void database_changed(StoreDb& d) {
    ++d.generation;
}

void database_damaged(StoreDb& d) {
    d.broken = true;
}

int database_refuse_damaged(const char* place) {
    return recmgr_fail(kStatusIoError, place,
                       "the file was found damaged earlier in this open, and every call on it "
                       "fails until it is closed; check it (btrutil check) before using it again");
}

void database_join_budget(StoreDb& d) {
    // A second entry would be counted as another file, and forget_open removes just one, leaving a
    // pointer behind after the drop.
    VUQ_INVARIANT(!d.budgeted, "a file joins the page-cache budget once per open");
    g_open.push_back(&d);
    d.budgeted = true;
    database_balance();
}

// Changes the flag alone; the cache sizes follow at the next database_balance.
void database_set_writer(StoreDb& d, bool writer) {
    d.writer = writer;
}

void database_note_change(StoreDb& d) {
    if (++d.changes_since_balance >= kBalanceChanges) {
        d.changes_since_balance = 0;
        database_balance();
    }
}

// Shares kCacheBudget among the open files. A file being written keeps its changed pages
// until the next fold, so it may take all but the floor of the others; the files only
// read share what the written ones do not use now. The sum stays the budget whatever the
// files' sizes, so a process walking small files is as large as one walking large ones.
void database_balance() {
    int64_t writers = 0, readers = 0, used = 0;
    for (const StoreDb* o : g_open) (o->writer ? writers : readers) += 1;
    const int64_t writer_cap = writers ? (kCacheBudget - readers * kCacheFloor) / writers : 0;
    // Writers come first because the readers divide what is left. With one writer and two readers
    // the writer may hold 8 - 2 * 2 = 4 MB.
    for (StoreDb* o : g_open) {
        if (!o->writer) continue;
        set_cache(*o, writer_cap);
        int current = 0, high = 0;
        sqlite3_db_status(o->db.get(), SQLITE_DBSTATUS_CACHE_USED, &current, &high, 0);
        used += std::min<int64_t>(current, writer_cap);
    }
    if (!readers) return;
    // Steps of 256 KB: a reader's cache is not resized at every change of the writer's.
    const int64_t share = ((kCacheBudget - used) / readers) & ~int64_t{(256 << 10) - 1};
    for (StoreDb* o : g_open)
        if (!o->writer) set_cache(*o, share);
}

void database_map_reads(StoreDb& d, bool on) {
    if (on == d.mapped) return;
    char sql[48];
    std::snprintf(sql, sizeof sql, "PRAGMA mmap_size=%lld",
                  static_cast<long long>(on ? kMapBytes : 0));
    if (d.db.exec(sql) == SQLITE_OK) d.mapped = on;
}

constexpr int kCheckpointWaitMs = 2000;
int database_checkpoint(StoreDb& d) {
    int frames = -1, copied = -1;
    // The wait applies to the checkpoint alone; putting the timeout back to 0 lets other
    // statements report a lock at once.
    sqlite3_busy_timeout(d.db.get(), kCheckpointWaitMs);
    const int rc = sqlite3_wal_checkpoint_v2(d.db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                             &frames, &copied);
    sqlite3_busy_timeout(d.db.get(), 0);
    // A complete TRUNCATE checkpoint reports 0 frames in the log, so a positive count with
    // SQLITE_OK means the WAL was not emptied and is answered as a failure.
    if (rc == SQLITE_OK && frames <= 0) return kStatusOk;  // -1: not in WAL mode
    const int status = rc == SQLITE_OK ? kStatusIoError : database_write_status(d, rc);
    // Everything but a full disk becomes kStatusIoError, including a lock that outlasted the wait,
    // which store_status would call kStatusFileInUse.
    return status == kStatusDiskFull ? status : kStatusIoError;
}

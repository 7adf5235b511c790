// go_loop: /GO as a plain C++ loop on SQLite, one call per record, in the tool's order; the
// "loop" column of bench/go_bench.sh, what any program that makes a call per record pays.
//
//   go_loop BOARD OUT
//
// Reads BOARD's PEVMSG.DAT, PEVMHSM.DAT and PEVMHS.DAT read-only (sqlite3_open_v2, prepared
// statements, the record manager's calls and storage not used) and writes into OUT, a fresh
// copy of PEVMHS.VIR, in one transaction, exactly the rows /GO writes:
//   - the messages of PEVMSG.DAT along key 2 ((ek, dup) order) that /GO selects (flag
//     0x0200), then every message of PEVMHSM.DAT along key 0;
//   - for each, the history entry of PEVMHS.DAT whose key 0 is the message number (a
//     PEVMSG.DAT record's first bytes encoded as that key; a PEVMHSM.DAT entry's ek as it
//     is), and when there is one, the n-th found (n from 1):
//       rec(n, its data, seqs)   seqs: 8 zero bytes, n (u32 LE), 1 (u32 LE): a first
//                                session's n-th insert
//       k0(its ek, 0, n, its raw)
//       k1(key 1 of its data encoded, 2^32 + n, n, key 1 raw): the tie-breaker a first
//                                session's n-th insert gets in a key with duplicates
// each row its own sqlite3_step of a prepared INSERT, record by record. Keys are cut out of
// records and encoded by the library's key layer (recmgr/base/keys.h), so the rows are the
// record manager's bytes. Connections keep SQLite's defaults, as the sqlite3 shell does (no
// memory map, the default page cache); each input is read in one read transaction, as the
// statements' ATTACHed files are. Any failure: a message on standard error, status 1, and
// OUT's transaction never committed (SQLite rolls it back at the next open).
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "recmgr/base/keys.h"
#include "tool/records.h"
#include "tool/tool.h"

namespace {

constexpr int64_t kFirstSessionDup = int64_t{1} << 32;  // + n: the n-th insert's tie-breaker
constexpr size_t kSeqsSize = 16;

[[noreturn]] void die(const std::string& name, const std::string& what) {
    std::fprintf(stderr, "go_loop: %s: %s\n", name.c_str(), what.c_str());
    std::exit(1);
}

// One open database, the name its messages give and what they tell the user to do.
struct Db {
    std::string name;
    sqlite3* db = nullptr;
    const char* remedy = "check that it is a board file of ours (btrutil check)";
};
constexpr const char* kOutRemedy = "give as OUT a fresh copy of the board's PEVMHS.VIR";

[[noreturn]] void die_sql(const Db& d, const char* doing) {
    die(d.name, std::string(doing) + ": " + sqlite3_errmsg(d.db) + "; " + d.remedy);
}

Db open_db(const std::string& path, int flags) {
    Db d{path, nullptr, Db{}.remedy};
    if (sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr) != SQLITE_OK)
        die(path, std::string("cannot open: ") + (d.db ? sqlite3_errmsg(d.db) : "out of memory") +
                      "; give the board's folder and a fresh copy of PEVMHS.VIR");
    return d;
}

void exec(const Db& d, const char* sql) {
    if (sqlite3_exec(d.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die_sql(d, sql);
}

sqlite3_stmt* prepare(const Db& d, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d.db, sql, -1, &st, nullptr) != SQLITE_OK) die_sql(d, sql);
    return st;
}

// A blob column's bytes; a zero-length blob reads as an empty, non-null span.
struct Bytes {
    const uint8_t* p;
    size_t n;
};
Bytes column(sqlite3_stmt* st, int i) {
    static const uint8_t kNone = 0;
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
    const auto n = static_cast<size_t>(sqlite3_column_bytes(st, i));
    return {p ? p : &kNone, n};
}

void bind_blob(const Db& d, sqlite3_stmt* st, int i, const void* p, size_t n) {
    static const uint8_t kNone = 0;
    if (sqlite3_bind_blob64(st, i, n ? p : &kNone, n, SQLITE_STATIC) != SQLITE_OK)
        die_sql(d, "bind");
}
void bind_int(const Db& d, sqlite3_stmt* st, int i, int64_t v) {
    if (sqlite3_bind_int64(st, i, v) != SQLITE_OK) die_sql(d, "bind");
}

// Steps a statement expected to give a row or be done; true on a row.
bool step_row(const Db& d, sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) die_sql(d, sqlite3_sql(st));
    return false;
}
// Runs an INSERT once and makes it ready for the next.
void run_insert(const Db& d, sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) die_sql(d, sqlite3_sql(st));
    if (sqlite3_reset(st) != SQLITE_OK) die_sql(d, "reset");
}
void reset(const Db& d, sqlite3_stmt* st) {
    if (sqlite3_reset(st) != SQLITE_OK) die_sql(d, "reset");
}

// The file's description, as its meta row keeps it (the Create buffer).
FileSpec read_spec(const Db& d) {
    sqlite3_stmt* st = prepare(d, "SELECT spec FROM meta WHERE id = 1");
    if (!step_row(d, st)) die(d.name, std::string("no meta row; ") + d.remedy);
    const Bytes b = column(st, 0);
    FileSpec spec;
    const int rule = keys_parse_create(b.p, b.n, spec);
    if (rule != 0)
        die(d.name,
            "its description is refused with status " + std::to_string(rule) + "; " + d.remedy);
    sqlite3_finalize(st);
    return spec;
}

// The output and the statements that fill it; `next` is the position the next entry gets.
struct Out {
    Db d;
    FileSpec spec;
    sqlite3_stmt* rec = nullptr;
    sqlite3_stmt* k0 = nullptr;
    sqlite3_stmt* k1 = nullptr;
    int64_t next = 1;
};

// The history lookup: PEVMHS.DAT's entry whose key 0 is an encoded message number.
struct History {
    Db d;
    FileSpec spec;
    sqlite3_stmt* find = nullptr;
};

// Copies the history entry of the message whose encoded number is `ek` (key 0 of
// PEVMHS.DAT), when there is one, into the output at the next position.
void copy_entry(History& h, Out& o, const void* ek, size_t ek_size) {
    bind_blob(h.d, h.find, 1, ek, ek_size);
    if (step_row(h.d, h.find)) {
        const Bytes hek = column(h.find, 0), raw = column(h.find, 1), data = column(h.find, 2);
        const int64_t n = o.next++;
        uint8_t seqs[kSeqsSize] = {};
        le_put32(seqs + 8, static_cast<uint32_t>(n));
        le_put32(seqs + 12, 1);
        bind_int(o.d, o.rec, 1, n);
        bind_blob(o.d, o.rec, 2, data.p, data.n);
        bind_blob(o.d, o.rec, 3, seqs, sizeof seqs);
        run_insert(o.d, o.rec);
        bind_blob(o.d, o.k0, 1, hek.p, hek.n);
        bind_int(o.d, o.k0, 2, n);
        bind_blob(o.d, o.k0, 3, raw.p, raw.n);
        run_insert(o.d, o.k0);
        const KeySpec& key1 = o.spec.keys[1];
        uint8_t raw1[kMaxKeyLength];
        if (!keys_extract(key1, data.p, data.n, raw1))
            die(h.d.name, "a history entry of " + std::to_string(data.n) +
                              " bytes is shorter than its keys; check the file (btrutil check)");
        if (!keys_is_null(key1, raw1)) {
            const std::string ek1 = keys_encode(o.spec, 1, raw1);
            bind_blob(o.d, o.k1, 1, ek1.data(), ek1.size());
            bind_int(o.d, o.k1, 2, kFirstSessionDup | n);
            bind_int(o.d, o.k1, 3, n);
            bind_blob(o.d, o.k1, 4, raw1, key1.length);
            run_insert(o.d, o.k1);
        }
    }
    reset(h.d, h.find);
}

// PEVMSG.DAT along key 2: each message /GO selects, by its number (its first bytes, the raw
// key 0 of PEVMHS.DAT, as /GO passes them to its Get Equal).
void walk_messages(const std::string& board, History& h, Out& o) {
    const Db m = open_db(board + "/PEVMSG.DAT", SQLITE_OPEN_READONLY);
    exec(m, "BEGIN");
    sqlite3_stmt* walk = prepare(
        m, "SELECT r.data FROM k2 AS k JOIN rec AS r ON r.pos = k.pos ORDER BY k.ek, k.dup");
    const KeySpec& number = h.spec.keys[0];
    std::vector<uint8_t> ek(number.encoded_length);
    while (step_row(m, walk)) {
        const Bytes data = column(walk, 0);
        if (data.n < kMessageFlags + 2 || data.n < number.length) continue;  // as /GO: no flag
        if (!tool_rebuild_selects(data.p, 0)) continue;
        keys_encode(number, h.spec.has_acs ? h.spec.acs.data() : nullptr, data.p, ek.data());
        copy_entry(h, o, ek.data(), ek.size());
    }
    sqlite3_finalize(walk);
    exec(m, "COMMIT");
    if (sqlite3_close(m.db) != SQLITE_OK) die_sql(m, "close");
}

// PEVMHSM.DAT along key 0: every message, by its number as the index holds it.
void walk_moved(const std::string& board, History& h, Out& o) {
    const Db hm = open_db(board + "/PEVMHSM.DAT", SQLITE_OPEN_READONLY);
    exec(hm, "BEGIN");
    sqlite3_stmt* walk = prepare(hm, "SELECT ek FROM k0 ORDER BY ek, dup");
    while (step_row(hm, walk)) {
        const Bytes ek = column(walk, 0);
        copy_entry(h, o, ek.p, ek.n);
    }
    sqlite3_finalize(walk);
    exec(hm, "COMMIT");
    if (sqlite3_close(hm.db) != SQLITE_OK) die_sql(hm, "close");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(
            stderr,
            "usage: go_loop BOARD OUT\n"
            "  writes into OUT (a fresh copy of BOARD's PEVMHS.VIR) the rows /GO writes\n");
        return 2;
    }
    const std::string board = argv[1];
    History h{open_db(board + "/PEVMHS.DAT", SQLITE_OPEN_READONLY), {}, nullptr};
    h.spec = read_spec(h.d);
    Out o{open_db(argv[2], SQLITE_OPEN_READWRITE), {}, nullptr, nullptr, nullptr, 1};
    o.d.remedy = kOutRemedy;
    o.spec = read_spec(o.d);
    if (h.spec.keys.empty() || o.spec.keys.size() != 2)
        die(o.d.name, std::string("not a header history (key 0 the message number, key 1 its "
                                  "text); ") +
                          kOutRemedy);
    exec(h.d, "BEGIN");
    h.find = prepare(h.d,
                     "SELECT k.ek, k.raw, r.data FROM k0 AS k JOIN rec AS r ON r.pos = k.pos "
                     "WHERE k.ek = ?1 ORDER BY k.dup LIMIT 1");
    exec(o.d, "BEGIN");
    o.rec = prepare(o.d, "INSERT INTO rec(pos, data, seqs) VALUES (?1, ?2, ?3)");
    o.k0 = prepare(o.d, "INSERT INTO k0(ek, dup, pos, raw) VALUES (?1, 0, ?2, ?3)");
    o.k1 = prepare(o.d, "INSERT INTO k1(ek, dup, pos, raw) VALUES (?1, ?2, ?3, ?4)");
    walk_messages(board, h, o);
    walk_moved(board, h, o);
    for (sqlite3_stmt* st : {o.rec, o.k0, o.k1}) sqlite3_finalize(st);
    exec(o.d, "COMMIT");
    if (sqlite3_close(o.d.db) != SQLITE_OK) die_sql(o.d, "close");
    sqlite3_finalize(h.find);
    exec(h.d, "COMMIT");
    if (sqlite3_close(h.d.db) != SQLITE_OK) die_sql(h.d, "close");
    return 0;
}

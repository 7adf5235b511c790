// Record manager: nanoseconds per call through interrupt 0x7B beside the bare SQLite
// statement doing the same work, with the ratios printed at the end.
//
// The data: 100,000 records of 338 bytes with one unique 4-byte key, as a header-history
// file. The bare side uses the same schema, the same page cache (2 MB per file), a held
// read transaction and a kept statement, the best SQLite alone can do; Insert's bare side is one
// committed insert (WAL, synchronous=NORMAL: it survives a killed process, as the record manager's
// Insert does).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/machine.h"
#include "platform/recmgr_contract.h"
#include "recmgr/engine.h"
#include "recmgr/recmgr.h"

namespace {

constexpr uint16_t kLen = 338;
// Read benchmarks run over record positions 1 to 100,000, and position p holds the number 2p, so
// the keys are the even numbers 2 to 200,000. The multiplications by 7919 further down stay within
// 32 bits for this count: 100,000 * 7919 is 791,900,000.
constexpr uint32_t kRecords = 100000;

// Set in main before the benchmarks run, because their files are created under it on first use;
// main removes the whole directory at the end.
std::string g_dir;

// One caller's memory for the record manager. The parameter block holds the addresses of this
// object's own arrays, so a copied Client would go on calling with the original's buffers.
struct Client {
    uint8_t pb[kPositionBlockSize] = {};
    uint8_t data[kLen] = {};
    uint8_t key[255] = {};
    uint8_t block[kParamBlockSize] = {};
    uint16_t status = 0;
    FarAddress block_far = 0;

    // Fills in the addresses once, so that call() has only three fields to change. The position
    // block is passed as two parts: the first kFcbPartSize bytes as the fcb, the rest as the
    // position.
    Client() {
        RecmgrParams p;
        p.data = platform_far(data);
        p.position = platform_far(pb + kFcbPartSize);
        p.fcb = platform_far(pb);
        p.key = platform_far(key);
        p.status = platform_far(&status);
        recmgr_params_write(block, p);
        block_far = platform_far(block);
    }
    // Makes one call the way a client program does: the block's address goes in DS:DX, and the
    // result comes back through the status member, whose address is in the block, not through a
    // register. Key and data must be in their buffers beforehand.
    int call(uint16_t op, uint16_t length, int8_t key_number) {
        le_put16(block + kParamDataLength, length);
        le_put16(block + kParamOperation, op);
        block[kParamKeyNumber] = static_cast<uint8_t>(key_number);
        Registers r{};
        r.ds = platform_far_segment(block_far);
        r.dx = platform_far_offset(block_far);
        platform_interrupt(kRecmgrInterrupt, r);
        return status;
    }
};

// A record: the key, an unsigned binary number (little-endian), then filler.
void fill(uint8_t* rec, uint32_t id) {
    // Low byte first: 258 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i) rec[i] = static_cast<uint8_t>(id >> (8 * i));
    for (uint16_t i = 4; i < kLen; ++i) rec[i] = static_cast<uint8_t>(id + i);
}

// The bare index's sort key: the number big-endian, as the engine encodes it, so that both
// sides walk records in the same (position) order.
void sort_key(uint8_t* ek, uint32_t id) {
    // SQLite compares blobs byte by byte from the left, so the high byte must come first: 258
    // becomes 00 00 01 02 and sorts after 1 (00 00 00 01). In the record's own byte order 256
    // would sort before 1.
    for (int i = 0; i < 4; ++i) ek[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
}

// A 16-byte file part followed by one 16-byte key part, with two-byte values low byte first: 338
// is 0x52, 0x01, and a 4 in the high byte at offset 3 gives 4 * 256 = 1024.
std::vector<uint8_t> create_spec() {
    std::vector<uint8_t> b(32, 0);
    b[0] = kLen & 0xFF;
    b[1] = kLen >> 8;
    b[3] = 4;  // page size 1024
    b[4] = 1;
    b[16] = 1;  // key 0: position 1, length 4, unsigned binary
    b[18] = 4;
    b[20] = 0x00;
    b[21] = 0x01;
    b[26] = 14;
    return b;
}

// The engine's file, made once.
const char* engine_file() {
    // The read benchmarks share this file and do not change it, so filling it once serves all
    // repetitions. The path is static too, because the returned pointer must outlive the call.
    static bool made = false;
    static std::string path;
    if (!made) {
        recmgr_install();
        path = g_dir + "/engine.dat";
        std::vector<uint8_t> spec = create_spec();
        if (recmgr_create(path.c_str(), spec.data(), static_cast<uint16_t>(spec.size())) != 0)
            std::abort();
        uint8_t pb[kPositionBlockSize];
        if (recmgr_open(pb, path.c_str()) != 0) std::abort();
        uint8_t rec[kLen];
        for (uint32_t id = 1; id <= kRecords; ++id) {
            // Doubling the id leaves a gap between neighbouring keys; Engine_GetEqual has to
            // double its id in the same way to find a record.
            fill(rec, id * 2);
            if (recmgr_insert(pb, rec, kLen, -1) != 0) std::abort();
        }
        recmgr_close(pb);
        made = true;
    }
    return path.c_str();
}

// The bare database: the same tables, filled the same way.
sqlite3* bare_db() {
    // One connection, and so one page cache, serves all the bare read benchmarks; the first to ask
    // pays for the filling, before its timed loop starts.
    static sqlite3* db = nullptr;
    if (!db) {
        const std::string path = g_dir + "/bare.db";
        sqlite3_open(path.c_str(), &db);
        // The page size is set first because it can't be changed once the database is in WAL mode.
        // A negative cache_size counts KiB, so -2048 is 2 MB. The closing BEGIN puts the whole
        // filling into one transaction instead of one per statement.
        sqlite3_exec(
            db,
            "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "PRAGMA cache_size=-2048;"
            "CREATE TABLE rec(pos INTEGER PRIMARY KEY, data BLOB NOT NULL, seqs BLOB NOT NULL);"
            "CREATE TABLE k0(ek BLOB NOT NULL, dup INTEGER NOT NULL, pos INTEGER NOT NULL,"
            " raw BLOB NOT NULL, PRIMARY KEY (ek, dup)) WITHOUT ROWID; BEGIN",
            nullptr, nullptr, nullptr);
        sqlite3_stmt *r, *k;
        sqlite3_prepare_v2(db, "INSERT INTO rec VALUES (?1, ?2, x'0000000000000000')", -1, &r,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO k0 VALUES (?1, 0, ?2, ?3)", -1, &k, nullptr);
        uint8_t rec[kLen], ek[4];
        for (uint32_t id = 1; id <= kRecords; ++id) {
            fill(rec, id * 2);
            sort_key(ek, id * 2);
            sqlite3_bind_int64(r, 1, id);
            // SQLITE_STATIC makes SQLite use the buffer in place, so rec and ek may only be
            // refilled after the statements have run, as the next round does.
            sqlite3_bind_blob(r, 2, rec, kLen, SQLITE_STATIC);
            sqlite3_step(r);
            sqlite3_reset(r);
            sqlite3_bind_blob(k, 1, ek, 4, SQLITE_STATIC);
            sqlite3_bind_blob(k, 3, rec, 4, SQLITE_STATIC);
            sqlite3_bind_int64(k, 2, id);
            sqlite3_step(k);
            sqlite3_reset(k);
        }
        sqlite3_finalize(r);
        sqlite3_finalize(k);
        // A plain BEGIN takes no read lock until something is read, so the count is what opens the
        // read transaction. It then stays open, and the timed statements don't each start and end
        // their own.
        sqlite3_exec(db, "COMMIT; BEGIN; SELECT count(*) FROM rec", nullptr, nullptr, nullptr);
    }
    return db;
}

// ---- the record manager ----

void walk(benchmark::State& state, uint16_t next_op) {
    Client c;
    std::string name = engine_file();
    // Open takes the file name from the key buffer, with its terminating zero.
    std::memcpy(c.key, name.c_str(), name.size() + 1);
    if (c.call(kOpOpen, 0, 0) != 0) std::abort();
    c.call(kOpGetFirst + kGetKeyBias, kLen, 0);
    for (auto _ : state) {
        // A nonzero status is taken as the end of the key, and the walk starts over inside the
        // timing. After the Get First above, 99,999 calls succeed and the 100,000th wraps.
        if (c.call(next_op, kLen, 0) != 0) c.call(kOpGetFirst + kGetKeyBias, kLen, 0);
    }
    c.call(kOpClose, 0, 0);
}

void Engine_GetNextKeyOnly(benchmark::State& state) {
    walk(state, kOpGetNext + kGetKeyBias);
}
void Engine_GetNextRecord(benchmark::State& state) {
    walk(state, kOpGetNext);
}

void Engine_GetDirect(benchmark::State& state) {
    Client c;
    std::string name = engine_file();
    std::memcpy(c.key, name.c_str(), name.size() + 1);
    if (c.call(kOpOpen, 0, 0) != 0) std::abort();
    uint32_t pos = 1;
    for (auto _ : state) {
        // The wanted position is passed in the first four data bytes, low byte first, and is
        // written again before each call.
        for (int i = 0; i < 4; ++i) c.data[i] = static_cast<uint8_t>(pos >> (8 * i));
        if (c.call(kOpGetDirect, kLen, 0) != 0) std::abort();
        // Jumps about the file instead of walking it, always within 1 to kRecords: 1 is followed
        // by 7920, then by 18481. Bare_GetDirect takes the same steps, so both sides ask for the
        // same positions.
        pos = (pos * 7919) % kRecords + 1;
    }
    c.call(kOpClose, 0, 0);
}

void Engine_GetEqual(benchmark::State& state) {
    Client c;
    std::string name = engine_file();
    std::memcpy(c.key, name.c_str(), name.size() + 1);
    if (c.call(kOpOpen, 0, 0) != 0) std::abort();
    uint32_t id = 1;
    for (auto _ : state) {
        uint8_t rec[kLen];
        fill(rec, id * 2);
        // Only the record's first four bytes, its number, form the key. An odd number would not be
        // found and would stop the run.
        std::memcpy(c.key, rec, 4);
        if (c.call(kOpGetEqual, kLen, 0) != 0) std::abort();
        id = (id * 7919) % kRecords + 1;
    }
    c.call(kOpClose, 0, 0);
}

void Engine_Insert(benchmark::State& state) {
    Client c;
    const std::string name = g_dir + "/insert.dat";
    std::vector<uint8_t> spec = create_spec();
    recmgr_install();
    if (recmgr_create(name.c_str(), spec.data(), static_cast<uint16_t>(spec.size()), 0) != 0)
        std::abort();
    std::memcpy(c.key, name.c_str(), name.size() + 1);
    if (c.call(kOpOpen, 0, 0) != 0) std::abort();
    uint32_t id = 0;
    for (auto _ : state) {
        // Numbers ascend from 1 without gaps, so the unique key accepts each one and new entries
        // go to the end of the index.
        fill(c.data, ++id);
        if (c.call(kOpInsert, kLen, 0) != 0) std::abort();
    }
    c.call(kOpClose, 0, 0);
}

// ---- bare SQLite ----

void bare_walk(benchmark::State& state, const char* sql) {
    sqlite3* db = bare_db();
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    for (auto _ : state) {
        // Past the last row the statement is reset and stepped again, which gives the first row,
        // so a row is current when the column is read. This matches the wrap in walk().
        if (sqlite3_step(st) != SQLITE_ROW) {
            sqlite3_reset(st);
            sqlite3_step(st);
        }
        // Column 3 is raw in both statements passed in; a new statement must keep it there.
        benchmark::DoNotOptimize(sqlite3_column_blob(st, 3));
    }
    sqlite3_finalize(st);
}

void Bare_GetNextKeyOnly(benchmark::State& state) {
    // (ek, dup) is the primary key of a WITHOUT ROWID table, so the rows are already stored in
    // this order and need no sort.
    bare_walk(state, "SELECT ek, dup, pos, raw FROM k0 ORDER BY ek, dup");
}
void Bare_GetNextRecord(benchmark::State& state) {
    bare_walk(state,
              "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k0 k JOIN rec r ON r.pos = k.pos "
              "ORDER BY k.ek, k.dup");
}

void Bare_GetDirect(benchmark::State& state) {
    sqlite3* db = bare_db();
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "SELECT data, seqs FROM rec WHERE pos = ?1", -1, &st, nullptr);
    uint8_t out[kLen];
    uint32_t pos = 1;
    for (auto _ : state) {
        sqlite3_bind_int64(st, 1, pos);
        if (sqlite3_step(st) != SQLITE_ROW) std::abort();
        // The copy comes before the reset, because SQLite's column pointer is no longer valid
        // afterwards.
        std::memcpy(out, sqlite3_column_blob(st, 0), kLen);
        sqlite3_reset(st);
        benchmark::DoNotOptimize(out);
        pos = (pos * 7919) % kRecords + 1;
    }
    sqlite3_finalize(st);
}

void Bare_GetEqual(benchmark::State& state) {
    sqlite3* db = bare_db();
    sqlite3_stmt* st;
    // Seeks to the first entry at or after the key and steps just once. Since the loop asks only
    // for stored numbers, that entry is the equal one.
    sqlite3_prepare_v2(
        db,
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k0 k JOIN rec r ON r.pos = k.pos"
        " WHERE k.ek >= ?1 ORDER BY k.ek, k.dup",
        -1, &st, nullptr);
    uint8_t key[4], out[kLen];
    uint32_t id = 1;
    for (auto _ : state) {
        sort_key(key, id * 2);
        sqlite3_bind_blob(st, 1, key, 4, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_ROW) std::abort();
        std::memcpy(out, sqlite3_column_blob(st, 4), kLen);
        sqlite3_reset(st);
        benchmark::DoNotOptimize(out);
        id = (id * 7919) % kRecords + 1;
    }
    sqlite3_finalize(st);
}

void Bare_Insert(benchmark::State& state) {
    const std::string path = g_dir + "/bare-insert.db";
    sqlite3* db;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE rec(pos INTEGER PRIMARY KEY, data BLOB NOT NULL, seqs BLOB NOT NULL);"
        "CREATE TABLE k0(ek BLOB NOT NULL, dup INTEGER NOT NULL, pos INTEGER NOT NULL,"
        " raw BLOB NOT NULL, PRIMARY KEY (ek, dup)) WITHOUT ROWID",
        nullptr, nullptr, nullptr);
    sqlite3_stmt *b, *c, *r, *k;
    // BEGIN and COMMIT are prepared like the inserts, so the loop measures running them and not
    // parsing them.
    sqlite3_prepare_v2(db, "BEGIN", -1, &b, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &c, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO rec VALUES (?1, ?2, x'0000000000000000')", -1, &r, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO k0 VALUES (?1, 0, ?2, ?3)", -1, &k, nullptr);
    uint8_t rec[kLen], ek[4];
    uint32_t id = 0;
    for (auto _ : state) {
        fill(rec, ++id);
        sort_key(ek, id);
        sqlite3_step(b);
        sqlite3_reset(b);
        sqlite3_bind_int64(r, 1, id);
        sqlite3_bind_blob(r, 2, rec, kLen, SQLITE_STATIC);
        sqlite3_step(r);
        sqlite3_reset(r);
        sqlite3_bind_blob(k, 1, ek, 4, SQLITE_STATIC);
        sqlite3_bind_blob(k, 3, rec, 4, SQLITE_STATIC);
        sqlite3_bind_int64(k, 2, id);
        sqlite3_step(k);
        sqlite3_reset(k);
        if (sqlite3_step(c) != SQLITE_DONE) std::abort();
        sqlite3_reset(c);
    }
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt* s : {b, c, r, k}) sqlite3_finalize(s);
    sqlite3_close(db);
}

// The table in main pairs results by name, so each operation needs an Engine_ and a Bare_ function
// with the same ending.
BENCHMARK(Engine_GetNextKeyOnly);
BENCHMARK(Bare_GetNextKeyOnly);
BENCHMARK(Engine_GetNextRecord);
BENCHMARK(Bare_GetNextRecord);
BENCHMARK(Engine_GetDirect);
BENCHMARK(Bare_GetDirect);
BENCHMARK(Engine_GetEqual);
BENCHMARK(Bare_GetEqual);
// The insert counts are fixed because each iteration adds a record; otherwise the library would
// choose the count, and with it the size the file grows to.
BENCHMARK(Engine_Insert)->Iterations(200000);
BENCHMARK(Bare_Insert)->Iterations(20000);

// Keeps the best real time per iteration of each benchmark over its repetitions (the
// machine's other load only ever adds), for the ratio table.
class Collector : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Skips the mean, median and similar rows the library adds for repetitions, which are
            // not measurements of their own.
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            // The bare function name, without suffixes such as the iteration count, so that the
            // lookup in main matches.
            std::string name = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            auto it = ns.find(name);
            // Repetitions of 120, 100 and 110 ns leave 100.
            if (it == ns.end() || t < it->second) ns[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/recmgr-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    // Three repetitions unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    char reps[] = "--benchmark_repetitions=3";
    // Placed ahead of the user's arguments, so that a repetition count given on the command line
    // is parsed later and wins.
    args.insert(args.begin() + 1, reps);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    recmgr_stop();
    std::printf("\nbest of the repetitions, ns per call\n%-16s %12s %12s %8s\n", "operation",
                "engine", "bare SQLite", "ratio");
    for (const char* op : {"GetNextKeyOnly", "GetNextRecord", "GetDirect", "GetEqual", "Insert"}) {
        const auto e = collector.ns.find(std::string("Engine_") + op);
        const auto b = collector.ns.find(std::string("Bare_") + op);
        // A pair is left out of the table when either side did not run, for example under a
        // filter.
        if (e == collector.ns.end() || b == collector.ns.end()) continue;
        // The ratio is engine time over bare time: 300 ns against 200 ns prints 1.50.
        std::printf("%-16s %12.0f %12.0f %8.2f\n", op, e->second, b->second, e->second / b->second);
    }
    std::filesystem::remove_all(g_dir);
    return 0;
}

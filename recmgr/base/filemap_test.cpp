// The mapping VFS under plain SQLite connections: a file read through the map of the whole
// file whatever mmap_size says, a file grown by another connection read to its new end, a
// WAL's gathered appends read back, committed and surviving a kill mid-transaction.
#include "recmgr/base/filemap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "recmgr/base/regular.h"

namespace {

class Filemap : public ::testing::Test {
  protected:
    void SetUp() override {
        regular_guard_sqlite();
        ASSERT_STREQ(sqlite3_vfs_find(nullptr)->zName, "vuq-map");
        char dir[] = "/tmp/vuq_filemap_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/t.db";
    }
    void TearDown() override {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    sqlite3* open() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        return db;
    }
    static void exec(sqlite3* db, const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    static long long one(sqlite3* db, const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        long long v = -1;
        if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    static std::string text(sqlite3* db, const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string v;
        if (sqlite3_step(st) == SQLITE_ROW)
            v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return v;
    }
    std::string dir_, path_;
};

// generate_series is not in every build of the library: the rows come from a recursive CTE.
std::string series(int from, int to) {
    return "WITH RECURSIVE s(value) AS (SELECT " + std::to_string(from) +
           " UNION ALL SELECT value + 1 FROM s WHERE value < " + std::to_string(to) + ")";
}

void insert_rows(sqlite3* db, int from, int to) {
    const std::string sql = series(from, to) +
                            " INSERT INTO t(id, k, v) SELECT value, (value * 7919) % 1000003, "
                            "randomblob(1000) FROM s";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
}

TEST_F(Filemap, AFileIsReadThroughOneMapOfItAllWhateverTheMapSizeAskedAndToItsNewEndOnceGrown) {
    sqlite3* w = open();
    exec(w, "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v BLOB); CREATE INDEX tk ON t(k)");
    insert_rows(w, 1, 3000);  // about 3 MB
    sqlite3* r = open();
    // SQLite's own map would cover 16 KB of the file and read the rest a page at a time.
    exec(r, "PRAGMA mmap_size=16384");
    const FilemapCounts before = filemap_counts();
    EXPECT_EQ(one(r, "SELECT count(*) FROM t INDEXED BY tk WHERE k >= 0"), 3000);
    EXPECT_EQ(one(r, "SELECT sum(length(v)) FROM t"), 3000 * 1000);
    const FilemapCounts read = filemap_counts();
    EXPECT_GT(read.served - before.served, 700);  // every page past the first, from the map
    EXPECT_EQ(read.declined, before.declined);
    // The file grows under the reader (another connection's commit): the new rows are read.
    insert_rows(w, 3001, 6000);
    EXPECT_EQ(one(r, "SELECT count(*) FROM t INDEXED BY tk WHERE k >= 0"), 6000);
    EXPECT_EQ(one(r, "SELECT max(id) FROM t"), 6000);
    EXPECT_EQ(text(r, "PRAGMA integrity_check"), "ok");
    // A map asked off: nothing more comes from a map.
    exec(r, "PRAGMA mmap_size=0");
    const FilemapCounts off = filemap_counts();
    EXPECT_EQ(one(r, "SELECT count(*) FROM t WHERE v IS NOT NULL"), 6000);
    EXPECT_EQ(filemap_counts().served, off.served);
    sqlite3_close(r);
    sqlite3_close(w);
}

// A transaction far larger than its page cache spills pages into the WAL and reads them
// back, many of them still gathered; what it commits is whole. A rolled-back transaction's
// gathered frames never reach another connection's; a kill in the middle of a transaction
// leaves the file at its last commit.
TEST_F(
    Filemap,
    AWalsGatheredFramesAreReadBackCommittedWholeNeverOverAnotherWritersAndAKillLeavesTheLastCommit) {
    sqlite3* db = open();
    exec(db,
         "PRAGMA journal_mode=WAL; PRAGMA cache_size=20; PRAGMA wal_autocheckpoint=0;"
         "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, v BLOB); CREATE INDEX tk ON t(k)");
    exec(db, "BEGIN");
    insert_rows(db, 1, 8000);
    exec(db, "UPDATE t SET k = k + 1 WHERE id % 3 = 0");  // pages spilled, read, written again
    exec(db, "COMMIT");
    sqlite3_close(db);

    sqlite3* check = open();
    EXPECT_EQ(text(check, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(check, "SELECT count(*) FROM t INDEXED BY tk WHERE k >= 0"), 8000);
    EXPECT_EQ(one(check, "SELECT sum(k) FROM t"),
              one(check, series(1, 8000) + " SELECT sum((value * 7919) % 1000003 + "
                                           "(value % 3 = 0)) FROM s"));
    sqlite3_close(check);

    // A transaction rolled back (its spilled frames never written out), then another
    // connection's commit over the same part of the WAL, then the first one's: nothing of
    // the first transaction may land on the second one's frames.
    sqlite3* a = open();
    sqlite3* b = open();
    exec(a, "PRAGMA cache_size=20; BEGIN");
    insert_rows(a, 100001, 101000);
    exec(a, "ROLLBACK");
    exec(b, "PRAGMA cache_size=20; BEGIN");
    insert_rows(b, 200001, 200500);
    exec(b, "COMMIT");
    exec(a, "BEGIN");
    insert_rows(a, 300001, 300200);
    exec(a, "COMMIT");
    sqlite3_close(a);
    sqlite3_close(b);
    sqlite3* both = open();
    EXPECT_EQ(text(both, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(both, "SELECT count(*) FROM t INDEXED BY tk WHERE k >= 0"), 8700);
    EXPECT_EQ(one(both, "SELECT count(*) FROM t WHERE id > 100000 AND id <= 101000"), 0);
    exec(both, "DELETE FROM t WHERE id > 8000");
    sqlite3_close(both);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* c = nullptr;
        if (sqlite3_open(path_.c_str(), &c) != SQLITE_OK) _exit(3);
        sqlite3_exec(c, "PRAGMA cache_size=20; BEGIN", nullptr, nullptr, nullptr);
        const std::string sql =
            series(8001, 1000000) +
            " INSERT INTO t(id, k, v) SELECT value, value, zeroblob(1000) FROM s";
        sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr);  // killed long before the end
        _exit(4);
    }
    usleep(300 * 1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
    sqlite3* after = open();
    EXPECT_EQ(text(after, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(one(after, "SELECT count(*) FROM t"), 8000);
    EXPECT_EQ(one(after, "SELECT max(id) FROM t"), 8000);
    sqlite3_close(after);
}

}  // namespace

// Tests of the check of files of our own format: each fault written into a sound file
// through SQLite is named on its own line, and the check changes nothing.
#include "recmgr/check.h"

#include <sqlite3.h>

#include <fstream>

#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

constexpr uint16_t kLen = 16;

// Key 0: bytes 1-4, unique, never null. Key 1: bytes 5-6 with duplicates, left out when
// blank (null=y, value 0x20).
Bytes spec() {
    return create_buffer(kLen, {{{1, 4, 0}}, {{5, 2, 0x0001 | 0x0002 | 0x0008, 0, 0x20}}});
}

// Creates check.dat with records 1..5 (positions 1..5); record 5 has a null key 1.
void make_file() {
    ASSERT_EQ(create("check.dat", spec()), 0);
    Btr f;
    ASSERT_EQ(f.open("check.dat"), 0);
    for (int i = 1; i <= 5; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "R%03d%s", i, i == 5 ? "  " : i % 2 ? "AA" : "BB");
        Bytes r = record(text, kLen);
        ASSERT_EQ(f.insert(r), 0);
    }
    ASSERT_EQ(f.close(), 0);
}

void sql(const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("check.dat", &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &error), SQLITE_OK) << text << ": " << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

std::vector<std::string> check(const char* path = "check.dat") {
    std::vector<std::string> lines;
    const int n = recmgr_check(path, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(n, static_cast<int>(lines.size()));
    return lines;
}

std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using Lines = std::vector<std::string>;

TEST(CheckOwn, ASoundFileHasNoProblemAndIsLeftAsItWas) {
    TempDir dir;
    make_file();
    const std::string before = read_file("check.dat");
    EXPECT_EQ(check(), Lines{});
    EXPECT_EQ(read_file("check.dat"), before);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"check.dat"}) << "no side file is left";
}

TEST(CheckOwn, EachFaultIsNamedOnItsOwnLine) {
    struct Row {
        const char* fault;
        Lines lines;
    };
    const Row rows[] = {
        {"DELETE FROM k1 WHERE pos = 2", {"record at position 2: missing from key 1's index"}},
        {"DELETE FROM k0 WHERE pos = 3",
         {"record at position 3: missing from key 0's index",
          "Stat gives 4 records (key 0's index), the file holds 5"}},
        {"UPDATE k0 SET raw = x'52303939' WHERE pos = 4",
         {"record at position 4: key 0's entry holds other key bytes than the record"}},
        {"UPDATE k1 SET pos = 3 WHERE pos = 1",
         {"record at position 1: key 1's entry for it names position 3",
          "key 1: the entry for position 3: the record carries another duplicate number"}},
        {"INSERT INTO k1 VALUES (x'00', 0, 99, x'0000')",
         {"key 1: the entry for position 99, which holds no record"}},
        // The record changed under its entries: its new key is in no index, the old entries
        // no longer match; with a blank key 1 it belongs in no entry of key 1 at all.
        {"UPDATE rec SET data = x'52393939202020202020202020202020' WHERE pos = 1",
         {"record at position 1: missing from key 0's index",
          "key 0: the entry for position 1: the record holds another key",
          "key 1: the entry for position 1: the record's key is null, so it belongs in no entry"}},
        {"UPDATE rec SET data = x'5230' WHERE pos = 2",
         {"record at position 2: 2 bytes, the record length is 16"}},
        {"UPDATE rec SET seqs = x'00' WHERE pos = 5",
         {"record at position 5: 1 bytes of duplicate numbers, 16 expected"}},
        {"DROP TABLE k1", {"key 1: its index table k1 is missing"}},
        {"UPDATE meta SET spec = x'1000'",
         {"meta: the file's Create buffer is refused with status 22"}},
        {"DELETE FROM meta", {"meta: the row that describes the file is missing"}},
    };
    for (const Row& row : rows) {
        TempDir dir;
        make_file();
        sql(row.fault);
        EXPECT_EQ(check(), row.lines) << row.fault;
    }
}

TEST(CheckOwn, DamageSQLiteFindsAndForeignFilesAreOneLineEach) {
    TempDir dir;
    make_file();
    // Page 2 of the database (a table's root): its page type byte.
    std::string bytes = read_file("check.dat");
    ASSERT_GT(bytes.size(), 4096u * 2);
    bytes[4096] = 0x7F;
    std::ofstream("check.dat", std::ios::binary) << bytes;
    const Lines lines = check();
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("SQLite: ", 0), 0u) << l;
    EXPECT_EQ(lines[0].rfind("SQLite: Page 2: ", 0), 0u) << lines[0];
    std::ofstream("text.dat") << "a text file, not a data file at all\n";
    EXPECT_EQ(check("text.dat"), Lines{"text.dat: not a data file of the record manager"});
    EXPECT_EQ(check("none.dat"), Lines{"none.dat: No such file or directory"});
}

TEST(CheckOwn, ChangesBesideTheFileAreReportedInsteadOfChecked) {
    TempDir dir;
    make_file();
    Btr f;
    ASSERT_EQ(f.open("check.dat"), 0);
    Bytes r = record("R006AA", kLen);
    ASSERT_EQ(f.insert(r), 0);  // a session: the change log is beside the file
    EXPECT_EQ(check(), Lines{"check.dat-changes holds changes not yet in the file (a program has "
                             "it open, or a run was killed): check it when no program has it "
                             "open, after opening it once (btrutil stat)"});
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(check(), Lines{});
}

}  // namespace

// btrutil load into an empty file of our format, which writes the whole file at once: the
// file it leaves against the one the record manager's inserts leave, run as a subprocess.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "operator/btrutil_cli_test.h"

namespace {

using namespace btrutil_cli_test;
using namespace std::string_literals;

// Every row of the file's record and index tables, one line each, in key order: positions,
// records, sequence numbers, encodings, duplicate tie-breakers and raw keys.
std::string rows(const std::string& path, size_t keys) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + path;
    }
    std::vector<std::string> queries = {"SELECT pos, hex(data), hex(seqs) FROM rec ORDER BY pos",
                                        "SELECT epoch FROM meta"};
    for (size_t k = 0; k < keys; ++k)
        queries.push_back("SELECT hex(ek), dup, pos, hex(raw) FROM k" + std::to_string(k) +
                          " ORDER BY ek, dup");
    for (const std::string& q : queries) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            out += "cannot read: " + q + "\n";
            continue;
        }
        out += q + "\n";
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                out += std::string(c ? " " : "") +
                       reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            out += "\n";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct LoadCase {
    const char* name;
    const char* description;  // the file's description (btrutil create)
    size_t keys;
    std::vector<std::string> records;  // loaded into the empty file, in this order
    std::vector<std::string> more;     // then inserted into the loaded file
};

// Fixed 12-byte records: key 0 unique on 1-4; key 1 with duplicates on 5-6; key 2 with
// duplicates on 7-10 and a null value of blanks (records with it have no entry).
const char* const kThreeKeys =
    "record=12 variable=n key=3 page=1024\n"
    "position=1 length=4 duplicates=n modifiable=n type=string segment=n\n"
    "position=5 length=2 duplicates=y modifiable=y type=uns segment=n\n"
    "position=7 length=4 duplicates=y modifiable=y type=string null=y value=20 segment=n\n";

// A variable-length file: key 0 with duplicates, case folded, descending.
const char* const kVariable =
    "record=6 variable=y key=1 page=4096\n"
    "position=1 length=4 duplicates=y modifiable=n type=string caseinsensitive=y "
    "descending=y segment=n\n";

// Two loads of the same records into two empty files made from the same description: one
// written whole (the file is free), one by the record manager's inserts (the test holds the
// file open, as another program would, so the whole write declines). Both files must hold
// the same rows, save the same along every key and in physical order, and take the same
// later inserts into the same places (duplicates after the loaded ones).
TEST_F(Btrutil, LoadIntoAnEmptyFileStoresWhatInsertsWouldStore) {
    const auto at = [&](const char* name) { return (dir_ / name).string(); };
    std::string big(3000, 'b');
    big.replace(0, 4, "mIxe");
    const LoadCase cases[] = {
        {"three keys, keys out of load order, blanks for a null key",
         kThreeKeys,
         3,
         {"DDDD\x02\x00    xx"s, "AAAA\x01\x00zzzzxx"s, "CCCC\x02\x00yyyyxx"s,
          "BBBB\x02\x00    xx"s, "EEEE\x01\x00zzzzxx"s, "0000\xff\xff"s + "aaaaxx"},
         {"FFFF\x02\x00zzzzxx"s, "1111\x01\x00    xx"s}},
        {"variable-length records, a case-folded descending key",
         kVariable,
         1,
         {"MIXED!", big, "abcd  and more", "ABCD!!", "mixed?"},
         {"AbCd.."}},
        {"one record", kThreeKeys, 3, {"ZZZZ\x00\x00    !!"s}, {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"whole.dat", "inserted.dat"}) fs::remove(dir_ / f);
        write("case.des", c.description);
        ASSERT_EQ(run("create whole.dat case.des").exit_status, 0);
        ASSERT_EQ(run("create inserted.dat case.des").exit_status, 0);
        ASSERT_EQ(::chmod(at("whole.dat").c_str(), 0640), 0);
        std::string in;
        for (const std::string& r : c.records) in += std::to_string(r.size()) + "," + r + "\r\n";
        write("in.seq", in + "\x1A");
        const ino_t whole_before = inode(at("whole.dat"));
        const ino_t inserted_before = inode(at("inserted.dat"));
        Result r = run("load in.seq whole.dat");
        ASSERT_EQ(r.exit_status, 0) << r.output;
        const std::string said = std::to_string(c.records.size()) + " records loaded into ";
        EXPECT_EQ(r.output, said + "whole.dat\n");
        {
            const int held = ::open(at("inserted.dat").c_str(), O_RDONLY);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_SH), 0);
            r = run("load in.seq inserted.dat");
            ::close(held);
        }
        ASSERT_EQ(r.exit_status, 0) << r.output;
        EXPECT_EQ(r.output, said + "inserted.dat\n");
        // The whole write made a new file in the old one's place, with its mode; the
        // inserts changed the file in place.
        EXPECT_NE(inode(at("whole.dat")), whole_before);
        EXPECT_EQ(inode(at("inserted.dat")), inserted_before);
        struct stat st {};
        ASSERT_EQ(::stat(at("whole.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(rows(at("whole.dat"), c.keys), rows(at("inserted.dat"), c.keys));
        if (!c.more.empty()) {
            std::string more;
            for (const std::string& m : c.more) more += std::to_string(m.size()) + "," + m + "\r\n";
            write("more.seq", more + "\x1A");
            for (const char* f : {"whole.dat", "inserted.dat"})
                ASSERT_EQ(run(std::string("load more.seq ") + f).exit_status, 0) << f;
        }
        std::vector<std::string> orders = {"--physical"};
        for (size_t k = 0; k < c.keys; ++k) orders.push_back("--key " + std::to_string(k));
        for (const std::string& order : orders) {
            SCOPED_TRACE(order);
            ASSERT_EQ(run("save whole.dat w.seq " + order).exit_status, 0);
            ASSERT_EQ(run("save inserted.dat i.seq " + order).exit_status, 0);
            EXPECT_EQ(read("w.seq"), read("i.seq"));
        }
        EXPECT_EQ(rows(at("whole.dat"), c.keys), rows(at("inserted.dat"), c.keys));
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find("-loading"), std::string::npos)
                << e.path() << ": left beside the file";
    }
}

// Files the whole write leaves to the inserts, which then say what they always said: a file
// that holds records, and a record an insert refuses (the earlier records stay, as inserts
// leave them).
TEST_F(Btrutil, LoadIntoAFileWithRecordsOrWithARefusedRecordGoesByInserts) {
    const auto at = [&](const char* name) { return (dir_ / name).string(); };
    make_file("a.dat");
    write("one.seq", seq({"AAAA\x01\x01zz"}));
    ASSERT_EQ(run("load one.seq a.dat").exit_status, 0);
    const ino_t loaded = inode(at("a.dat"));
    write("two.seq", seq({"BBBB\x01\x01zz", "CCCC\x01\x01zz"}));
    Result r = run("load two.seq a.dat");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "2 records loaded into a.dat\n");
    EXPECT_EQ(inode(at("a.dat")), loaded);
    ASSERT_EQ(run("save a.dat out.seq").exit_status, 0);
    EXPECT_EQ(read("out.seq"), seq({"AAAA\x01\x01zz", "BBBB\x01\x01zz", "CCCC\x01\x01zz"}));
    // A unique value twice, the second time as the last record, in an empty file.
    make_file("b.dat");
    const ino_t empty = inode(at("b.dat"));
    write("dup.seq", seq({"XXXX\x01\x01zz", "YYYY\x01\x01zz", "XXXX\x02\x02zz"}));
    r = run("load dup.seq b.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output,
              "btrutil: LOAD b.dat: record 3 refused, status 5 (duplicate key value); 2 records "
              "loaded before it\n");
    EXPECT_EQ(inode(at("b.dat")), empty);
    ASSERT_EQ(run("save b.dat out.seq").exit_status, 0);
    EXPECT_EQ(read("out.seq"), seq({"XXXX\x01\x01zz", "YYYY\x01\x01zz"}));
    // A record of a length the file does not take, in an empty file: nothing loaded.
    make_file("c.dat");
    write("short.seq", seq({"DDDD\x01\x01zz", "EEEE\x01"}));
    r = run("load short.seq c.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.output.find("record 2 refused, status 22"), std::string::npos) << r.output;
    ASSERT_EQ(run("save c.dat out.seq").exit_status, 0);
    EXPECT_EQ(read("out.seq"), seq({"DDDD\x01\x01zz"}));
    // An empty file with a second name: loaded in place, both names keep the one file.
    make_file("d.dat");
    ASSERT_EQ(::link(at("d.dat").c_str(), at("d2.dat").c_str()), 0);
    ASSERT_EQ(run("load two.seq d.dat").exit_status, 0);
    ASSERT_EQ(run("save d2.dat out.seq").exit_status, 0);
    EXPECT_EQ(read("out.seq"), seq({"BBBB\x01\x01zz", "CCCC\x01\x01zz"}));
}

}  // namespace

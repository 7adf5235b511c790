// A status 2 from a file damaged outside the record manager comes with the place that found
// the damage and words that say what it was; the next call on the file says it was found
// damaged earlier.
#include <sqlite3.h>

#include <filesystem>

#include "recmgr/convert.h"
#include "recmgr/base/failure.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

constexpr uint16_t kLen = 40;

// Key 0: 8 bytes, unique; key 1: 4 bytes, duplicates.
Bytes spec() {
    return create_buffer(kLen, {{{1, 8, 0}}, {{9, 4, 0x03, 1}}});
}

Bytes rec(uint32_t i) {
    char head[16];
    std::snprintf(head, sizeof head, "%08u", i);
    return record(head, kLen);
}

void make_file(const char* name, uint32_t n) {
    ASSERT_EQ(create(name, spec()), 0);
    Btr f;
    ASSERT_EQ(f.open(name), 0);
    for (uint32_t i = 1; i <= n; ++i) {
        Bytes r = rec(i);
        ASSERT_EQ(f.insert(r), 0);
    }
    ASSERT_EQ(f.close(), 0);
}

void damage(const char* name, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(name, &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The operations that meet the damage: a Get Equal of record 3's key, or a Get Direct of it.
enum class Meet { kGetEqual, kGetDirect };

int16_t meet(Btr& f, Meet how) {
    Bytes out;
    if (how == Meet::kGetDirect) return f.direct(3, 0, out, kLen);
    std::memcpy(f.key, "00000003", 8);
    return f.get(kOpGetEqual, 0, out, kLen);
}

TEST(FailureDetail, DamageFoundByACallNamesItsPlaceAndWhatWasWrong) {
    struct Row {
        const char* what;
        const char* sql;
        Meet how;
        const char* place;
        const char* words;
    } rows[] = {
        {"a record cut short", "UPDATE rec SET data = x'3030303030303033' WHERE pos = 3",
         Meet::kGetDirect, "record_read",
         "record 3 (8 bytes) is shorter than the file's fixed length of 40 bytes"},
        {"a record grown", "UPDATE rec SET data = data || x'00' WHERE pos = 3", Meet::kGetDirect,
         "record_read", "record 3 (41 bytes) is longer than the file's fixed length of 40 bytes"},
        {"an entry whose record is gone", "DELETE FROM rec WHERE pos = 3", Meet::kGetEqual,
         "cursor", "an entry of key 0 names record 3, which the file does not hold"},
        {"an entry's raw key cut short", "UPDATE k0 SET raw = x'30' WHERE pos = 3", Meet::kGetEqual,
         "cursor", "an entry of key 0 for record 3 holds 1 bytes, not the key's 8"},
        {"a record unlike its entry",
         "UPDATE rec SET data = x'3030303030303039' || substr(data, 9) WHERE pos = 3",
         Meet::kGetEqual, "cursor", "record 3 does not fit its entry in key 0's index"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        make_file("d.dat", 5);
        damage("d.dat", row.sql);
        Btr f;
        ASSERT_EQ(f.open("d.dat"), 0);
        recmgr_failure_clear();
        EXPECT_EQ(meet(f, row.how), 2);
        const RecmgrFailure& failure = recmgr_failure();
        EXPECT_EQ(failure.status, 2);
        EXPECT_STREQ(failure.place, row.place);
        EXPECT_NE(failure.why.find(row.words), std::string::npos) << failure.why;
        // The file answers 2 for the rest of the open, and says why.
        recmgr_failure_clear();
        Bytes out;
        EXPECT_EQ(f.get(kOpGetFirst, 1, out, kLen), 2);
        EXPECT_NE(recmgr_failure().why.find("found damaged earlier in this open"),
                  std::string::npos)
            << recmgr_failure().why;
        f.close();
    }
}

// A native file the native reader refuses, or whose record it cannot read: the failure
// carries the reader's own words, not a bare 2.
TEST(FailureDetail, ANativeFileTheReaderRefusesCarriesTheReadersOwnWords) {
    TempDir dir;
    const Bytes buffer = spec();
    std::string why;
    ASSERT_EQ(recmgr_create_native("n.dat", buffer.data(), static_cast<uint16_t>(buffer.size()),
                                   false, why),
              0)
        << why;
    {
        Btr f;
        ASSERT_EQ(f.open("n.dat"), 0);
        for (uint32_t i = 1; i <= 40; ++i) {
            Bytes r = rec(i);
            ASSERT_EQ(f.insert(r), 0);
        }
        ASSERT_EQ(f.close(), 0);
    }
    // Cut into its pages: the reader refuses the file at open.
    std::filesystem::resize_file("n.dat", std::filesystem::file_size("n.dat") - 100);
    NativeFile direct;
    std::string reader_words;
    const int reader_status = native_open(direct, dir.path() + "/n.dat", reader_words);
    native_close(direct);
    ASSERT_NE(reader_status, 0);
    ASSERT_FALSE(reader_words.empty());
    Btr f;
    recmgr_failure_clear();
    EXPECT_EQ(f.open("n.dat"), reader_status);
    EXPECT_EQ(recmgr_failure().status, reader_status);
    EXPECT_STREQ(recmgr_failure().place, "native open, page 0");
    EXPECT_EQ(recmgr_failure().why, reader_words);
}

}  // namespace

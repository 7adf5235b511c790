// The last failure's detail as a caller sees it: every 2 from a damaged file, native or of our
// own format, comes with the place that found it (and why, where the finder can tell); the
// Last Failure operation hands the same text through interrupt 0x7B and forgets nothing; a
// call that succeeds leaves no failure behind.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "recmgr/native/format.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;
using namespace native_format;

const std::string kSamples = VUQ_SAMPLES_DIR;

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

uint8_t* at(std::string& b, size_t offset) {
    return reinterpret_cast<uint8_t*>(b.data()) + offset;
}

// The first status other than 0 and 9 that the file gives: its Open, a Step through every
// record, then a Get walk along each key (`keys` of them). 0 when the file reads whole.
int16_t first_failure(Btr& f, const char* name, int keys) {
    if (const int16_t st = f.open(name)) return st;
    Bytes out;
    int16_t st = f.get(kOpStepFirst, 0, out, 4096);
    while (st == 0) st = f.get(kOpStepNext, 0, out, 4096);
    for (int k = 0; k < keys && (st == 0 || st == 9); ++k) {
        st = f.get(kOpGetFirst, static_cast<int8_t>(k), out, 4096);
        while (st == 0) st = f.get(kOpGetNext, static_cast<int8_t>(k), out, 4096);
    }
    return st == 9 ? 0 : st;
}

// Native samples patched in place. `live` holds the sample's live record addresses.
struct NativeRow {
    const char* name;
    const char* sample;
    std::function<void(std::string&, const std::vector<uint32_t>& live)> patch;
    const char* place;  // the recorded place
    const char* why;    // part of the recorded why
};

TEST(FailureDetail, EveryDamagedNativeFileGives2WithThePlaceAndWhy) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    const NativeRow rows[] = {
        {"truncated", "FIELD.DDF", [](std::string& b, auto&) { b.resize(5 * 4096); },
         "native open, page 0", "page 0: 9 pages of 4096 bytes announced"},
        {"page header of another page", "TESTE.DAT",
         [](std::string& b, auto&) { le_put16(at(b, 7 * 1024 + 2), 8); },
         "native open, page headers", "page 7: the page header says page 8"},
        {"deleted chain loop", "TESTE.DAT",
         [](std::string& b, auto&) {
             const uint32_t head = hilo_get32(at(b, kFcrDeleted));
             hilo_put32(at(b, hilo_get32(at(b, head))), head);
         },
         "native open, deleted-record chain", "meets slot"},
        {"wrong record count", "TESTE.DAT",
         [](std::string& b, auto&) { hilo_put32(at(b, kFcrRecords), 601); },
         "native open, record count", "page 0: 601 records"},
        {"key root past the end", "TESTE.DAT",
         [](std::string& b, auto&) { le_put16(at(b, kFcrKeyTable + kKeyRoot), 30000); },
         "native key walk", "key 0: a link to page 30000"},
        {"fragment pointer past the end", "SYP_50.BTR",
         [](std::string& b, const std::vector<uint32_t>& live) {
             put_var_pointer(at(b, live[0]), {200, 0});
         },
         "native record read", "a fragment pointer to page 200"},
    };
    for (const NativeRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string sample = kSamples + "/" + row.sample;
        NativeFile n;
        std::string why;
        ASSERT_EQ(native_open(n, sample, why), 0) << why;
        std::vector<uint32_t> live;
        native_slots(n, [&](uint32_t a) {
            live.push_back(a);
            return true;
        });
        native_close(n);
        std::string bytes = read_file(sample);
        row.patch(bytes, live);
        write_file(row.sample, bytes);
        Btr f;
        EXPECT_EQ(first_failure(f, row.sample, 1), kStatusIoError);
        const RecmgrFailure& failure = recmgr_failure();
        EXPECT_EQ(failure.status, kStatusIoError);
        EXPECT_STREQ(failure.place, row.place);
        EXPECT_NE(failure.why.find(row.why), std::string::npos) << failure.why;
        EXPECT_EQ(recmgr_failure_text(), failure.why + " (in " + row.place + ")");
        f.close();
        EXPECT_EQ(read_file(row.sample), bytes) << "a damaged file is only read";
    }
}

constexpr uint16_t kLen = 16;

// own.dat: 20 records of 16 bytes, key 0 bytes 1-4 unique, key 1 bytes 5-8 with duplicates.
void make_own_file() {
    ASSERT_EQ(create("own.dat", create_buffer(kLen, {{{1, 4, 0}}, {{5, 4, 0x0001}}})), 0);
    Btr f;
    ASSERT_EQ(f.open("own.dat"), 0);
    for (int i = 0; i < 20; ++i) {
        char text[kLen + 1];
        std::snprintf(text, sizeof text, "R%03dG%03d........", i, i % 3);
        Bytes r(text, text + kLen);
        ASSERT_EQ(f.insert(r), 0);
    }
    ASSERT_EQ(f.close(), 0);
}

void run_sql(const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("own.dat", &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    sqlite3_close(db);
}

TEST(FailureDetail, EveryDamagedFileOfOurFormatGives2WithThePlace) {
    const char* faults[] = {
        "DELETE FROM rec WHERE pos = 3",                // entries without their record
        "UPDATE rec SET data = x'5230' WHERE pos = 2",  // a record cut short
        "UPDATE rec SET data = CAST(x'52393939' || substr(data, 5) AS BLOB) WHERE pos = 5",
        "UPDATE k1 SET pos = 77 WHERE pos = 4",  // an entry of no record
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        TempDir dir;
        make_own_file();
        run_sql(fault);
        Btr f;
        EXPECT_EQ(first_failure(f, "own.dat", 2), kStatusIoError);
        const RecmgrFailure& failure = recmgr_failure();
        EXPECT_EQ(failure.status, kStatusIoError);
        EXPECT_STRNE(failure.place, "");
        EXPECT_NE(recmgr_failure_text().find(std::string("in ") + failure.place), std::string::npos)
            << recmgr_failure_text();
        f.close();
    }
}

// Last Failure through interrupt 0x7B into a buffer of `room` bytes: its status, `text`.
int16_t last_failure(Btr& f, uint16_t room, std::string& text) {
    std::vector<char> buffer(room + 1, '#');
    const int16_t st = f.call(kOpLastFailure, buffer.data(), room, nullptr, 0);
    text.assign(buffer.data(), f.length <= room ? f.length : room);
    EXPECT_EQ(buffer[room], '#') << "written past the room";
    return st;
}

TEST(FailureDetail, LastFailureHandsTheTextThroughTheInterruptAndForgetsNothing) {
    TempDir dir;
    make_own_file();
    run_sql("DELETE FROM rec WHERE pos = 3");
    Btr f;
    ASSERT_EQ(first_failure(f, "own.dat", 2), kStatusIoError);
    const std::string expected = recmgr_failure_text();
    ASSERT_FALSE(expected.empty());
    std::string text;
    EXPECT_EQ(last_failure(f, 255, text), 0);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(last_failure(f, 255, text), 0) << "asked again";
    EXPECT_EQ(text, expected);
    // A short buffer gets what fits, with 22; the failure stays.
    EXPECT_EQ(last_failure(f, 4, text), kStatusDataLength);
    EXPECT_EQ(text, expected.substr(0, 4));
    EXPECT_EQ(last_failure(f, 0, text), kStatusDataLength);
    EXPECT_EQ(recmgr_failure_text(), expected);
    // The next call forgets it; one that succeeds leaves none.
    EXPECT_EQ(f.close(), 0);
    EXPECT_EQ(last_failure(f, 255, text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(recmgr_failure().status, 0);
    // A refusal without damage has its words too: the file of two spellings.
    std::ofstream("OWN.DAT") << "";
    EXPECT_EQ(f.open("own.dat"), kStatusBadFileName);
    EXPECT_EQ(last_failure(f, 255, text), 0);
    EXPECT_EQ(text,
              "OWN.DAT and own.dat differ only in letter case; rename or remove all but one of "
              "them (in Open)");
}

}  // namespace

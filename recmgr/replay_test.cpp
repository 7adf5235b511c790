// Change logs written by hand beside a closed file, as a killed session (or damage that kept
// the checksums) could leave them: what the open replays, what it refuses, and that the
// file's later sessions still number their duplicates after every replayed one.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "recmgr/changelog.h"
#include "recmgr/check.h"
#include "recmgr/base/failure.h"
#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

// Key 0: bytes 1-4, unique. Key 1: bytes 5-6, duplicates, modifiable.
constexpr uint16_t kLen = 16;
Bytes spec() {
    return create_buffer(kLen, {{{1, 4, 0}}, {{5, 2, 0x03}}});
}

Bytes rec(const std::string& key0, const std::string& key1) {
    return record(key0 + key1 + "--------", kLen);
}

void put(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// An insert as the log carries it (change.cpp's layout): kind 1, position, two keys'
// sequence numbers, the record.
std::string insert_body(uint32_t pos, uint64_t seq0, uint64_t seq1, const Bytes& r) {
    std::string b;
    put(b, 1, 1);
    put(b, pos, 4);
    put(b, 2, 1);
    put(b, seq0, 8);
    put(b, seq1, 8);
    put(b, r.size(), 4);
    return b + std::string(r.begin(), r.end());
}

struct Meta {
    uint64_t log_id = 0, applied = 0;
    int64_t epoch = 0;
};

// The meta row of a closed file, read without the record manager.
Meta meta_of(const char* name) {
    Meta m;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_open_v2(name, &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT log_id, applied, epoch FROM meta", -1, &st, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    m.log_id = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
    m.applied = static_cast<uint64_t>(sqlite3_column_int64(st, 1));
    m.epoch = sqlite3_column_int64(st, 2);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return m;
}

// A log beside `name` of the file's own session, its frames the ones after the last it
// committed, checksums right (changelog.h's layout).
std::string write_log(const char* name, const std::vector<std::string>& bodies) {
    const Meta m = meta_of(name);
    std::string log = "VQRMLOG1";
    put(log, m.log_id, 8);
    uint64_t seq = m.applied;
    for (const std::string& body : bodies) {
        std::string frame;
        put(frame, body.size(), 4);
        put(frame, 0, 4);
        put(frame, ++seq, 8);
        frame += body;
        uint8_t id[8];
        for (int i = 0; i < 8; ++i) id[i] = static_cast<uint8_t>(m.log_id >> (8 * i));
        const uint32_t crc = changelog_crc32(changelog_crc32(0, id, 8),
                                             reinterpret_cast<const uint8_t*>(frame.data()) + 8,
                                             8 + body.size());
        for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<char>(crc >> (8 * i));
        log += frame;
    }
    const std::string path = changelog_path((fs::current_path() / name).string());
    std::ofstream(path, std::ios::binary) << log;
    return path;
}

// The file `sessions` sessions old: each opened, given one record, closed.
void make_file(const char* name, int sessions) {
    ASSERT_EQ(create(name, spec()), 0);
    for (int i = 0; i < sessions; ++i) {
        Btr f;
        ASSERT_EQ(f.open(name), 0);
        Bytes r = rec("s00" + std::to_string(i), "zz");
        ASSERT_EQ(f.insert(r), 0);
        ASSERT_EQ(f.close(), 0);
    }
}

// The key-0 values of the records along key 1 from `key1` on, in that key's order.
std::vector<std::string> along_key1(const char* name, const std::string& key1) {
    std::vector<std::string> out;
    Btr f;
    EXPECT_EQ(f.open(name), 0);
    Bytes got;
    std::memcpy(f.key, key1.data(), 2);
    for (int16_t st = f.get(kOpGetEqual, 1, got, kLen); st == 0 && text(got, 4, 2) == key1;
         st = f.get(kOpGetNext, 1, got, kLen))
        out.push_back(text(got, 0, 4));
    EXPECT_EQ(f.close(), 0);
    return out;
}

int problems(const char* name) {
    return recmgr_check(name, [](const std::string& line) { ADD_FAILURE() << line; });
}

// The fuzzer's find: a replayed insert numbered in an epoch above the file's made the next
// session number an entry the same way, and its close failed with 2. The replay moves the
// file's epoch past the numbers it applies, as it moves the next position past the
// positions it applies: every change in the log is kept, and every later duplicate sorts
// after it.
TEST(Replay, AnInsertNumberedInAnEpochAboveTheFilesMovesTheFilesEpochPastIt) {
    struct Row {
        const char* name;
        int sessions;    // the file's sessions before the log (its epoch)
        uint64_t seq;    // the replayed insert's key-1 number
    };
    const uint64_t limit = static_cast<uint64_t>(kReplayEpochLimit) << 32;
    const Row rows[] = {
        {"a never-written template, epoch 1", 0, uint64_t{1} << 32 | 1},
        {"a never-written template, far above", 0, uint64_t{1000} << 32 | 1},
        {"a file of three sessions, the next one's epoch", 3, uint64_t{4} << 32 | 1},
        {"a file of three sessions, its own epoch after its own", 3, uint64_t{3} << 32 | 2},
        {"the highest epoch a replay takes", 1, limit | 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        make_file("a.dat", row.sessions);
        write_log("a.dat", {insert_body(100, 0, row.seq, rec("LOG1", "zz"))});
        for (const char* next : {"NEW1", "NEW2"}) {
            Btr f;
            ASSERT_EQ(f.open("a.dat"), 0);
            Bytes r = rec(next, "zz");
            EXPECT_EQ(f.insert(r), 0);
            EXPECT_EQ(f.close(), 0);
        }
        std::vector<std::string> want;
        for (int i = 0; i < row.sessions; ++i) want.push_back("s00" + std::to_string(i));
        want.insert(want.end(), {"LOG1", "NEW1", "NEW2"});
        EXPECT_EQ(along_key1("a.dat", "zz"), want) << "duplicates in the order they got their value";
        EXPECT_EQ(stored_records("a.dat", kLen).size(), want.size());
        EXPECT_EQ(problems("a.dat"), 0);
        EXPECT_FALSE(fs::exists("a.dat-changes"));
    }
}

// A frame that asks what no call makes is a damaged log, as a frame whose record has a
// length no call makes: the open gives 2, applies nothing, and keeps the log as it is.
TEST(Replay, NumbersNoCallMakesAreRefusedWithTheLogKept) {
    struct Row {
        const char* name;
        std::vector<std::string> bodies;
    };
    const uint64_t past_limit = static_cast<uint64_t>(kReplayEpochLimit + 1) << 32;
    const Row rows[] = {
        {"an epoch above the highest a replay takes", {insert_body(100, 0, past_limit | 1, rec("LOG1", "zz"))}},
        {"a negative number", {insert_body(100, 0, ~uint64_t{0}, rec("LOG1", "zz"))}},
        // Numbered apart, one value would enter the unique key twice.
        {"a number in the unique key",
         {insert_body(100, 1, 1, rec("SAME", "zz")), insert_body(101, 2, 2, rec("SAME", "yy"))}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        make_file("a.dat", 1);
        const std::string log = write_log("a.dat", row.bodies);
        std::ifstream in(log, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        Btr f;
        EXPECT_EQ(f.open("a.dat"), kStatusIoError);
        std::ifstream again(log, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), bytes) << "the log is kept";
        fs::remove(log);
        EXPECT_EQ(along_key1("a.dat", "zz"), std::vector<std::string>{"s000"}) << "nothing applied";
    }
}

// A refused replay says which frame it refused and what in it no call could make, or what
// of the file it found missing.
TEST(Replay, ARefusedFrameIsNamedWithWhatIsWrongInIt) {
    struct Row {
        const char* name;
        std::string body;
        const char* words;
    };
    const uint64_t past_limit = static_cast<uint64_t>(kReplayEpochLimit + 1) << 32;
    std::string delete_missing;
    put(delete_missing, 3, 1);
    put(delete_missing, 77, 4);
    const Row rows[] = {
        {"an epoch above the highest a replay takes",
         insert_body(100, 0, past_limit | 1, rec("LOG1", "zz")),
         "frame 2 cannot be applied to the file: its change to record 100 carries a sequence "
         "number key 1 cannot have"},
        {"a record of a length no call makes",
         insert_body(100, 0, 1, Bytes(kLen + 1, 'x')),
         "frame 2 cannot be applied to the file: its change to record 100 holds a record of 17 "
         "bytes, a length the file's records cannot have"},
        {"a delete of a record the file lacks", delete_missing,
         "frame 2 cannot be applied to the file: it changes record 77, which the file does not "
         "hold"},
        {"a change cut short", delete_missing.substr(0, 3),
         "frame 2 cannot be applied to the file: a change in it is cut short"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        make_file("a.dat", 1);
        write_log("a.dat", {row.body});
        Btr f;
        recmgr_failure_clear();
        EXPECT_EQ(f.open("a.dat"), kStatusIoError);
        EXPECT_STREQ(recmgr_failure().place, "replay");
        EXPECT_NE(recmgr_failure().why.find(row.words), std::string::npos) << recmgr_failure().why;
    }
}

}  // namespace

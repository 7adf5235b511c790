// Walks over damaged indexes and physical orders: every walk ends with 2 at the damage and
// the file gives 2 until it is closed; so does a read that meets a record gone from under
// its entries, cut short, or unlike its entry; sound files, native samples among them, and
// records that moved while a walk stood on them are not taken for damage.
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

constexpr uint16_t kLen = 20;
constexpr uint32_t kRecords = 40;
constexpr uint16_t kNoCase = 0x0400, kDup = 0x0001, kModifiable = 0x0002;

// Key 0: bytes 1-8, letter case ignored, unique, modifiable; key 1: bytes 9-12, letter case
// ignored, duplicates. So the index holds the keys in capitals and the record in small
// letters: the capitals are found in the index alone.
Bytes walk_spec() {
    return create_buffer(kLen, {{{1, 8, kNoCase | kModifiable}}, {{9, 4, kNoCase | kDup}}});
}

// "rec00070" for record 7: room between two records for a key that moves.
std::string key0_of(uint32_t i) {
    char k[16];
    std::snprintf(k, sizeof k, "rec%04u0", i);
    return k;
}

Bytes walk_record(uint32_t i) {
    Bytes r = record(key0_of(i), kLen);
    std::memcpy(r.data() + 8, i % 2 ? "odd " : "even", 4);
    return r;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// Replaces the one occurrence of `from` in the file by `to` (same length).
void patch_once(const char* name, const std::string& from, const std::string& to) {
    std::string bytes = read_file(name);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << "not in the file";
    ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "more than once in the file";
    bytes.replace(at, to.size(), to);
    write_file(name, bytes);
}

// w.dat with records 1..kRecords inserted in order (positions 1..kRecords), closed.
void make_walk_file() {
    ASSERT_EQ(create("w.dat", walk_spec()), 0);
    Btr f;
    ASSERT_EQ(f.open("w.dat"), 0);
    for (uint32_t i = 1; i <= kRecords; ++i) {
        Bytes r = walk_record(i);
        ASSERT_EQ(f.insert(r), 0);
    }
    ASSERT_EQ(f.close(), 0);
}

// w.dat whose key-0 entry of record 7 says "RZC00070": its bytes changed in place, it stays
// between records 6 and 8 but sorts after all of them.
void make_entry_out_of_order() {
    make_walk_file();
    patch_once("w.dat", upper(key0_of(7)), "RZC00070");
    ASSERT_NE(integrity("w.dat"), "ok");
}

// Every call after the damage gives 2; a new open starts afresh.
void expect_damaged_until_closed(Btr& f) {
    Bytes out;
    EXPECT_EQ(f.get(kOpGetFirst, 0, out, kLen), 2);
    EXPECT_EQ(f.get(kOpGetLast + kGetKeyBias, 1, out, kLen), 2);
    EXPECT_EQ(f.get(kOpStepFirst, 0, out, kLen), 2);
    EXPECT_EQ(f.direct(1, 0, out, kLen), 2);
    uint8_t stat[256];
    EXPECT_EQ(f.call(kOpStat, stat, sizeof stat, f.key, 0), 2);
    Bytes r = walk_record(1000);
    EXPECT_EQ(f.insert(r), 2);
    EXPECT_EQ(f.close(), 0);
    Btr again;
    ASSERT_EQ(again.open("w.dat"), 0);
    EXPECT_EQ(again.get(kOpGetFirst, 0, out, kLen), 0);
    EXPECT_EQ(again.close(), 0);
}

struct Walk {
    const char* name;
    uint16_t first, next;  // the Get that starts the walk and the one that goes on
    bool direct;           // Get Position and Get Direct with the key after each Get
};

// The regression: "Get Next, Get Position, Get Direct" went round for ever on such an entry
// (Get Direct stood the handle on the record's real key, before the entry, again and again);
// a plain Get Next walk gave the records out of order and ended with 9.
TEST(Walks, EveryWalkAlongAnIndexEndsWithStatus2AtAnEntryOutOfOrder) {
    const Walk walks[] = {
        {"Get Next", kOpGetFirst, kOpGetNext, false},
        {"Get Next, Get Direct", kOpGetFirst, kOpGetNext, true},
        {"Get Key Next, Get Direct", kOpGetFirst + kGetKeyBias, kOpGetNext + kGetKeyBias, true},
        {"Get Key Next", kOpGetFirst + kGetKeyBias, kOpGetNext + kGetKeyBias, false},
        {"Get Previous", kOpGetLast, kOpGetPrevious, false},
        {"Get Previous, Get Direct", kOpGetLast, kOpGetPrevious, true},
        {"Get Key Previous", kOpGetLast + kGetKeyBias, kOpGetPrevious + kGetKeyBias, false},
    };
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        make_entry_out_of_order();
        Btr f;
        ASSERT_EQ(f.open("w.dat"), 0);
        Bytes out;
        int16_t st = f.get(w.first, 0, out, kLen);
        uint32_t steps = 0;
        for (; st == 0 && steps < 10 * kRecords; ++steps) {
            if (w.direct) {
                uint32_t pos = 0;
                st = f.position(pos);
                if (st == 0) st = f.direct(pos, 0, out, kLen);
                if (st != 0) break;
            }
            st = f.get(w.next, 0, out, kLen);
        }
        EXPECT_EQ(st, 2) << "after " << steps << " steps";
        EXPECT_LE(steps, kRecords);
        expect_damaged_until_closed(f);
    }
}

void sql(const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("w.dat", &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &error), SQLITE_OK) << text << ": " << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

// The reads that reach record 7: a walk along key 0 with the records, one of the keys
// alone with Get Position and Get Direct of each, Get Equal of its key, a physical walk.
enum Read { kGetNext, kGetKeyNextDirect, kGetEqual, kStepNext };

int16_t read_until_refused(Btr& f, Read read) {
    Bytes out;
    if (read == kGetEqual) {
        std::memcpy(f.key, key0_of(7).data(), 8);
        return f.get(kOpGetEqual, 0, out, kLen);
    }
    const bool key_only = read == kGetKeyNextDirect;
    const uint16_t bias = key_only ? kGetKeyBias : 0;
    int16_t st = f.get(read == kStepNext ? kOpStepFirst : kOpGetFirst + bias, 0, out, kLen);
    for (uint32_t steps = 0; st == 0 && steps <= kRecords; ++steps) {
        if (key_only) {
            uint32_t pos = 0;
            st = f.position(pos);
            if (st == 0) st = f.direct(pos, 0, out, kLen);
            if (st != 0) break;
        }
        st = f.get(read == kStepNext ? kOpStepNext : kOpGetNext + bias, 0, out, kLen);
    }
    return st;
}

// Damage written through SQLite into record 7 or its entry. The regressions: a Get along
// the index passed over an entry whose record was gone, Get Direct of its position gave
// 43 as for a caller's bad address, and records cut short or unlike their entries were
// handed out with 0. A physical walk sees only what the record itself shows.
TEST(Walks, ReadsThatMeetARecordGoneCutShortOrUnlikeItsEntryGive2) {
    struct Row {
        const char* damage;
        int16_t get_next, key_next_direct, get_equal, step_next;
    } rows[] = {
        {"DELETE FROM rec WHERE pos = 7", 2, 2, 2, 9},
        {"UPDATE rec SET data = substr(data, 1, 10) WHERE pos = 7", 2, 2, 2, 2},
        {"UPDATE rec SET data = data || x'00' WHERE pos = 7", 2, 2, 2, 2},
        {"UPDATE rec SET data = CAST('rec00071' AS BLOB) || substr(data, 9) WHERE pos = 7", 2, 2,
         2, 9},
        {"UPDATE k0 SET raw = x'41' WHERE pos = 7", 2, 2, 2, 9},
    };
    for (const Row& row : rows) {
        const std::pair<Read, int16_t> reads[] = {{kGetNext, row.get_next},
                                                  {kGetKeyNextDirect, row.key_next_direct},
                                                  {kGetEqual, row.get_equal},
                                                  {kStepNext, row.step_next}};
        for (const auto& [read, want] : reads) {
            SCOPED_TRACE(std::string(row.damage) + ", read " + std::to_string(read));
            TempDir dir;
            make_walk_file();
            sql(row.damage);
            Btr f;
            ASSERT_EQ(f.open("w.dat"), 0);
            EXPECT_EQ(read_until_refused(f, read), want);
            if (want == 2) {
                expect_damaged_until_closed(f);
            } else {
                EXPECT_EQ(f.close(), 0);
            }
        }
    }
}

// Record 7 without its key-0 entry: a Delete, or an Update that moves it in key 0, would
// take out an entry that is not there. Both gave 0 and left the damage in place; now the
// change is refused with 2, the file gives 2 until it is closed, and nothing changed.
TEST(Walks, AChangeThatFindsTheRecordsEntryMissingGives2) {
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "Update" : "Delete");
        TempDir dir;
        make_walk_file();
        sql("DELETE FROM k0 WHERE pos = 7");
        Btr f;
        ASSERT_EQ(f.open("w.dat"), 0);
        Bytes out;
        ASSERT_EQ(f.direct(7, -1, out, kLen), 0);
        Bytes changed = walk_record(7);
        std::memcpy(changed.data(), "rec00075", 8);
        EXPECT_EQ(update ? f.update(changed, -1) : f.erase(-1), 2);
        EXPECT_EQ(f.get(kOpGetFirst, 0, out, kLen), 2);
        Bytes r = walk_record(1000);
        EXPECT_EQ(f.insert(r), 2);
        f.close();
        Btr again;
        ASSERT_EQ(again.open("w.dat"), 0);
        ASSERT_EQ(again.direct(7, -1, out, kLen), 0);
        EXPECT_EQ(out, walk_record(7));
        EXPECT_EQ(again.close(), 0);
    }
}

// Standing on record 7 through its record (Get Direct from a Step), Get Next finds the
// changed entry of that same record right after it.
TEST(Walks, AGetNextThatLandsOnTheRecordItStartsFromGives2) {
    TempDir dir;
    make_entry_out_of_order();
    Btr f;
    ASSERT_EQ(f.open("w.dat"), 0);
    Bytes out;
    ASSERT_EQ(f.direct(7, 0, out, kLen), 0);
    EXPECT_EQ(f.get(kOpGetNext, 0, out, kLen), 2);
    expect_damaged_until_closed(f);
}

// Record 5's position in its cell changed to 9: Step Next meets 9 before 6, Step Previous 9
// after 6.
TEST(Walks, StepsEndWithStatus2WherePositionsGoBack) {
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "Step Next" : "Step Previous");
        TempDir dir;
        make_walk_file();
        // A record's cell: payload length, position, then the record header (its length,
        // pos as NULL, a 20-byte and a 16-byte blob) and the record.
        const Bytes r5 = walk_record(5);
        const std::string header("\x04\x00\x34\x2c", 4);
        const std::string tail = header + std::string(r5.begin(), r5.end());
        patch_once("w.dat", std::string("\x28\x05", 2) + tail, std::string("\x28\x09", 2) + tail);
        Btr f;
        ASSERT_EQ(f.open("w.dat"), 0);
        Bytes out;
        int16_t st = f.get(forward ? kOpStepFirst : kOpStepLast, 0, out, kLen);
        uint32_t steps = 0;
        for (; st == 0 && steps < 10 * kRecords; ++steps)
            st = f.get(forward ? kOpStepNext : kOpStepPrevious, 0, out, kLen);
        EXPECT_EQ(st, 2) << "after " << steps << " steps";
        expect_damaged_until_closed(f);
    }
}

// A Get Next may land on the record its handle stood on when that record got a new key
// since, through another position block or an Update with no key number.
TEST(Walks, ARecordThatMovedAheadIsMetAgainWithoutDamage) {
    for (const bool other_block : {true, false}) {
        SCOPED_TRACE(other_block ? "another position block" : "the same, no key number");
        TempDir dir;
        make_walk_file();
        Btr f, g;
        ASSERT_EQ(f.open("w.dat"), 0);
        ASSERT_EQ(g.open("w.dat"), 0);
        Bytes out;
        std::memcpy(f.key, key0_of(7).data(), 8);
        ASSERT_EQ(f.get(kOpGetEqual, 0, out, kLen), 0);
        Bytes moved = walk_record(7);
        std::memcpy(moved.data(), "rec00075", 8);  // after rec00070, before rec00080
        if (other_block) {
            std::memcpy(g.key, key0_of(7).data(), 8);
            ASSERT_EQ(g.get(kOpGetEqual, 0, out, kLen), 0);
            ASSERT_EQ(g.update(moved, 0), 0);
        } else {
            ASSERT_EQ(f.update(moved, -1), 0);
        }
        ASSERT_EQ(f.get(kOpGetNext, 0, out, kLen), 0);
        uint32_t pos = 0;
        ASSERT_EQ(f.position(pos), 0);
        EXPECT_EQ(pos, 7u);
        EXPECT_EQ(text(out, 0, 8), "rec00075");
        ASSERT_EQ(f.get(kOpGetNext, 0, out, kLen), 0);
        EXPECT_EQ(text(out, 0, 8), key0_of(8));
        EXPECT_EQ(g.close(), 0);
        EXPECT_EQ(f.close(), 0);
    }
}

// Sound files are walked to their end: the native samples along every key as the tool
// walks (Get Next, Get Position, Get Direct with the key), backwards by Get Key Previous,
// and in physical order both ways.
TEST(Walks, TheNativeSamplesAreWalkedToTheirEndsAlongEveryKey) {
    const std::string samples = VUQ_SAMPLES_DIR;
    if (!std::filesystem::is_directory(samples)) GTEST_SKIP() << "no sample files at " << samples;
    TempDir dir;
    int walked = 0;
    for (const auto& e : std::filesystem::directory_iterator(samples)) {
        const std::string path = e.path().string();
        Btr f;
        if (f.open(path.c_str(), kModeReadOnly) != 0) continue;  // refused samples
        SCOPED_TRACE(e.path().filename().string());
        uint8_t stat[1024];
        ASSERT_EQ(f.call(kOpStat, stat, sizeof stat, f.key, 0), 0);
        const uint32_t records =
            stat[6] | (stat[7] << 8) | (stat[8] << 16) | (uint32_t(stat[9]) << 24);
        Bytes out;
        for (int8_t k = 0; k < static_cast<int8_t>(stat[4]); ++k) {
            uint32_t n = 0;
            int16_t st = f.get(kOpGetFirst + kGetKeyBias, k, out, 65535);
            for (; st == 0; ++n) {
                uint32_t pos = 0;
                ASSERT_EQ(f.position(pos), 0);
                ASSERT_EQ(f.direct(pos, k, out, 65535), 0) << "key " << int(k) << ", entry " << n;
                st = f.get(kOpGetNext, k, out, 65535);
            }
            EXPECT_EQ(st, 9) << "key " << int(k) << " after " << n;
            for (st = f.get(kOpGetLast + kGetKeyBias, k, out, 65535); st == 0;)
                st = f.get(kOpGetPrevious + kGetKeyBias, k, out, 65535);
            EXPECT_EQ(st, 9) << "key " << int(k) << " backwards";
            EXPECT_LE(n, records) << "key " << int(k);
        }
        uint32_t n = 0;
        for (int16_t st = f.get(kOpStepFirst, 0, out, 65535); st == 0; ++n)
            st = f.get(kOpStepNext, 0, out, 65535);
        EXPECT_EQ(n, records);
        int16_t st = f.get(kOpStepLast, 0, out, 65535);
        while (st == 0) st = f.get(kOpStepPrevious, 0, out, 65535);
        EXPECT_EQ(st, 9);
        EXPECT_EQ(f.close(), 0);
        ++walked;
    }
    EXPECT_GT(walked, 0);
}

}  // namespace

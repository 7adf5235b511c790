// Record operations: the call each one sends, the key number rule, and which statuses are
// answers and which are reported.
#include <functional>

#include "btrieve/fake_recmgr.h"

namespace {

// A file "a.dat" of record length 16 with key 0 of 4 bytes and key 2 of 6 bytes (key 1: 2).
struct OpenFile {
    // The fake is a member, so it still exists when the destructor body calls btv_close. The tests
    // read the buffers and the key number of f directly.
    FakeRecordManager fake;
    BtrieveFile* f = nullptr;
    OpenFile() {
        // The description is in place before btv_open, so a stat asked for during the open is
        // answered from it. Key 2 has two segments, 4 + 2 = 6 bytes.
        fake.stat = FakeRecordManager::describe(16, {{4}, {2}, {4, 2}});
        // Six bytes is the longest key described above and the size of the key_in vectors that the
        // tests compare.
        fake.key_peek = 6;
        fake.install();
        f = btv_open("a.dat", 16);
        // Drops the calls made while opening, so last() finds only what the test itself caused.
        fake.calls.clear();
    }
    ~OpenFile() {
        // A scripted reply may carry an error status, so it is removed first and btv_close is not
        // answered with it.
        fake.reply = nullptr;
        btv_close(f);
    }
    // Needs at least one call since the constructor cleared the list, as back() must not be used
    // on an empty one.
    const FakeCall& last() const { return fake.calls.back(); }
};

// Where a sent address should point. kCaller is the array handed in by the test, while kRecord and
// kKey are buffers of the open BtrieveFile. kOwn stands for a buffer the test cannot name, so it
// can only be told by what it is not.
enum class Buffer { kNull, kRecord, kCaller, kKey, kOwn };

// One operation and the call it should end with. run may make a preparing call first, such as a
// query that sets the key number, because only the last call is compared.
struct Sent {
    const char* what;
    std::function<void(uint8_t* caller)> run;
    uint16_t op;
    Buffer data;
    Buffer key;
    int8_t key_number;
    uint16_t length;
};

// Sends each row through a newly opened file and compares the recorded call with the table. Key
// numbers show the differences best: after a query on key 2, a delete still sends 2 but an insert
// sends 0.
TEST(BtvOps, EachOperationSendsItsCodeBuffersKeyNumberAndLength) {
    // Six bytes, because a key value is copied for the full length of its key and key 2 is the
    // longest; a shorter array would be read past its end.
    const uint8_t value[6] = {'k', 'e', 'y', 'v', 'a', 'l'};
    // Operation codes go out as given except in the query-np row, where 56 is expected as 6. A
    // stat asked for 600 bytes is expected with length 16, the size of the record buffer.
    const Sent rows[] = {
        {"query", [&](uint8_t*) { btv_query(value, 2, 62); }, 62, Buffer::kNull, Buffer::kKey, 2, 16},
        {"query-np after a query on key 2", [&](uint8_t*) { btv_query(nullptr, 2, 62); btv_query_np(56); },
         6, Buffer::kRecord, Buffer::kKey, 2, 16},
        {"get into the caller's buffer", [&](uint8_t* c) { btv_get(c, value, 0, 5); }, 5, Buffer::kCaller,
         Buffer::kKey, 0, 16},
        {"obtain into the record buffer", [&](uint8_t*) { btv_obtain(nullptr, value, 1, 8); }, 8,
         Buffer::kRecord, Buffer::kKey, 1, 16},
        {"position", [](uint8_t*) { btv_position(); }, 22, Buffer::kOwn, Buffer::kNull, 0, 4},
        {"get absolute", [](uint8_t* c) { btv_get_absolute(c, 7, 2); }, 23, Buffer::kCaller, Buffer::kKey, 2, 16},
        {"step absolute", [](uint8_t*) { btv_step_absolute(nullptr); }, 24, Buffer::kRecord, Buffer::kNull, 0, 16},
        {"step", [](uint8_t* c) { btv_step(c, 35); }, 35, Buffer::kCaller, Buffer::kNull, 0, 16},
        {"update uses the last key number", [&](uint8_t*) { btv_query(nullptr, 1, 62); btv_update(nullptr); },
         3, Buffer::kRecord, Buffer::kKey, 1, 16},
        {"update with a length", [](uint8_t* c) { btv_update_length(c, 9); }, 3, Buffer::kCaller, Buffer::kKey, 0, 9},
        {"insert sends key number 0", [&](uint8_t* c) { btv_query(nullptr, 2, 62); btv_insert(c); }, 2,
         Buffer::kCaller, Buffer::kKey, 0, 16},
        {"insert with a length", [](uint8_t* c) { btv_insert_length(c, 12); }, 2, Buffer::kCaller, Buffer::kKey, 0, 12},
        {"delete sends no buffers", [&](uint8_t*) { btv_query(nullptr, 2, 62); btv_delete(); }, 4, Buffer::kNull,
         Buffer::kNull, 2, 16},
        {"stat into the record buffer", [](uint8_t*) { btv_stat(16); }, 15, Buffer::kRecord, Buffer::kKey, 0, 16},
        {"stat never past the record buffer", [](uint8_t*) { btv_stat(600); }, 15, Buffer::kRecord, Buffer::kKey, 0,
         16},
        {"record count", [](uint8_t*) { btv_record_count(); }, 15, Buffer::kOwn, Buffer::kOwn, 0, kBtvStatLength},
    };
    for (const Sent& row : rows) {
        SCOPED_TRACE(row.what);
        // A new file per row keeps the key number of one row out of the next. The update with a
        // length expects key number 0, which would fail if an earlier query on key 2 still
        // counted.
        OpenFile file;
        uint8_t caller[16] = {};
        row.run(caller);
        const FakeCall& c = file.last();
        EXPECT_EQ(c.op, row.op);
        // Compares by address, so it tells which buffer was passed and nothing about its contents.
        // It captures file and caller by reference and is used only within this pass of the loop.
        auto expect_buffer = [&](FarAddress got, Buffer want) {
            switch (want) {
                case Buffer::kNull: EXPECT_EQ(got, 0u); break;
                case Buffer::kRecord: EXPECT_EQ(got, platform_far(file.f->record_buffer)); break;
                case Buffer::kCaller: EXPECT_EQ(got, platform_far(caller)); break;
                case Buffer::kKey: EXPECT_EQ(got, platform_far(file.f->key_buffer)); break;
                case Buffer::kOwn:
                    // The private buffer has no name here, so it is enough that the address is not
                    // null and is neither of the file's two buffers.
                    EXPECT_NE(got, 0u);
                    EXPECT_NE(got, platform_far(file.f->record_buffer));
                    EXPECT_NE(got, platform_far(file.f->key_buffer));
                    break;
            }
        };
        expect_buffer(c.data, row.data);
        expect_buffer(c.key, row.key);
        EXPECT_EQ(c.key_number, row.key_number);
        EXPECT_EQ(c.length, row.length);
    }
}

// The steps build on each other: each key_in shows the key buffer as the calls before it left it,
// so their order matters.
TEST(BtvOps, AKeyValueIsCopiedForItsKeyAndANullOneLeavesTheKeyBuffer) {
    OpenFile file;
    const uint8_t value[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    btv_obtain(nullptr, value, 0, 5);  // key 0: 4 bytes
    // Key 0 takes four of the six bytes offered. The two zeros show that 'e' and 'f' were not
    // copied.
    EXPECT_EQ(file.last().key_in, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 0, 0}));
    btv_obtain(nullptr, value, 2, 5);  // key 2: 6 bytes
    EXPECT_EQ(file.last().key_in, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
    // No value is given, so the six bytes of the preceding call are sent again, although key 0 is
    // only four bytes long. The key number still changes from 2 to 0.
    btv_query(nullptr, 0, 62);
    EXPECT_EQ(file.last().key_in, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(file.f->key_number, 0);
    btv_obtain(nullptr, value, -1, 6);  // negative: the key number kept, no copy
    EXPECT_EQ(file.last().key_number, 0);
}

// The record buffer serves both ways in one call: it carries the position out and receives the
// record that comes back.
TEST(BtvOps, GetAbsoluteSendsThePositionInTheBufferItReadsInto) {
    OpenFile file;
    file.fake.reply = [](const FakeCall& c) {
        // The position is stored low byte first, so 78 56 34 12 reads as 0x12345678.
        if (c.op == BTV_GET_POSITION) return FakeReply{0, {0x78, 0x56, 0x34, 0x12}, -1, {}};
        return FakeReply{0, {'r', 'e', 'c', 'o', 'r', 'd'}, -1, {}};
    };
    const uint32_t position = btv_position();
    EXPECT_EQ(position, 0x12345678u);
    btv_get_absolute(nullptr, position, 2);
    // The four position bytes lie at the start of the record buffer, in the same order as they
    // were received. data_in holds what was sent, before the reply replaced it.
    EXPECT_EQ(file.last().data_in, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.f->record_buffer), 6), "record");
    EXPECT_EQ(file.f->key_number, 2);
}

TEST(BtvOps, StatAnswersGiveTheRecordCountAndLength) {
    OpenFile file;
    std::vector<uint8_t> stat = FakeRecordManager::describe(16600, {{4}});
    // The record count is the 32-bit value at offset 6 of the stat answer. 123456 is above 65535,
    // so a count cut to 16 bits would be noticed.
    le_put32(stat.data() + 6, 123456);
    file.fake.stat = stat;
    EXPECT_EQ(btv_record_count(), 123456u);
    // The file was opened with length 16, so 16600 can only come from a stat answer given after
    // the open.
    EXPECT_EQ(btv_record_length(), 16600);
}

// The key in the buffer before the call is compared with the one the reply puts there. With exact
// set, "ABCD" and "abcd" differ; without it they match.
TEST(BtvOps, ObtainSameComparesTheKeysAsTextsWithOrWithoutCase) {
    struct Row {
        const char* before;
        const char* after;
        int16_t exact;
        int16_t same;
    } rows[] = {
        {"ABCD", "ABCD", 1, 1}, {"ABCD", "abcd", 1, 0}, {"ABCD", "abcd", 0, 1},
        {"AB\0X", "AB\0Y", 1, 1},  // compared as texts: nothing after the NUL counts
        {"ABCD", "ABCE", 0, 0},
    };
    for (const Row& row : rows) {
        // std::string stops at the NUL too, so the row with "AB\0X" is traced as "AB / AB".
        SCOPED_TRACE(std::string(row.before) + " / " + row.after);
        OpenFile file;
        // Selects key 0, whose length of 4 fits the four bytes placed in the key buffer next. The
        // query comes first, so the reply set below answers only the call under test.
        btv_query(nullptr, 0, 62);
        std::memcpy(file.f->key_buffer, row.before, 4);
        // Built from a pointer range so that the bytes after an embedded NUL are kept; a copy made
        // as a text would lose the 'Y'.
        std::vector<uint8_t> found(row.after, row.after + 4);
        file.fake.reply = [found](const FakeCall&) { return FakeReply{0, {}, 0, found}; };
        uint8_t data[16];
        EXPECT_EQ(btv_obtain_same(data, row.exact, 6), row.same);
    }
    OpenFile file;
    file.fake.reply = [](const FakeCall&) { return FakeReply{9, {}, 0, {}}; };
    uint8_t data[16];
    EXPECT_EQ(btv_obtain_same_exact(data, 6), 0);  // end of file: no record, no match
}

// Which statuses each operation answers with a result and which it reports.
struct Tolerance {
    const char* what;
    // Operations without a result are wrapped in lambdas that return 0, so that one signature fits
    // all rows.
    std::function<int()> run;
    int16_t status;
    int result;           // the answer when not reported
    const char* report;   // non-null: the report expected instead
};

// Gives one status to the operation under test and expects either its answer or the exact report
// text. The same status can go both ways: 5 is an answer for btv_try_insert but a report for
// btv_insert.
TEST(BtvOpsDeathTest, ToleratedStatusesAreAnswersAndEveryOtherIsReported) {
    const auto query = [] { return btv_query(nullptr, 2, 62); };
    const auto query_np = [] { return btv_query_np(56); };
    const auto obtain = [] { return btv_obtain(nullptr, "abcd", 0, 5); };
    const auto step = [] { return btv_step(nullptr, 24); };
    const auto try_insert = [] { return btv_try_insert(nullptr); };
    const auto try_update = [] { return btv_try_update(nullptr); };
    const auto try_absolute = [] { return btv_try_get_absolute(nullptr, 1, 0); };
    const auto insert = [] { btv_insert(nullptr); return 0; };
    const auto absolute = [] { btv_get_absolute(nullptr, 1, 0); return 0; };
    const auto get = [] { btv_get(nullptr, "abcd", 0, 5); return 0; };
    const auto position = [] { return static_cast<int>(btv_position()); };
    const auto step_absolute = [] { btv_step_absolute(nullptr); return 0; };
    const auto update = [] { btv_update(nullptr); return 0; };
    const auto update_length = [] { btv_update_length(nullptr, 8); return 0; };
    const auto insert_length = [] { btv_insert_length(nullptr, 8); return 0; };
    const auto erase = [] { btv_delete(); return 0; };
    const auto stat = [] { btv_stat(16); return 0; };
    const auto count = [] { return static_cast<int>(btv_record_count()); };
    const auto length = [] { return static_cast<int>(btv_record_length()); };
    // Works through an obtain, which is why a refused status is reported under OBTAIN and status 4
    // simply means no match.
    const auto same = [] {
        uint8_t data[16];
        return static_cast<int>(btv_obtain_same(data, 0, 6));
    };
    // Rows with a report leave result at 0, which is not looked at. The record count and record
    // length are reported as STAT, and the try variants use the name of the plain operation.
    const Tolerance rows[] = {
        {"query found", query, 0, 1, nullptr},
        {"query not found", query, 4, 0, nullptr},
        {"query at the end", query, 9, 0, nullptr},
        {"query on a closed file", query, 3, 0, "BTRIEVE QUERY ERROR 3 ON FILE \"a.dat\""},
        {"query-np at the end", query_np, 9, 0, nullptr},
        {"query-np on another key", query_np, 7, 0, "BTRIEVE QUERY-NP ERROR 7 ON FILE \"a.dat\""},
        {"obtain not found", obtain, 4, 0, nullptr},
        {"obtain duplicate", obtain, 5, 0, "BTRIEVE OBTAIN ERROR 5 ON FILE \"a.dat\""},
        {"step at the end", step, 9, 0, nullptr},
        {"step not found", step, 4, 0, "BTRIEVE STEP ERROR 4 ON FILE \"a.dat\""},
        {"try insert duplicate", try_insert, 5, 0, nullptr},
        {"try insert refused", try_insert, 46, 0, "BTRIEVE INSERT ERROR 46 ON FILE \"a.dat\""},
        {"try update duplicate", try_update, 5, 0, nullptr},
        {"try update not modifiable", try_update, 10, 0, "BTRIEVE UPDATE ERROR 10 ON FILE \"a.dat\""},
        {"try get absolute, bad address", try_absolute, 43, 0, nullptr},
        {"insert duplicate", insert, 5, 0, "BTRIEVE INSERT ERROR 5 ON FILE \"a.dat\""},
        {"insert of a wrong length", insert, 22, 0, "BTRIEVE INSERT ERROR 22 ON FILE \"a.dat\""},
        {"get absolute, bad address", absolute, 43, 0, "BTRIEVE GET-ABSOLUTE ERROR 43 ON FILE \"a.dat\""},
        {"get not found", get, 4, 0, "BTRIEVE GET ERROR 4 ON FILE \"a.dat\""},
        {"position without a current record", position, 8, 0, "BTRIEVE ABSOLUTE ERROR 8 ON FILE \"a.dat\""},
        {"step absolute at the end", step_absolute, 9, 0, "BTRIEVE STEP-ABSOLUTE ERROR 9 ON FILE \"a.dat\""},
        {"update duplicate", update, 5, 0, "BTRIEVE UPDATE ERROR 5 ON FILE \"a.dat\""},
        {"update with a length, refused", update_length, 22, 0, "BTRIEVE UPDATE ERROR 22 ON FILE \"a.dat\""},
        {"insert with a length, duplicate", insert_length, 5, 0, "BTRIEVE INSERT ERROR 5 ON FILE \"a.dat\""},
        {"delete without a current record", erase, 8, 0, "BTRIEVE DELETE ERROR 8 ON FILE \"a.dat\""},
        {"stat refused", stat, 22, 0, "BTRIEVE STAT ERROR 22 ON FILE \"a.dat\""},
        {"record count refused", count, 3, 0, "BTRIEVE STAT ERROR 3 ON FILE \"a.dat\""},
        {"record length refused", length, 3, 0, "BTRIEVE STAT ERROR 3 ON FILE \"a.dat\""},
        {"same-key step not found", same, 4, 0, nullptr},
        {"same-key step refused", same, 7, 0, "BTRIEVE OBTAIN ERROR 7 ON FILE \"a.dat\""},
    };
    for (const Tolerance& row : rows) {
        SCOPED_TRACE(row.what);
        OpenFile file;
        const int16_t status = row.status;
        // Set after the file is open, so the status reaches the operation and not the open.
        file.fake.reply = [status](const FakeCall&) { return FakeReply{status, {}, 0, {}}; };
        if (row.report) {
            btv_expect_report(row.run, row.report);
        } else {
            EXPECT_EQ(row.run(), row.result);
        }
    }
}

}  // namespace

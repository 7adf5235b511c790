// Conformance: every operation through interrupt 0x7B, the currency rules, buffer bounds.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

// The fixture file: 20-byte records; key 0 = bytes 1-4 unique; key 1 = bytes 5-10 with
// duplicates, modifiable.
constexpr uint16_t kLen = 20;

// The parts are joined with nothing between them, so `k0` must be four characters and `k1` six. A
// shorter part would shift the next one out of its key's bytes.
Bytes rec(const std::string& k0, const std::string& k1, const std::string& rest = "") {
    Bytes r = record(k0 + k1 + rest, kLen);
    return r;
}

// Each test gets its own directory and a fresh `test.dat` already open through `f`, so a test that
// needs the file closed must close `f` first. `dir` is declared before `f` because members are
// destroyed in reverse order: the handle goes before the directory that holds its file.
class Conformance : public ::testing::Test {
  protected:
    // Key positions in the Create buffer count from 1, while the offsets passed to `text` count
    // from 0: key 1 is `{5, 6}` here and `text(out, 4, 6)` in the tests.
    void SetUp() override {
        recmgr_install();
        ASSERT_EQ(create("test.dat", create_buffer(kLen, {{{1, 4, 0}}, {{5, 6, 0x03}}})), 0);
        ASSERT_EQ(f.open("test.dat"), 0);
    }
    // An ASSERT in a helper returns only from the helper, so after a refused insert the test goes
    // on. The message carries the key 0 value to tell which record failed.
    void add(const std::string& k0, const std::string& k1, const std::string& rest = "") {
        Bytes r = rec(k0, k1, rest);
        ASSERT_EQ(f.insert(r), 0) << k0;
    }
    // Key 0 values met by repeating `op` after `first` on key `kn`.
    std::string walk(uint16_t first, uint16_t op, int8_t kn) {
        // Any nonzero status ends the walk, so an ordinary end and an unexpected error look the
        // same here. Callers compare the whole string, where a walk that stopped early shows as
        // missing values; an empty string means that even `first` found nothing.
        std::string seen;
        Bytes out;
        for (int16_t st = f.get(first, kn, out, kLen); st == 0; st = f.get(op, kn, out, kLen))
            seen += text(out, 0, 4) + " ";
        return seen;
    }
    TempDir dir;
    Btr f;
};

// The insert order 0003, 0001, 0002 differs from the order of both keys, so each path gives its
// own sequence and a walk along the wrong one cannot pass by chance.
TEST_F(Conformance, InsertedRecordsComeBackByEveryKeyAndSurviveReopen) {
    add("0003", "bbbbbb", "x");
    add("0001", "aaaaaa", "y");
    add("0002", "bbbbbb", "z");
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 0), "0001 0002 0003 ");
    EXPECT_EQ(walk(kOpGetLast, kOpGetPrevious, 0), "0003 0002 0001 ");
    // Duplicates in the order they got their value, backwards in reverse.
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1), "0001 0003 0002 ");
    // In key 1 the group `bbbbbb` holds 0003 before 0002, since 0003 was inserted first. Read
    // backwards, the file therefore starts with 0002 although its key 0 value is the lower of the
    // two.
    EXPECT_EQ(walk(kOpGetLast, kOpGetPrevious, 1), "0002 0003 0001 ");
    EXPECT_EQ(walk(kOpStepFirst, kOpStepNext, 0), "0003 0001 0002 ");
    EXPECT_EQ(walk(kOpStepLast, kOpStepPrevious, 0), "0002 0001 0003 ");
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"test.dat"});  // no side file after close
    ASSERT_EQ(f.open("test.dat"), 0);
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1), "0001 0003 0002 ");
    Bytes out;
    // Only the key's own four bytes are set, without a terminator, because the key buffer is raw
    // bytes of the key's length and not a C string.
    std::memcpy(f.key, "0002", 4);
    ASSERT_EQ(f.get(kOpGetEqual, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 11), "0002bbbbbbz");
    EXPECT_EQ(f.length, kLen);
}

// Key 1 holds one `aaaaaa`, two `cccccc` and two `eeeeee`. Searches that look upward must stop at
// the oldest record of a group and those that look downward at the newest: Less Or Equal `dddddd`
// gives 0003, while Greater Or Equal `dddddd` gives 0004. Status 4 means that no equal value
// exists, 9 that nothing lies on that side.
TEST_F(Conformance, SearchesLandOnTheOldestOrNewestDuplicate) {
    add("0001", "aaaaaa");
    add("0002", "cccccc");
    add("0003", "cccccc");
    add("0004", "eeeeee");
    add("0005", "eeeeee");
    struct Row {
        uint16_t op;
        const char* value;
        int16_t status;
        const char* found;
    } rows[] = {
        {kOpGetEqual, "cccccc", 0, "0002"},          {kOpGetEqual, "bbbbbb", 4, ""},
        {kOpGetGreaterOrEqual, "cccccc", 0, "0002"}, {kOpGetGreaterOrEqual, "dddddd", 0, "0004"},
        {kOpGetGreater, "cccccc", 0, "0004"},        {kOpGetGreater, "eeeeee", 9, ""},
        {kOpGetLessOrEqual, "cccccc", 0, "0003"},    {kOpGetLessOrEqual, "dddddd", 0, "0003"},
        {kOpGetLess, "cccccc", 0, "0001"},           {kOpGetLess, "aaaaaa", 9, ""},
        {kOpGetGreaterOrEqual, "c", 0, "0002"},  // a partial value padded with NULs
    };
    for (const Row& r : rows) {
        // Clearing the whole buffer removes the key that the previous row's Get left there. It
        // also makes the row `c` a `c` followed by NULs, which sorts below `cccccc`, so Greater Or
        // Equal lands on 0002.
        std::memset(f.key, 0, sizeof f.key);
        std::memcpy(f.key, r.value, std::strlen(r.value));
        Bytes out;
        EXPECT_EQ(f.get(r.op, 1, out, kLen), r.status) << r.op << " " << r.value;
        // After a failed search only the status is checked, so `found` stays empty in those rows.
        if (r.status == 0) {
            EXPECT_EQ(text(out, 0, 4), r.found) << r.op << " " << r.value;
            EXPECT_EQ(f.key_text(6), text(out, 4, 6)) << "the key buffer holds the key found";
        }
    }
}

TEST_F(Conformance, KeyOnlyWalkThenPositionAndDirectContinuesOnThePath) {
    // The tool's walk: Get First (key only), Get Position, Get Direct, Get Next.
    add("0001", "bbbbbb");
    add("0002", "aaaaaa");
    add("0003", "bbbbbb");
    add("0004", "aaaaaa");
    Bytes out;
    // The bias added to a Get code asks for the key alone. It still sets the currency, which the
    // Get Position in the loop below depends on.
    ASSERT_EQ(f.get(kOpGetFirst + kGetKeyBias, 1, out, kLen), 0);
    // 0xEE is the filler expected to be still in the data buffer after the call, so a single
    // transferred byte would show.
    EXPECT_EQ(out, Bytes(kLen, 0xEE)) << "a Get Key transfers no record";
    EXPECT_EQ(f.key_text(6), "aaaaaa");
    std::string seen;
    // The loop starts with status 0 and runs its body before the first Get Next, so the entry
    // reached by the key-only Get First is visited as well.
    for (int16_t st = 0; st == 0; st = f.get(kOpGetNext, 1, out, kLen)) {
        uint32_t pos = 0;
        ASSERT_EQ(f.position(pos), 0);
        // This local buffer hides the helper function `rec` inside the loop body.
        Bytes rec;
        // Get Direct names key 1, the key being walked, so that the Get Next in the loop header
        // continues from this record along the same path.
        ASSERT_EQ(f.direct(pos, 1, rec, kLen), 0);
        seen += text(rec, 0, 4) + " ";
    }
    // The group `aaaaaa` comes first with 0002 and 0004, then `bbbbbb` with 0001 and 0003, each in
    // insert order.
    EXPECT_EQ(seen, "0002 0004 0001 0003 ");
    // Switching paths through Get Direct: key 0 from record 0003 on.
    uint32_t pos = 0;
    std::memcpy(f.key, "0003", 4);
    ASSERT_EQ(f.get(kOpGetEqual, 0, out, kLen), 0);
    ASSERT_EQ(f.position(pos), 0);
    // This moves the currency away, to record 0002 on key 1. The Get Next below can reach 0004
    // only if Get Direct brings back both the position of 0003 and the path of key 0.
    ASSERT_EQ(f.get(kOpGetFirst, 1, out, kLen), 0);
    ASSERT_EQ(f.direct(pos, 0, out, kLen), 0);
    ASSERT_EQ(f.get(kOpGetNext, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0004");
}

TEST_F(Conformance, GetKeyNextSkipsTheRestOfADuplicateGroup) {
    add("0001", "aaaaaa");
    add("0002", "aaaaaa");
    add("0003", "bbbbbb");
    Bytes out;
    ASSERT_EQ(f.get(kOpGetFirst + kGetKeyBias, 1, out, kLen), 0);
    // Records 0001 and 0002 share `aaaaaa`. A key-only Get Next steps to the next value and not to
    // the next record, so it passes over 0002 and lands on `bbbbbb`.
    ASSERT_EQ(f.get(kOpGetNext + kGetKeyBias, 1, out, kLen), 0);
    EXPECT_EQ(f.key_text(6), "bbbbbb");
    EXPECT_EQ(f.get(kOpGetNext + kGetKeyBias, 1, out, kLen), 9);
}

// One handle is led through the states in order, and most steps rely on the currency left by the
// step before. Inserting or moving a call changes what the later statuses mean. Here 8 means no
// usable currency, 7 a key number other than that of the current path, 9 an end of the file, 3 a
// block that is not open and 6 a key number the file lacks.
TEST_F(Conformance, CurrencyStatuses) {
    add("0001", "aaaaaa");
    add("0002", "bbbbbb");
    add("0003", "cccccc");
    Bytes out;
    Btr g;  // a second position block on the same file keeps its own currency
    ASSERT_EQ(g.open("test.dat"), 0);
    EXPECT_EQ(g.get(kOpGetNext, 0, out, kLen), 8) << "no currency after Open";
    EXPECT_EQ(g.erase(0), 8);
    Bytes r = rec("0009", "zzzzzz");
    EXPECT_EQ(g.update(r), 8);
    uint32_t pos;
    EXPECT_EQ(g.position(pos), 8);
    // A Step sets the physical position but no key path. That is why the next Step would work
    // while the Get Next below still answers 8.
    ASSERT_EQ(g.get(kOpStepNext, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0001") << "Step Next after Open gives the first record";
    EXPECT_EQ(g.get(kOpGetNext, 0, out, kLen), 8) << "Get Next after a Step";
    ASSERT_EQ(g.get(kOpGetFirst, 0, out, kLen), 0);
    EXPECT_EQ(g.get(kOpGetNext, 1, out, kLen), 7) << "another key number";
    // The current record is 0001, the first of key 0, so nothing precedes it. The failed call must
    // leave 0001 current for the next check to reach 0002.
    EXPECT_EQ(g.get(kOpGetPrevious, 0, out, kLen), 9);
    ASSERT_EQ(g.get(kOpGetNext, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0002") << "a failed Get leaves the currency";
    ASSERT_EQ(g.get(kOpGetLast + kGetKeyBias, 0, out, kLen), 0);
    // A key-only Get has not read the record, so it does not entitle the caller to change or
    // delete it, although the position of the entry is known and can be asked for.
    EXPECT_EQ(g.update(r), 8) << "Update after Get Key";
    EXPECT_EQ(g.erase(0), 8) << "Delete after Get Key";
    EXPECT_EQ(g.position(pos), 0) << "Get Position after Get Key";
    // The currency is on 0003, the last entry. Running off the end must keep it there: if it moved
    // past the end, the Get Previous below would give 0003 again instead of 0002.
    EXPECT_EQ(g.get(kOpGetNext, 0, out, kLen), 9);
    ASSERT_EQ(g.get(kOpGetPrevious, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0002")
        << "after 9 at the end, Get Previous gives the one before the last";
    // Update with another key number succeeds; the next Get Next gives 7, once.
    Bytes changed = rec("0002", "bbbbbb", "new");
    // The path so far is key 0, and the update names key 1. The mismatch is reported by the
    // following Get Next, not by the update itself; the call after that goes on along key 0 from
    // 0002 to 0003.
    ASSERT_EQ(g.update(changed, 1), 0);
    EXPECT_EQ(g.get(kOpGetNext, 0, out, kLen), 7);
    ASSERT_EQ(g.get(kOpGetNext, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0003");
    // f's currency (on its last insert) is untouched by g.
    ASSERT_EQ(f.get(kOpGetPrevious, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0002");
    EXPECT_EQ(g.close(), 0);
    EXPECT_EQ(g.close(), 3) << "a closed block";
    Btr never;
    EXPECT_EQ(never.get(kOpGetFirst, 0, out, kLen), 3) << "a block never opened";
    // The file has keys 0 and 1 only. A negative number is refused in the same way for a Get that
    // needs a path, whereas Get Direct accepts -1.
    EXPECT_EQ(f.get(kOpGetFirst, 5, out, kLen), 6) << "no key 5";
    EXPECT_EQ(f.get(kOpGetFirst, -1, out, kLen), 6);
}

// A delete leaves no current record, yet the place where it stood must still be known, so that
// both neighbours can be reached along the key and in physical order.
TEST_F(Conformance, DeleteKeepsTheNeighboursOfBothCurrencies) {
    for (const char* k : {"0001", "0002", "0003", "0004"}) add(k, "aaaaaa");
    Bytes out;
    std::memcpy(f.key, "0002", 4);
    ASSERT_EQ(f.get(kOpGetEqual, 0, out, kLen), 0);
    ASSERT_EQ(f.erase(0), 0);
    EXPECT_EQ(f.erase(0), 8) << "the current record is gone";
    Bytes r = rec("0002", "aaaaaa");
    EXPECT_EQ(f.update(r), 8);
    ASSERT_EQ(f.get(kOpGetNext, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0003");
    // With 0002 already gone, deleting 0003 leaves 0001 and 0004 as neighbours. Get Previous must
    // therefore skip the earlier gap as well and give 0001.
    ASSERT_EQ(f.erase(0), 0);
    ASSERT_EQ(f.get(kOpGetPrevious, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0001");
    // Physical: Step Next after a Delete gives the record that followed it.
    ASSERT_EQ(f.get(kOpStepFirst, 0, out, kLen), 0);
    // The Step First above made 0001 current. Once it is deleted, the next record in physical
    // order is 0004, because 0002 and 0003 were removed before.
    ASSERT_EQ(f.erase(0), 0);
    ASSERT_EQ(f.get(kOpStepNext, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0004");
    EXPECT_EQ(f.get(kOpStepNext, 0, out, kLen), 9);
    // All four records had the same key 1 value, so this shows that each delete took the right
    // entry out of the duplicate group and not just one with an equal value.
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1), "0004 ");
}

TEST_F(Conformance, GetDirectStatuses) {
    add("0001", "aaaaaa");
    Bytes out;
    ASSERT_EQ(f.get(kOpGetFirst, 0, out, kLen), 0);
    uint32_t pos;
    ASSERT_EQ(f.position(pos), 0);
    // A position must be that of an existing record: one beyond the only record and position 0
    // both give 43. A bad key number gives 6 even with a good position.
    EXPECT_EQ(f.direct(pos + 1000, 0, out, kLen), 43);
    EXPECT_EQ(f.direct(0, 0, out, kLen), 43);
    EXPECT_EQ(f.direct(pos, 7, out, kLen), 6);
    ASSERT_EQ(f.direct(pos, -1, out, kLen), 0);
    EXPECT_EQ(f.get(kOpGetNext, 0, out, kLen), 8) << "Get Direct with -1 sets no path";
    // Get Direct with -1 gave no path to walk, but it did make the record current, so the delete
    // succeeds. The saved position then names nothing.
    ASSERT_EQ(f.erase(0), 0);
    EXPECT_EQ(f.direct(pos, 0, out, kLen), 43) << "a deleted record";
}

TEST_F(Conformance, UniqueAndModifiableRulesChangeNothingWhenBroken) {
    add("0001", "aaaaaa");
    add("0002", "bbbbbb");
    Bytes dup = rec("0001", "cccccc");
    EXPECT_EQ(f.insert(dup), 5);
    // The walk is physical because a leftover record could be missing from the indexes and still
    // occupy a place in the file.
    EXPECT_EQ(walk(kOpStepFirst, kOpStepNext, 0), "0001 0002 ");
    Bytes out;
    std::memcpy(f.key, "0002", 4);
    ASSERT_EQ(f.get(kOpGetEqual, 0, out, kLen), 0);
    Bytes clash = rec("0002", "aaaaaa");
    ASSERT_EQ(f.update(clash, 0), 0) << "key 1 allows duplicates and may change";
    Bytes moved = rec("0001", "aaaaaa");
    // The new value 0001 is also taken by another record, but the answer is 10 and not 5: that the
    // key may not change is reported ahead of the duplicate.
    EXPECT_EQ(f.update(moved, 0), 10) << "key 0 may not change";
    ASSERT_EQ(f.get(kOpGetEqual, 0, out, kLen), 0);
    EXPECT_EQ(text(out, 4, 6), "aaaaaa");
    // Record 0002 reached `aaaaaa` by an update, later than 0001 did by its insert, so it follows
    // 0001.
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1), "0001 0002 ")
        << "the changed key joined its group last";
}

TEST_F(Conformance, LengthRulesAndBufferBounds) {
    Bytes shorter = record("0001aaaaaa", kLen - 1);
    EXPECT_EQ(f.insert(shorter), 22) << "a fixed-length file takes exactly its length";
    Bytes longer = record("0001aaaaaa", kLen + 1);
    EXPECT_EQ(f.insert(longer), 22);
    add("0001", "aaaaaa", "0123456789");
    Bytes out;
    // One byte short of the record is enough to refuse the whole transfer in a fixed-length file.
    // Variable-length files behave differently and give as much as fits.
    EXPECT_EQ(f.get(kOpGetFirst, 0, out, kLen - 1), 22);
    EXPECT_EQ(f.length, 0);
    EXPECT_EQ(out, Bytes()) << "nothing transferred below the record length";
    // The data buffer is never written beyond its length, the key buffer beyond the key.
    uint8_t buf[kLen + 8];
    std::memset(buf, 0xEE, sizeof buf);
    std::memset(f.key, 0xEE, sizeof f.key);
    // The raw call is used because the test needs its own buffer with eight spare bytes. `buf[20]`
    // is the first byte past the record and `key[6]` the first past the six bytes of key 1, so an
    // overrun by a single byte changes the filler.
    ASSERT_EQ(f.call(kOpGetFirst, buf, kLen, f.key, 1), 0);
    EXPECT_EQ(buf[kLen], 0xEE);
    EXPECT_EQ(f.key[6], 0xEE) << "the key buffer receives exactly the key's length";
    uint8_t small[3];
    // A position takes four bytes, so room for three is refused.
    EXPECT_EQ(f.call(kOpGetPosition, small, 3, nullptr, 0), 22);
    uint8_t version[5];
    ASSERT_EQ(f.call(kOpVersion, version, 5, nullptr, 0), 0);
    EXPECT_EQ(Bytes(version, version + 5), (Bytes{5, 0, 10, 0, 'D'}));
    // The version answer needs five bytes, and no shortened answer is given for four.
    EXPECT_EQ(f.call(kOpVersion, version, 4, nullptr, 0), 22);
}

TEST_F(Conformance, StatDescribesTheFileAndCountsRecordsAndValues) {
    add("0001", "aaaaaa");
    add("0002", "aaaaaa");
    add("0003", "bbbbbb");
    uint8_t buf[200];
    uint8_t name[64];
    std::memset(name, 0xEE, sizeof name);
    ASSERT_EQ(f.call(kOpStat, buf, sizeof buf, name, 0), 0);
    // The answer is a 16-byte file part followed by 16 bytes for each one-segment key: 48 bytes
    // for this file. The offsets below follow from that, with key 0 at 16 and key 1 at 32.
    EXPECT_EQ(f.length, 16 + 2 * 16);
    EXPECT_EQ(buf[0] | (buf[1] << 8), kLen);
    EXPECT_EQ(buf[4], 2);
    EXPECT_EQ(buf[6], 3) << "records";
    EXPECT_EQ(buf[16 + 6], 3) << "unique values of key 0";
    // Three records but only two different values, since 0001 and 0002 share `aaaaaa`. Counting
    // index entries instead of values would give 3.
    EXPECT_EQ(buf[32 + 6], 2) << "unique values of key 1";
    EXPECT_EQ(buf[32 + 4] & 0x03, 0x03);
    EXPECT_EQ(name[0], 0);
    // The file has no name to return, so the buffer receives one zero byte and the rest of it is
    // left alone.
    EXPECT_EQ(name[1], 0xEE);
    // 40 bytes would hold the file part and key 0 but only half of key 1.
    EXPECT_EQ(f.call(kOpStat, buf, 40, name, 0), 22);
}

// The record count whatever keys the file has: records whose keys are null in every index
// still count, and so do records of a file whose first never-null key has duplicates; a
// delete and an aborted transaction leave the count exact.
TEST(ConformanceStat, RecordCountHoldsWithNullAndDuplicateKeys) {
    struct Row {
        const char* what;
        std::vector<Key> keys;
    } rows[] = {
        {"every key can be null", {{{1, 4, 0x08, 0, ' '}}, {{5, 6, 0x0200 | 0x03, 0, ' '}}}},
        {"a null key, then one with duplicates", {{{1, 4, 0x08, 0, ' '}}, {{5, 6, 0x03}}}},
        {"no key at all", {}},
    };
    recmgr_install();
    for (const Row& row : rows) {
        // A new directory for each row lets every row create `test.dat` afresh.
        TempDir dir;
        Btr f;
        ASSERT_EQ(create("test.dat", create_buffer(kLen, row.keys)), 0) << row.what;
        ASSERT_EQ(f.open("test.dat"), 0) << row.what;
        // A file without keys has no path to set, so its inserts and deletes must pass -1.
        const int8_t path = row.keys.empty() ? -1 : 0;
        // The records cover each mix: key 0 blank, key 1 blank, both blank, neither blank. In the
        // first row's file the all-blank record is in no index at all, so a count taken from any
        // index would miss it.
        for (const char* r : {"    aaaaaa", "0002      ", "          ", "0004aaaaaa"}) {
            Bytes b = record(r, kLen);
            ASSERT_EQ(f.insert(b, path), 0) << row.what << " " << r;
        }
        // The checks inside are EXPECTs because an ASSERT returns without a value, which a lambda
        // that returns the count does not allow. Two bytes of the count are read, low byte first.
        auto records = [&] {
            uint8_t buf[200];
            uint8_t name[64];
            EXPECT_EQ(f.call(kOpStat, buf, sizeof buf, name, 0), 0) << row.what;
            return buf[6] | (buf[7] << 8);
        };
        EXPECT_EQ(records(), 4) << row.what;
        Bytes out;
        // A physical step is used because it finds the first record whatever its keys are, and
        // also when the file has none.
        ASSERT_EQ(f.get(kOpStepFirst, 0, out, kLen), 0) << row.what;
        ASSERT_EQ(f.call(kOpDelete, nullptr, 0, nullptr, path), 0) << row.what;
        EXPECT_EQ(records(), 3) << row.what;
        ASSERT_EQ(f.call(kOpBeginTransaction, nullptr, 0, nullptr, 0), 0);
        Bytes b = record("0009      ", kLen);
        ASSERT_EQ(f.insert(b, path), 0) << row.what;
        EXPECT_EQ(records(), 4) << row.what;
        ASSERT_EQ(f.call(kOpAbortTransaction, nullptr, 0, nullptr, 0), 0);
        EXPECT_EQ(records(), 3) << row.what;
        ASSERT_EQ(f.close(), 0) << row.what;
        // Counting again after a reopen shows that the number does not depend on anything the
        // first handle kept in memory.
        ASSERT_EQ(f.open("test.dat"), 0) << row.what;
        EXPECT_EQ(records(), 3) << row.what;
        ASSERT_EQ(f.close(), 0) << row.what;
    }
}

// An insert refused for its second unique key leaves no trace of its first: that value
// stays free, in and out of a transaction, and the refused records never come back.
TEST(ConformanceInsert, RefusedForALaterUniqueKeyLeavesTheEarlierOnesFree) {
    TempDir dir;
    Btr f;
    // Neither key has the duplicates bit, so both are unique. The refusal must come from the
    // second one for the test to mean anything.
    ASSERT_EQ(create("test.dat", create_buffer(kLen, {{{1, 4, 0x02}}, {{5, 6, 0x02}}})), 0);
    ASSERT_EQ(f.open("test.dat"), 0);
    Bytes a = record("0001aaaaaa", kLen);
    ASSERT_EQ(f.insert(a), 0);
    for (bool in_transaction : {false, true}) {
        if (in_transaction) {
            ASSERT_EQ(f.call(kOpBeginTransaction, nullptr, 0, nullptr, 0), 0);
        }
        // Its key 0 value 0002 is free and its key 1 value `aaaaaa` belongs to the first record,
        // so the insert gets past the first key before it fails on the second.
        Bytes b = record("0002aaaaaa", kLen);
        EXPECT_EQ(f.insert(b), 5) << in_transaction;
        Bytes out;
        std::memcpy(f.key, "0002", 4);
        EXPECT_EQ(f.get(kOpGetEqual, 0, out, kLen), 4) << in_transaction;
        if (in_transaction) {
            // The transaction is committed, not aborted: an abort would wipe out a leftover of the
            // refused insert and hide it.
            ASSERT_EQ(f.call(kOpEndTransaction, nullptr, 0, nullptr, 0), 0);
        }
    }
    Bytes c = record("0002bbbbbb", kLen);
    ASSERT_EQ(f.insert(c), 0) << "the first key's value was left free";
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(f.open("test.dat"), 0);
    std::string seen;
    Bytes out;
    for (int16_t st = f.get(kOpGetFirst, 0, out, kLen); st == 0; st = f.get(kOpGetNext, 0, out, kLen))
        seen += text(out, 0, 10) + " ";
    EXPECT_EQ(seen, "0001aaaaaa 0002bbbbbb ");
    ASSERT_EQ(f.close(), 0);
}

TEST_F(Conformance, CreateRefusesOrOverwritesAnExistingFile) {
    add("0001", "aaaaaa");
    ASSERT_EQ(f.close(), 0);
    const Bytes spec = create_buffer(kLen, {{{1, 4, 0}}});
    // With -1 an existing file is refused; with 0, as used below, it is overwritten.
    EXPECT_EQ(create("test.dat", spec, -1), 59);
    ASSERT_EQ(f.open("TEST.DAT"), 0) << "letter case is ignored, as on DOS";
    EXPECT_EQ(create("test.dat", spec, 0), 85) << "the file is open";
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(create("TEST.dat", spec, 0), 0);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"test.dat"}) << "the existing name is reused";
    ASSERT_EQ(f.open("test.dat"), 0);
    Bytes out;
    EXPECT_EQ(f.get(kOpStepFirst, 0, out, kLen), 9) << "the overwritten file is empty";
    // A record length of 2 cannot hold a key that reaches to byte 4.
    EXPECT_EQ(create("bad.dat", create_buffer(2, {{{1, 4, 0}}})), 28)
        << "a rejected spec makes no file";
    EXPECT_EQ(create("", spec), 11);
}

// Another process's Create cannot replace a file this one holds, reading or changing it;
// once free, Create replaces it and takes away whatever side files the old one left.
TEST_F(Conformance, CreateFromAnotherProcessIsRefusedWhileTheFileIsOpen) {
    const Bytes spec = create_buffer(kLen, {{{1, 4, 0}}, {{5, 6, 0x03}}});
    // Gives the child's Create status as its exit code, or -1 if the child did not exit normally.
    // An exit code keeps only 8 bits, which is enough for the statuses expected here.
    auto child_creates = [&]() {
        const pid_t child = fork();
        // `_exit` ends the child without running destructors, so the copy of `dir` it got from the
        // fork cannot clean up the directory the parent still uses.
        if (child == 0) _exit(create("test.dat", spec, 0));
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    };
    EXPECT_EQ(child_creates(), 85) << "this process reads the file";
    add("0001", "aaaaaa");
    EXPECT_EQ(child_creates(), 85) << "this process is changing the file";
    add("0002", "bbbbbb");
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(f.open("test.dat"), 0);
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 0), "0001 0002 ") << "the writer lost nothing";
    ASSERT_EQ(f.close(), 0);
    for (const char* side : {"test.dat-wal", "test.dat-shm", "test.dat-journal", "test.dat-changes"})
        std::ofstream(side) << "left by the old file";
    EXPECT_EQ(child_creates(), 0);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"test.dat"}) << "the old side files went";
    ASSERT_EQ(f.open("test.dat"), 0);
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 0), "");
}

TEST_F(Conformance, OpenStatuses) {
    Btr g;
    EXPECT_EQ(g.open("missing.dat"), 12);
    EXPECT_EQ(g.open(""), 11);
    EXPECT_EQ(g.open("test.dat", 5), 1);
    std::memset(g.pb, 0xEE, sizeof g.pb);
    EXPECT_EQ(g.open("test.dat junk"), 0) << "the name ends at a blank";
    // The block has 128 bytes. Its first 38 may be written, and the other 90 must keep the filler.
    EXPECT_EQ(Bytes(g.pb + 38, g.pb + 128), Bytes(90, 0xEE)) << "only the FCB part is written";
    ASSERT_EQ(g.close(), 0);
    std::filesystem::create_directory("Board");
    // The directory was created as `Board` and is named `board` here, so letter case is ignored in
    // folders as well as in file names.
    ASSERT_EQ(create("board/sub.dat", create_buffer(kLen, {{{1, 4, 0}}})), 0);
    EXPECT_EQ(g.open("Board\\SUB.DAT"), 0) << "a DOS path";
    ASSERT_EQ(g.close(), 0);
    EXPECT_EQ(g.open("test.dat", kModeExclusive), 85) << "already open through f";
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(g.open("test.dat", kModeExclusive), 0);
    EXPECT_EQ(f.open("test.dat"), 85);
    ASSERT_EQ(g.close(), 0);
    ASSERT_EQ(g.open("test.dat", kModeReadOnly), 0);
    Bytes r = rec("0001", "aaaaaa");
    // The refusal comes with the insert; opening the file read-only succeeds.
    EXPECT_EQ(g.insert(r), 46);
    ASSERT_EQ(g.close(), 0);
    ASSERT_EQ(f.open("test.dat"), 0);
}

TEST_F(Conformance, ExclusiveOpenHoldsOffOtherProcesses) {
    // A child holds the file (exclusively, or shared) until the parent has tried it.
    auto from_child = [&](int8_t child_mode, int8_t parent_mode) {
        // `ready` tells the parent that the child has tried its open, and `done` tells the child
        // that the parent has finished. Without both, the two opens might not overlap and the
        // result would depend on timing.
        int ready[2], done[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(done), 0);
        const pid_t child = fork();
        if (child == 0) {
            uint8_t pb[kPositionBlockSize];
            char c = recmgr_open(pb, "test.dat", child_mode) == 0 ? 'y' : 'n';
            // The read blocks until the parent writes, which keeps the child's hold on the file
            // for the whole of the parent's attempt. The child then exits without closing the
            // file.
            if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(1);
            _exit(0);
        }
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        Btr g;
        const int16_t st = g.open("test.dat", parent_mode);
        if (st == 0) g.close();
        EXPECT_EQ(write(done[1], &c, 1), 1);
        waitpid(child, nullptr, 0);
        for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
        return st;
    };
    // `f` must let go first, or its own open would decide the results instead of the child's.
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(from_child(kModeExclusive, kModeNormal), 85);
    EXPECT_EQ(from_child(kModeNormal, kModeExclusive), 85);
    EXPECT_EQ(from_child(kModeNormal, kModeReadOnly), 0);
    ASSERT_EQ(f.open("test.dat", kModeExclusive), 0) << "the children's locks went with them";
}

TEST_F(Conformance, AnotherProcessCannotChangeAnOpenFile) {
    // What a child process gets: from its Open, then from an Insert.
    auto child_tries = [&]() {
        const pid_t child = fork();
        if (child == 0) {
            uint8_t pb[kPositionBlockSize];
            const int16_t open = recmgr_open(pb, "test.dat");
            if (open != 0) _exit(open);
            Bytes r = rec("0099", "zzzzzz");
            // The exit code is the Open's status if that failed, else the Insert's. Both refusals
            // give 85, so the setup before each call decides which of the two is met.
            _exit(recmgr_insert(pb, r.data(), kLen, 0));
        }
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    };
    Bytes out;
    // Status 9 is expected from an empty file, and the attempt still counts as reading: the child
    // may open the file but not insert.
    ASSERT_EQ(f.get(kOpStepFirst, 0, out, kLen), 9);  // this process reads the file
    EXPECT_EQ(child_tries(), 85) << "the Insert is refused";
    add("0001", "aaaaaa");  // this process is changing the file
    EXPECT_EQ(child_tries(), 85) << "the Open is refused";
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(child_tries(), 0) << "once closed, the file is free";
    ASSERT_EQ(f.open("test.dat"), 0);
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 0), "0001 0099 ");
}

TEST_F(Conformance, TransactionsCommitOrUndo) {
    Bytes out;
    EXPECT_EQ(f.call(kOpEndTransaction, nullptr, 0, nullptr, 0), 39);
    EXPECT_EQ(f.call(kOpAbortTransaction, nullptr, 0, nullptr, 0), 39);
    ASSERT_EQ(f.call(kOpBeginTransaction, nullptr, 0, nullptr, 0), 0);
    // Transactions do not nest. The refused second Begin leaves the first one running, so the
    // insert and the Abort below still belong to it.
    EXPECT_EQ(f.call(kOpBeginTransaction, nullptr, 0, nullptr, 0), 37);
    add("0001", "aaaaaa");
    EXPECT_EQ(f.close(), 41) << "no Close inside a transaction";
    ASSERT_EQ(f.call(kOpAbortTransaction, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(f.get(kOpStepFirst, 0, out, kLen), 9) << "the insert was undone";
    // A Begin with 1000 added to its code starts an ordinary transaction, which the plain End
    // closes.
    ASSERT_EQ(f.call(kOpBeginTransaction + 1000, nullptr, 0, nullptr, 0), 0);
    add("0002", "aaaaaa");
    ASSERT_EQ(f.call(kOpEndTransaction, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(f.open("test.dat"), 0);
    EXPECT_EQ(walk(kOpStepFirst, kOpStepNext, 0), "0002 ");
}

// The entries of a key with duplicates join its index later than the insert that makes
// them: every other call, on any handle, must still find them, and an abort must leave the
// entries of inserts made before its transaction.
TEST_F(Conformance, InsertsAreSeenAtOnceAlongEveryKeyAndOutliveALaterAbort) {
    add("0001", "bbbbbb");
    add("0002", "aaaaaa");
    Btr other;
    ASSERT_EQ(other.open("test.dat"), 0);
    Bytes out;
    // `other` was opened after the first two inserts and stands on 0002 from here on. The record
    // 0003 that `f` adds next must turn up in its walk without a new Get First.
    ASSERT_EQ(other.get(kOpGetFirst, 1, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0002") << "another handle walks the new entries";
    add("0003", "aaaaaa");
    ASSERT_EQ(other.get(kOpGetNext, 1, out, kLen), 0);
    EXPECT_EQ(text(out, 0, 4), "0003") << "an entry made after the walk began";
    add("0004", "cccccc");
    ASSERT_EQ(f.call(kOpBeginTransaction, nullptr, 0, nullptr, 0), 0);
    add("0005", "aaaaaa");
    // Inside the transaction 0005 ends the group `aaaaaa`, after 0002 and 0003; 0001 with `bbbbbb`
    // and 0004 with `cccccc` follow.
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1), "0002 0003 0005 0001 0004 ");
    ASSERT_EQ(f.call(kOpAbortTransaction, nullptr, 0, nullptr, 0), 0);
    // Record 0004 was inserted just before the Begin. Only 0005 may vanish, so the abort must not
    // take 0004's index entry along with it.
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1), "0002 0003 0001 0004 ");
    EXPECT_EQ(walk(kOpGetLast, kOpGetPrevious, 1), "0004 0001 0003 0002 ");
    ASSERT_EQ(other.close(), 0);
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(f.open("test.dat"), 0);
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1), "0002 0003 0001 0004 ");
}

TEST_F(Conformance, UnknownCodesAndLockBiases) {
    add("0001", "aaaaaa");
    Bytes out;
    for (uint16_t op : {16, 17, 27, 29, 31, 36, 45, 64})
        EXPECT_EQ(f.call(op, out.data(), 0, f.key, 0), 1) << op;
    // The lock biases change neither the operation nor its status, for Gets and Steps alike.
    for (uint16_t bias : {100, 200, 300, 400}) {
        EXPECT_EQ(f.get(kOpGetFirst + bias, 0, out, kLen), 0) << bias;
        EXPECT_EQ(f.get(kOpStepFirst + bias, 0, out, kLen), 0) << bias;
    }
    EXPECT_EQ(f.call(kOpStop, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(f.get(kOpGetFirst, 0, out, kLen), 3) << "Stop closed every file";
}

TEST(ConformanceFiles, ReseekedWalkOutlivesTheValueItWasBoundTo) {
    // A Get Next that re-seeks binds the entry it stands on; the entry then moves on while
    // the statement keeps stepping (a use-after-free under the address sanitizer). The key
    // is long enough that its bytes live on the heap.
    TempDir dir;
    ASSERT_EQ(create("long.dat", create_buffer(40, {{{1, 24, 0}}})), 0);
    Btr f;
    ASSERT_EQ(f.open("long.dat"), 0);
    for (char c = 'a'; c <= 'e'; ++c) {
        Bytes r = record(std::string(24, c), 40);
        ASSERT_EQ(f.insert(r), 0);
    }
    Bytes out;
    std::memcpy(f.key, std::string(24, 'b').data(), 24);
    ASSERT_EQ(f.get(kOpGetGreaterOrEqual, 0, out, 40), 0);
    // The search stood on `b`; going back one gives `a`. The loop then turns forward again from
    // `a`, which forces the new seek, so the walk must read `bcde` without repeating `a`.
    ASSERT_EQ(f.get(kOpGetPrevious, 0, out, 40), 0);  // the forward statement is dropped
    std::string seen;
    for (int16_t st = f.get(kOpGetNext, 0, out, 40); st == 0; st = f.get(kOpGetNext, 0, out, 40))
        seen += static_cast<char>(out[0]);
    EXPECT_EQ(seen, "bcde");
}

TEST(ConformanceFiles, VariableLengthRecords) {
    recmgr_install();
    TempDir dir;
    // The last argument makes the file variable-length. The 8 is then the least a record may have,
    // and the keys lie within those bytes.
    ASSERT_EQ(create("var.dat", create_buffer(8, {{{1, 4, 0}}}, 0x0001)), 0);
    Btr f;
    ASSERT_EQ(f.open("var.dat"), 0);
    Bytes shorter = record("0001", 7);
    EXPECT_EQ(f.insert(shorter), 22) << "below the fixed part";
    // The mark in the last byte shows that a record of this size comes back whole and not only
    // with the right length.
    Bytes big = record("0001", 60000);
    big[59999] = 'Z';
    ASSERT_EQ(f.insert(big), 0);
    Bytes fixed = record("0002", 8);
    ASSERT_EQ(f.insert(fixed), 0);
    Bytes out;
    std::memcpy(f.key, "0001", 4);
    // 65535 is the largest room a 16-bit length can state, well above the record's 60,000 bytes.
    ASSERT_EQ(f.get(kOpGetEqual, 0, out, 65535), 0);
    EXPECT_EQ(f.length, 60000);
    EXPECT_EQ(out[59999], 'Z');
    EXPECT_EQ(f.get(kOpGetEqual, 0, out, 100), 22);
    EXPECT_EQ(f.length, 100) << "as much as fits";
    EXPECT_EQ(text(out, 0, 4), "0001");
    EXPECT_EQ(f.get(kOpGetEqual, 0, out, 7), 22);
    EXPECT_EQ(f.length, 0) << "nothing below the fixed part";
    // Around both bounds, the fixed part's length (8) and the record's (60,000).
    const struct {
        uint16_t room;
        int16_t status;
        uint16_t length;
    } rooms[] = {{0, 22, 0}, {7, 22, 0}, {8, 22, 8}, {9, 22, 9}, {59999, 22, 59999},
                 {60000, 0, 60000}, {60001, 0, 60000}};
    // Room for 8 bytes up to 59,999 gives 22 with that many bytes, 60,000 gives 0, and more room
    // still gives a length of 60,000. Below 8 nothing is transferred.
    for (const auto& r : rooms) {
        SCOPED_TRACE(r.room);
        std::memcpy(f.key, "0001", 4);
        EXPECT_EQ(f.get(kOpGetEqual, 0, out, r.room), r.status);
        EXPECT_EQ(f.length, r.length);
        ASSERT_EQ(out.size(), r.length);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), big.begin())) << "the record's first bytes";
    }
    std::memcpy(f.key, "0001", 4);
    EXPECT_EQ(f.get(kOpGetEqual, 0, out, 7), 22);
    // The Get above transferred nothing, yet record 0001 became current, so the next one along key
    // 0 is 0002.
    ASSERT_EQ(f.get(kOpGetNext, 0, out, 100), 0) << "22 still set the currency";
    EXPECT_EQ(text(out, 0, 4), "0002");
    EXPECT_EQ(f.length, 8);
}

TEST(ConformanceFiles, AutoincrementFillsZeroAndKeepsGivenValues) {
    recmgr_install();
    TempDir dir;
    ASSERT_EQ(create("auto.dat", create_buffer(8, {{{1, 4, 0, 15}}})), 0);
    Btr f;
    ASSERT_EQ(f.open("auto.dat"), 0);
    // Writes `v` into the key bytes low byte first and reads the value back from the same buffer,
    // because the insert puts the number it assigned into the caller's record.
    auto insert = [&](int32_t v) {
        Bytes r(8, 'x');
        for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(v >> (8 * i));
        EXPECT_EQ(f.insert(r), 0) << v;
        return r[0] | (r[1] << 8) | (r[2] << 16) | (r[3] << 24);
    };
    EXPECT_EQ(insert(0), 1);
    EXPECT_EQ(insert(0), 2);
    EXPECT_EQ(insert(10), 10);
    // A given value moves the numbering on: after 10 the next zero becomes 11, not 3.
    EXPECT_EQ(insert(0), 11);
    // A nonzero value is taken as given, so a second 10 breaks the unique key instead of being
    // renumbered.
    Bytes taken(8, 'x');
    taken[0] = 10;
    taken[1] = taken[2] = taken[3] = 0;
    EXPECT_EQ(f.insert(taken), 5);
}

TEST(ConformanceFiles, NullKeysStayOutOfTheirIndex) {
    recmgr_install();
    TempDir dir;
    // Key 1: bytes 5-8, null when blank.
    ASSERT_EQ(create("null.dat", create_buffer(8, {{{1, 4, 0}}, {{5, 4, 0x0B, 0, ' '}}})), 0);
    Btr f;
    ASSERT_EQ(f.open("null.dat"), 0);
    Bytes a = record("0001", 8), b = record("0002abcd", 8), c = record("0003", 8);
    ASSERT_EQ(f.insert(a), 0);
    ASSERT_EQ(f.insert(b), 0);
    ASSERT_EQ(f.insert(c), 0) << "two null keys do not collide";
    Bytes out;
    // Records 0001 and 0003 have a blank key 1, so 0002 is the only entry on this path and the Get
    // Next below finds the end at once.
    ASSERT_EQ(f.get(kOpGetFirst, 1, out, 8), 0);
    EXPECT_EQ(text(out, 0, 4), "0002");
    EXPECT_EQ(f.get(kOpGetNext, 1, out, 8), 9);
    std::memcpy(f.key, "0001", 4);
    ASSERT_EQ(f.get(kOpGetEqual, 0, out, 8), 0);
    uint32_t pos;
    ASSERT_EQ(f.position(pos), 0);
    // Status 44 says that the record has no entry on the path asked for.
    EXPECT_EQ(f.direct(pos, 1, out, 8), 44);
    EXPECT_EQ(text(out, 0, 4), "0001") << "the record itself is transferred";
    Bytes filled = record("0001wxyz", 8);
    ASSERT_EQ(f.update(filled, 0), 0) << "a null key becoming non-null joins the index";
    // `wxyz` sorts after `abcd`, so the updated record must now be the last of the two entries.
    ASSERT_EQ(f.get(kOpGetLast, 1, out, 8), 0);
    EXPECT_EQ(text(out, 0, 4), "0001");
}

}  // namespace

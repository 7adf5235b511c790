// Open files: open, close, create, the key lengths and the ten-slot current-file stack.
#include "btrieve/fake_recmgr.h"

namespace {

// Only their addresses matter to the stack, so they stay zeroed. There is one more than the stack
// has slots, so pushing them all drops A.
BtrieveFile g_files[11];  // A to K, records that are never opened

TEST(BtvStack, OpenMakesTheNewFileCurrentAndOnePopReturnsToThePrevious) {
    FakeRecordManager fake;
    fake.stat = FakeRecordManager::describe(20, {{4}});
    fake.install();
    BtrieveFile* a = btv_open("a.dat", 20);
    BtrieveFile* b = btv_open("b.dat", 20);
    EXPECT_EQ(btv_current, b);
    EXPECT_EQ(btv_stack[1], a);
    btv_pop();
    // btv_open pushed a and then b, so the pop shifts a from slot 1 to slot 0, and btv_current is
    // reloaded from there.
    EXPECT_EQ(btv_current, a);
    // b is no longer on the stack, but btv_close makes its argument current before the call, so
    // files can be closed in any order.
    btv_close(b);
    btv_close(a);
}

TEST(BtvStack, ElevenPushesLoseTheFirstAndPopsStopAtTheLastSlot) {
    btv_test_reset();
    for (BtrieveFile& f : g_files) btv_push(&f);
    for (int slot = 0; slot < kBtvStackSlots; ++slot) EXPECT_EQ(btv_stack[slot], &g_files[10 - slot]) << slot;
    EXPECT_EQ(btv_current, &g_files[10]);
    // A pop copies each slot down by one and leaves slot 9 as it was. After the pushes the slots
    // hold K down to B; the first pop leaves B in slots 8 and 9, and the ninth leaves it in all
    // ten.
    for (int i = 0; i < 9; ++i) btv_pop();
    for (BtrieveFile* slot : btv_stack) EXPECT_EQ(slot, &g_files[1]);  // B everywhere
    EXPECT_EQ(btv_current, &g_files[1]);
    btv_pop();
    btv_pop();
    EXPECT_EQ(btv_current, &g_files[1]);
}

TEST(BtvStack, PopWithNothingPushedLeavesNoCurrentFile) {
    btv_test_reset();
    // Set without a push, to show that a pop takes the current file from slot 0 and ignores the
    // old btv_current.
    btv_current = &g_files[0];
    btv_pop();
    EXPECT_EQ(btv_current, nullptr);
}

TEST(BtvOpen, SendsTheNameTheModeAndTheRecordLengthWithoutADataBuffer) {
    FakeRecordManager fake;
    fake.stat = FakeRecordManager::describe(338, {{4}});
    fake.install();
    // Must come after install, whose btv_test_reset puts the mode back to 0. The value is stored
    // as 0xFFFE and narrowed to a signed byte for the call, which gives -2 again.
    btv_set_open_mode(static_cast<uint16_t>(-2));
    BtrieveFile* f = btv_open("pevmhs.dat", 338);
    // Open, then the Stat that btv_key_lengths makes to size the key buffer.
    ASSERT_EQ(fake.calls.size(), 2u);
    const FakeCall& open = fake.calls[0];
    EXPECT_EQ(open.op, BTV_OPEN);
    EXPECT_EQ(open.data, 0u);
    EXPECT_EQ(open.length, 338);
    EXPECT_EQ(open.key_text, "pevmhs.dat");
    EXPECT_EQ(open.key_number, -2);
    EXPECT_EQ(fake.calls[1].op, BTV_STAT);
    EXPECT_EQ(fake.calls[1].length, kBtvStatLength);
    EXPECT_STREQ(f->file_name, "pevmhs.dat");
    EXPECT_EQ(f->record_length, 338);
    btv_set_open_mode(0);
    btv_close(f);
}

// One Stat description and what btv_key_lengths must make of it. In the last row the third key is
// 30 + 2 + 2 = 34, the longest, so the result is 35.
struct KeyLayout {
    const char* what;
    std::vector<std::vector<uint16_t>> keys;  // segment lengths per key, as Stat describes them
    std::vector<uint16_t> lengths;            // key_lengths expected
    uint16_t result;                          // longest + 1: the key buffer's size
};

TEST(BtvKeyLengths, SumSegmentsPerKeyAndGiveTheLongestPlusOne) {
    const KeyLayout rows[] = {
        {"two segments, then one", {{4, 26}, {30}}, {30, 30}, 31},
        {"no keys", {}, {}, 1},
        {"three keys, longest last", {{4}, {2, 2, 2}, {30, 2, 2}}, {4, 6, 34}, 35},
    };
    for (const KeyLayout& row : rows) {
        SCOPED_TRACE(row.what);
        FakeRecordManager fake;
        fake.stat = FakeRecordManager::describe(100, row.keys);
        fake.install();
        BtrieveFile file{};
        // btv_key_lengths stores its results in the current file, so a pushed record is enough and
        // no Open is needed.
        btv_push(&file);
        EXPECT_EQ(btv_key_lengths(), row.result);
        for (size_t k = 0; k < row.lengths.size(); ++k) EXPECT_EQ(file.key_lengths[k], row.lengths[k]) << k;
        // Entries past the described keys are not written and keep the zeros of the fresh record.
        for (size_t k = row.lengths.size(); k < kBtvMaxKeys; ++k) EXPECT_EQ(file.key_lengths[k], 0) << k;
    }
}

TEST(BtvKeyLengths, ADamagedDescriptionIsReadOnlyWithinTheBufferAndTheTwentyFourKeys) {
    FakeRecordManager fake;
    std::vector<uint8_t> stat(kBtvStatLength, 0);
    le_put16(stat.data() + 4, 500);  // 500 keys, every segment chained to the next
    for (int s = 0; s < 40; ++s) {
        le_put16(stat.data() + 16 + 16 * s + 2, 1);
        le_put16(stat.data() + 16 + 16 * s + 4, 0x10);
    }
    fake.stat = stat;
    fake.install();
    BtrieveFile file{};
    btv_push(&file);
    // The count of 500 is cut to 24, but the first key's chain takes all 40 segments of length 1.
    // That uses up the buffer, so no second key is read: 40 + 1 = 41.
    EXPECT_EQ(btv_key_lengths(), 41);  // one key of the 40 segments that fit
    EXPECT_EQ(file.key_lengths[0], 40);
}

TEST(BtvOpenDeathTest, ARefusedOpenOrStatIsReportedWithTheNameAsGiven) {
    FakeRecordManager fake;
    fake.install();
    btv_expect_report(
        [] {
            // The fake answers every Open with 0, so a refusal needs its own handler, which writes
            // status 12 through the address at offset 22 of the block. It is set in the child
            // only, so the parent keeps the fake for the next check.
            platform_set_vector(0x7B, platform_make_far(0x0D00, 0x0033), [](Registers& r) {
                auto* b = static_cast<uint8_t*>(platform_near(platform_make_far(r.ds, r.dx)));
                le_put16(static_cast<uint8_t*>(platform_near(le_get32(b + 22))), 12);
            });
            btv_open("vuqmhs.dat", 338);
        },
        "BTRIEVE OPEN ERROR 12 ON FILE \"vuqmhs.dat\"");
    // With a reply set, the fake uses it for Stat too, while Open still succeeds; the failure
    // therefore comes from btv_key_lengths.
    fake.reply = [](const FakeCall&) { return FakeReply{22, {}, 0, {}}; };
    btv_expect_report([] { btv_open("pevmsg.dat", 16600); }, "BTRIEVE STAT ERROR 22 ON FILE \"pevmsg.dat\"");
}

TEST(BtvClose, SendsCloseWithNullBuffersAndForgetsTheFile) {
    FakeRecordManager fake;
    fake.stat = FakeRecordManager::describe(20, {{4}});
    fake.install();
    BtrieveFile* a = btv_open("a.dat", 20);
    BtrieveFile* b = btv_open("b.dat", 20);
    fake.calls.clear();
    btv_close(b);
    ASSERT_EQ(fake.calls.size(), 1u);
    const FakeCall& c = fake.calls[0];
    EXPECT_EQ(c.op, BTV_CLOSE);
    EXPECT_EQ(c.data, 0u);
    EXPECT_EQ(c.key, 0u);
    EXPECT_EQ(c.length, 0);
    EXPECT_EQ(c.key_number, 0);
    // The released record is no longer reachable through the current file or the stack.
    EXPECT_EQ(btv_current, nullptr);
    EXPECT_EQ(btv_stack[0], nullptr);
    EXPECT_EQ(btv_stack[1], a);
    btv_close(a);
}

TEST(BtvClose, ANullFileOrOneAlreadyTakenApartOnlyBecomesCurrent) {
    FakeRecordManager fake;
    fake.install();
    BtrieveFile taken{};  // file_name null: its name was already taken out
    // A non-null start shows that btv_close stores its argument even when it then returns without
    // a call.
    btv_current = &g_files[0];
    btv_close(nullptr);
    EXPECT_EQ(btv_current, nullptr);
    btv_close(&taken);
    EXPECT_EQ(btv_current, &taken);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(BtvCloseDeathTest, ARefusedCloseIsReportedWithItsOwnText) {
    FakeRecordManager fake;
    fake.stat = FakeRecordManager::describe(20, {{4}});
    fake.install();
    btv_expect_report(
        [&fake] {
            BtrieveFile* f = btv_open("x.dat", 20);
            // Set after the open, because the reply would also answer the Stat made there and stop
            // the test with a STAT report.
            fake.reply = [](const FakeCall&) { return FakeReply{3, {}, 0, {}}; };
            btv_close(f);
        },
        "BTRIEVE CLOSE ERROR 3 ON FILE \"x.dat\"");
}

TEST(BtvCreate, SendsTheDescriptionAndLeavesItsScratchRecordCurrent) {
    FakeRecordManager fake;
    fake.install();
    BtrieveFile* before = &g_files[0];
    btv_push(before);
    uint8_t description[32] = {1, 2, 3};
    btv_create("new.dat", description, sizeof description, static_cast<uint16_t>(-1));
    ASSERT_EQ(fake.calls.size(), 1u);
    const FakeCall& c = fake.calls[0];
    EXPECT_EQ(c.op, BTV_CREATE);
    EXPECT_EQ(c.data, platform_far(description));
    EXPECT_EQ(c.length, sizeof description);
    EXPECT_EQ(c.key_text, "new.dat");
    EXPECT_EQ(c.key_number, -1);
    // btv_create pushes its scratch record and does not pop it, so the caller needs a btv_pop to
    // get back to the previous file.
    ASSERT_NE(btv_current, nullptr);
    EXPECT_NE(btv_current, before);
    EXPECT_EQ(btv_current->record_length, sizeof description);
    btv_pop();
    EXPECT_EQ(btv_current, before);
}

TEST(BtvCreateDeathTest, ARefusedCreateNamesTheFile) {
    FakeRecordManager fake;
    fake.reply = [](const FakeCall&) { return FakeReply{59, {}, 0, {}}; };
    fake.install();
    // The scratch record gets its file_name only once the call has failed, just before btv_fail,
    // so that the report can name the file.
    btv_expect_report(
        [] {
            uint8_t description[32] = {};
            btv_create("old.dat", description, sizeof description, static_cast<uint16_t>(-1));
        },
        "BTRIEVE CREATE ERROR 59 ON FILE \"old.dat\"");
}

}  // namespace

// The record-manager call: the parameter block, the presence check and the status 22 repair.
#include "btrieve/fake_recmgr.h"
#include "fatal/fatal.h"

namespace {

const std::vector<uint8_t> kOneKey = FakeRecordManager::describe(10, {{4}});

TEST(BtvCall, BlockCarriesTheArgumentsTheCurrentFileAndTheFixedFields) {
    FakeRecordManager fake;
    fake.stat = kOneKey;
    fake.install();
    BtrieveFile* f = btv_open("a.dat", 10);
    uint8_t data[10] = {}, key[8] = {};
    fake.calls.clear();
    btv_call(BTV_GET_EQUAL, platform_far(data), platform_far(key), -1, 10);
    ASSERT_EQ(fake.calls.size(), 1u);
    const FakeCall& c = fake.calls[0];
    EXPECT_EQ(c.data, platform_far(data));
    EXPECT_EQ(c.length, 10);
    EXPECT_EQ(c.pos, platform_far(f->position_block + 38));
    EXPECT_EQ(c.fcb, platform_far(f->position_block));
    EXPECT_EQ(c.op, BTV_GET_EQUAL);
    EXPECT_EQ(c.key, platform_far(key));
    EXPECT_EQ(c.key_buffer_length, 255);  // whatever the real size of the key buffer
    EXPECT_EQ(c.key_number, -1);
    EXPECT_EQ(c.status_address, platform_far(&btv_status));
    EXPECT_EQ(c.interface_id, 0x6176);
    btv_close(f);
}

TEST(BtvCall, StatusAndLengthAreWhatTheRecordManagerLeft) {
    FakeRecordManager fake;
    fake.stat = kOneKey;
    fake.install();
    BtrieveFile* f = btv_open("a.dat", 10);
    fake.reply = [](const FakeCall&) { return FakeReply{7, {1, 2, 3}, 3, {}}; };
    uint8_t data[10] = {};
    EXPECT_EQ(btv_call(BTV_GET_NEXT, platform_far(data), 0, 0, 10), 7);
    EXPECT_EQ(btv_status, 7);
    EXPECT_EQ(btv_last_length, 3);
    EXPECT_EQ(data[2], 3);
    fake.reply = nullptr;
    btv_close(f);
}

TEST(BtvCall, PresenceIsCheckedAtTheFirstCallOnly) {
    FakeRecordManager fake;
    fake.install();
    BtrieveFile file{};
    file.record_length = 10;
    btv_push(&file);
    btv_call(BTV_STEP_NEXT, 0, 0, 0, 0);
    // A vector that no longer shows the resident offset is not noticed: no second check.
    platform_set_vector(0x7B, platform_make_far(0x0D00, 0x0034), &FakeRecordManager::handler);
    btv_call(BTV_STEP_NEXT, 0, 0, 0, 0);
    EXPECT_EQ(fake.calls.size(), 2u);
}

// The handler of a record manager that is not there: reaching it is a fault.
void must_not_be_called(Registers&) { _exit(3); }

TEST(BtvCallDeathTest, AbsentRecordManagerIsReportedBeforeAnyCall) {
    for (uint16_t offset : {0x0000, 0x0034}) {
        SCOPED_TRACE(offset);
        btv_test_reset();
        platform_test_reset_vectors();
        if (offset) platform_set_vector(0x7B, platform_make_far(0x0D00, offset), must_not_be_called);
        btv_expect_report([] { btv_call(BTV_OPEN, 0, 0, 0, 0); },
                          "Run BTRIEVE /P:2048 first, before running this program!");
    }
    platform_test_reset_vectors();
}

// The report of a failed call asks the record manager for its detail (Last Failure) and puts
// it after the file's name, on one line that fits the alarm box; without one, the report is
// as it always was.
TEST(BtvCallDeathTest, AFailureReportCarriesTheRecordManagersDetail) {
    const std::string base = "BTRIEVE GET ERROR 2 ON FILE \"a.dat\"";
    const std::string long_text(300, 'x');
    struct Row {
        const char* what;
        FakeReply answer;  // the record manager's answer to Last Failure
        std::string line;  // the report's line in CATASTRO.TXT, without its stamp
    };
    const auto text = [](const std::string& t, int16_t status = 0) {
        return FakeReply{status, std::vector<uint8_t>(t.begin(), t.end()), -1, {}};
    };
    const std::string cut = base + ": " + std::string(176 - base.size() - 2 - 3, 'x') + "...";
    const Row rows[] = {
        {"a detail", text("page 9: cut short (in native record read)"),
         base + ": page 9: cut short (in native record read)"},
        {"no detail", text(""), base},
        {"an older record manager", text("", 1), base},
        {"a line end in the detail", text("a\nb\tc (in Get)"), base + ": a b c (in Get)"},
        {"a detail longer than the box holds", text(long_text, 22), cut},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeRecordManager fake;
        fake.stat = kOneKey;
        fake.install();
        BtrieveFile* f = btv_open("a.dat", 10);
        const FakeReply answer = row.answer;
        fake.reply = [answer](const FakeCall& c) {
            return c.op == BTV_LAST_FAILURE ? answer : FakeReply{2, {}, 0, {}};
        };
        btv_expect_report([] { btv_get(nullptr, "abcd", 0, 5); }, row.line + "\r\n");
        fake.reply = nullptr;
        btv_close(f);
    }
}

TEST(BtvCall, AfterTheAbsenceWasReportedCallsReturnAtOnce) {
    const std::string dir = btv_temp_dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);  // the report is logged in the current directory
    fatal_test_reset();
    btv_test_reset();
    platform_test_reset_vectors();
    platform_set_vector(0x7B, platform_make_far(0x0D00, 0x0034), must_not_be_called);
    EXPECT_EQ(fatal_recover([] { btv_call(BTV_OPEN, 0, 0, 0, 0); }), 70);
    btv_status = 12;
    btv_last_length = 99;
    EXPECT_EQ(btv_call(BTV_OPEN, 0, 0, 0, 0), 0);
    EXPECT_EQ(btv_status, 12);
    EXPECT_EQ(btv_last_length, 99);
    fatal_test_reset();
    platform_test_reset_vectors();
    ASSERT_EQ(chdir("/"), 0);
    std::filesystem::remove_all(dir);
}

// A read of a record longer than the buffer: which statuses the caller sees and which
// bytes change. The file's record length is 10; the buffer has guard bytes after it.
struct ShortRead {
    const char* what;
    uint16_t op;
    uint16_t length;       // data length sent
    bool null_data;
    int16_t status;        // what the caller gets
    bool terminated;       // byte 9 of the buffer set to zero
};

TEST(BtvCall, Status22IsRepairedOnlyWithinAWholeRecordBuffer) {
    const ShortRead rows[] = {
        {"get equal, whole buffer", BTV_GET_EQUAL, 10, false, 0, true},
        {"get direct, whole buffer", BTV_GET_DIRECT, 10, false, 0, true},
        {"step next with a lock bias", BTV_STEP_NEXT + 200, 10, false, 0, true},
        {"get with a 4-byte buffer", BTV_GET_EQUAL, 4, false, 22, false},
        {"get without a buffer", BTV_GET_EQUAL, 10, true, 22, false},
        {"insert refused for its length", BTV_INSERT, 10, false, 22, false},
        {"stat that does not fit", BTV_STAT, 10, false, 22, false},
    };
    for (const ShortRead& row : rows) {
        SCOPED_TRACE(row.what);
        FakeRecordManager fake;
        fake.install();
        BtrieveFile file{};
        file.record_length = 10;
        btv_push(&file);
        fake.reply = [](const FakeCall&) {
            return FakeReply{22, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}, 10, {}};
        };
        uint8_t buffer[14];
        std::memset(buffer, 0xEE, sizeof buffer);
        const FarAddress data = row.null_data ? 0 : platform_far(buffer);
        EXPECT_EQ(btv_call(row.op, data, 0, 0, row.length), row.status);
        EXPECT_EQ(btv_last_length, 10);  // what the record manager reported
        if (!row.null_data) {
            EXPECT_EQ(buffer[0], 'a');
        }
        EXPECT_EQ(buffer[9], row.terminated ? 0 : (row.length == 10 && !row.null_data ? 'j' : 0xEE));
        for (int i = 10; i < 14; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    }
}

}  // namespace

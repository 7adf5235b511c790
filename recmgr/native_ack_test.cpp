// A native file's changes are acknowledged only when they can be stored: a folder sync that
// fails (after the shadow takes its name, after the change log is made, after the write-back's
// rename) fails its change with 2, or 18 for no room, and keeps what the next open needs to
// bring back every change that was acknowledged.
#include <cerrno>
#include <filesystem>

#include "recmgr/convert.h"
#include "recmgr/durable_testing.h"
#include "recmgr/failure.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

// A native file of 60-byte records: key 0 a unique 4-byte id, key 1 a duplicate byte.
constexpr uint16_t kLen = 60;

Bytes entry(uint32_t id) {
    Bytes r(kLen, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[4] = static_cast<uint8_t>(id % 5);
    for (size_t i = 5; i < kLen; ++i) r[i] = static_cast<uint8_t>(id * 7 + i);
    return r;
}

void make_native(const char* name, uint16_t page_size) {
    const Bytes s = create_buffer(kLen, {{{1, 4, 0, 14}}, {{5, 1, 0x03, 14}}}, 0, page_size);
    std::string why;
    ASSERT_EQ(recmgr_create_native(name, s.data(), uint16_t(s.size()), true, why), 0) << why;
}

// The file's records in physical order, as an open shows them (the open's status in `opened`).
std::vector<Bytes> records_of(const char* name, int16_t& opened) {
    std::vector<Bytes> out;
    uint8_t pb[kPositionBlockSize];
    opened = recmgr_open(pb, name);
    if (opened != 0) return out;
    Bytes rec(kLen);
    uint16_t len = kLen;
    for (int16_t st = recmgr_step(pb, kOpStepFirst, rec.data(), len); st == 0;
         st = recmgr_step(pb, kOpStepNext, rec.data(), len), len = kLen)
        out.push_back(Bytes(rec.begin(), rec.begin() + len));
    EXPECT_EQ(recmgr_close(pb), 0);
    return out;
}

// What the native reader's check says of the file: "" when it is sound.
std::string problems(const char* name) {
    std::string said;
    native_check(name, [&](const std::string& line) { said += line + "\n"; });
    return said;
}

// Inserts as /GO does, entries 1, 2, ... until `last` or the first refusal, then closes.
struct Outcome {
    int16_t refused = 0;     // the status of the first insert refused (0: none)
    uint32_t refused_at = 0;  // its entry
    std::string detail;      // and its detail
    int16_t closed = -1;
    std::string close_detail;
    std::vector<Bytes> acknowledged;
};

Outcome insert_until_refused(const char* name, uint32_t last) {
    Outcome run;
    uint8_t pb[kPositionBlockSize];
    EXPECT_EQ(recmgr_open(pb, name), 0);
    for (uint32_t id = 1; id <= last; ++id) {
        Bytes r = entry(id);
        const int16_t st = recmgr_insert(pb, r.data(), kLen, 0);
        if (st != 0) {
            run.refused = st;
            run.refused_at = id;
            run.detail = recmgr_failure_text();
            break;
        }
        run.acknowledged.push_back(r);
    }
    run.closed = recmgr_close(pb);
    run.close_detail = recmgr_failure_text();
    return run;
}

// Each folder sync of a run on a native file, failed with EIO and with ENOSPC: the first
// (the shadow's name) and the second (the change log's) fail the first insert and keep
// nothing of it; the third (after the write-back's rename) fails the close, with the
// shadow kept. Either way the next open holds exactly the acknowledged records, the file
// checks clean and nothing is left beside it.
TEST(NativeAcknowledge, AFailedFolderSyncFailsItsChangeAndTheNextOpenHasEveryAcknowledgedOne) {
    struct Case {
        const char* what;
        int nth;  // the folder's sync that fails
        int error;
        int16_t status;
        bool at_close;  // the close gets it (else the first insert)
        const char* place;
    };
    const Case cases[] = {
        {"as the shadow takes its name, EIO", 1, EIO, kStatusIoError, false, "shadow_promote"},
        {"as the shadow takes its name, ENOSPC", 1, ENOSPC, kStatusDiskFull, false, "shadow_promote"},
        {"as the change log is made, EIO", 2, EIO, kStatusIoError, false, "changelog"},
        {"as the change log is made, EDQUOT", 2, EDQUOT, kStatusDiskFull, false, "changelog"},
        {"after the write-back's rename, EIO", 3, EIO, kStatusIoError, true, "writeback_native"},
        {"after the write-back's rename, ENOSPC", 3, ENOSPC, kStatusDiskFull, true, "writeback_native"},
    };
    constexpr uint32_t kEntries = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_native("hist.dat", 512);
        Outcome run;
        {
            SyncWatch watch;
            watch.fail(dir.path(), c.nth, c.error);
            run = insert_until_refused("hist.dat", kEntries);
        }
        const std::string words = std::string("cannot be synced to the disk: ") + std::strerror(c.error);
        const std::string in = std::string("(in ") + c.place + ")";
        if (c.at_close) {
            EXPECT_EQ(run.refused, 0) << run.detail;
            EXPECT_EQ(run.closed, c.status);
            EXPECT_NE(run.close_detail.find(words), std::string::npos) << run.close_detail;
            EXPECT_NE(run.close_detail.find(in), std::string::npos) << run.close_detail;
            EXPECT_TRUE(std::filesystem::exists("hist.dat-shadow")) << "the shadow is kept";
        } else {
            EXPECT_EQ(run.refused, c.status);
            EXPECT_EQ(run.refused_at, 1u);
            EXPECT_NE(run.detail.find(words), std::string::npos) << run.detail;
            EXPECT_NE(run.detail.find(in), std::string::npos) << run.detail;
        }
        int16_t opened = -1;
        EXPECT_EQ(records_of("hist.dat", opened), run.acknowledged);
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(problems("hist.dat"), "");
        EXPECT_EQ(dir.files(), std::vector<std::string>{"hist.dat"});
    }
}

}  // namespace

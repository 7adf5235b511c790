// A native file's changes are acknowledged only when they can be stored: a change that would
// take the file past an end of the native format gets 18 at its call; a folder sync that
// fails (after the shadow takes its name, after the change log is made, after the write-back's
// rename) fails its change with 2, or 18 for no room, and keeps what the next open needs to
// bring back every change that was acknowledged. A shadow an earlier build left too large to
// be written back is still read.
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "recmgr/base/durable_testing.h"
#include "recmgr/base/failure.h"
#include "recmgr/convert.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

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
    int16_t refused = 0;      // the status of the first insert refused (0: none)
    uint32_t refused_at = 0;  // its entry
    std::string detail;       // and its detail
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
        {"as the shadow takes its name, ENOSPC", 1, ENOSPC, kStatusDiskFull, false,
         "shadow_promote"},
        {"as the change log is made, EIO", 2, EIO, kStatusIoError, false, "changelog"},
        {"as the change log is made, EDQUOT", 2, EDQUOT, kStatusDiskFull, false, "changelog"},
        {"after the write-back's rename, EIO", 3, EIO, kStatusIoError, true, "writeback_native"},
        {"after the write-back's rename, ENOSPC", 3, ENOSPC, kStatusDiskFull, true,
         "writeback_native"},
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
        const std::string words =
            std::string("cannot be synced to the disk: ") + std::strerror(c.error);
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

// A file whose end is near: 512-byte pages, key 0 a unique 4-byte id in a supplemental index,
// whose page headers cannot name a page past 65,535; variable-length records of an 8-byte
// fixed part, about 1,000 of 30,000 bytes reach it. (Fixed-length records reach it only
// past some 40,000 records: too slow a test for what it adds.)
struct Layout {
    uint16_t record_length;
    uint16_t file_flags;
    size_t inserted;  // the length of each record inserted
    uint32_t most;    // more records than reach the end
};
const Layout kVariable{8, 0x0001, 30000, 5000};
const char* const kEnd =
    "a supplemental index page past page 65,535, the most its page header names";

void make_near_end(const char* name, const Layout& l) {
    const Bytes s = create_buffer(l.record_length, {{{1, 4, 0x80, 14}}}, l.file_flags, 512);
    std::string why;
    ASSERT_EQ(recmgr_create_native(name, s.data(), uint16_t(s.size()), true, why), 0) << why;
}

Bytes long_record(uint32_t id, size_t n) {
    Bytes r(n);
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(id * 31 + i / 7);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    return r;
}

// Every record of the file in physical order, as an open shows them.
std::vector<Bytes> long_records(const char* name, int16_t& opened, int16_t& closed) {
    std::vector<Bytes> out;
    uint8_t pb[kPositionBlockSize];
    opened = recmgr_open(pb, name);
    if (opened != 0) return out;
    Bytes rec(65535);
    uint16_t len = static_cast<uint16_t>(rec.size());
    for (int16_t st = recmgr_step(pb, kOpStepFirst, rec.data(), len); st == 0;
         st = recmgr_step(pb, kOpStepNext, rec.data(), len = static_cast<uint16_t>(rec.size())))
        out.push_back(Bytes(rec.begin(), rec.begin() + len));
    closed = recmgr_close(pb);
    return out;
}

// Inserts records of the layout's length, ids 1, 2, ..., until the first refusal (at most
// `most`).
std::vector<Bytes> load_until_refused(uint8_t* pb, const Layout& l, uint32_t most, int16_t& refused,
                                      std::string& detail) {
    std::vector<Bytes> kept;
    refused = 0;
    for (uint32_t id = 1; id <= most && refused == 0; ++id) {
        Bytes r = long_record(id, l.inserted);
        refused = recmgr_insert(pb, r.data(), static_cast<uint16_t>(r.size()), 0);
        if (refused == 0)
            kept.push_back(r);
        else
            detail = recmgr_failure_text();
    }
    return kept;
}

std::vector<Bytes> sorted(std::vector<Bytes> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Loading past the end: every record before it acknowledged and there after the close, the
// first past it 18 with the limit named; an update that grows a record past the end 18; a
// delete makes room that the next insert takes; the close 0, the file sound, nothing beside
// it; and at a later open, whose first change counts what the native file holds, the next
// insert 18 again.
TEST(NativeAcknowledge, TheFirstChangePastTheFormatsEndGets18AtItsCallAndEveryEarlierOneIsKept) {
    const Layout& l = kVariable;
    TempDir dir;
    make_near_end("end.dat", l);
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "end.dat"), 0);
    int16_t refused = 0;
    std::string detail;
    std::vector<Bytes> kept = load_until_refused(pb, l, l.most, refused, detail);
    ASSERT_EQ(refused, kStatusDiskFull) << "every record fits";
    EXPECT_GT(kept.size(), l.most / 10) << "the end came far too early";
    EXPECT_NE(detail.find(kEnd), std::string::npos) << detail;
    EXPECT_NE(detail.find("end.dat is a native file at the end of its format"), std::string::npos)
        << detail;
    EXPECT_NE(detail.find("btrutil convert end.dat NEW --to sqlite"), std::string::npos) << detail;
    Bytes rec(65535);
    uint16_t len = static_cast<uint16_t>(rec.size());
    // A record grown to the longest a record can be passes the end too, and stays.
    ASSERT_EQ(recmgr_step(pb, kOpStepFirst, rec.data(), len), 0);
    Bytes grown = long_record(1, 65535);
    EXPECT_EQ(recmgr_update(pb, grown.data(), static_cast<uint16_t>(grown.size()), 0),
              kStatusDiskFull);
    EXPECT_NE(recmgr_failure_text().find(kEnd), std::string::npos) << recmgr_failure_text();
    // The room a delete frees takes the next insert, and the end stays where it was.
    len = static_cast<uint16_t>(rec.size());
    ASSERT_EQ(recmgr_step(pb, kOpStepFirst, rec.data(), len), 0);
    ASSERT_EQ(recmgr_delete(pb), 0);
    kept.erase(kept.begin());
    Bytes again = long_record(200000, l.inserted);
    ASSERT_EQ(recmgr_insert(pb, again.data(), static_cast<uint16_t>(again.size()), 0), 0)
        << recmgr_failure_text();
    kept.push_back(again);
    Bytes past = long_record(200001, l.inserted);
    EXPECT_EQ(recmgr_insert(pb, past.data(), static_cast<uint16_t>(past.size()), 0),
              kStatusDiskFull);
    EXPECT_EQ(recmgr_close(pb), 0) << recmgr_failure_text();
    EXPECT_EQ(dir.files(), std::vector<std::string>{"end.dat"});
    EXPECT_EQ(problems("end.dat"), "");
    // The insert after the delete may take the freed slot: compared as sets.
    int16_t opened = -1, closed = -1;
    EXPECT_TRUE(sorted(long_records("end.dat", opened, closed)) == sorted(kept));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(closed, 0);
    // A later open: its first change counts the records from the native file.
    ASSERT_EQ(recmgr_open(pb, "end.dat"), 0);
    EXPECT_EQ(recmgr_insert(pb, past.data(), static_cast<uint16_t>(past.size()), 0),
              kStatusDiskFull);
    EXPECT_EQ(recmgr_close(pb), 0) << recmgr_failure_text();
    EXPECT_EQ(problems("end.dat"), "");
    EXPECT_TRUE(sorted(long_records("end.dat", opened, closed)) == sorted(kept));
}

// A shadow that an earlier build left holding more than the native format can (its changes
// acknowledged without asking) still opens: every record reads, a conversion to our format
// keeps them all, recover reads the native file's own pages; an insert gets 18; each close
// gives 18 and keeps the shadow, until deletes bring it back within the end.
TEST(NativeAcknowledge, AShadowTooLargeToWriteBackStaysReadable) {
    TempDir dir;
    make_near_end("end.dat", kVariable);
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "end.dat"), 0);
    int16_t refused = 0;
    std::string detail;
    store_test_set_room_check(false);
    // The end: about 1,000 records.
    std::vector<Bytes> kept = load_until_refused(pb, kVariable, 1500, refused, detail);
    store_test_set_room_check(true);
    ASSERT_EQ(kept.size(), 1500u) << refused << " " << detail;
    EXPECT_EQ(recmgr_close(pb), kStatusDiskFull) << "the write-back cannot hold them";
    ASSERT_TRUE(std::filesystem::exists("end.dat-shadow"));

    int16_t opened = -1, closed = -1;
    EXPECT_TRUE(long_records("end.dat", opened, closed) == kept);
    EXPECT_EQ(opened, 0) << recmgr_failure_text();
    EXPECT_EQ(closed, kStatusDiskFull);
    EXPECT_TRUE(std::filesystem::exists("end.dat-shadow"));

    std::string why;
    ASSERT_EQ(recmgr_convert("end.dat", "ours.dat", RecmgrFormat::kOwn, why), 0) << why;
    EXPECT_TRUE(long_records("ours.dat", opened, closed) == kept);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(std::filesystem::exists("end.dat-shadow"));
    uint32_t skipped = 0;
    size_t recovered = 0;
    EXPECT_EQ(native_recover(
                  "end.dat", [&](const uint8_t*, size_t) { ++recovered; }, skipped, why),
              0)
        << why;
    EXPECT_EQ(recovered, 0u) << "the native file itself holds none of them";

    ASSERT_EQ(recmgr_open(pb, "end.dat"), 0);
    Bytes more = long_record(9999, kVariable.inserted);
    EXPECT_EQ(recmgr_insert(pb, more.data(), static_cast<uint16_t>(more.size()), 0),
              kStatusDiskFull);
    Bytes rec(65535);
    for (size_t n = 0; n < 1000; ++n) {
        uint16_t len = static_cast<uint16_t>(rec.size());
        ASSERT_EQ(recmgr_step(pb, kOpStepLast, rec.data(), len), 0);
        ASSERT_EQ(recmgr_delete(pb), 0);
        kept.pop_back();
    }
    EXPECT_EQ(recmgr_close(pb), 0) << recmgr_failure_text();
    EXPECT_EQ(dir.files().size(), 2u) << "end.dat and ours.dat alone";
    EXPECT_EQ(problems("end.dat"), "");
    EXPECT_TRUE(long_records("end.dat", opened, closed) == kept);
}

}  // namespace

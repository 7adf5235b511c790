// btrutil, run as a subprocess, on a native file whose shadow holds more records than the
// native format can (left by a build that acknowledged them): convert reads every one of
// them into our format, recover reads the native file's own pages.
#include <string>
#include <vector>

#include "operator/btrutil_cli_test.h"
#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "recmgr/recmgr.h"
#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

namespace {

using namespace btrutil_cli_test;

// 512-byte pages, variable-length records of an 8-byte fixed part, key 0 a unique 4-byte
// id in a supplemental index: about 1,000 records of 30,000 bytes reach the format's end.
// `records` of them go into its shadow, acknowledged without the check of the end.
void make_overfull(const std::string& path, uint32_t records) {
    recmgr_install();
    const rmtest::Bytes spec = rmtest::create_buffer(8, {{{1, 4, 0x80, 14}}}, 0x0001, 512);
    std::string why;
    ASSERT_EQ(recmgr_create_native(path, spec.data(), uint16_t(spec.size()), true, why), 0) << why;
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, path.c_str()), 0);
    store_test_set_room_check(false);
    rmtest::Bytes r(30000);
    for (uint32_t id = 1; id <= records; ++id) {
        for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(id + i / 5);
        for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
        ASSERT_EQ(recmgr_insert(pb, r.data(), static_cast<uint16_t>(r.size()), 0), 0) << id;
    }
    store_test_set_room_check(true);
    EXPECT_EQ(recmgr_close(pb), kStatusDiskFull) << "the write-back cannot hold them";
    recmgr_stop();
}

TEST_F(Btrutil, ConvertAndRecoverReadANativeFileWhoseShadowCannotBeWrittenBack) {
    make_overfull((dir_ / "end.dat").string(), 1500);
    ASSERT_TRUE(exists("end.dat-shadow"));
    Result r = run_apart("convert end.dat ours.dat --to sqlite");
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.output.rfind("1500 records converted from end.dat to ours.dat (", 0), 0u)
        << r.output;
    EXPECT_EQ(run("check ours.dat").output, "ours.dat: no problems found\n");
    // Back to native: the format's end is named, and nothing is written.
    r = run_apart("convert end.dat back.dat --to native");
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.errors.find("a supplemental index page past page 65,535"), std::string::npos)
        << r.errors;
    EXPECT_FALSE(exists("back.dat"));
    // The native file itself holds none of the shadow's records.
    r = run_apart("recover end.dat rec.seq");
    EXPECT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(r.output, "0 records saved from end.dat to rec.seq, 0 pages skipped\n");
    EXPECT_TRUE(exists("end.dat-shadow")) << "nothing of the shadow is dropped";
}

}  // namespace

// vuqboard on a board of native 5.x files: clean leaves the board native, with the same
// records as on our own files and nothing beside them; a template of the other format is
// refused; report reads the files and writes nothing. (The stops before the swap and the
// kills run on both formats in vuqboard_test.cpp and vuqboard_kill_test.cpp.)
#include "operator/vuqboard_testing.h"
#include "recmgr/native/native.h"

namespace {

using namespace vqbtest;

TEST(VuqboardNative, CleansANativeBoardAndLeavesItNative) {
    E2eBoard board;
    make_small_board(board);
    make_native();
    ASSERT_TRUE(is_native("PEVMHS.VIR"));
    const Snapshot before = board_snapshot(here());
    const Result r = vuqboard({"clean"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  kept                                3\n"), std::string::npos) << r.out;
    EXPECT_TRUE(is_native("PEVMHS.DAT"));
    EXPECT_EQ(
        records("PEVMHS.DAT"),
        (std::vector<std::string>{bytes(kEntries[0]), bytes(kEntries[2]), bytes(kEntries[3])}));
    Snapshot after = board_snapshot(here());
    EXPECT_EQ(after["PEVMHS.DAT.2026-12-22-1200.bak"], before.at("PEVMHS.DAT"));
    for (const char* unchanged : {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.VIR"})
        EXPECT_EQ(after[unchanged], before.at(unchanged)) << unchanged;
    EXPECT_EQ(after.size(), 5u);  // no shadow, no VUQMHS.DAT left
}

TEST(VuqboardNative, RefusesATemplateOfTheOtherFormat) {
    E2eBoard board;
    make_small_board(board);
    std::string why;
    ASSERT_EQ(recmgr_convert("PEVMHS.DAT", "native", RecmgrFormat::kNative, why), 0) << why;
    fs::rename("native", "PEVMHS.DAT");
    const Snapshot before = board_snapshot(here());
    const Result r = vuqboard({"clean"}, here());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PEVMHS.VIR is a file of the record manager's own format, PEVMHS.DAT a "
                         "native 5.x file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(board_snapshot(here()), before);
}

// A board file that the record manager finds damaged: the refusal says what it found and
// where, from what the record manager recorded, and what to do; nothing is changed.
TEST(VuqboardNative, ADamagedFileIsNamedWithWhatTheRecordManagerFoundAndWhere) {
    E2eBoard board;
    make_small_board(board);
    make_native();
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, (fs::current_path() / "PEVMSG.DAT").string(), why), 0) << why;
    uint32_t first = 0;
    native_slots(f, [&](uint32_t a) { return first = a, false; });
    const size_t page_size = f.h.page_size;
    const uint32_t page = first / f.h.page_size;
    native_close(f);
    std::string bytes = read_file("PEVMSG.DAT");
    bytes[page * page_size + 2] ^= 0x40;  // the low byte of its page number
    std::ofstream("PEVMSG.DAT", std::ios::binary | std::ios::trunc) << bytes;
    const Snapshot before = board_snapshot(here());
    const Result r = vuqboard({"clean"}, here());
    EXPECT_EQ(r.status, 1);
    const std::string found = ": I/O error (status 2): page " + std::to_string(page) +
                              ": the page header says page ";
    EXPECT_NE(r.err.find(found), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" (in native open, page headers); PEVMSG.DAT may be damaged: btrutil "
                         "check PEVMSG.DAT lists what is wrong"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(board_snapshot(here()), before);
}

TEST(VuqboardNative, ReportReadsANativeBoardAndWritesNothing) {
    E2eBoard board;
    make_small_board(board);
    const Result own = vuqboard({"report", "--csv"}, here());
    ASSERT_EQ(own.status, 0) << own.err;
    make_native();
    const Snapshot before = snapshot(here());
    const Result native = vuqboard({"report", "--csv"}, here());
    ASSERT_EQ(native.status, 0) << native.err;
    EXPECT_EQ(native.out, own.out);
    EXPECT_EQ(snapshot(here()), before);
}

}  // namespace

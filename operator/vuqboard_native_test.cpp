// vuqboard on a board of native 5.x files: clean leaves the board native, with the same
// records as on our own files and nothing beside them; a template of the other format is
// refused; report reads the files and writes nothing.
#include "operator/vuqboard_testing.h"
#include "recmgr/convert.h"

namespace {

using namespace vqbtest;

const char* const kBoardFiles[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR"};

// Rewrites `name` in the current directory as a native file; false (with `why`) when this
// record manager cannot write one.
bool to_native(const std::string& name, std::string& why) {
    if (recmgr_convert(name, name + ".native", RecmgrFormat::kNative, why) != 0) return false;
    fs::rename(name + ".native", name);
    return true;
}

bool is_native(const std::string& name) {
    RecmgrFormat f = RecmgrFormat::kOwn;
    std::string why;
    return recmgr_format_of(name, f, why) == 0 && f == RecmgrFormat::kNative;
}

TEST(VuqboardNative, CleansANativeBoardAndLeavesItNative) {
    E2eBoard board;
    make_small_board(board);
    std::string why;
    for (const char* name : kBoardFiles)
        if (!to_native(name, why)) GTEST_SKIP() << "this record manager writes no native file yet: " << why;
    const Snapshot before = snapshot(here());
    const Result r = vuqboard({"clean"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  kept                                3\n"), std::string::npos) << r.out;
    EXPECT_TRUE(is_native("PEVMHS.DAT"));
    EXPECT_EQ(records("PEVMHS.DAT"), (std::vector<std::string>{bytes(kEntries[0]), bytes(kEntries[2]), bytes(kEntries[3])}));
    Snapshot after = snapshot(here());
    EXPECT_EQ(after["PEVMHS.DAT.2026-12-22-1200.bak"], before.at("PEVMHS.DAT"));
    for (const char* unchanged : {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.VIR"})
        EXPECT_EQ(after[unchanged], before.at(unchanged)) << unchanged;
    EXPECT_EQ(after.size(), 5u);  // no shadow, no VUQMHS.DAT left
}

TEST(VuqboardNative, RefusesATemplateOfTheOtherFormat) {
    E2eBoard board;
    make_small_board(board);
    std::string why;
    if (!to_native("PEVMHS.DAT", why)) GTEST_SKIP() << "this record manager writes no native file yet: " << why;
    const Snapshot before = snapshot(here());
    const Result r = vuqboard({"clean"}, here());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PEVMHS.VIR is a file of the record manager's own format, PEVMHS.DAT a native 5.x file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(snapshot(here()), before);
}

TEST(VuqboardNative, ReportReadsANativeBoardAndWritesNothing) {
    E2eBoard board;
    make_small_board(board);
    const Result own = vuqboard({"report", "--csv"}, here());
    ASSERT_EQ(own.status, 0) << own.err;
    std::string why;
    for (const char* name : kBoardFiles)
        if (!to_native(name, why)) GTEST_SKIP() << "this record manager writes no native file yet: " << why;
    const Snapshot before = snapshot(here());
    const Result native = vuqboard({"report", "--csv"}, here());
    ASSERT_EQ(native.status, 0) << native.err;
    EXPECT_EQ(native.out, own.out);
    EXPECT_EQ(snapshot(here()), before);
}

}  // namespace

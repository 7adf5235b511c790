// vuqboard on a board of 6.0 files (built byte by byte: nothing here writes one): report reads
// it and writes nothing; clean stops before writing anything and says how to convert the
// template; with the template converted, clean runs and keeps the 6.0 history as its backup.
#include "operator/vuqboard_testing.h"
#include "recmgr/native/native6_testing.h"

namespace {

using namespace vqbtest;

// Every data file of our format in the board's folder rewritten as a 6.0 file.
void make_6x() {
    for (const auto& e : fs::directory_iterator("."))
        if (e.is_regular_file()) {
            const std::string why = native6_testing::rewrite_as_6x(e.path().filename());
            ASSERT_EQ(why, "");
        }
}

TEST(VuqboardNative6, ReportReadsA6BoardAndWritesNothing) {
    E2eBoard board;
    make_small_board(board);
    const Result own = vuqboard({"report", "--csv"}, here());
    ASSERT_EQ(own.status, 0) << own.err;
    make_6x();
    const Snapshot before = snapshot(here());
    const Result six = vuqboard({"report", "--csv"}, here());
    ASSERT_EQ(six.status, 0) << six.err;
    EXPECT_EQ(six.out, own.out);
    EXPECT_EQ(snapshot(here()), before);
}

TEST(VuqboardNative6, CleanStopsBeforeWritingAndSaysHowToConvertTheTemplate) {
    E2eBoard board;
    make_small_board(board);
    make_6x();
    const Snapshot before = board_snapshot(here());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"clean"}, std::vector<std::string>{"clean", "--dry-run"}}) {
        const Result r = vuqboard(args, here());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("PEVMHS.VIR: a 6.0 file is only read; convert it: btrutil convert "
                             "PEVMHS.VIR NEW --to native writes a 5.x file, --to sqlite one of "
                             "ours"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(board_snapshot(here()), before) << "nothing written";
    }
    // The template converted as the message says: the clean runs, the 6.0 history its backup.
    std::string why;
    ASSERT_EQ(recmgr_convert("PEVMHS.VIR", "PEVMHS.NEW", RecmgrFormat::kNative, why), 0) << why;
    fs::rename("PEVMHS.NEW", "PEVMHS.VIR");
    const Result r = vuqboard({"clean"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(is_native("PEVMHS.DAT"));
    EXPECT_EQ(
        records("PEVMHS.DAT"),
        (std::vector<std::string>{bytes(kEntries[0]), bytes(kEntries[2]), bytes(kEntries[3])}));
    Snapshot after = board_snapshot(here());
    EXPECT_EQ(after["PEVMHS.DAT.2026-12-22-1200.bak"], before.at("PEVMHS.DAT"));
    for (const char* unchanged : {"PEVMSG.DAT", "PEVMHSM.DAT"})
        EXPECT_EQ(after[unchanged], before.at(unchanged)) << unchanged;
}

TEST(VuqboardNative6, CleanNamesA6HistoryAgainstATemplateOfOurFormat) {
    E2eBoard board;
    make_small_board(board);
    ASSERT_EQ(native6_testing::rewrite_as_6x("PEVMHS.DAT"), "");
    const Snapshot before = board_snapshot(here());
    const Result r = vuqboard({"clean"}, here());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PEVMHS.VIR is a file of the record manager's own format, PEVMHS.DAT a "
                         "native 6.0 file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(board_snapshot(here()), before);
}

}  // namespace

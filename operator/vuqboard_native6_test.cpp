// vuqboard on a board of 6.0 files (built byte by byte: nothing here writes one): report reads
// it and writes nothing; clean stops before writing anything and says how to convert the
// template; with the template converted, clean runs and keeps the 6.0 history as its backup.
#include "operator/vuqboard_testing.h"
#include "recmgr/keys.h"
#include "recmgr/native/native6_testing.h"

namespace {

using namespace vqbtest;

// Every data file of our format in the current folder rewritten as a 6.0 file with the same
// description and records in the same physical order.
void make_6x() {
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename();
        RecmgrFormat f = RecmgrFormat::kNative;
        std::string why;
        if (!e.is_regular_file() || recmgr_format_of(name, f, why) != 0 || f != RecmgrFormat::kOwn)
            continue;
        uint8_t pb[kPositionBlockSize];
        ASSERT_EQ(recmgr_open(pb, name.c_str(), kModeReadOnly), 0) << name;
        std::vector<uint8_t> stat(4096), record(65535);
        uint16_t n = static_cast<uint16_t>(stat.size());
        ASSERT_EQ(recmgr_stat(pb, stat.data(), n), 0);
        FileSpec spec;
        ASSERT_EQ(keys_parse_create(stat.data(), n, spec), 0) << name;
        std::vector<std::vector<uint8_t>> records;
        uint16_t len = static_cast<uint16_t>(record.size());
        for (int16_t st = recmgr_step(pb, kOpStepFirst, record.data(), len); st == 0;
             st = recmgr_step(pb, kOpStepNext, record.data(), len)) {
            records.emplace_back(record.begin(), record.begin() + len);
            len = static_cast<uint16_t>(record.size());
        }
        ASSERT_EQ(recmgr_close(pb), 0);
        const std::vector<uint8_t> file = native6_testing::build(spec, records);
        std::ofstream(name + ".6x", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        fs::rename(name + ".6x", name);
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

}  // namespace

// Tests of the btrutil program on 6.0 files (copies of the 6.0 samples), run as a subprocess:
// stat, check, save along every path, convert both ways, describe, recover, load refused.
#include <algorithm>
#include <string>
#include <vector>

#include "operator/btrutil_cli_test.h"

namespace {

using namespace btrutil_cli_test;

const std::string kSamples6 = VUQ_SAMPLES6_DIR "/";

// ICETRACK: P = 1024, compressed records, 2 keys (one with duplicates) through an ACS,
// version word 0x0600. JOBCTRL: 800 compressed records, 2 keys (a manual one), 0xFA00.
// EXCHQNUM: variable-length records, P = 1024, 0xFA00. PAPRSIZE: a variable record with a
// fragment of data, its current header copy on page 1.
const char kIce[] = "adv-hack+Exchequer__EXCHLITE_ICE.PhilsExperimentalVAT100_ICETRACK.DAT";
const char kJob[] =
    "adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Demo_JOBS_JOBCTRL.DAT";
const char kNum[] =
    "adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Demo_EXCHQNUM.DAT";
const char kPaper[] =
    "adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Blank_MC_FORMS_PAPRSIZE.DAT";
const char kTree[] =
    "adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_VRW+WRW_REPORTS_VRWTREE.DAT";

class BtrutilNative6 : public Btrutil {
  protected:
    void SetUp() override {
        if (!fs::is_directory(kSamples6))
            GTEST_SKIP() << "the 6.0 sample files are not at " << kSamples6;
        Btrutil::SetUp();
    }
    void sample(const char* name, const std::string& as) {
        std::ifstream in(kSamples6 + name, std::ios::binary);
        ASSERT_TRUE(in) << kSamples6 + name;
        write(as, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }
};

TEST_F(BtrutilNative6, StatNamesTheFormatAndVersionAndCheckFindsNoProblem) {
    const struct {
        const char* sample;
        const char* as;
        const char* format;
        const char* records;
    } rows[] = {
        {kIce, "ICE.DAT", "native 6.0 (version word 0x0600, read-only), page size 1024", "3"},
        {kJob, "JOB.DAT", "native 6.0 (version word 0xFA00, read-only), page size 1024", "800"},
        {kPaper, "PAPER.DAT", "native 6.0 (version word 0x0600, read-only), page size 1024", "1"},
    };
    for (const auto& row : rows) {
        sample(row.sample, row.as);
        const std::string before = read(row.as);
        Result r = run_apart(std::string("stat ") + row.as);
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_EQ(first_line(r.output),
                  std::string("File Statistics for ") + row.as + ": " + row.format + "\n");
        EXPECT_NE(r.output.find(std::string("\nTotal Number of Records = ") + row.records + "\n"),
                  std::string::npos)
            << r.output;
        r = run_apart(std::string("check ") + row.as);
        EXPECT_EQ(r.exit_status, 0) << r.output;
        EXPECT_EQ(r.output, std::string(row.as) + ": no problems found\n");
        EXPECT_EQ(read(row.as), before) << "stat and check change nothing";
    }
    // A file with what the reader does not know is refused, with the reason.
    sample(kTree, "TREE.DAT");
    Result r = run_apart("stat TREE.DAT");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors,
              "btrutil: STAT TREE.DAT: 'E' pages (the first at logical page 9), whose meaning is "
              "unknown; not supported; the board machine's own utility can save it as a "
              "sequential file for btrutil load\n");
    r = run("check TREE.DAT");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output,
              "TREE.DAT: 'E' pages (the first at logical page 9), whose meaning is unknown; not "
              "supported\nTREE.DAT: 1 problem found\n");
}

// Saves along every path from the 6.0 file equal those from its conversions to our format and
// to 5.x, and recover (from the data pages alone) gives the physical order's records.
TEST_F(BtrutilNative6, SaveAlongEveryKeyMatchesItsConversionsAndRecover) {
    const struct {
        const char* sample;
        const char* as;
        int keys;
    } rows[] = {
        {kIce, "ICE.DAT", 2}, {kJob, "JOB.DAT", 2}, {kNum, "NUM.DAT", 1}, {kPaper, "PAPER.DAT", 1}};
    for (const auto& row : rows) {
        sample(row.sample, row.as);
        const std::string f = row.as;
        const std::string before = read(f);
        ASSERT_EQ(run("convert " + f + " own.dat").exit_status, 0) << f;
        ASSERT_EQ(run("convert " + f + " five.dat --to native").exit_status, 0) << f;
        EXPECT_EQ(first_line(run("stat five.dat").output).find(": native 5.x, page size"),
                  std::string("File Statistics for five.dat").size())
            << f;
        EXPECT_EQ(run("check five.dat").exit_status, 0) << f;
        for (int k = -1; k < row.keys; ++k) {
            const std::string how = k < 0 ? " --physical" : " --key " + std::to_string(k);
            for (const std::string& file : {f, std::string("own.dat"), std::string("five.dat")})
                ASSERT_EQ(run("save " + file + " " + file + ".seq" + how).exit_status, 0)
                    << file << how;
            EXPECT_EQ(read("own.dat.seq"), read(f + ".seq")) << f << how;
            EXPECT_EQ(read("five.dat.seq"), read(f + ".seq")) << f << how;
            if (k < 0) {
                const Result r = run("recover " + f + " rec.seq");
                EXPECT_EQ(r.exit_status, 0) << r.output;
                EXPECT_EQ(read("rec.seq"), read(f + ".seq")) << f;
            }
        }
        EXPECT_EQ(first_line(run_apart("describe " + f).output).find(" format=native\n") !=
                      std::string::npos,
                  true)
            << f;
        EXPECT_EQ(read(f), before) << "nothing of it is written";
        for (const char* name : {"own.dat", "five.dat"}) fs::remove(dir_ / name);
    }
}

TEST_F(BtrutilNative6, LoadIntoA6FileIsRefusedWithHowToConvertItAndACloneTakesTheRecords) {
    sample(kIce, "ICE.DAT");
    ASSERT_EQ(run("save ICE.DAT ice.seq").exit_status, 0);
    const std::string before = read("ICE.DAT");
    const Result r = run("load ice.seq ICE.DAT");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output,
              "btrutil: LOAD ICE.DAT: a 6.0 file is only read; convert it: btrutil convert "
              "ICE.DAT NEW --to native writes a 5.x file, --to sqlite one of ours\n");
    EXPECT_EQ(read("ICE.DAT"), before);
    // A clone of a 6.0 template is an empty 5.x file of the same shape, which load fills.
    ASSERT_EQ(run("clone NEW.DAT ICE.DAT").exit_status, 0);
    EXPECT_EQ(run("load ice.seq NEW.DAT").output, "3 records loaded into NEW.DAT\n");
    EXPECT_EQ(first_line(run("stat NEW.DAT").output),
              "File Statistics for NEW.DAT: native 5.x, page size 1024\n");
    ASSERT_EQ(run("save NEW.DAT new.seq").exit_status, 0);
    EXPECT_EQ(read("new.seq"), read("ice.seq"));
    for (const char* made : {"NEW.DAT", "new.seq"}) fs::remove(dir_ / made);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ICE.DAT", "ice.seq"})) << "no shadow left";
}

}  // namespace

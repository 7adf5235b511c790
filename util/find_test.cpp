// Tests of the directory search (fnd1st, fndnxt) and the line reader over the files it finds.
#include "util/find.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fatal/test_dir.h"
#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

class FindTest : public TempDirTest {
protected:
    // The reader's state is one static object that outlives a test, so a pass left in state 3 is
    // ended here and its file closed before the base class does its own cleanup.
    void TearDown() override {
        find_files_end();
        TempDirTest::TearDown();
    }
    // The "wb" mode keeps carriage returns, line feeds and Ctrl-Z exactly as given. A failed
    // ASSERT_NE returns from this helper only, not from the calling test.
    static void write(const char* name, const std::string& bytes) {
        std::FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

// Open descriptors of this process: shows whether the reader closed its file.
size_t open_descriptors() {
    size_t n = 0;
    // The listing includes the descriptor that the iterator itself has open, so a count means
    // something only when compared with another count from this function.
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// Asks DOS directly instead of calling find_save_dta, which would overwrite the address the search
// layer remembers.
FarAddress current_dta() {
    Registers r{};
    r.ax = 0x2F00;
    platform_interrupt(0x21, r);
    return platform_make_far(r.es, r.bx);
}

// One step of the reader as seen by a caller: the state and the line.
struct Step {
    int16_t state;
    std::string line;
    bool operator==(const Step&) const = default;
};
void PrintTo(const Step& s, std::ostream* os) { *os << s.state << " \"" << s.line << '"'; }

// Every step of a pass from `find_files_begin` to state 0.
std::vector<Step> whole_pass(const char* spec) {
    std::vector<Step> steps;
    find_files_begin(spec);
    // The limit makes a pass that fails to reach state 0 show up as a wrong list of steps rather
    // than a hang.
    for (int guard = 0; guard < 1000; ++guard) {
        const int16_t s = tfsrdl();
        steps.push_back({s, find_line()});
        if (s == 0) break;
    }
    return steps;
}

TEST_F(FindTest, SearchFindsFilesAndLeavesTheDtaAlone) {
    write("b.cfg", "12345");
    write("a.cfg", "");
    write("c.txt", "");
    // Larger than the 43-byte find record and filled with a pattern, so that a search writing to
    // the caller's area instead of its own record would be seen at the end.
    uint8_t mine[64];
    std::memset(mine, 0xAB, sizeof mine);
    Registers set{};
    set.ax = 0x1A00;
    const FarAddress a = platform_far(mine);
    set.ds = platform_far_segment(a);
    set.dx = platform_far_offset(a);
    platform_interrupt(0x21, set);

    FindData d{};
    ASSERT_EQ(fnd1st(&d, "*.CFG", 0), 1);
    EXPECT_STREQ(find_data_name(d), "a.cfg");
    EXPECT_EQ(find_data_size(d), 0u);
    ASSERT_EQ(fndnxt(&d), 1);
    EXPECT_STREQ(find_data_name(d), "b.cfg");
    EXPECT_EQ(find_data_size(d), 5u);
    EXPECT_EQ(find_data_attribute(d), 0x20);
    EXPECT_EQ(fndnxt(&d), 0);
    EXPECT_EQ(fnd1st(&d, "*.none", 0), 0);
    EXPECT_EQ(fnd1st(&d, "bad.spec.x", 0), 0);
    EXPECT_EQ(fnd1st(&d, nullptr, 0), 0);  // no specification: no search

    EXPECT_EQ(current_dta(), a);  // the caller's area is in force again, and untouched
    for (uint8_t b : mine) ASSERT_EQ(b, 0xAB);
}

TEST_F(FindTest, PassOverTwoFilesGivesTheStatesInOrder) {
    write("a.dat", "one\ntwo\n");
    write("b.dat", "");
    EXPECT_EQ(find_files_begin("*.dat"), 2);
    EXPECT_EQ(find_state(), 1);
    find_files_end();
    // Opening a file and reading its first line happen in the same step, so the empty b.dat goes
    // from 2 straight to 4 and does not show state 3.
    const std::vector<Step> expected = {
        {2, ""}, {3, "one"}, {3, "two"}, {4, ""}, {2, ""}, {4, ""}, {0, ""}};
    EXPECT_EQ(whole_pass("*.dat"), expected);
    EXPECT_EQ(tfsrdl(), 0);  // the pass stays over
}

TEST_F(FindTest, NoMatchEndsThePassAtOnce) {
    EXPECT_EQ(find_files_begin("TELQAN.CFG"), 0);
    EXPECT_EQ(find_state(), 0);
    EXPECT_EQ(tfsrdl(), 0);
    EXPECT_STREQ(find_line(), "");
}

TEST_F(FindTest, LinesAreCutAt128AndLoseTrailingBlanksAndCtrlZ) {
    const std::string l130(130, 'x'), l128(128, 'y');
    write("long.txt", l130 + "\n" + l128 + "\n" + "NLingo=  3 \t\r\n" + "last \x1A");
    // The buffer takes 128 characters, so the 130 x's come as 128 and then "xx". The 128 y's fill
    // it before their line feed, which the next step then reads alone as an empty line. The last
    // line has no line feed and is still delivered.
    const std::vector<Step> expected = {
        {2, ""},           {3, l130.substr(0, 128)}, {3, "xx"},   {3, l128}, {3, ""},
        {3, "NLingo=  3"}, {3, "last"},              {4, ""},     {0, ""}};
    EXPECT_EQ(whole_pass("long.txt"), expected);
}

// The files are read in DOS text mode: a carriage return and line feed pair is one line
// end, which takes one place of the 128, not two.
TEST_F(FindTest, FilesAreReadInDosTextMode) {
    const std::string l127(127, 'p'), l128(128, 'q');
    struct Row { const char* what; std::string bytes; std::vector<std::string> lines; };
    const Row rows[] = {
        {"127 characters and CR LF: one line", l127 + "\r\nnext\r\n", {l127, "next"}},
        {"128 characters and CR LF: then an empty line", l128 + "\r\nnext\r\n", {l128, "", "next"}},
        {"255 characters and CR LF: 128, then 127", std::string(255, 'r') + "\r\n",
         {std::string(128, 'r'), std::string(127, 'r')}},
        {"a lone carriage return stays inside the line", "a\rb\r\n", {"a\rb"}},
    };
    for (const Row& r : rows) {
        write("dos.txt", r.bytes);
        std::vector<Step> expected = {{2, ""}};
        for (const std::string& l : r.lines) expected.push_back({3, l});
        expected.push_back({4, ""});
        expected.push_back({0, ""});
        EXPECT_EQ(whole_pass("dos.txt"), expected) << r.what;
    }
}

TEST_F(FindTest, KeyTestFindsTheValueAfterBlanks) {
    struct Row { const char* line; const char* key; int16_t result; const char* value; };
    const Row rows[] = {
        {"NLingo=  3", "nlingo=", 1, "3"},
        {"NLingo=", "NLingo=", 0, ""},          // the value is empty, but find_value is set
        {" NLingo=3", "NLingo=", 0, nullptr},   // a leading blank: no match
        {"LNG  DSC=x", "LNG", 1, "DSC=x"},
        {"LN", "LNG", 0, nullptr},
        {"lng=English", "LNG=", 1, "English"},
        {"anything", "", 1, "anything"},
        {"DSC=\tx", "DSC=", 1, "\tx"},           // only spaces are skipped
    };
    for (const Row& r : rows) {
        write("k.cfg", std::string(r.line) + "\n");
        find_files_begin("k.cfg");
        ASSERT_EQ(tfsrdl(), 2);
        ASSERT_EQ(tfsrdl(), 3);
        EXPECT_EQ(find_line_key(r.key), r.result) << r.line << " / " << r.key;
        // A null value in a row means that the key did not match; an empty one means that it
        // matched with nothing after it. The result is 0 in both cases.
        if (r.value)
            EXPECT_STREQ(find_value(), r.value) << r.line << " / " << r.key;
        else
            EXPECT_EQ(find_value(), nullptr) << r.line << " / " << r.key;
        find_files_end();
    }
}

TEST_F(FindTest, TakeValueMovesTheValueToTheFrontOfTheLine) {
    write("t.cfg", "LNG  DSC=English text\nplain\n");
    find_files_begin("t.cfg");
    tfsrdl();
    ASSERT_EQ(tfsrdl(), 3);
    ASSERT_EQ(find_line_key("LNG"), 1);
    find_line_take_value();
    EXPECT_STREQ(find_line(), "DSC=English text");
    // The first move brought "DSC=English text" to the front, so a second key test can match it
    // there; each round peels off one key.
    ASSERT_EQ(find_line_key("dsc="), 1);
    find_line_take_value();
    EXPECT_STREQ(find_line(), "English text");

    ASSERT_EQ(tfsrdl(), 3);
    // A step does not clear the value pointer, but a failed key test does, and that is what makes
    // the next call leave the line alone.
    EXPECT_EQ(find_line_key("LNG"), 0);
    find_line_take_value();  // without a value the line stays as it is
    EXPECT_STREQ(find_line(), "plain");
}

TEST_F(FindTest, EndingOrRestartingAPassClosesTheOpenFile) {
    write("a.txt", "1\n2\n");
    write("b.txt", "3\n");
    const size_t before = open_descriptors();
    find_files_begin("*.txt");
    tfsrdl();
    ASSERT_EQ(tfsrdl(), 3);
    EXPECT_EQ(open_descriptors(), before + 1);
    find_files_end();
    EXPECT_EQ(find_state(), 0);
    EXPECT_EQ(open_descriptors(), before);

    find_files_begin("*.txt");
    tfsrdl();
    ASSERT_EQ(tfsrdl(), 3);
    EXPECT_EQ(find_files_begin("b.txt"), 1);  // a new pass while a file is open
    // find_files_begin closes the old file before it searches, and the new pass opens none until
    // its second step, so the count is back at its starting value.
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(whole_pass("b.txt"), (std::vector<Step>{{2, ""}, {3, "3"}, {4, ""}, {0, ""}}));

    find_files_begin("*.txt");
    find_files_end();  // in state 1: nothing to close, the pass is over
    EXPECT_EQ(tfsrdl(), 0);
}

// The search result is kept in the find record, so the file's removal is noticed only at the
// second step, when fopen fails. The death test runs in a child process, and the parent's reader
// state stays unchanged.
TEST_F(FindTest, FileGoneBetweenSearchAndOpenIsFatal) {
    write("gone.txt", "x\n");
    EXPECT_EXIT(
        {
            find_files_begin("gone.txt");
            std::remove("gone.txt");
            tfsrdl();
            tfsrdl();
        },
        ::testing::ExitedWithCode(90), "");
    EXPECT_NE(read_file("CATASTRO.TXT").find("TFSRDL: FND1ST/FNDNXT/FOPEN MISMATCH"), std::string::npos);
}

// The find record holds no directory part, so the second step looks for inner.txt in the current
// directory and fails. Exit code 3 tells a wrong match count apart from the expected 90.
TEST_F(FindTest, FileInAnotherDirectoryIsOpenedByItsBareNameAndIsFatal) {
    fs::create_directory("sub");
    write("sub/inner.txt", "x\n");
    EXPECT_EXIT(
        {
            if (find_files_begin("sub\\*.txt") != 1) platform_exit(3);
            tfsrdl();
            tfsrdl();
        },
        ::testing::ExitedWithCode(90), "");
    EXPECT_NE(read_file("CATASTRO.TXT").find("TFSRDL: FND1ST/FNDNXT/FOPEN MISMATCH"), std::string::npos);
}

}  // namespace

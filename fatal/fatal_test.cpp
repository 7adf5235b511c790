// The fatal-error handler: the alarm box on the screen, CATASTRO.TXT, the exits and the resume.
//
// The reports that end the process run in death-test children; each child examines the
// screen grid itself in an exit hook, just before the process ends, and writes its verdict
// ("SCREEN OK" or the first difference) to stderr, where the parent matches it.
#include "fatal/fatal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/current.h"
#include "fatal/test_dir.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "tool/child.h"

namespace {

using Grid = std::array<ScreenCell, kScreenCells>;

ScreenCell& at(Grid& g, int col, int row) { return g[row * kScreenColumns + col]; }

// The alarm box as its rows are laid out (character/attribute), at columns 7-73, rows 8-16.
void draw_box(Grid& g, bool colour, bool blink) {
    auto attr = [&](uint8_t a) {
        if (!colour) a = static_cast<uint8_t>((a & 0x8F) | 0x0F);
        return blink ? a : static_cast<uint8_t>(a & 0x7F);
    };
    for (int r = 0; r < 9; ++r) {
        std::vector<ScreenCell> row;
        if (r == 0 || r == 8) {
            row.push_back({0xDB, 0xDE});
            row.insert(row.end(), 65, ScreenCell{static_cast<uint8_t>(r ? 0xDC : 0xDF), 0xDE});
            row.push_back({0xDB, 0xDE});
        } else {
            const ScreenCell inner = r == 1 ? ScreenCell{0xDF, 0x4E}
                                     : r == 7 ? ScreenCell{0xDC, 0x4E}
                                              : ScreenCell{0x20, 0x4F};
            row = {{0xDB, 0xDE}, {0x20, 0xDE}, {0xDB, 0x4E}};
            row.insert(row.end(), 61, inner);
            row.insert(row.end(), {{0xDB, 0x4E}, {0x20, 0xDE}, {0xDB, 0xDE}});
        }
        ASSERT_EQ(row.size(), 67u);
        for (int c = 0; c < 67; ++c) at(g, 7 + c, 8 + r) = {row[c].ch, attr(row[c].attr)};
    }
    for (int c = 9; c <= 75; ++c) at(g, c, 17).attr &= 0x07;  // the shadow
    for (int r = 9; r <= 17; ++r) at(g, 74, r).attr &= 0x07, at(g, 75, r).attr &= 0x07;
}

void put(Grid& g, int col, int row, const std::string& text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i)
        at(g, col + static_cast<int>(i), row) = {static_cast<uint8_t>(text[i]), attr};
}

Grid blank_grid() {
    Grid g;
    g.fill(ScreenCell{' ', 0x07});
    return g;
}

// What the child compares the screen with at exit.
struct Expected {
    Grid grid;
    int cursor_col = 0, cursor_row = 23;
    int tones = -1;  // tones sounded during the report; -1: not checked
    std::string during_key;  // "": no key read expected; else a verdict the key read wrote
} g_expected;

unsigned g_tones_before;
std::string g_key_verdict;

std::string describe(ScreenCell c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X/%02X", c.ch, c.attr);
    return buf;
}

// A verdict on a grid against the expected one: "OK" or the first difference.
std::string compare(const ScreenCell* got, const Grid& want) {
    for (int i = 0; i < kScreenCells; ++i)
        if (got[i].ch != want[i].ch || got[i].attr != want[i].attr)
            return "cell " + std::to_string(i % kScreenColumns) + "," +
                   std::to_string(i / kScreenColumns) + " is " + describe(got[i]) +
                   ", expected " + describe(want[i]);
    return "OK";
}

void check_screen_at_exit() {
    std::string verdict = compare(scr_video_base(), g_expected.grid);
    Registers r{};
    r.ax = 0x0300;
    platform_interrupt(0x10, r);
    const int col = r.dx & 0xFF, row = r.dx >> 8;
    if (verdict == "OK" && (col != g_expected.cursor_col || row != g_expected.cursor_row))
        verdict = "cursor at " + std::to_string(col) + "," + std::to_string(row);
    const int tones = static_cast<int>(platform_test_tone_count() - g_tones_before);
    if (verdict == "OK" && g_expected.tones >= 0 && tones != g_expected.tones)
        verdict = std::to_string(tones) + " tones";
    if (verdict == "OK" && g_key_verdict != g_expected.during_key)
        verdict = "at the key read: " + (g_key_verdict.empty() ? "no key read" : g_key_verdict);
    std::fprintf(stderr, "SCREEN %s\n", verdict.c_str());
}

// A fake INT 16h: the screen as it stands while the handler waits for its key.
Grid g_at_key;
void key_and_look(Registers& r) {
    if ((r.ax >> 8) != 0x00) return;
    g_key_verdict = g_key_verdict.empty() ? compare(scr_video_base(), g_at_key) : "two reads";
    r.ax = 0x1C0D;
}

void quiet_delay(unsigned) {}

// Set up inside the child, just before the report.
void child_setup() {
    platform_test_set_delay_hook(quiet_delay);
    platform_test_on_exit(check_screen_at_exit);
    g_tones_before = platform_test_tone_count();
}

class FatalTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("VUQ_CLOCK", "1992-03-01 10:15:36", 1);
        scr_test_reset();
        scr_window_test_reset();
        msg_test_reset();
        fatal_test_reset();
        g_expected = Expected{};
        g_key_verdict.clear();
    }
    void TearDown() override {
        unsetenv("VUQ_CLOCK");
        platform_test_set_delay_hook(nullptr);
        scr_test_reset();
        scr_window_test_reset();
        msg_test_reset();
        fatal_test_reset();
        TempDirTest::TearDown();
    }
};

constexpr const char* kDateTime = "01-MAR-92 10:15:36";
constexpr const char* kUnexpected = "Unexpected exit, no recovery method supplied...";

void btrieve_failure() {
    child_setup();
    fatal_error("BTRIEVE %s ON FILE \"%s\"", "OPEN ERROR 12", "pevmsg.dat");
}

TEST_F(FatalTest, ErrorShowsTheBoxAppendsOneLineAndExitsWith90) {
    for (bool colour : {true, false}) {
        scr_set_colour_display(colour);
        const uint8_t text = colour ? 0x4F : 0x0F;
        g_expected.grid = blank_grid();
        draw_box(g_expected.grid, colour, true);
        put(g_expected.grid, 12, 10, kDateTime, text);
        put(g_expected.grid, 12, 11, "BTRIEVE OPEN ERROR 12 ON FILE \"pevmsg.dat\"", text);
        put(g_expected.grid, 12, 14, kUnexpected, text);
        g_expected.tones = 0;
        std::FILE* f = std::fopen("CATASTRO.TXT", "wb");
        std::fputs("earlier line\r\n", f);
        std::fclose(f);

        EXPECT_EXIT(btrieve_failure(), ::testing::ExitedWithCode(90), "SCREEN OK")
            << "colour " << colour;
        EXPECT_EQ(read_file("CATASTRO.TXT"),
                  "earlier line\r\n"
                  "01-MAR-92 10:15:36 BTRIEVE OPEN ERROR 12 ON FILE \"pevmsg.dat\"\r\n");
    }
}

// A report whose message has line ends of its own, with the screen not on view.
void report_unseen() {
    platform_test_set_delay_hook(quiet_delay);
    platform_test_present("none", nullptr);
    fatal_error("CANNOT SEEK %d\nHANDLE=%d", 7, -1);
}

// The log's line goes to standard error as well, as one plain line; an existing log spelt in
// another letter case is the one appended to.
TEST_F(FatalTest, WithTheScreenNotOnViewTheLogLineAlsoGoesToStandardError) {
    std::FILE* f = std::fopen("catastro.txt", "wb");
    std::fputs("earlier line\r\n", f);
    std::fclose(f);
    EXPECT_EXIT(report_unseen(), ::testing::ExitedWithCode(90),
                "_test: 01-MAR-92 10:15:36 CANNOT SEEK 7 HANDLE=-1\n");
    EXPECT_EQ(read_file("catastro.txt"), "earlier line\r\n01-MAR-92 10:15:36 CANNOT SEEK 7\r\nHANDLE=-1\r\n");
    EXPECT_FALSE(std::filesystem::exists("CATASTRO.TXT"));
}

char g_msg_name[] = "TOOL.MSG";
MessageFile g_msg_file{};

void failure_with_message_file() {
    g_msg_file.name = g_msg_name;
    msg_push(&g_msg_file);
    g_msg_file.last_message = 12;
    btrieve_failure();
}

TEST_F(FatalTest, CurrentMessageFileAddsTheContextLineWithABell) {
    g_expected.grid = blank_grid();
    draw_box(g_expected.grid, true, true);
    put(g_expected.grid, 12, 10, kDateTime, 0x4F);
    put(g_expected.grid, 12, 11, "BTRIEVE OPEN ERROR 12 ON FILE \"pevmsg.dat\"", 0x4F);
    put(g_expected.grid, 12, 12, ",MSG:TOOL.MSG/12", 0x4F);
    put(g_expected.grid, 12, 14, kUnexpected, 0x4F);
    g_expected.tones = 1;
    EXPECT_EXIT(failure_with_message_file(), ::testing::ExitedWithCode(90), "SCREEN OK");
    EXPECT_EQ(read_file("CATASTRO.TXT"),
              "01-MAR-92 10:15:36 BTRIEVE OPEN ERROR 12 ON FILE \"pevmsg.dat\"\r\n"
              ",MSG:TOOL.MSG/12\r\n");
}

void out_of_memory_with_key_look() {
    platform_set_vector(0x16, platform_make_far(0xF000, 0xE82E), key_and_look);
    g_msg_file.name = g_msg_name;
    msg_push(&g_msg_file);  // the out-of-memory path writes no context line all the same
    child_setup();
    fatal_out_of_memory();
}

TEST_F(FatalTest, OutOfMemoryShowsAdviceWaitsForAKeyAndExitsWith90) {
    Grid& g = g_at_key;
    g = blank_grid();
    draw_box(g, true, false);  // no blink
    put(g, 12, 10, kDateTime, 0x4F);
    put(g, 12, 11, "There is not enough memory to continue.", 0x4F);
    put(g, 12, 12, "Please either reduce your memory requirements", 0x4F);
    put(g, 12, 13, "or install more memory, and try again.", 0x4F);
    put(g, 12, 14, "    << Press any key to proceed >>", 0x4E);  // over the line before
    g_expected.grid = g;
    put(g_expected.grid, 12, 14, kUnexpected, 0x4E);
    g_expected.during_key = "OK";
    g_expected.tones = 0;
    EXPECT_EXIT(out_of_memory_with_key_look(), ::testing::ExitedWithCode(90), "SCREEN OK");
    EXPECT_EQ(read_file("CATASTRO.TXT"),
              "01-MAR-92 10:15:36 There is not enough memory to continue.\r\n");
}

void out_of_memory_plain() {
    child_setup();
    fatal_out_of_memory();
}

TEST_F(FatalTest, LogThatCannotBeOpenedIsShownAndTheRunStillEndsWith90) {
    std::filesystem::create_directory("CATASTRO.TXT");  // fopen for appending fails on it
    g_expected.grid = blank_grid();
    draw_box(g_expected.grid, true, true);
    put(g_expected.grid, 12, 10, kDateTime, 0x4F);
    put(g_expected.grid, 12, 11, "BTRIEVE OPEN ERROR 12 ON FILE \"pevmsg.dat\"", 0x4F);
    put(g_expected.grid, 12, 12, "(Can't open CATASTRO.TXT)", 0x4F);
    put(g_expected.grid, 12, 13, "(Can't re-open CATASTRO.TXT)", 0x4F);
    put(g_expected.grid, 12, 14, kUnexpected, 0x4F);
    EXPECT_EXIT(btrieve_failure(), ::testing::ExitedWithCode(90), "SCREEN OK");

    // The out-of-memory path tries only once.
    g_expected.grid = blank_grid();
    draw_box(g_expected.grid, true, false);
    put(g_expected.grid, 12, 10, kDateTime, 0x4F);
    put(g_expected.grid, 12, 11, "There is not enough memory to continue.", 0x4F);
    put(g_expected.grid, 12, 12, "(Can't open CATASTRO.TXT)", 0x4F);
    put(g_expected.grid, 12, 13, "Please either reduce your memory requirements", 0x4F);
    put(g_expected.grid, 12, 14, kUnexpected, 0x4E);
    EXPECT_EXIT(out_of_memory_plain(), ::testing::ExitedWithCode(90), "SCREEN OK");
    EXPECT_TRUE(std::filesystem::is_directory("CATASTRO.TXT"));
}

void second_error_after_resume() {
    child_setup();
    const int code = fatal_recover([] { fatal_error("FIRST %d", 1); });
    if (code != 70) std::_Exit(3);
    std::memcpy(g_expected.grid.data(), scr_video_base(), sizeof g_expected.grid);
    put(g_expected.grid, 12, 13,
        "         \x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11", 0x4E);
    scr_goto(0, 0);  // the banner goes where the cursor was at the resume
    fatal_error("SECOND %d", 2);
}

TEST_F(FatalTest, SecondEntryAfterAResumeShowsOnlyTheRebootBannerAndExitsWith80) {
    EXPECT_EXIT(second_error_after_resume(), ::testing::ExitedWithCode(80), "SCREEN OK");
    EXPECT_EQ(read_file("CATASTRO.TXT"), "01-MAR-92 10:15:36 FIRST 1\r\n");  // nothing more
}

struct Flag {
    bool* set;
    ~Flag() { *set = true; }
};

TEST_F(FatalTest, RecoveryPointResumesAfterUnwindingAndNests) {
    platform_test_set_delay_hook(quiet_delay);
    EXPECT_EQ(fatal_recover([] {}), 0);

    bool unwound = false;
    int inner = -1;
    const int outer = fatal_recover([&] {
        inner = fatal_recover([&] {
            Flag flag{&unwound};
            fatal_error("CANNOT FIND \"%s\"", "TELQAN.CFG");
        });
    });
    EXPECT_EQ(inner, 70);  // the innermost recovery point takes the resume
    EXPECT_EQ(outer, 0);
    EXPECT_TRUE(unwound);
    EXPECT_EQ(fatal_entry_count(), 1);
    EXPECT_EQ(read_file("CATASTRO.TXT"), "01-MAR-92 10:15:36 CANNOT FIND \"TELQAN.CFG\"\r\n");
    // The banner's place is the cursor at the resume: just below the message.
    EXPECT_EQ(scr_cursor_col(), 12);
    EXPECT_EQ(scr_cursor_row(), 12);
}

// A program's hook gets every report's format and typed arguments, after the log line is
// written and before the resume.
TEST_F(FatalTest, ReportHookSeesEachMessageWithItsArgumentsBeforeTheResume) {
    platform_test_set_delay_hook(quiet_delay);
    static std::string seen;
    seen.clear();
    fatal_set_report_hook([](const char* format, const FatalArg* args, size_t count) {
        seen = std::string(format) + " | " + std::to_string(count) + " | " + args[0].text + " | " +
               std::to_string(args[1].integer) + " | " + read_file("CATASTRO.TXT");
    });
    EXPECT_EQ(fatal_recover([] { fatal_error("BTRIEVE %s ON FILE \"%s\"", "INSERT ERROR 18", 18); }), 70);
    fatal_set_report_hook(nullptr);
    EXPECT_EQ(seen,
              "BTRIEVE %s ON FILE \"%s\" | 2 | INSERT ERROR 18 | 18 | "
              "01-MAR-92 10:15:36 BTRIEVE INSERT ERROR 18 ON FILE \"\"\r\n");
}

uint16_t cursor_type() {
    Registers r{};
    r.ax = 0x0300;
    platform_interrupt(0x10, r);
    return r.cx;
}

TEST_F(FatalTest, ReportShowsTheNormalCursorOnEntryAndAgainOnLeaving) {
    platform_test_set_delay_hook(quiet_delay);
    const uint16_t enter = 0x1C0D;
    struct Row {
        const char* what;
        void (*report)();
        int code;
        int restores_to_hidden;  // the kinds the report saved above the program's own
    } rows[] = {
        {"fatal_error", [] { fatal_error("HIDDEN CURSOR"); }, 70, 2},  // entry and leave
        {"out of memory", [] { fatal_out_of_memory(); }, 49, 1},       // entry only
    };
    for (const Row& r : rows) {
        fatal_test_reset();
        scr_window_test_reset();
        platform_test_set_keys(&enter, 1);
        scr_cursor_shape(kCursorHidden);
        EXPECT_EQ(fatal_recover(r.report), r.code) << r.what;  // a const callable will do
        EXPECT_EQ(scr_cursor_kind(), kCursorUnderline) << r.what;
        EXPECT_EQ(cursor_type(), 0x0607) << r.what;
        for (int i = 1; i < r.restores_to_hidden; ++i) scr_cursor_restore();
        EXPECT_EQ(scr_cursor_kind(), kCursorUnderline) << r.what;
        scr_cursor_restore();
        EXPECT_EQ(scr_cursor_kind(), kCursorHidden) << r.what;
        EXPECT_EQ(cursor_type(), 0x2000) << r.what;
    }
    platform_test_clear_keys();
}

// A fake INT 16h that reports a second fatal error while the first waits for its key.
void error_during_key(Registers& r) {
    if ((r.ax >> 8) == 0x00) fatal_error("SECOND %d", 2);
}

void error_while_reporting() {
    platform_set_vector(0x16, platform_make_far(0xF000, 0xE82E), error_during_key);
    child_setup();
    fatal_out_of_memory();
}

TEST_F(FatalTest, ErrorDuringAReportShowsOnlyTheBannerAndExitsWith80) {
    g_expected.tones = 0;
    g_expected.grid = blank_grid();
    draw_box(g_expected.grid, true, false);
    put(g_expected.grid, 12, 10, kDateTime, 0x4F);
    put(g_expected.grid, 12, 11, "There is not enough memory to continue.", 0x4F);
    put(g_expected.grid, 12, 12, "Please either reduce your memory requirements", 0x4F);
    put(g_expected.grid, 12, 13, "or install more memory, and try again.", 0x4F);
    put(g_expected.grid, 12, 14, "    << Press any key to proceed >>", 0x4E);
    // No resume yet: the remembered cursor is still (0, 0); the banner's line end takes it
    // to the window's left column on the next row.
    put(g_expected.grid, 12, 1,
        "         \x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11", 0x4E);
    EXPECT_EXIT(error_while_reporting(), ::testing::ExitedWithCode(80), "SCREEN OK");
    EXPECT_EQ(read_file("CATASTRO.TXT"),
              "01-MAR-92 10:15:36 There is not enough memory to continue.\r\n");
}

// Runs fatal_demo in a subprocess with a transcript of the screen; returns its exit status.
int run_demo(const std::string& what, const std::string& input, std::string* transcript) {
    ChildSpec spec;
    spec.args = {VUQ_BINARY_DIR "/fatal/fatal_demo", what};
    spec.env = {"VUQ_SCREEN=transcript", "VUQ_CLOCK=1992-03-01 10:15:36"};
    spec.in = ChildIn::kPipe;
    spec.in_text = input;
    const ChildRun r = child_run(spec);
    *transcript += r.out;
    return r.status;
}

TEST_F(FatalTest, ProgramWaitingForAKeyGetsOneFromRedirectedOrEndedInput) {
    for (const char* input : {"", "x"}) {  // no input at all: the end gives Enter
        std::string transcript;
        EXPECT_EQ(run_demo("memory", input, &transcript), 90) << "input '" << input << "'";
        EXPECT_EQ(transcript,
                  "fatal_demo: memory\n01-MAR-92 10:15:36\n"
                  "There is not enough memory to continue.\n"
                  "Please either reduce your memory requirements\n"
                  "or install more memory, and try again.\n"
                  "    << Press any key to proceed >>\n\n"
                  "Unexpected exit, no recovery method supplied...\n");
    }
    std::string transcript;
    EXPECT_EQ(run_demo("nested", "", &transcript), 80);
    EXPECT_EQ(transcript,
              "fatal_demo: nested\n01-MAR-92 10:15:36\nFIRST REPORT 1\n\n"
              "         \xE2\x96\xBA\xE2\x96\xBA\xE2\x96\xBA YOU SHOULD REBOOT YOUR COMPUTER "
              "\xE2\x97\x84\xE2\x97\x84\xE2\x97\x84\n");
    EXPECT_EQ(read_file("CATASTRO.TXT"),
              "01-MAR-92 10:15:36 There is not enough memory to continue.\r\n"
              "01-MAR-92 10:15:36 There is not enough memory to continue.\r\n"
              "01-MAR-92 10:15:36 FIRST REPORT 1\r\n");
}

}  // namespace

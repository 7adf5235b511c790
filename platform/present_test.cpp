// Tests of the presenters: the transcript's text and flushing, the terminal's frames.
#include "platform/present.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/testing.h"
#include "screen/print.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

void set_cursor_type(uint16_t cx) {
    Registers r{};
    r.ax = 0x0100;
    r.cx = cx;
    platform_interrupt(0x10, r);
}

class Presenter : public ::testing::Test {
protected:
    void SetUp() override { scr_test_reset(); }
    void TearDown() override {
        platform_test_present("none", nullptr);
        set_cursor_type(0x0607);
        scr_test_reset();
    }
    std::string out;
};

TEST_F(Presenter, CodePage437GlyphsBecomeUtf8) {
    struct Row { uint8_t code; const char* utf8; };
    const Row rows[] = {
        {0x00, " "},  {0x01, "\u263A"}, {0x09, "\u25CB"}, {0x1B, "\u2190"}, {'A', "A"},
        {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x82, "\u00E9"}, {0xB0, "\u2591"}, {0xC9, "\u2554"},
        {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (const Row& r : rows) {
        char buf[3];
        const int n = present_cp437_utf8(r.code, buf);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), r.utf8) << "code " << int(r.code);
    }
}

TEST_F(Presenter, TranscriptHoldsWhatWasPrintedToTheScreenInOrder) {
    platform_test_present("transcript", &out);
    scr_print("Ab\n\x82\t|%d\r\b\a|", 42);
    EXPECT_EQ(out, "Ab\n\u00E9\u25CB|42|");  // CR, BS and bell leave nothing

    // Characters written into an off-screen grid are not part of it.
    std::vector<ScreenCell> grid(80 * 25);
    scr_set_window(grid.data(), 0, 0, 79, 24, 1);
    scr_print("hidden");
    scr_restore_window();
    scr_print("shown");
    EXPECT_EQ(out, "Ab\n\u00E9\u25CB|42|shown");
}

TEST_F(Presenter, TranscriptIsFlushedWhenTheCursorIsPlacedAndAtExit) {
    platform_test_present("transcript", &out);
    scr_select_target();
    ScreenPos p = scr_read_cursor();
    scr_put_char('x', p);  // a pass that has not placed the cursor yet
    EXPECT_EQ(out, "");
    scr_place_cursor(p);
    EXPECT_EQ(out, "x");
    scr_track_cursor(0);  // detached: no placement, only the exit flushes
    scr_print("yz\n");
    EXPECT_EQ(out, "x");
    platform_test_present_exit();
    EXPECT_EQ(out, "xyz\n");
    scr_track_cursor(1);
}

// An image (the alarm box) is drawn over the screen, outside the text: what is printed after
// it starts a new line of the transcript, unless the transcript is at a line's start already.
TEST_F(Presenter, TextAfterAnImageStartsANewTranscriptLine) {
    platform_test_set_delay_hook([](unsigned) {});
    platform_test_present("transcript", &out);
    const std::vector<ScreenImage> image(kImagePitch * 3, ScreenCell{'#', 0x4F});
    scr_show_image(image.data(), 0, 0, 9, 2, 10, 5);  // nothing printed yet: no line to end
    scr_print("Processing:..");
    scr_show_image(image.data(), 0, 0, 9, 2, 10, 5);
    scr_print("report\n");
    scr_show_image(image.data(), 0, 0, 9, 2, 10, 5);
    scr_print("again");
    platform_test_present_exit();
    EXPECT_EQ(out, "Processing:..\nreport\nagain");  // the image itself leaves nothing
    platform_test_set_delay_hook(nullptr);
}

TEST_F(Presenter, TerminalFrameShowsGlyphsColoursAndTheCursor) {
    platform_test_present("terminal", &out);
    scr_goto(0, 1);
    scr_set_attribute(0x9E);  // blinking yellow on blue
    scr_print("Hi\xC9");
    scr_set_attribute(0x07);
    scr_print(" ok");
    platform_test_present_exit();
    // Row 1 in colour, then the terminal's own colours.
    EXPECT_NE(out.find("\x1b[0;93;44;5mHi\u2554\x1b[0m ok\x1b[K"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[3 q\x1b[?25h"), std::string::npos) << out;  // an underline cursor
    EXPECT_NE(out.find("\x1b[7G\x1b[?25h"), std::string::npos) << out;   // at (6, 1)
    // At exit the cursor stays after the text, colours and cursor are reset.
    const std::string tail = "\x1b[0m\x1b[?25h\x1b[0 q";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// NO_COLOR: the same frame as plain text, no attribute sent, the cursor placed as always;
// blanks in colour are plain blanks then.
TEST_F(Presenter, TerminalWithNoColorSendsNoAttributes) {
    setenv("NO_COLOR", "1", 1);
    platform_test_present("terminal", &out);
    scr_goto(0, 1);
    scr_set_attribute(0x9E);
    scr_print("Hi\xC9   ");
    scr_set_attribute(0x70);
    scr_print(" ok");
    platform_test_present_exit();
    unsetenv("NO_COLOR");
    EXPECT_NE(out.find("Hi\u2554    ok\x1b[K"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[10G\x1b[?25h"), std::string::npos) << out;  // the cursor at (9, 1)
    const std::string tail = "\x1b[0m\x1b[?25h\x1b[0 q";  // the reset of the terminal's modes
    ASSERT_GE(out.size(), tail.size());
    EXPECT_FALSE(std::regex_search(out.substr(0, out.size() - tail.size()), std::regex("\x1b\\[[0-9;]*m")))
        << out;
}

TEST_F(Presenter, TerminalRedrawsOnlyChangedRowsAndFollowsTheCursorType) {
    platform_test_present("terminal", &out);
    scr_print("first");
    platform_test_present_exit();  // forces the first frame
    out.clear();
    scr_goto(0, 3);
    set_cursor_type(0x2000);  // hidden
    scr_print("second");
    platform_test_present_exit();
    EXPECT_EQ(out.find("first"), std::string::npos) << out;  // row 0 did not change
    EXPECT_NE(out.find("second"), std::string::npos) << out;
    const std::string reset_tail = "\x1b[?25h\x1b[0 q";
    EXPECT_EQ(out.rfind("\x1b[?25h"), out.size() - reset_tail.size()) << out;  // only the reset
    out.clear();
    set_cursor_type(0x0407);  // half block
    scr_print("!");
    platform_test_present_exit();
    EXPECT_NE(out.find("\x1b[1 q\x1b[?25h"), std::string::npos) << out;
}

TEST_F(Presenter, TerminalFrameTakesOnlyTheRowsInUse) {
    platform_test_present("terminal", &out);
    scr_print("a\nb\n");
    platform_test_present_exit();
    size_t newlines = 0;
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 1))
        ++newlines;
    EXPECT_EQ(newlines, 2u) << out;  // rows 0 and 1 with text, row 2 with the cursor
    EXPECT_FALSE(std::regex_search(out, std::regex("\x1b\\[[0-9]+A"))) << out;  // never up
}

void no_wait(unsigned) {}

TEST_F(Presenter, TerminalDrawsWhatChangedBeforeTheProgramWaits) {
    platform_test_set_delay_hook(no_wait);
    platform_test_present("terminal", &out);
    scr_print("one");
    scr_print("two");  // its frame may fall to the rate limit ...
    platform_delay_ms(10);  // ... but not past a wait
    EXPECT_NE(out.find("onetwo"), std::string::npos) << out;
    out.clear();
    platform_delay_ms(10);  // nothing changed: nothing is sent
    EXPECT_EQ(out, "");
    scr_video_base()[5 * 80].ch = '#';  // straight into the grid, as images are shown
    platform_delay_ms(10);
    EXPECT_NE(out.find('#'), std::string::npos) << out;
    platform_test_set_delay_hook(nullptr);
}

TEST_F(Presenter, TerminalLeavesTheCursorBelowTheLastFrameContent) {
    platform_test_present("terminal", &out);
    scr_goto(0, 10);
    scr_print("box");
    scr_goto(3, 2);  // the program left its cursor above what it drew
    platform_test_present_exit();
    const std::string tail = "\x1b[0m\x1b[?25h\x1b[0 q";
    // From row 2 (where the cursor was drawn) down to the frame's last row 10, then below.
    EXPECT_NE(out.find("\x1b[8B\r\r\n" + tail), std::string::npos) << out;
}

// In mode 7 the monochrome grid is shown, its attributes as reverse, underline and bright.
TEST(PresenterDeathTest, MonochromeAttributesAreReverseUnderlineAndBright) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("VUQ_VIDEO_MODE", "7", 1);
            std::string out;
            platform_test_present("terminal", &out);
            scr_set_attribute(0x70);
            scr_print("rev");
            scr_set_attribute(0x01);
            scr_print("ul");
            scr_set_attribute(0x0F);
            scr_print("hi");
            platform_test_present_exit();
            const bool ok = out.find("\x1b[0;7mrev\x1b[0;4mul\x1b[0;1mhi\x1b[0m") != std::string::npos;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Presenter, ToneRingsTheTerminalBell) {
    platform_test_present("terminal", &out);
    scr_print("\a");
    EXPECT_NE(out.find('\a'), std::string::npos);
    platform_test_present("transcript", &out);
    out.clear();
    scr_print("\a");
    platform_test_present_exit();
    EXPECT_EQ(out, "");
}

}  // namespace

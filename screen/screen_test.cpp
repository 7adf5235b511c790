// Tests of the screen writer: cells, cursor, window, scrolling, controls, tracking, grids.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/testing.h"

namespace {

// One writing pass over text, as the print operations make it.
void write(const std::string& text) {
    // The target must be chosen first: scr_put_char stores through the pointer left by the last
    // scr_select_target, which may still be the grid of an earlier window. The position lives in p
    // during the pass, so the cursor moves only once, at the end.
    scr_select_target();
    ScreenPos p = scr_read_cursor();
    for (char c : text) scr_put_char(static_cast<uint8_t>(c), p);
    scr_place_cursor(p);
}

// Asks INT 10h directly (AH = 3, column in DL, row in DH) rather than through scr_read_cursor,
// which returns the stored position while tracking is off. The detached-cursor test relies on that
// difference.
ScreenPos hardware_cursor() {
    Registers r{};
    r.ax = 0x0300;
    platform_interrupt(0x10, r);
    return ScreenPos{static_cast<uint8_t>(r.dx & 0xFF), static_cast<uint8_t>(r.dx >> 8)};
}

// Reads the visible grid even while an off-screen grid takes the output. Indices are not checked.
const ScreenCell& at(int col, int row) { return scr_video_base()[row * 80 + col]; }

// Characters of row `row`, columns first to last.
std::string row_text(int row, int first = 0, int last = 79, const ScreenCell* grid = nullptr) {
    // A grid passed in must have rows 80 cells wide, whatever the window's width; the column range
    // is inclusive.
    if (!grid) grid = scr_video_base();
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(grid[row * 80 + c].ch);
    return s;
}

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The screen state is one global per process, so a window, attribute or detached cursor set by one
// test would otherwise carry over into the next. The reset in TearDown also drops pointers to
// off-screen grids that belonged to the test body.
class ScreenWriter : public ::testing::Test {
protected:
    void SetUp() override { scr_test_reset(); }
    void TearDown() override { scr_test_reset(); }
};

TEST_F(ScreenWriter, StartsFullScreenGreyOnBlackWithScrollAndTracking) {
    const ScreenState& s = scr_state;
    EXPECT_EQ(s.attribute, 0x07);
    EXPECT_EQ(s.escape_state, 0x01);
    EXPECT_EQ(s.tracking, 1);
    EXPECT_EQ(s.beep_divisor, 0x0700);
    // Both bounds are unsigned, so the sum is 0 only when each of them is.
    EXPECT_EQ(s.window_left + s.window_top, 0);
    EXPECT_EQ(s.window_right, 79);
    EXPECT_EQ(s.window_bottom, 24);
    EXPECT_EQ(s.scroll, 1);
    EXPECT_EQ(s.region_bottom, 24);
    EXPECT_EQ(s.character_delay, 1);
    EXPECT_EQ(s.colour_base, 0xB800);
    EXPECT_EQ(s.monochrome_base, 0xB000);
    EXPECT_EQ(s.colour_display, 1);
    EXPECT_EQ(scr_video_base(), platform_near(platform_make_far(0xB800, 0)));
    EXPECT_EQ(scr_other_video_base(), platform_near(platform_make_far(0xB000, 0)));
}

TEST_F(ScreenWriter, EightiethCharacterWrapsAtOnceAndBottomRowScrollsScreen) {
    write("top");
    // Columns 75-79 take exactly five characters. The "E" lands on the window's right column, so
    // scr_put_cell starts the new line itself and row 24 moves to row 23 before anything else is
    // written.
    scr_goto(75, 24);
    scr_set_attribute(0x1E);
    write("ABCDE");
    EXPECT_EQ(hardware_cursor(), (ScreenPos{0, 24}));  // scrolled as the 80th was written
    EXPECT_EQ(row_text(23, 75, 79), "ABCDE");
    EXPECT_EQ(at(75, 23).attr, 0x1E);
    EXPECT_EQ(row_text(0, 0, 2), "   ");  // "top" scrolled off
    write("FG");
    EXPECT_EQ(row_text(24, 0, 3), "FG  ");
    EXPECT_EQ(at(2, 24).attr, 0x1E);  // the new bottom row is blank in the current attribute
    EXPECT_EQ(at(79, 24).attr, 0x1E);
    EXPECT_EQ(hardware_cursor(), (ScreenPos{2, 24}));
}

TEST_F(ScreenWriter, LineFeedAndCarriageReturnGoToWindowLeftColumn) {
    scr_set_window(nullptr, 10, 5, 30, 10, 1);
    scr_goto(20, 7);
    write("a\nb");
    EXPECT_EQ(at(20, 7).ch, 'a');
    EXPECT_EQ(at(10, 8).ch, 'b');
    // The cursor stands at (11, 8) after "b", so "cd" fills columns 11 and 12; the carriage return
    // goes to column 10, not 0, and "e" replaces "b".
    write("cd\re");
    EXPECT_EQ(row_text(8, 10, 13), "ecd ");
    EXPECT_EQ(hardware_cursor(), (ScreenPos{11, 8}));
}

TEST_F(ScreenWriter, WindowScrollsOnlyItsOwnColumnsAndRows) {
    // Gives each row its own letter, row 0 "A" to row 24 "Y", so a moved cell shows which row it
    // came from: after one scroll, window row 5 holds the "G" of row 6.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            scr_video_base()[r * 80 + c].ch = static_cast<uint8_t>('A' + r);
    scr_set_window(nullptr, 10, 5, 19, 8, 1);
    scr_goto(10, 8);
    write("0123456789xy");  // the 10th character fills row 8 and scrolls rows 5-8
    EXPECT_EQ(row_text(4, 0, 29), std::string(30, 'E'));  // above the window: untouched
    EXPECT_EQ(row_text(5, 0, 29), std::string(10, 'F') + std::string(10, 'G') + std::string(10, 'F'));
    EXPECT_EQ(row_text(7, 0, 29), std::string(10, 'H') + "0123456789" + std::string(10, 'H'));
    EXPECT_EQ(row_text(8, 0, 29), std::string(10, 'I') + "xy" + blanks(8) + std::string(10, 'I'));
    EXPECT_EQ(row_text(9, 0, 29), std::string(30, 'J'));
    EXPECT_EQ(hardware_cursor(), (ScreenPos{12, 8}));
}

TEST_F(ScreenWriter, WithoutScrollTextKeepsOverwritingTheBottomRow) {
    scr_set_window(nullptr, 0, 0, 79, 24, 0);
    scr_goto(0, 23);
    write("above");
    scr_goto(78, 24);
    // "1" and "2" fill columns 78 and 79, and the wrap stays on row 24 at column 0, where "345"
    // goes. The line feed again only returns to column 0, so "xy" covers "34" and leaves the "5".
    write("12345\nxy");
    EXPECT_EQ(row_text(23, 0, 4), "above");
    EXPECT_EQ(row_text(24, 0, 4), "xy5  ");  // "345" from the left column, then "xy" over it
    EXPECT_EQ(row_text(24, 78, 79), "12");
    EXPECT_EQ(hardware_cursor(), (ScreenPos{2, 24}));
}

TEST_F(ScreenWriter, ControlCodesWithoutMeaningAreWrittenAsGlyphs) {
    // Interpretation is off after the reset, so ESC reaches the default case of scr_put_char like
    // the other codes. A tab takes one cell and does not advance to a tab stop.
    write("\t\x1b\x01\x1f|");
    EXPECT_EQ(row_text(0, 0, 4), "\t\x1b\x01\x1f|");
    EXPECT_EQ(hardware_cursor(), (ScreenPos{5, 0}));
}

TEST_F(ScreenWriter, BackspaceMovesBackBlanksAndStopsAtRegionTopLeft) {
    struct Row { ScreenPos from; ScreenPos to; const char* blanked; };
    // Window columns 10-19, rows 5-8; every window cell holds 'x' before the backspace.
    const Row rows[] = {
        {{15, 6}, {14, 6}, "one left, that cell blanked"},
        {{10, 6}, {19, 5}, "left column: right column of the row above"},
        {{10, 5}, {10, 5}, "region's top-left: nothing"},
    };
    for (const Row& r : rows) {
        scr_test_reset();
        scr_set_window(nullptr, 10, 5, 19, 8, 1);
        for (int y = 5; y <= 8; ++y) {
            scr_goto(10, static_cast<int16_t>(y));
            write(std::string(9, 'x'));
            scr_goto(19, static_cast<int16_t>(y));  // fill column 19 without wrapping
            scr_select_target();
            ScreenPos p{19, static_cast<uint8_t>(y)};
            scr_put_cell('x', p);
        }
        scr_goto(r.from.col, r.from.row);
        // Changed only after the fill, so a cell blanked by the backspace carries 0x4F while an
        // untouched one keeps 0x07.
        scr_set_attribute(0x4F);
        write("\b");
        EXPECT_EQ(hardware_cursor(), r.to) << r.blanked;
        const bool moved = !(r.to == r.from);
        EXPECT_EQ(at(r.to.col, r.to.row).ch, moved ? ' ' : 'x') << r.blanked;
        EXPECT_EQ(at(r.to.col, r.to.row).attr, moved ? 0x4F : 0x07) << r.blanked;
    }
}

TEST_F(ScreenWriter, FormFeedBlanksWindowAndHomesCursor) {
    // The fill runs before the window is set, while lines are still 80 columns wide; it reaches
    // one row above and below the later window and ten columns to either side.
    for (int r = 4; r <= 9; ++r) {
        scr_goto(0, static_cast<int16_t>(r));
        write(std::string(30, '#'));
    }
    scr_set_window(nullptr, 10, 5, 19, 8, 1);
    scr_set_attribute(0x17);
    scr_goto(15, 7);
    // The form feed moves the position from (15, 7) to the window's top-left (10, 5), so "ok"
    // lands there and the cursor ends at column 12.
    write("\fok");
    EXPECT_EQ(row_text(4, 0, 29), std::string(30, '#'));
    EXPECT_EQ(row_text(5, 0, 29), std::string(10, '#') + "ok" + blanks(8) + std::string(10, '#'));
    EXPECT_EQ(row_text(8, 0, 29), std::string(10, '#') + blanks(10) + std::string(10, '#'));
    EXPECT_EQ(at(19, 8).attr, 0x17);
    EXPECT_EQ(row_text(9, 0, 29), std::string(30, '#'));
    EXPECT_EQ(hardware_cursor(), (ScreenPos{12, 5}));
}

TEST_F(ScreenWriter, BellWritesNothingAndSoundsOnlyWithADivisor) {
    scr_goto(3, 3);
    const unsigned before = platform_test_tone_count();
    // With divisor 0 scr_beep returns before it touches a port, so the tone count must not change.
    scr_set_beep(0);
    write("\a");
    EXPECT_EQ(platform_test_tone_count(), before);
    scr_set_beep(0x0700);
    write("\a");
    EXPECT_EQ(platform_test_tone_count(), before + 1);
    EXPECT_EQ(platform_in(0x61) & 0x03, 0x01);  // speaker off, gate left on
    EXPECT_EQ(at(3, 3).ch, ' ');
    EXPECT_EQ(hardware_cursor(), (ScreenPos{3, 3}));
}

TEST_F(ScreenWriter, DetachedCursorCatchesUpOnlyIfOutputMovedIt) {
    scr_goto(5, 5);
    scr_track_cursor(0);
    write("abc");
    EXPECT_EQ(hardware_cursor(), (ScreenPos{5, 5}));  // the hardware cursor stayed
    EXPECT_EQ(scr_cursor_col(), 8);
    EXPECT_EQ(at(7, 5).ch, 'c');
    // Detaching recorded (5, 5) twice, as the stored position and as the position at switch-off.
    // "abc" moved only the stored one, to (8, 5); as the two now differ, attaching places the
    // hardware cursor there.
    scr_track_cursor(1);
    EXPECT_EQ(hardware_cursor(), (ScreenPos{8, 5}));

    // Nothing printed while detached: the hardware cursor is not touched.
    scr_track_cursor(0);
    // Goes through the interrupt because scr_goto would change only the stored position while
    // detached. DH is the row and DL the column, so 0x0102 means row 1, column 2.
    Registers r{};
    r.ax = 0x0200;
    r.dx = 0x0102;  // somebody else moves the hardware cursor to (2, 1)
    platform_interrupt(0x10, r);
    scr_track_cursor(1);
    EXPECT_EQ(hardware_cursor(), (ScreenPos{2, 1}));
}

TEST_F(ScreenWriter, GotoBackReturnsWhereTheLastGotoStarted) {
    scr_goto(4, 4);
    write("xy");
    scr_goto(10, 10);
    // Each scr_goto overwrites the single remembered position: the one before it had kept (6, 4),
    // this one keeps (10, 10).
    scr_goto(20, 20);
    scr_goto_back();
    EXPECT_EQ(hardware_cursor(), (ScreenPos{10, 10}));
    scr_goto_back();  // the position before goto stays
    EXPECT_EQ(hardware_cursor(), (ScreenPos{10, 10}));
    scr_set_window(nullptr, 30, 10, 50, 20, 1);
    scr_goto(35, 12);
    EXPECT_EQ(scr_cursor_col(), 35);  // absolute, also inside a smaller window
    EXPECT_EQ(scr_cursor_row(), 12);
}

TEST_F(ScreenWriter, OffscreenGridTakesOutputWhileHardwareCursorMoves) {
    // The screen state keeps only a pointer to this grid, so the vector must outlive every pass
    // that writes to it.
    std::vector<ScreenCell> grid(80 * 25, ScreenCell{'.', 0x07});
    scr_set_window(grid.data(), 0, 0, 79, 24, 1);
    scr_goto(2, 3);
    write("hidden");
    EXPECT_EQ(row_text(3, 2, 7, grid.data()), "hidden");
    EXPECT_EQ(row_text(3, 2, 7), blanks(6));
    EXPECT_EQ(hardware_cursor(), (ScreenPos{8, 3}));
    scr_restore_window();
    // The cursor is shared by both grids, so output continues at (8, 3), just after where "hidden"
    // ended off-screen. The pass selects the target again, which brings it back to the screen.
    write("!");
    EXPECT_EQ(at(8, 3).ch, '!');
}

TEST_F(ScreenWriter, RestoreWindowGoesBackOneLevelOnly) {
    scr_set_window(nullptr, 1, 2, 3, 4, 0);
    // Pushes the window 1, 2, 3, 4 into the single previous slot, so the full-screen window is no
    // longer kept.
    scr_set_window(nullptr, 5, 6, 7, 8, 1);
    scr_restore_window();
    const ScreenState& s = scr_state;
    EXPECT_EQ((std::vector<int>{s.window_left, s.window_top, s.window_right, s.window_bottom,
                                s.scroll}),
              (std::vector<int>{1, 2, 3, 4, 0}));
    scr_restore_window();  // a second call changes nothing
    EXPECT_EQ(s.window_left, 1);
}

TEST_F(ScreenWriter, ClearEolBlanksToWindowRightAndNeverMovesCursor) {
    struct Row { int col; const char* expected; };  // columns 0-29; the window is 10-19
    const Row rows[] = {
        {19, "xxxxxxxxxxxxxxxxxxx xxxxxxxxxx"},  // right column: exactly that cell
        {12, "xxxxxxxxxxxx        xxxxxxxxxx"},
        {25, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},  // right of the window: nothing
        {5, "xxxxx               xxxxxxxxxx"},   // left of it: from the cursor on
    };
    for (const Row& r : rows) {
        scr_test_reset();
        // Must precede the window change, or the text would wrap at column 19 instead of filling
        // columns 0-29.
        write(std::string(30, 'x'));
        scr_set_window(nullptr, 10, 0, 19, 24, 1);
        scr_goto(static_cast<int16_t>(r.col), 0);
        scr_clear_eol();
        EXPECT_EQ(row_text(0, 0, 29), r.expected) << "column " << r.col;
        EXPECT_EQ(hardware_cursor(), (ScreenPos{static_cast<uint8_t>(r.col), 0}));
    }
}

// Cursors and windows off the grid: nothing is written outside it (ASan watches the
// caller's grid, which holds only the window's rows).
TEST_F(ScreenWriter, NothingIsWrittenOutsideTheGrid) {
    // Three rows are enough because the window's bottom row is 2, which makes scr_select_target
    // allow rows 0-2 only.
    std::vector<ScreenCell> small(80 * 3, ScreenCell{'.', 0x07});
    scr_set_window(small.data(), 70, 0, 120, 2, 1);
    scr_goto(75, 2);
    // Only "01234" fits in columns 75-79; the other characters are dropped while the position runs
    // on to column 95. The backspaces reach 93 without writing, and the form feed blanks columns
    // 70-79 of the three rows.
    write("0123456789abcdefghij\b\b\f");
    scr_goto(10, 20);  // below the window's bottom row
    write("zz\b");
    scr_clear_eol();
    EXPECT_EQ(row_text(0, 0, 69, small.data()), std::string(70, '.'));
    scr_restore_window();

    // The window lies wholly off the grid: its left column 200 is beyond the last clipped column
    // 79, so the form feed finds no columns to blank.
    scr_set_window(nullptr, 200, 30, 250, 40, 1);
    scr_goto(210, 35);
    write("far away\n\f\b");
    scr_restore_window();
    scr_goto(79, 24);
    scr_set_window(nullptr, 0, 0, 100, 24, 1);  // columns past the grid's right edge
    // The right bound is 100, so "e" at column 79 does not wrap and "dge" is dropped at columns
    // 80-82. The line feed then scrolls columns 0-79, which lifts the "e" to row 23.
    write("edge\n");
    scr_restore_window();
    EXPECT_EQ(row_text(24, 79, 79), " ");  // scrolled up with the region
    EXPECT_EQ(row_text(23, 79, 79), "e");
}

// The mode is asked once; with mode 7 the monochrome grid is the screen.
TEST(ScreenWriterDeathTest, MonochromeModeUsesTheMonochromeGrid) {
    // This style runs the test binary anew for the child, so no video base is remembered yet and
    // the mode variable is set before scr_video_base first asks. The plain TEST avoids the
    // fixture's reset, and the variable never reaches the parent process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("VUQ_VIDEO_MODE", "7", 1);
            const bool ok = scr_video_base() == platform_near(platform_make_far(0xB000, 0)) &&
                            scr_other_video_base() == platform_near(platform_make_far(0xB800, 0));
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

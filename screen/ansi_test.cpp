// Tests of the escape-sequence interpreter, observed as screen cells, attribute and cursor.
#include "screen/ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen.h"

namespace {

// One writing pass over `text`, as the print operations make it.
void put(const std::string& text) {
    scr_select_target();
    // The interpreter moves this local position, not the cursor. A cursor move in `text` can be
    // seen through cursor() only after scr_place_cursor at the end of the pass.
    ScreenPos pos = scr_read_cursor();
    for (char c : text) scr_put_char(static_cast<uint8_t>(c), pos);
    scr_place_cursor(pos);
}

// Neither coordinate is checked: col must stay below kScreenColumns and row below kScreenRows, or
// the index lands in another row or past the grid.
ScreenCell at(int col, int row) { return scr_video_base()[row * kScreenColumns + col]; }
ScreenPos cursor() {
    return ScreenPos{static_cast<uint8_t>(scr_cursor_col()), static_cast<uint8_t>(scr_cursor_row())};
}

// Row `row` of the screen from column `from` as text, `n` characters.
std::string row_text(int row, int from = 0, int n = kScreenColumns) {
    std::string s;
    for (int c = from; c < from + n; ++c) s += static_cast<char>(at(c, row).ch);
    return s;
}

// Fills every cell of the screen with the character of its row ('a' for row 0, ...).
void fill_rows() {
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenColumns; ++c)
            scr_video_base()[r * kScreenColumns + c] = ScreenCell{static_cast<uint8_t>('a' + r), 0x1E};
}

// A whole grid as its bytes, character and attribute of each cell.
std::string grid_bytes(const ScreenCell* grid) {
    std::string s;
    for (int i = 0; i < kScreenCells; ++i) s += {static_cast<char>(grid[i].ch), static_cast<char>(grid[i].attr)};
    return s;
}

// Column 0 read downwards, one character a row. After fill_rows a scroll shows as a missing
// letter, its neighbours shifted and a space where the blank row came in.
std::string rows_first_chars() {
    std::string s;
    for (int r = 0; r < kScreenRows; ++r) s += static_cast<char>(at(0, r).ch);
    return s;
}

// Interpretation starts off after a reset, so SetUp has to switch it on. The state is global, so
// TearDown resets it again to keep margins, attribute and escape state out of later tests.
class Ansi : public ::testing::Test {
protected:
    void SetUp() override {
        scr_test_reset();
        scr_set_ansi(1);
    }
    void TearDown() override { scr_test_reset(); }
    static void go(int col, int row) { scr_goto(static_cast<int16_t>(col), static_cast<int16_t>(row)); }
};

// Codes change only their own part of the attribute, in order. From 0x07, 1 adds intensity (0x0F),
// 31 sets the foreground to 4 (0x0C) and 44 the background to 1, giving 0x1C. Reverse on 0x8F
// gives 0xF8: the blink and intensity bits stay.
TEST_F(Ansi, SelectGraphicRenditionCombinesTheMasks) {
    struct Row {
        const char* sequence;
        uint8_t before, after;
    } rows[] = {
        {"\x1b[1;31;44m", 0x07, 0x1C}, {"\x1b[m", 0x1C, 0x07},     {"\x1b[0m", 0x1C, 0x07},
        {"\x1b[1m", 0x07, 0x0F},       {"\x1b[2m", 0x0F, 0x07},    {"\x1b[4m", 0x0E, 0x09},
        {"\x1b[5m", 0x07, 0x87},       {"\x1b[6m", 0x07, 0x87},    {"\x1b[7m", 0x8F, 0xF8},
        {"\x1b[8m", 0x1F, 0x00},       {"\x1b[36;45m", 0x8F, 0xDB}, {"\x1b[30;47m", 0x0A, 0x78},
        {"\x1b[3;9;29;38;39;48;49m", 0x5A, 0x5A},                  // no table effect
        {"\x1b[50;99;255m", 0x5A, 0x5A},                           // beyond the table: nothing
        {"\x1b[300m", 0x07, 0x17},                                 // 300 wraps to 44: blue
        {"\x1b[;m", 0x07, 0x0F},                                   // empty first: the store's 1
        {"\x1b[1;32M", 0x07, 0x0A},                                // final matched ignoring case
        {"\x1b[0;1;5;7;31m", 0x07, 0xFC},
    };
    for (const Row& row : rows) {
        // Skipping the first character keeps the raw ESC out of the failure message.
        SCOPED_TRACE(row.sequence + 1);
        scr_set_attribute(row.before);
        go(0, 0);
        put(std::string(row.sequence) + "x");
        EXPECT_EQ(scr_state.attribute, row.after);
        EXPECT_EQ(at(0, 0).ch, 'x');
        EXPECT_EQ(at(0, 0).attr, row.after);
        EXPECT_EQ(cursor(), (ScreenPos{1, 0}));  // the sequence itself takes no cell
    }
}

TEST_F(Ansi, MoreThanTwentyParametersStayInsideTheStore) {
    // Parameters 1-19 reset, the 20th sets blink, 280 more would set intensity.
    std::string many = "\x1b[s\x1b[";
    // The padding puts the 5 exactly in the last slot, so a limit that is one too low or one too
    // high changes the resulting attribute.
    for (int i = 0; i < 19; ++i) many += "0;";
    many += "5;";
    for (int i = 0; i < 280; ++i) many += "1;";
    many += "1m";
    go(3, 3);
    put(many);
    // Reset gives 0x07 and blink adds 0x80. Stopping at 19 would leave 0x07, and letting one later
    // 1 through would give 0x8F.
    EXPECT_EQ(scr_state.attribute, 0x87);  // exactly the first 20 applied
    // The move to (8, 8) comes first so that the restore has a visible effect; without it the
    // cursor could be at (3, 3) merely because nothing happened.
    put("\x1b[9;9H\x1b[u");
    EXPECT_EQ(cursor(), (ScreenPos{3, 3}));  // the saved position behind the store is intact
}

// Positions are given row first and count from 1, so 5;10H is column 9, row 4. A missing count
// moves by 1 while an explicit 0 does not move; for H, 0 and 1 both mean the first row or column.
TEST_F(Ansi, CursorMovesAreClampedToRegionAndWindow) {
    struct Row {
        const char* sequence;
        ScreenPos after;  // from (10, 10), full-screen window
    } rows[] = {
        {"\x1b[3A", {10, 7}},  {"\x1b[A", {10, 9}},    {"\x1b[0A", {10, 10}}, {"\x1b[2B", {10, 12}},
        {"\x1b[4C", {14, 10}}, {"\x1b[4D", {6, 10}},   {"\x1b[200B", {10, 24}}, {"\x1b[200D", {0, 10}},
        {"\x1b[200C", {79, 10}}, {"\x1b[200A", {10, 0}}, {"\x1b[5;10H", {9, 4}}, {"\x1b[H", {0, 0}},
        {"\x1b[7f", {0, 6}},   {"\x1b[0;0H", {0, 0}},  {"\x1b[99;99H", {79, 24}}, {"\x1b[2a", {10, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sequence + 1);
        go(10, 10);
        put(row.sequence);
        EXPECT_EQ(cursor(), row.after);
    }
}

TEST_F(Ansi, PositioningIsRelativeToTheWindow) {
    // The window covers columns 12 to 60 and rows 10 to 20. 5;10H therefore lands on (12 + 9, 10 +
    // 4) = (21, 14), and overshooting moves stop at the window's edges instead of the screen's.
    scr_set_window(nullptr, 12, 10, 60, 20, 1);
    struct Row {
        const char* sequence;
        ScreenPos after;
    } rows[] = {
        {"\x1b[5;10H", {21, 14}}, {"\x1b[H", {12, 10}},      {"\x1b[99;99f", {60, 20}},
        {"\x1b[0;0H", {12, 10}},  {"\x1b[200B", {30, 20}},   {"\x1b[200D", {12, 15}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sequence + 1);
        go(30, 15);
        put(row.sequence);
        EXPECT_EQ(cursor(), row.after);
    }
}

TEST_F(Ansi, SaveAndRestoreThePosition) {
    go(5, 6);
    put("\x1b[s\x1b[20;40Hab\x1b[u");
    EXPECT_EQ(cursor(), (ScreenPos{5, 6}));
    // Restoring clamps as well: the saved (5, 6) is left of and above this window, so the cursor
    // goes to its corner (10, 8).
    scr_set_window(nullptr, 10, 8, 70, 20, 1);  // the saved place now lies outside
    put("\x1b[u");
    EXPECT_EQ(cursor(), (ScreenPos{10, 8}));
}

// J erases only without a parameter or with 0, while K ignores its parameters. A refused 1J is
// echoed without its digit, as three glyphs in columns 5 to 7, which is why the cursor ends at
// column 8.
TEST_F(Ansi, EraseBelowAndEraseLine) {
    struct Row {
        const char* sequence;
        std::vector<std::string> rows;  // rows 4 to 7, columns 0 to 9, cursor from (5, 5)
        ScreenPos after;
    } rows[] = {
        {"\x1b[J", {"eeeeeeeeee", "fffff     ", "          ", "          "}, {5, 5}},
        {"\x1b[0J", {"eeeeeeeeee", "fffff     ", "          ", "          "}, {5, 5}},
        {"\x1b[K", {"eeeeeeeeee", "fffff     ", "gggggggggg", "hhhhhhhhhh"}, {5, 5}},
        {"\x1b[1;2K", {"eeeeeeeeee", "fffff     ", "gggggggggg", "hhhhhhhhhh"}, {5, 5}},
        {"\x1b[1J", {"eeeeeeeeee", "fffff\x1b[Jff", "gggggggggg", "hhhhhhhhhh"}, {8, 5}},
        {"\x1b[3J", {"eeeeeeeeee", "fffff\x1b[Jff", "gggggggggg", "hhhhhhhhhh"}, {8, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sequence + 1);
        fill_rows();
        // Differs from the 0x1E of fill_rows, so a blanked cell can be told from an untouched one
        // by its attribute too.
        scr_set_attribute(0x4F);
        scr_set_window(nullptr, 0, 0, 9, 24, 1);  // erasing stays inside the window's columns
        go(5, 5);
        put(row.sequence);
        for (int r = 4; r < 8; ++r) EXPECT_EQ(row_text(r, 0, 10), row.rows[r - 4]) << "row " << r;
        EXPECT_EQ(at(10, 6).ch, 'g');
        // A blank row 6 in the table marks the sequences that erase below. For those the erase
        // must reach the region's last row, 24, yet leave column 10 alone.
        EXPECT_EQ(row_text(24, 0, 11), row.rows[2] == "          " ? "          y" : "yyyyyyyyyyy");
        EXPECT_EQ(at(9, 5).attr, row.rows[1][9] == ' ' ? 0x4F : 0x1E);
        EXPECT_EQ(cursor(), row.after);
        scr_restore_window();
    }
}

TEST_F(Ansi, EraseDisplayClearsTheRegionAndHomes) {
    fill_rows();
    put("\x1b[3;10r");  // margins: rows 2 to 9
    scr_set_window(nullptr, 4, 0, 20, 24, 1);
    // Row 15 lies below the margins. The erase does not start from the cursor: it covers the whole
    // region and homes to the window's left column on the region's top row.
    go(15, 15);
    put("\x1b[2J");
    EXPECT_EQ(cursor(), (ScreenPos{4, 2}));
    EXPECT_EQ(row_text(1, 0, 22), std::string(22, 'b'));
    for (int r = 2; r <= 9; ++r) {
        const char ch = static_cast<char>('a' + r);
        // Columns 0 to 3 and 21 lie outside the window and keep their letter; the 17 columns from
        // 4 to 20 are blanked.
        EXPECT_EQ(row_text(r, 0, 22), std::string(4, ch) + std::string(17, ' ') + ch) << r;
    }
    EXPECT_EQ(row_text(10, 0, 22), std::string(22, 'k'));
}

TEST_F(Ansi, ScrollMarginsLimitScrolling) {
    fill_rows();
    put("\x1b[3;10r");  // rows 2 to 9
    EXPECT_EQ(scr_state.region_top, 2);
    EXPECT_EQ(scr_state.region_bottom, 9);
    go(30, 20);
    put("\x1b[200B");  // the cursor cannot leave the region
    EXPECT_EQ(cursor(), (ScreenPos{30, 9}));
    put("\n");
    EXPECT_EQ(rows_first_chars(), "abdefghij klmnopqrstuvwxy");
    EXPECT_EQ(cursor(), (ScreenPos{0, 9}));
    // Refused in turn: top below bottom, a top of 0, a bottom of 0, a missing bottom (read as 1,
    // so above the top), and a bottom past the window's 25 rows. A refusal leaves the old margins
    // in force.
    for (const char* refused : {"\x1b[10;3r", "\x1b[0;5r", "\x1b[5;0r", "\x1b[5r", "\x1b[1;26r"}) {
        put(refused);
        EXPECT_EQ(scr_state.region_top, 2) << refused + 1;
        EXPECT_EQ(scr_state.region_bottom, 9) << refused + 1;
    }
    put("\x1b[R");  // upper-case R is no margin sequence
    // The echo begins in column 0, which also shows that the refused sequences above wrote no
    // cells and did not move the cursor.
    EXPECT_EQ(row_text(9, 0, 3), "\x1b[R");
    put("\x1b[r");  // the store's 1 and 1: one row at the window's top
    EXPECT_EQ(scr_state.region_top, 0);
    EXPECT_EQ(scr_state.region_bottom, 0);
    scr_set_window(nullptr, 0, 5, 79, 20, 1);
    put("\x1b[2;4r");  // relative to the window
    // Window row 5 plus 2 - 1 gives 6, and 5 plus 4 - 1 gives 8. New margins replace the old ones
    // and are not limited by them.
    EXPECT_EQ(scr_state.region_top, 6);
    EXPECT_EQ(scr_state.region_bottom, 8);
}

TEST_F(Ansi, IndexAndReverseIndexScrollAtTheEdges) {
    put("\x1b[3;6r");  // rows 2 to 5
    // ESC and D are separate literals because D is a hexadecimal digit and would otherwise be read
    // as part of the \x escape.
    struct Row {
        const char* sequence;
        ScreenPos from, after;
        int scroll;
        const char* rows;  // first characters of rows 0 to 7 afterwards
    } rows[] = {
        {"\x1b" "D", {7, 3}, {7, 4}, 1, "abcdefgh"},
        {"\x1b" "M", {7, 3}, {7, 2}, 1, "abcdefgh"},
        {"\x1b" "D", {7, 5}, {0, 5}, 1, "abdef gh"},
        {"\x1b" "M", {7, 2}, {0, 2}, 1, "ab cdegh"},
        {"\x1b" "D", {7, 5}, {0, 5}, 0, "abcdefgh"},
        {"\x1b" "M", {7, 2}, {0, 2}, 0, "abcdefgh"},
        {"\x1b" "M", {7, 0}, {0, 2}, 1, "ab cdegh"},  // from above the region: its top row
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.sequence + 1) + " scroll " + std::to_string(row.scroll));
        fill_rows();
        // The margins set before the loop outlast each new window. With scrolling off, a step at
        // the region's edge moves no rows but still returns the cursor to the left column.
        scr_set_window(nullptr, 0, 0, 79, 24, static_cast<int16_t>(row.scroll));
        go(row.from.col, row.from.row);
        put(row.sequence);
        EXPECT_EQ(cursor(), row.after);
        EXPECT_EQ(rows_first_chars().substr(0, 8), row.rows);
        // Row 6 is the first below the region, so its last column shows that the scroll stopped at
        // the bottom margin.
        EXPECT_EQ(at(79, 6).ch, 'g');
        EXPECT_EQ(scr_state.edge_scrolling, 0);
    }
}

TEST_F(Ansi, ReverseIndexBlanksTheTopRowInTheCurrentAttribute) {
    fill_rows();
    scr_set_window(nullptr, 10, 0, 19, 24, 1);
    put("\x1b[1;44m");
    go(12, 0);
    put("\x1bM");
    // The twelve characters are columns 9 to 20, one more on each side than the window's 10 to 19,
    // so both neighbours must keep their letters.
    EXPECT_EQ(row_text(0, 9, 12), "a          a");
    EXPECT_EQ(at(10, 0).attr, 0x1F);
    EXPECT_EQ(row_text(1, 9, 12), "baaaaaaaaaab");
    EXPECT_EQ(row_text(24, 9, 12), "yxxxxxxxxxxy");
}

TEST_F(Ansi, WhatIsNoSequenceIsEchoed) {
    // An ESC directly after an ESC echoes the first and starts afresh, but an ESC after ESC [ is
    // taken as an unknown final and echoed with the rest.
    struct Row {
        std::string text;
        std::string cells;  // row 0 from column 0
        uint8_t attribute;
    } rows[] = {
        {"\x1bx", "\x1bx", 0x07},
        {"\x1b" "d", "\x1b" "d", 0x07},  // index is upper-case only
        {"\x1b\x1b[1mA", "\x1b" "A", 0x0F},  // the second ESC starts a sequence
        {"\x1b[12;5RB", "\x1b[RB", 0x07},  // parameters are not echoed
        {"\x1b[?7hC", "\x1b[?7hC", 0x07},
        {"\x1b[1J", "\x1b[J", 0x07},
        {"a\x1b[\x1b", "a\x1b[\x1b", 0x07},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cells);
        // Each row needs an empty screen and attribute 0x07. The reset also switches
        // interpretation off, so it must be switched on again.
        scr_test_reset();
        scr_set_ansi(1);
        put(row.text);
        // One cell more than expected is compared, so that a stray extra glyph is caught.
        EXPECT_EQ(row_text(0, 0, static_cast<int>(row.cells.size()) + 1), row.cells + " ");
        EXPECT_EQ(scr_state.attribute, row.attribute);
        EXPECT_EQ(cursor(), (ScreenPos{static_cast<uint8_t>(row.cells.size()), 0}));
    }
}

TEST_F(Ansi, SequencesMaySpanWritingPasses) {
    // The cuts fall after ESC, inside the number 31 and between parameters. The state is kept
    // outside the writing pass, so digits go on accumulating: 1;31 gives 0x0C and 5;9H ends at (8,
    // 4).
    for (const char* part : {"\x1b", "[", "1;3", "1", "m", "A", "\x1b[", "5;", "9H"}) put(part);
    EXPECT_EQ(at(0, 0).ch, 'A');
    EXPECT_EQ(at(0, 0).attr, 0x0C);
    EXPECT_EQ(cursor(), (ScreenPos{8, 4}));
}

TEST_F(Ansi, SwitchingOffMidSequenceAndOnAgainContinuesIt) {
    put("\x1b[1");
    scr_set_ansi(0);
    put("X\x1b[2J");  // plain glyphs while off
    EXPECT_EQ(row_text(0, 0, 6), "X\x1b[2J ");
    // Set while interpretation is off, this attribute is dropped at the switch-on in favour of the
    // 0x07 saved before.
    scr_set_attribute(0x4E);
    scr_set_ansi(1);  // the attribute saved at the switch-off comes back
    EXPECT_EQ(scr_state.attribute, 0x07);
    // The 1 read before the switch-off still counts: 1;32 makes 0x0A. Y lands in column 5, behind
    // the five glyphs written while off.
    put(";32mY");
    EXPECT_EQ(at(5, 0).ch, 'Y');
    EXPECT_EQ(at(5, 0).attr, 0x0A);
}

TEST_F(Ansi, SwitchingOnNarrowsTheMarginsIntoTheWindow) {
    scr_set_ansi(0);
    scr_set_window(nullptr, 0, 5, 79, 15, 1);
    scr_set_ansi(1);
    EXPECT_EQ(scr_state.region_top, 5);
    EXPECT_EQ(scr_state.region_bottom, 15);
    scr_set_ansi(0);
    EXPECT_EQ(scr_state.escape_state & 0x01, 1);
    scr_restore_window();  // the margins stay narrowed: scrolling keeps to rows 5-15
    scr_set_ansi(1);
    fill_rows();
    go(0, 15);
    put("\n");
    // Row 5's f is scrolled out, g to p move up one, and row 15 is blanked; q and the rows below
    // stay, although the window is the full screen again.
    EXPECT_EQ(rows_first_chars(), "abcdeghijklmnop qrstuvwxy");
}

TEST_F(Ansi, WindowsBeyondTheGridWriteNothingOutsideIt) {
    const std::string before = grid_bytes(scr_other_video_base());
    scr_set_window(nullptr, 70, 20, 120, 40, 1);
    fill_rows();
    go(75, 20);
    // The bottom margin is checked against the window's 21 rows, not the screen's 25, so 20 + 21 -
    // 1 = 40 is accepted although the grid ends at row 24.
    put("\x1b[1;21r");  // margins: rows 20 to 40
    EXPECT_EQ(scr_state.region_bottom, 40);
    put("\x1bM\x1b[200B\x1b" "D\x1b[2J\x1b[J\x1b[K\x1b[200C\x1b" "D\x1b" "Dxyz");
    scr_set_window(nullptr, 0, 0, 79, 24, 1);
    EXPECT_EQ(grid_bytes(scr_other_video_base()), before);
    // Row 19 is directly above the window, where a reverse line or an erase reaching one row too
    // high would show.
    EXPECT_EQ(row_text(19), std::string(80, 't'));
}

}  // namespace

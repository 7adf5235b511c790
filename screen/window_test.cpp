// Cursor kinds, colour mapping and window images: explosion frames, placement and shadow.
#include "screen/window.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/machine.h"
#include "platform/testing.h"

namespace {

using Grid = std::array<ScreenCell, kScreenCells>;

Grid grid() {
    Grid g;
    const ScreenCell* v = scr_video_base();
    for (int i = 0; i < kScreenCells; ++i) g[i] = v[i];
    return g;
}

std::vector<Grid> g_frames;     // the grid at each wait
std::vector<unsigned> g_waits;  // the wait of each frame
void record_frame(unsigned ms) {
    g_frames.push_back(grid());
    g_waits.push_back(ms);
}

// An image whose cells tell where they come from: character = column + 1, attribute = 0x10
// + row (bright backgrounds, so the shadow's AND 0x07 shows).
std::vector<ScreenCell> numbered_image(int rows) {
    std::vector<ScreenCell> image(rows * kImagePitch);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < kImagePitch; ++c)
            image[r * kImagePitch + c] = ScreenCell{static_cast<uint8_t>(c + 1),
                                                    static_cast<uint8_t>(0xF0 | r)};
    return image;
}

bool blank(ScreenCell c) { return c.ch == ' ' && c.attr == 0x07; }

struct WindowTest : ::testing::Test {
    void SetUp() override {
        scr_test_reset();
        scr_window_test_reset();
        g_frames.clear();
        g_waits.clear();
        platform_test_set_delay_hook(record_frame);
    }
    void TearDown() override {
        platform_test_set_delay_hook(nullptr);
        scr_test_reset();
        scr_window_test_reset();
    }
};

// The rectangle of non-blank cells in a grid: left, top, right, bottom (-1s when empty).
std::array<int, 4> extent(const Grid& g) {
    std::array<int, 4> e{99, 99, -1, -1};
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenColumns; ++c)
            if (!blank(g[r * kScreenColumns + c])) {
                e = {std::min(e[0], c), std::min(e[1], r), std::max(e[2], c), std::max(e[3], r)};
            }
    return e[2] < 0 ? std::array<int, 4>{-1, -1, -1, -1} : e;
}

TEST_F(WindowTest, AlarmBoxGrowsInSeventeenFramesFromItsCentre) {
    const auto image = numbered_image(9);
    scr_show_image(image.data(), 0, 0, 66, 8, 7, 8);
    ASSERT_EQ(g_frames.size(), 17u);
    for (unsigned ms : g_waits) EXPECT_EQ(ms, 10u);

    // First frame: row 12, columns 39-41: the first and the last two cells of the bottom row.
    EXPECT_EQ(extent(g_frames[0]), (std::array<int, 4>{39, 12, 41, 12}));
    const ScreenCell* row12 = &g_frames[0][12 * kScreenColumns];
    EXPECT_EQ(row12[39].ch, 1);
    EXPECT_EQ(row12[40].ch, 66);
    EXPECT_EQ(row12[41].ch, 67);
    EXPECT_EQ(row12[40].attr, 0xF8);
    // Frame n shows w = min(2n, 34) columns and h = min(n, 5) rows on each side of the centre.
    for (int n = 1; n <= 17; ++n) {
        const int w = std::min(2 * n, 34), h = std::min(n, 5);
        EXPECT_EQ(extent(g_frames[n - 1]),
                  (std::array<int, 4>{40 - w + 1, 12 - h + 1, 40 + w - 1, 12 + h - 1}))
            << "frame " << n;
    }
    // The last frame is the rectangle itself at (7, 8); the shadow comes after it.
    const Grid& last = g_frames.back();
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 67; ++c) {
            const ScreenCell got = last[(8 + r) * kScreenColumns + 7 + c];
            ASSERT_EQ(got.ch, c + 1) << c << "," << r;
            ASSERT_EQ(got.attr, 0xF0 | r) << c << "," << r;
        }
    EXPECT_EQ(scr_origin_col(), 7);
    EXPECT_EQ(scr_origin_row(), 8);
}

TEST_F(WindowTest, ShadowDarkensOneRowBelowAndTwoColumnsRightCutAtTheEdges) {
    struct Row {
        int width, height, column, row;
        bool bottom_strip;
        int right_columns;
    } rows[] = {
        {67, 9, 7, 8, true, 2},   // the alarm box: row 17, columns 74-75
        {10, 3, 70, 5, true, 0},  // right edge at column 79
        {10, 3, 69, 5, true, 1},  // right edge at column 78
        {10, 3, 5, 22, false, 2},  // bottom at row 24
    };
    for (const Row& t : rows) {
        scr_test_reset();
        for (int i = 0; i < kScreenCells; ++i) scr_video_base()[i] = ScreenCell{'.', 0xFF};
        const auto image = numbered_image(t.height);
        scr_show_image(image.data(), 0, 0, t.width - 1, t.height - 1, t.column, t.row);
        const int right = t.column + t.width - 1, bottom = t.row + t.height - 1;
        for (int r = 0; r < kScreenRows; ++r)
            for (int c = 0; c < kScreenColumns; ++c) {
                const bool inside = c >= t.column && c <= right && r >= t.row && r <= bottom;
                const bool below = t.bottom_strip && r == bottom + 1 && c >= t.column + 2 &&
                                   c <= right;
                const bool beside = c > right && c <= right + t.right_columns && r > t.row &&
                                    r <= bottom + 1;
                const ScreenCell got = scr_video_base()[r * kScreenColumns + c];
                if (inside) continue;
                ASSERT_EQ(got.ch, '.') << t.column << ": " << c << "," << r;
                ASSERT_EQ(got.attr, below || beside ? 0x07 : 0xFF)
                    << "box at " << t.column << "," << t.row << ": cell " << c << "," << r;
            }
    }
}

TEST_F(WindowTest, EveryWidthAndHeightEndsAsExactlyTheRectangle) {
    struct Row {
        int left, top, right, bottom, column, row;
    } rows[] = {
        {0, 0, 65, 7, 5, 3},    // even width and height: the halves meet without sharing
        {0, 0, 66, 8, 7, 8},    // odd: the centre column and row are shared
        {3, 1, 3, 1, 0, 0},     // one cell
        {10, 2, 11, 4, 78, 22},  // two columns at the right edge
    };
    for (const Row& t : rows) {
        for (int explode : {1, 0}) {
            scr_test_reset();
            scr_set_explode(static_cast<int16_t>(explode));
            g_frames.clear();
            const auto image = numbered_image(t.bottom + 1);
            scr_show_image_plain(image.data(), t.left, t.top, t.right, t.bottom, t.column, t.row);
            if (!explode) {
                EXPECT_EQ(g_frames.size(), 1u);
            }
            for (int r = 0; r < kScreenRows; ++r)
                for (int c = 0; c < kScreenColumns; ++c) {
                    const int ic = c - t.column + t.left, ir = r - t.row + t.top;
                    const ScreenCell got = scr_video_base()[r * kScreenColumns + c];
                    if (ic >= t.left && ic <= t.right && ir >= t.top && ir <= t.bottom) {
                        ASSERT_EQ(got.ch, ic + 1) << t.right << " explode " << explode;
                        ASSERT_EQ(got.attr, 0xF0 | ir) << t.right << " explode " << explode;
                    } else {
                        ASSERT_TRUE(blank(got)) << t.right << ": " << c << "," << r;
                    }
                }
        }
    }
}

TEST_F(WindowTest, RectangleOffTheScreenIsClippedToTheGrid) {
    const auto image = numbered_image(9);
    scr_show_image(image.data(), 0, 0, 66, 8, 60, 20);  // reaches column 126, row 28
    const Grid g = grid();
    EXPECT_EQ(extent(g), (std::array<int, 4>{60, 20, 79, 24}));
    EXPECT_EQ(g[20 * kScreenColumns + 60].ch, 1);
    EXPECT_EQ(g[24 * kScreenColumns + 79].ch, 20);
    scr_show_image_in_place(image.data(), 0, 0, 66, 8);  // in place: at (0, 0)
    EXPECT_EQ(scr_video_base()[8 * kScreenColumns + 66].ch, 67);
}

uint16_t cursor_type() {
    Registers r{};
    r.ax = 0x0300;
    platform_interrupt(0x10, r);
    return r.cx;
}

TEST_F(WindowTest, CursorKindsAreSavedNineDeepAndSetTheCursorType) {
    EXPECT_EQ(scr_cursor_kind(), 1);
    scr_cursor_shape(2);
    EXPECT_EQ(cursor_type(), 0x0407);
    scr_cursor_shape(0);
    EXPECT_EQ(cursor_type(), 0x2000);
    scr_cursor_restore();
    EXPECT_EQ(scr_cursor_kind(), 2);
    EXPECT_EQ(cursor_type(), 0x0407);
    scr_cursor_restore();
    EXPECT_EQ(scr_cursor_kind(), 1);
    EXPECT_EQ(cursor_type(), 0x0607);

    // Ten nested shapes: 0,2,0,2,... after the start kind 1, which the tenth pushes out.
    for (int i = 0; i < 10; ++i) scr_cursor_shape(static_cast<int16_t>(i % 2 ? 2 : 0));
    for (int i = 8; i >= 0; --i) {
        scr_cursor_restore();
        EXPECT_EQ(scr_cursor_kind(), i % 2 ? 2 : 0) << i;
    }
    scr_cursor_restore();  // the oldest saved kind repeats
    EXPECT_EQ(scr_cursor_kind(), 0);

    scr_cursor_shape(1);
    scr_cursor_shape(7);  // no such kind: kept, the cursor type stays
    EXPECT_EQ(scr_cursor_kind(), 7);
    EXPECT_EQ(cursor_type(), 0x0607);
}

TEST_F(WindowTest, ColoursFallBackToBlackAndWhiteOnlyWithoutAColourDisplay) {
    struct Row {
        int16_t in, mono;
    } rows[] = {{0x4F, 0x0F}, {0x4E, 0x0F}, {0x70, 0x70}, {0x7F, 0x70},
                {0x9E, 0x8F}, {0xDE, 0x8F}, {0x07, 0x07}, {0x1A, 0x0F}};
    for (const Row& r : rows) {
        scr_set_colour_display(1);
        EXPECT_EQ(scr_map_colour(r.in), r.in);
        scr_set_colour_display(0);
        EXPECT_EQ(scr_map_colour(r.in), r.mono) << std::hex << r.in;
        scr_set_colour(r.in);
        EXPECT_EQ(scr_state.attribute, r.mono);
    }
    scr_set_colour_display(1);
}

// In a fresh process (the video mode is asked once and remembered): mode 7's scan lines.
void mono_cursor_types() {
    setenv("VUQ_VIDEO_MODE", "7", 1);
    const uint16_t want[] = {0x2000, 0x0B0C, 0x060C};
    for (int16_t kind : {0, 1, 2}) {
        scr_cursor_shape(kind);
        if (cursor_type() != want[kind]) std::_Exit(10 + kind);
    }
    std::_Exit(0);
}

TEST(WindowDeathTest, MonochromeDisplayGetsItsOwnScanLines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mono_cursor_types(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// Tests of the print formatter against screen cells and cursor, and against snprintf.
#include "screen/print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/testing.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

ScreenPos hardware_cursor() {
    Registers r{};
    r.ax = 0x0300;
    platform_interrupt(0x10, r);
    return ScreenPos{static_cast<uint8_t>(r.dx & 0xFF), static_cast<uint8_t>(r.dx >> 8)};
}

std::string cells(int row, int first, int last) {
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(scr_video_base()[row * 80 + c].ch);
    return s;
}

// What scr_vprint writes on row 0 of a fresh screen: the cells up to the cursor, which must
// still be on row 0. Checks that nothing lies beyond the cursor.
std::string printed(const char* format, const std::vector<PrintArg>& args) {
    scr_test_reset();
    scr_vprint(format, args.data(), args.size());
    const ScreenPos end = hardware_cursor();
    EXPECT_EQ(end.row, 0) << format;
    EXPECT_EQ(cells(0, end.col, 79), std::string(80 - end.col, ' ')) << format;
    return end.col ? cells(0, 0, end.col - 1) : std::string();
}

PrintArg num(int64_t v) { return scr_print_arg(v); }
PrintArg txt(const char* t) { return scr_print_arg(t); }

class ScreenPrint : public ::testing::Test {
protected:
    void TearDown() override { scr_test_reset(); }
};

TEST_F(ScreenPrint, ConversionsWidthsPrecisionsAndFlags) {
    struct Row { const char* format; std::vector<PrintArg> args; std::string expected; };
    const Row rows[] = {
        {"%5d", {num(42)}, "   42"},
        {"%-5d", {num(42)}, "42   "},
        {"%05d", {num(42)}, "00042"},
        {"%05d", {num(-42)}, "00-42"},  // the zero fill goes in front of the sign
        {"%d", {num(0)}, "0"},
        {"%d", {num(32768)}, "-32768"},
        {"%d", {num(-32768)}, "-32768"},
        {"%d", {num(70000)}, "4464"},  // low 16 bits
        {"%u", {num(-1)}, "65535"},
        {"%u", {num(100000)}, "34464"},
        {"%u", {num(10)}, "10"},
        {"%04x", {num(255)}, "00FF"},
        {"%x", {num(0xabcd)}, "ABCD"},
        {"%X", {num(0)}, "0"},
        {"%X", {num(0x12345)}, "2345"},
        {"%x", {num(0x0F00)}, "F00"},
        {"%3c", {num(65)}, "  A"},
        {"%c", {num(0)}, ""},
        {"%3c", {num(0)}, "   "},  // the empty text is filled
        {"%c", {num(0x141)}, "A"},  // low 8 bits
        {"%5.2s", {txt("abcdef")}, "   ab"},
        {"%.5s", {txt("abc")}, "abc"},
        {"%-5.2s", {txt("abcdef")}, "ab   "},
        {"%5.2s|%.3s", {txt("abcdef"), txt("abcdef")}, "   ab|abc"},
        {"%.2d", {num(12345)}, "12"},  // the precision cuts numbers too
        {"%05.2d", {num(12345)}, "00012"},
        {"%-05d", {num(42)}, "42   "},
        {"%0d", {num(42)}, "42"},  // number 0: the text unchanged, whatever the flags
        {"%.0s", {txt("abc")}, "abc"},
        {"%5.s", {txt("abc")}, "abc"},  // ... and no width either
        {"%10d", {num(7)}, "         7"},
        {"%300d", {num(1)}, std::string(43, ' ') + "1"},  // width read in 8 bits: 44
        {"%s", {txt("100%d")}, "100%d"},  // a text argument is not a format
        {"%s%%", {txt("x")}, "x%"},
    };
    for (const Row& r : rows) EXPECT_EQ(printed(r.format, r.args), r.expected) << r.format;
}

TEST_F(ScreenPrint, MalformedSpecificationsComeOutAsText) {
    struct Row { const char* format; std::vector<PrintArg> args; std::string expected; };
    const Row rows[] = {
        {"%%", {}, "%"},
        {"%%%d", {num(3)}, "%3"},      // "%%" takes no argument
        {"%5q", {}, "q"},              // no conversion: flags and digits dropped
        {"%-5%", {}, "%"},
        {"%ld%d", {num(7)}, "ld7"},    // no size modifier; "l" takes no argument
        {"%0-5d", {num(9)}, "%0-5d"},  // "-" after a flag: invalid, written literally
        {"%--d", {num(9)}, "%--d"},
        {"%0-%d", {num(9)}, "%0-9"},   // the format goes on after the "%"
        {"ab%", {}, "ab%"},
        {"ab%-", {}, "ab%-"},
        {"%5", {}, "%5"},
        {"%5.", {}, "%5."},
        {"%\n|%\a|%\b", {}, "\n|\a|\b"},  // no conversion: the glyph, no control action
    };
    for (const Row& r : rows) EXPECT_EQ(printed(r.format, r.args), r.expected) << r.format;
}

TEST_F(ScreenPrint, MissingMismatchedAndNullArgumentsConvertToEmptyText) {
    struct Row { const char* format; std::vector<PrintArg> args; std::string expected; };
    const Row rows[] = {
        {"[%d|%s|%5d|%c]", {}, "[||     |]"},
        {"[%s]", {num(5)}, "[]"},            // a number for %s
        {"[%d]", {txt("12")}, "[]"},         // a text for %d
        {"[%s%d]", {num(5), num(6)}, "[6]"},  // the mismatched argument is used up
        {"[%s]", {txt(nullptr)}, "[]"},
        {"[%3s]", {txt(nullptr)}, "[   ]"},
    };
    for (const Row& r : rows) EXPECT_EQ(printed(r.format, r.args), r.expected) << r.format;
}

TEST_F(ScreenPrint, TypedFrontTakesIntegersOfAnyWidthAndTexts) {
    scr_test_reset();
    char name[] = "pevmsg.dat";
    const uint8_t small = 200;
    const int64_t wide = 0x7FFFFFFF0001LL;
    EXPECT_EQ(scr_print("%s %u %d %c %x", name, small, wide, 'Z', -1L), 1);
    EXPECT_EQ(cells(0, 0, 23), "pevmsg.dat 200 1 Z FFFF ");
    EXPECT_EQ(scr_print(""), 1);
}

TEST_F(ScreenPrint, TextsActThroughTheWriterAndAreMeasuredInFull) {
    scr_test_reset();
    scr_set_window(nullptr, 10, 2, 40, 20, 1);
    scr_goto(20, 4);
    scr_print("%s|", "ab\ncd");  // the line feed in the middle of the argument
    EXPECT_EQ(cells(4, 20, 21), "ab");
    EXPECT_EQ(cells(5, 10, 12), "cd|");
    EXPECT_EQ(hardware_cursor(), (ScreenPos{13, 5}));

    scr_test_reset();
    const std::string long_text(300, 'x');
    scr_print("%5s", long_text.c_str());  // longer than the width: written whole
    EXPECT_EQ(hardware_cursor(), (ScreenPos{60, 3}));
    scr_test_reset();
    scr_print("%.3s", long_text.c_str());
    EXPECT_EQ(hardware_cursor(), (ScreenPos{3, 0}));
}

TEST_F(ScreenPrint, PrintAtMeasuresFromOriginAndPassesSixArgumentWords) {
    scr_test_reset();
    scr_set_origin(7, 8);
    EXPECT_EQ(scr_print_at(2, 1, "%s%s%s%s|", "a", "b", "c", "d"), 1);  // 2 words a text
    EXPECT_EQ(cells(9, 9, 12), "abc|");
    scr_print_at(0, 3, "%d%d%d%d%d%d%d|", 1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(cells(11, 7, 13), "123456|");
    scr_print_at(0, 4, "%s%d%d%d%d%d|", "t", 1, 2, 3, 4, 5);
    EXPECT_EQ(cells(12, 7, 12), "t1234|");
    scr_set_origin(0, 0);
}

// A fake video service that keeps the cursor and counts reads and placements.
int g_reads = 0, g_places = 0;
uint16_t g_cursor = 0;
void counting_video(Registers& r) {
    switch (r.ax >> 8) {
        case 0x02: ++g_places, g_cursor = r.dx; break;
        case 0x03: ++g_reads, r.dx = g_cursor; break;
        case 0x0F: r.ax = 0x5003; break;
        default: break;
    }
}

TEST_F(ScreenPrint, CursorIsReadOnceAndPlacedOnceForAWholeFormat) {
    scr_test_reset();
    platform_set_vector(0x10, platform_make_far(0xF000, 0xF065), counting_video);
    struct Row { const char* format; uint16_t cursor_after; };
    const Row rows[] = {{"", 0x0000}, {"abc\n%d", 0x0101}};
    for (const Row& r : rows) {
        g_reads = g_places = 0;
        g_cursor = 0;
        EXPECT_EQ(scr_print(r.format, 5), 1);
        EXPECT_EQ(g_reads, 1) << '"' << r.format << '"';
        EXPECT_EQ(g_places, 1) << '"' << r.format << '"';
        EXPECT_EQ(g_cursor, r.cursor_after) << '"' << r.format << '"';
    }
    platform_test_reset_vectors();
}

// Where the two formatters agree, the cells hold what snprintf writes.
TEST_F(ScreenPrint, AgreesWithSnprintfOnCommonConversions) {
    const char* number_formats[] = {"%d", "%5d", "%-5d", "%7d", "%u", "%7u", "%-7u", "%05u",
                                    "%X", "%4X", "%04X", "%-6X", "%x"};
    const int values[] = {0, 1, -1, 9, 42, -42, 255, 4096, 9999, 10000, 32767, -32768, 65535};
    for (const char* f : number_formats) {
        const char conv = f[std::char_traits<char>::length(f) - 1];
        for (int v : values) {
            char expected[32];
            const uint16_t u = static_cast<uint16_t>(v);
            if (conv == 'd')
                std::snprintf(expected, sizeof expected, f, static_cast<int>(static_cast<int16_t>(u)));
            else if (conv == 'x')  // the C library writes lower case; the screen upper case
                std::snprintf(expected, sizeof expected, "%X", static_cast<unsigned>(u));
            else
                std::snprintf(expected, sizeof expected, f, static_cast<unsigned>(u));
            EXPECT_EQ(printed(f, {num(v)}), expected) << f << " of " << v;
        }
    }
    const char* text_formats[] = {"%s", "%8s", "%-8s", "%.2s", "%6.3s", "%-6.3s", "%1s"};
    const char* texts[] = {"", "a", "abc", "abcdefghij"};
    for (const char* f : text_formats)
        for (const char* t : texts) {
            char expected[32];
            std::snprintf(expected, sizeof expected, f, t);
            EXPECT_EQ(printed(f, {txt(t)}), expected) << f << " of \"" << t << '"';
        }
    const char* char_formats[] = {"%c", "%3c", "%-3c"};
    for (const char* f : char_formats)
        for (int c : {'A', 'z', '~', ' '}) {
            char expected[8];
            std::snprintf(expected, sizeof expected, f, c);
            EXPECT_EQ(printed(f, {num(c)}), expected) << f << " of " << c;
        }
}

}  // namespace

// Tests of the text helpers: comparisons, the key search, bounded copies, trimming, stream reads.
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(TextCompare, SameNocaseNeedsEqualLengthAndIgnoresOnlyAsciiCase) {
    struct Row { const char* a; const char* b; int16_t same; };
    const Row rows[] = {
        {"ABC", "abc", 1},         {"abc", "abcd", 0},       {"abcd", "abc", 0},
        {"", "", 1},               {"/go", "/GO", 1},        {"/GO", "/GOX", 0},
        {"\x8E", "\x84", 0},       // CP437 A-umlaut and a-umlaut: no folding above 0x7F
        {"[", "{", 0},             // 0x5B and 0x7B differ by 0x20 but are not letters
        {"@", "`", 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text_same_nocase(r.a, r.b), r.same) << '"' << r.a << "\" vs \"" << r.b << '"';
}

TEST(TextCompare, PrefixNocaseLooksOnlyAsFarAsThePrefix) {
    struct Row { const char* p; const char* t; int16_t prefix; };
    const Row rows[] = {
        {"", "anything", 1}, {"", "", 1},         {"LNG", "lng=2", 1},
        {"lng=2", "LNG", 0}, {"lng", "lnx", 0},   {"abc", "ABC", 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text_prefix_nocase(r.p, r.t), r.prefix) << '"' << r.p << "\" in \"" << r.t << '"';
}

TEST(TextFindKey, DashStandsForARunOfSeparators) {
    struct Row { const char* key; const char* text; int16_t end; };
    const Row rows[] = {
        {"a-b", "xa  b", 5},          // one '-' absorbs both blanks
        {"a-b", "ab", 0},             // '-' needs at least one separator
        {"a--b", "a, b", 4},          // two dashes, two separators
        {"a--b", "a,b", 0},           // two dashes need two separators
        {"a-", "a, b", 3},            // a trailing '-' absorbs the whole run
        {"a-b", "a\xE9" "b", 3},      // bytes from 0x80 up are separators
        {"a-b", "a\tb", 3},
        {"a-b", "a-b", 3},            // a '-' in the text is a separator too
        {"", "abc", 0},               // an empty key gives 0
        {"abc", "", 0},
        {"-", "", 0},
        {"ab", "xxAB", 4},
        {"b", "abab", 2},             // the leftmost match decides
        {"a-", "a b a   ", 2},        // leftmost, not longest
        {"abc", "ab", 0},             // the text ends inside the key
        {"a-", "a", 0},               // a '-' facing the NUL fails
        {"a-:", "a :", 0},            // the run swallows the ':' the key still wants
        {"a-b", "A--B", 4},
    };
    for (const Row& r : rows)
        EXPECT_EQ(text_find_key(r.key, r.text), r.end) << "key \"" << r.key << "\" text \"" << r.text << '"';
}

TEST(TextFindKey, LifetimeKeyMatchesTheWaysPeopleWriteIt) {
    const char* key = "message-lifetime:";
    struct Row { const char* text; int16_t end; };
    const Row rows[] = {
        {"Message-Lifetime: 30", 17},
        {"message lifetime: 30", 17},
        {"MESSAGE - LIFETIME: 30", 19},
        {"message_lifetime: 30", 17},
        {"messagelifetime: 30", 0},
        {"xmessage lifetime: 30", 18},  // no word boundary at the start
        {"Text...\r\nMessage-Lifetime:  7 days", 26},
        {"message lifetime 30", 0},      // the colon is part of the key
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text_find_key(key, r.text), r.end) << r.text;
    }
    // Callers read what follows the match.
    const std::string far_away = std::string(40000, ' ') + "message lifetime:";
    EXPECT_EQ(text_find_key(key, far_away.c_str()), 0);  // beyond 16 bits: not found
    const std::string near = std::string(32000, ' ') + "message lifetime:";
    EXPECT_EQ(text_find_key(key, near.c_str()), 32017);
    const char* text = "Hello\nMessage - Lifetime:14\n";
    EXPECT_STREQ(text + text_find_key(key, text), "14\n");
}

TEST(TextCopy, CopyBoundedCutsAndFillsExactlyNBytes) {
    struct Row { const char* src; int16_t n; const char* bytes; int len; };
    const Row rows[] = {
        {"abcdefg", 5, "abcd\0", 5},
        {"ab", 5, "ab\0\0\0", 5},
        {"abc", 1, "\0", 1},
        {"", 3, "\0\0\0", 3},
        {"abcd", 5, "abcd\0", 5},
    };
    for (const Row& r : rows) {
        char d[8];
        std::memset(d, '#', sizeof d);
        EXPECT_EQ(text_copy_bounded(d, r.src, r.n), d);
        EXPECT_EQ(std::string(d, r.len), std::string(r.bytes, r.len)) << r.src << " n=" << r.n;
        EXPECT_EQ(std::string(d + r.len, sizeof d - r.len), std::string(sizeof d - r.len, '#'))
            << "wrote beyond n: " << r.src << " n=" << r.n;
    }
    char d[2] = {'#', '#'};
    text_copy_bounded(d, "abc", 0);
    text_copy_bounded(d, "abc", -4);
    EXPECT_EQ(std::string(d, 2), "##");
}

TEST(TextCopy, AppendBoundedStaysInsideTheBuffer) {
    struct Row { const char* start; const char* add; int16_t n; const char* bytes; };
    const Row rows[] = {
        {"ab", "cd", 8, "abcd\0\0\0\0"},
        {"ab", "cdefgh", 5, "abcd\0###"},
        {"abcd", "x", 5, "abcd\0###"},      // already full: nothing written
        {"", "xyz", 3, "xy\0#####"},
    };
    for (const Row& r : rows) {
        char d[8];
        std::memset(d, '#', sizeof d);
        std::memcpy(d, r.start, std::strlen(r.start) + 1);
        EXPECT_EQ(text_append_bounded(d, r.add, r.n), d);
        EXPECT_EQ(std::string(d, 8), std::string(r.bytes, 8)) << r.start << "+" << r.add;
    }
    // A text that already fills the n bytes (no NUL inside them) is left untouched.
    char full[6] = {'a', 'b', 'c', 'd', 'e', '\0'};
    text_append_bounded(full, "x", 4);
    EXPECT_EQ(std::string(full, 6), std::string("abcde\0", 6));
}

TEST(TextTrim, TrailingWhiteSpaceAndCtrlZAreCut) {
    struct Row { const char* text; int16_t trimmed; };
    const Row rows[] = {
        {"abc \t\r\n", 3}, {"abc\x1A", 3},  {"   ", 0},        {"", 0},
        {"abc\xFF", 4},    {"abc\x80 ", 4}, {" a b ", 4},     {"x\v\f\x1A \x1A", 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text_trimmed_length(r.text), r.trimmed) << r.text;
        char buf[16];
        std::strcpy(buf, r.text);
        const int16_t full = static_cast<int16_t>(std::strlen(r.text));
        EXPECT_EQ(text_trim_trailing(buf), full - r.trimmed);
        EXPECT_EQ(std::string(buf), std::string(r.text, r.trimmed));
    }
}

TEST(TextTrim, SkipBlanksSkipsOnlySpaces) {
    const char* t = "   x";
    EXPECT_EQ(text_skip_blanks(t), t + 3);
    const char* tab = "\tx";
    EXPECT_EQ(text_skip_blanks(tab), tab);
    const char* blank = "  ";
    EXPECT_EQ(text_skip_blanks(blank), blank + 2);  // stops at the NUL
    char writable[] = " y";
    EXPECT_EQ(text_skip_blanks(writable), writable + 1);
}

// A stream holding the given bytes; closed by the caller.
std::FILE* stream_of(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

TEST(TextReadStream, WholeTextsAreReadOneAfterAnother) {
    std::FILE* f = stream_of(std::string("one\0two\0", 8));
    char b[8];
    EXPECT_EQ(text_read_from_stream(b, sizeof b, f), 1);
    EXPECT_STREQ(b, "one");
    EXPECT_EQ(text_read_from_stream(b, sizeof b, f), 1);
    EXPECT_STREQ(b, "two");
    EXPECT_EQ(text_read_from_stream(b, sizeof b, f), 0);  // end of file
    EXPECT_STREQ(b, "");
    std::fclose(f);
}

TEST(TextReadStream, OverlongTextIsCutAndTheRestStaysInTheStream) {
    std::FILE* f = stream_of(std::string("ABCDEFGHIJKLMNOPQRS\0", 20));
    char b[20];
    std::memset(b, '#', sizeof b);
    EXPECT_EQ(text_read_from_stream(b, 16, f), 0);
    EXPECT_EQ(std::string(b, 16), std::string("ABCDEFGHIJKLMNO\0", 16));
    EXPECT_EQ(b[16], '#');
    EXPECT_EQ(std::fgetc(f), 'Q');  // the 17th byte
    std::fclose(f);
}

TEST(TextReadStream, EarlyEndAndTinyBuffers) {
    std::FILE* f = stream_of("abc");  // no NUL before the end
    char b[8];
    EXPECT_EQ(text_read_from_stream(b, sizeof b, f), 0);
    EXPECT_STREQ(b, "abc");
    std::fclose(f);

    f = stream_of(std::string("\0xy", 3));
    char one[1] = {'#'};
    EXPECT_EQ(text_read_from_stream(one, 1, f), 1);  // the empty text fits in one byte
    EXPECT_EQ(one[0], '\0');
    one[0] = '#';
    EXPECT_EQ(text_read_from_stream(one, 1, f), 0);  // 'x' consumed, no room for it
    EXPECT_EQ(one[0], '\0');
    one[0] = '#';
    EXPECT_EQ(text_read_from_stream(one, 0, f), 0);  // 'y' consumed, nothing stored
    EXPECT_EQ(one[0], '#');
    EXPECT_EQ(std::fgetc(f), EOF);
    std::fclose(f);
}

}  // namespace

// Tests of btrutil's formats: description files, sequential files and the Stat report.
#include "operator/btrutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recmgr/base/keys.h"

namespace {

// Reads a little-endian value: the low byte sits at `at`, the high byte after it. Both bytes widen
// to int before the shift, so the high one is not lost. `b` must hold at least `at` + 2 bytes, as
// operator[] does not check.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Key specification field of segment s.
uint16_t seg16(const std::vector<uint8_t>& b, size_t s, size_t field) {
    // The create buffer is a 16-byte file header followed by 16 bytes per segment. `s` counts from
    // 0 through the whole file, not within a key: seg16(b, 3, 4) reads bytes 68 and 69, the flags
    // of the fourth segment.
    return get16(b, 16 + 16 * s + field);
}

// A loader for descriptions that name no collating sequence file. It fails without setting its
// second argument, so a description that did need the file could not parse with it.
bool no_acs(const std::string&, std::string&) {
    return false;
}

// Stands in for the disk: it knows a single path and builds the 265 bytes in memory. They are the
// mark 0xAC, 8 bytes left zero where the sequence's name goes, then a table of 256 weights.
// Another path returns false, which the parser reports as a file it cannot read.
bool upper_acs(const std::string& path, std::string& bytes) {
    if (path != "UPPER.ALT") return false;
    bytes.assign(265, '\0');
    bytes[0] = '\xAC';
    // The table starts at byte 9 and maps a byte to its weight: 'q' (113) is found at 122 and
    // holds 'Q' (81). The counter is an int because a one-byte type could not reach 256 and the
    // loop would not end.
    for (int c = 0; c < 256; ++c)
        bytes[9 + c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return true;
}

// Four position= entries make two keys: segment=y joins a segment to the next one, so the first
// three form key 0 and the fourth is key 1. The last line also shows that keywords ignore case and
// that "yes" and "Y" pass for y.
TEST(BtrutilDescription, BuildsTheCreateBufferTheRecordManagerAccepts) {
    const std::string text =
        "record=128 variable=y truncate=n compress=n key=2 page=1024 allocation=10\n"
        "position=1 length=4 duplicates=n modifiable=n type=unsigned binary segment=y\n"
        "position=5 length=2 duplicates=n modifiable=n type=int descending=y segment=y\n"
        "position=7 length=4 duplicates=n modifiable=n type=DATE segment=n\n"
        "POSITION=11 Length=30 duplicates=yes modifiable=Y type=string null=y value=20 segment=n\n";
    BtrutilDescription d;
    std::string error;
    ASSERT_TRUE(btrutil_parse_description(text, "x.des", no_acs, d, error)) << error;
    const std::vector<uint8_t>& b = d.create;
    // 16 bytes of header and four segments of 16 give 80 bytes; with no alternate=y, nothing
    // follows them.
    ASSERT_EQ(b.size(), 16u + 4 * 16);
    EXPECT_EQ(get16(b, 0), 128);
    EXPECT_EQ(get16(b, 2), 1024);
    EXPECT_EQ(get16(b, 4), 2);
    // No flag is set for truncate=n or compress=n. Giving allocation= sets kFilePreallocate, and
    // its page count goes separately to offset 14.
    EXPECT_EQ(get16(b, 10), kFileVariable | kFilePreallocate);
    EXPECT_EQ(get16(b, 14), 10);
    EXPECT_EQ(seg16(b, 0, 4), kKeyExtendedType | kKeySegmented);
    // Byte 10 of a segment's 16 holds its type. The segments start at 16, 32, 48 and 64, which is
    // where the base numbers in these checks come from.
    EXPECT_EQ(b[16 + 10], kTypeUnsignedBinary);
    EXPECT_EQ(seg16(b, 1, 4), kKeyExtendedType | kKeySegmented | kKeyDescending);
    EXPECT_EQ(b[32 + 10], kTypeInteger);
    EXPECT_EQ(b[48 + 10], kTypeDate);
    EXPECT_EQ(seg16(b, 3, 0), 11);
    EXPECT_EQ(seg16(b, 3, 2), 30);
    // null=y becomes kKeyNullAll. value= is read as hexadecimal, so value=20 must arrive as 0x20
    // in byte 11 of the segment, not as decimal 20.
    EXPECT_EQ(seg16(b, 3, 4), kKeyExtendedType | kKeyDuplicates | kKeyModifiable | kKeyNullAll);
    EXPECT_EQ(b[64 + 11], 0x20);
    EXPECT_FALSE(d.replace);
    EXPECT_FALSE(d.native) << "our own format unless format=native";
    FileSpec f;
    // The checks above pin single fields; this one passes the whole buffer to the parser of the
    // key code, where status 0 means it is accepted.
    EXPECT_EQ(keys_parse_create(b.data(), b.size(), f), 0);
}

// Covers entries that may be left out and what their absence means: with no type= the segment
// carries no kKeyExtendedType. An entry given as n, here caseinsensitive=n, adds no flag either.
TEST(BtrutilDescription, OptionalEntriesAndTheCollatingSequence) {
    const std::string text =
        "record=40 key=1 page=512 replace=y data=y FORMAT=Native\n"
        "position=1 length=30 alternate=y manual=y value=0 caseinsensitive=n repeatdup=y\n"
        "name=UPPER.ALT\n";
    BtrutilDescription d;
    std::string error;
    ASSERT_TRUE(btrutil_parse_description(text, "x.des", upper_acs, d, error)) << error;
    EXPECT_TRUE(d.replace);
    EXPECT_TRUE(d.native);
    BtrutilDescription own;
    // key=0 needs no position= entry at all, and the entries may come in another order than usual.
    ASSERT_TRUE(btrutil_parse_description("format=sqlite record=9 key=0 page=512", "x.des",
                                          no_acs, own, error))
        << error;
    EXPECT_FALSE(own.native);
    // One segment ends at byte 32, and the 265 bytes of the collating sequence are appended there
    // unchanged, 297 in all.
    ASSERT_EQ(d.create.size(), 16u + 16 + 265);
    EXPECT_EQ(get16(d.create, 10), 0) << "data=y is an ordinary file";
    // manual=y is what yields kKeyNullAny here; further down nullkey=anyseg yields the same flag.
    EXPECT_EQ(seg16(d.create, 0, 4), kKeyAlternate | kKeyNullAny | kKeyRepeatDuplicates)
        << "no type: old string";
    EXPECT_EQ(d.create[32], 0xAC);
    // 32 is where the sequence starts and 9 where its table does, so this reads the weight of 'q'.
    EXPECT_EQ(d.create[32 + 9 + 'q'], 'Q');
    // Parses into the `d` that still holds the previous result. The exact flag values below
    // therefore also show that nothing of the earlier file or key flags is carried over.
    ASSERT_TRUE(btrutil_parse_description(
        "record=9 key=1 page=512 data=n position=1 length=4 nullkey=anyseg", "x.des", no_acs, d,
        error))
        << error;
    EXPECT_EQ(get16(d.create, 10), kFileKeyOnly);
    EXPECT_EQ(seg16(d.create, 0, 4), kKeyNullAny);
}

// The expected texts fix how places are counted: lines from 1 with blank ones included, keys from
// 0. A message about a segment names its key, one about the file's own entries names the line
// alone, and one about the description as a whole names neither.
TEST(BtrutilDescription, MistakesAreNamedWithTheirLineAndKey) {
    struct Row {
        const char* text;
        const char* error;  // the whole text
    };
    // Limits worked out in the rows: a segment ends at position + length - 1, so 201 and 30 end at
    // 230, past 216; 200 + 56 is 256, one more than a key's 255. For page= the range is checked
    // before the multiple: 256 and 8192 get the range message, 600 the other.
    const Row rows[] = {
        // What the description lacks as a whole.
        {"record=10 key=0", "x.des: the description has no page= entry"},
        {"key=0 page=512", "x.des: the description has no record= entry"},
        {"record=10 page=512", "x.des: the description has no key= entry"},
        {"record=10 key=2 page=512\nposition=1 length=4",
         "x.des: key=2, but the description defines 1 key"},
        {"record=10 key=1 page=512\nposition=1 length=4 alternate=y",
         "x.des: alternate=y needs a closing name= entry with the collating sequence file"},
        // Words that are not entries, unknown keywords, bad values: in the file's entries...
        {"record=10 key=0 page=512\n\n=5", "x.des line 3: \"=5\" has no keyword before '='"},
        {"record=10 key=0 page=512 colour=red", "x.des line 1: unknown entry \"colour=\""},
        {"record=ten key=0 page=512",
         "x.des line 1: record=ten: a number from 4 to 65535 is expected"},
        {"record=3 key=0 page=512", "x.des line 1: record=3: a number from 4 to 65535 is expected"},
        {"record=10 key=25 page=512", "x.des line 1: key=25: a number from 0 to 24 is expected"},
        {"record=10 key=0 page=512 variable=maybe",
         "x.des line 1: variable=maybe: y or n is expected"},
        {"record=10 key=0 page=512 format=dbase",
         "x.des line 1: format=dbase: native or sqlite is expected"},
        {"record=10 key=1 page=512\nposition=1 length=4 format=native",
         "x.des line 2, key 0: \"format=\" belongs before the first position= entry"},
        // ... and in a segment, with the key it belongs to.
        {"record=10 key=1 page=512\nposition=1 length",
         "x.des line 2, key 0: \"length\" is not a keyword=value entry"},
        {"record=10 key=2 page=512\nposition=1 length=4\nposition=5 length=4 type=text",
         "x.des line 3, key 1: type=text: unknown key type"},
        {"record=10 key=1 page=512\nposition=1 length=4 null=y value=GG",
         "x.des line 2, key 0: value=GG: a hexadecimal byte (0 to FF) is expected"},
        {"record=10 key=1 page=512\nposition=1 length=4 nullkey=some",
         "x.des line 2, key 0: nullkey=some: allsegs or anyseg is expected"},
        {"record=10 key=1 page=512\nposition=1 length=4 colour=red",
         "x.des line 2, key 0: unknown entry \"colour=\" in a key segment"},
        {"record=10 key=1 page=512\nposition=1 length=4 page=1024",
         "x.des line 2, key 0: \"page=\" belongs before the first position= entry"},
        {"record=10 key=1 page=512\nposition=0 length=4",
         "x.des line 2, key 0: position=0: a number from 1 to 65535 is expected"},
        {"record=300 key=1 page=512\nposition=1 length=256",
         "x.des line 2, key 0: length=256: a number from 1 to 255 is expected"},
        // A keyword given twice in its group is refused, not overridden.
        {"record=10 key=0 page=512 record=20",
         "x.des line 1: record= is given a second time (first on line 1)"},
        {"record=10 key=0\npage=512 page=1024",
         "x.des line 2: page= is given a second time (first on line 2)"},
        {"record=10 key=1 page=512\nposition=1 length=4 duplicates=y length=2",
         "x.des line 2, key 0: length= is given a second time (first on line 2)"},
        {"record=10 key=2 page=512\nposition=1 length=4 segment=n\n"
         "position=5 length=2 segment=y\nposition=7 length=2 type=int\ntype=uns",
         "x.des line 5, key 1: type= is given a second time (first on line 4)"},
        // Page sizes.
        {"record=10 key=0 page=600",
         "x.des line 1: page=600: a multiple of 512 from 512 to 4096 is expected"},
        {"record=10 key=0 page=256",
         "x.des line 1: page=256: a number from 512 to 4096 is expected"},
        {"record=10 key=0 page=8192",
         "x.des line 1: page=8192: a number from 512 to 4096 is expected"},
        {"record=40 key=1\npage=512\nposition=1 length=4 segment=y\nposition=5 length=4 "
         "segment=y\nposition=9 length=4 segment=y\nposition=13 length=4 segment=y\n"
         "position=17 length=4 segment=y\nposition=21 length=4 segment=y\nposition=25 length=4 "
         "segment=y\nposition=29 length=4 segment=y\nposition=33 length=4 segment=n",
         "x.des line 2: page=512 holds at most 8 key segments; the file has 9"},
        // Segments against the record and the key.
        {"record=216 key=2 page=4096\nposition=1 length=4\nposition=201 length=30",
         "x.des line 3, key 1: segment ends at byte 230, past the record length 216"},
        {"record=8 key=1 page=512\nposition=6 length=4",
         "x.des line 2, key 0: segment ends at byte 9, past the record length 8"},
        {"record=600 key=1 page=1024\nposition=1 length=200 segment=y\n"
         "position=201 length=56 segment=n",
         "x.des line 3, key 0: the key's segments add up to 256 bytes, more than the 255 a key "
         "holds"},
        {"record=10 key=1 page=512\nposition=1\nposition=5 length=4",
         "x.des line 2, key 0: the segment has no length= entry"},
        {"record=10 key=1 page=512\nposition=1 length=4 segment=y",
         "x.des line 2, key 0: segment=y, but no further segment follows"},
        // The collating sequence.
        {"record=10 key=1 page=512\nposition=1 length=4 alternate=y\nname=NONE.ALT",
         "x.des line 3: cannot read the collating sequence file \"NONE.ALT\""},
        {"record=10 key=1 page=512\nposition=1 length=4 alternate=y\nname=UPPER.ALT key=1",
         "x.des line 3: \"key=\" after name=, which must come last"},
    };
    // A fresh description and error for each row keep one row's outcome from hiding in the next.
    // The loader is upper_acs, so the NONE.ALT row fails at loading the file, while the UPPER.ALT
    // row gets past it and fails on the entry that follows.
    for (const Row& r : rows) {
        BtrutilDescription d;
        std::string error;
        EXPECT_FALSE(btrutil_parse_description(r.text, "x.des", upper_acs, d, error)) << r.text;
        // Compares the full text, so a change of wording, line or key number in the parser has to
        // be matched in the table.
        EXPECT_EQ(error, r.error) << r.text;
    }
}

TEST(BtrutilDescription, SeveralSegmentsOnOneLineAreSeveralSegments) {
    // position= opens a segment wherever it stands, so only a keyword repeated inside one
    // segment is refused.
    BtrutilDescription d;
    std::string error;
    // Neither segment says segment=y, so each closes its own key and the two satisfy key=2. The
    // second length= is no repetition, because position=5 has begun a new segment.
    ASSERT_TRUE(btrutil_parse_description(
        "record=10 key=2 page=512 position=1 length=4 position=5 length=2 type=int", "x.des",
        no_acs, d, error))
        << error;
    EXPECT_EQ(d.create.size(), 16u + 2 * 16);
}

TEST(BtrutilDescription, ShortCollatingSequenceFileIsRefused) {
    auto short_acs = [](const std::string&, std::string& bytes) {
        // The comma drops the result of assign and returns true: the loader claims success, and
        // the refusal has to come from the parser's own check of the size. The first byte is the
        // right mark, so one missing byte is all that is wrong.
        return bytes.assign(264, '\xAC'), true;
    };
    BtrutilDescription d;
    std::string error;
    EXPECT_FALSE(btrutil_parse_description(
        "record=10 key=1 page=512 position=1 length=4 alternate=y name=X", "x.des", short_acs, d,
        error));
    EXPECT_NE(error.find("holds 264 bytes, not 265"), std::string::npos) << error;
}

// ---------------------------------------------------------------- descriptions written back

// The Stat buffer the record manager would give for the file a description creates.
std::vector<uint8_t> stat_of(const std::string& text, bool (*acs)(const std::string&, std::string&)) {
    // Takes the text through the same steps as a real file: description to create buffer, to
    // FileSpec, to Stat buffer. The checks here are EXPECT because an ASSERT returns without a
    // value, which does not compile in a function that returns one.
    BtrutilDescription d;
    std::string error;
    EXPECT_TRUE(btrutil_parse_description(text, "x.des", acs, d, error)) << error;
    FileSpec f;
    EXPECT_EQ(keys_parse_create(d.create.data(), d.create.size(), f), 0) << text;
    std::vector<uint8_t> stat(keys_stat_size(f));
    // One count of distinct values per key, with room for the 24 keys that key= allows. Keys 0 to
    // 2 get 7 and the rest zero.
    const uint32_t unique[24] = {7, 7, 7};
    EXPECT_EQ(keys_write_stat(f, 1520, unique, stat.data(), stat.size()), 0);
    return stat;
}

std::string g_written_acs;  // the collating sequence a description just wrote back names

// The loader is passed as a plain function pointer, and a lambda with captures does not convert to
// one; that is why the written sequence reaches this function through a global. g_written_acs must
// be set before a text naming again.alt is parsed.
bool upper_or_written(const std::string& path, std::string& bytes) {
    if (path == "again.alt") return bytes = g_written_acs, true;
    return upper_acs(path, bytes);
}

// Goes round once: description, Stat, description, Stat. The first text uses short forms and
// leaves entries out, so the written text is expected to differ from it while the files they
// create are the same.
TEST(BtrutilDescribe, TheTextCreatesAFileWithTheSameStat) {
    const std::string text =
        "record=128 variable=y truncate=y compress=y key=3 page=1024 allocation=10\n"
        "position=1 length=4 duplicates=n modifiable=n type=unsigned binary segment=y\n"
        "position=5 length=2 duplicates=n modifiable=n type=int descending=y segment=y\n"
        "position=7 length=4 duplicates=n modifiable=n type=DATE segment=n\n"
        "position=11 length=30 duplicates=y modifiable=y null=y value=20 alternate=y repeatdup=y\n"
        "position=41 length=20 duplicates=y type=zstring caseinsensitive=y manual=y value=0\n"
        "name=UPPER.ALT\n";
    const std::vector<uint8_t> stat = stat_of(text, upper_acs);
    BtrutilDescribed out;
    std::string error;
    ASSERT_TRUE(btrutil_describe(stat.data(), stat.size(), "again.alt", false, out, error)) << error;
    // What changes on the way: int is written integer, DATE becomes date, value=0 becomes 00, and
    // a missing segment= or modifiable= is spelled out as n. The 10 of allocation= does not come
    // back; only the fact of preallocation does, written as allocation=1.
    EXPECT_EQ(out.text,
              "record=128 variable=y truncate=y compress=y key=3 page=1024 allocation=1\n"
              "position=1 length=4 duplicates=n modifiable=n type=unsigned binary segment=y\n"
              "position=5 length=2 duplicates=n modifiable=n type=integer descending=y "
              "segment=y\n"
              "position=7 length=4 duplicates=n modifiable=n type=date segment=n\n"
              "position=11 length=30 duplicates=y modifiable=y alternate=y repeatdup=y null=y "
              "value=20 segment=n\n"
              "position=41 length=20 duplicates=y modifiable=n type=zstring caseinsensitive=y "
              "manual=y value=00 segment=n\n"
              "name=again.alt\n");
    // An empty list means that each property found in the Stat had an entry to express it.
    EXPECT_TRUE(out.lost.empty());
    ASSERT_EQ(out.acs.size(), 265u);
    std::string upper;
    upper_acs("UPPER.ALT", upper);
    EXPECT_EQ(out.acs, upper);
    // Has to come before the next stat_of, whose loader hands these bytes out under the name
    // again.alt.
    g_written_acs = out.acs;
    // Counts aside (a new file has no records), the Stat is the same.
    std::vector<uint8_t> again = stat_of(out.text, upper_or_written);
    // A Stat buffer starts with the layout of a create buffer, so keys_parse_create reads it too.
    // Both buffers are parsed and written again with zero records and no unique counts, then
    // compared. `f` serves for both, so the first must be written out before the second is parsed.
    FileSpec f;
    ASSERT_EQ(keys_parse_create(stat.data(), stat.size(), f), 0);
    std::vector<uint8_t> empty(stat.size());
    ASSERT_EQ(keys_write_stat(f, 0, nullptr, empty.data(), empty.size()), 0);
    ASSERT_EQ(keys_parse_create(again.data(), again.size(), f), 0);
    std::vector<uint8_t> empty_again(again.size());
    ASSERT_EQ(keys_write_stat(f, 0, nullptr, empty_again.data(), empty_again.size()), 0);
    EXPECT_EQ(empty_again, empty);
}

TEST(BtrutilDescribe, KeyOnlyFilesAndTheCollatingSequencesOwnName) {
    const std::vector<uint8_t> key_only =
        stat_of("record=9 key=1 page=512 data=n position=1 length=4", no_acs);
    BtrutilDescribed out;
    std::string error;
    ASSERT_TRUE(btrutil_describe(key_only.data(), key_only.size(), "", false, out, error)) << error;
    // The key has no type= because it uses the old string type, and allocation= is left out
    // because the file is not preallocated.
    EXPECT_EQ(out.text,
              "record=9 variable=n truncate=n compress=n key=1 page=512 data=n\n"
              "position=1 length=4 duplicates=n modifiable=n segment=n\n");
    EXPECT_TRUE(out.acs.empty());
    // The fifth argument asks for format=native in the first line. `out` is used again, and its
    // text must be replaced, not added to.
    ASSERT_TRUE(btrutil_describe(key_only.data(), key_only.size(), "", true, out, error)) << error;
    EXPECT_EQ(out.text.substr(0, out.text.find('\n') + 1),
              "record=9 variable=n truncate=n compress=n key=1 page=512 data=n format=native\n");
    BtrutilDescription again;
    ASSERT_TRUE(btrutil_parse_description(out.text, "x.des", no_acs, again, error)) << error;
    EXPECT_TRUE(again.native);
    std::vector<uint8_t> alt = stat_of(
        "record=9 key=1 page=512 position=1 length=4 alternate=y name=UPPER.ALT", upper_acs);
    // The sequence is the last 265 bytes of the Stat buffer. Its first byte is the mark 0xAC, so
    // the name begins one byte later.
    const size_t name_at = alt.size() - 265 + 1;
    // With an empty file name passed in, the name is taken from the sequence itself. It ends at
    // the blank: "UP " gives UP.ALT.
    alt[name_at] = 'U', alt[name_at + 1] = 'P', alt[name_at + 2] = ' ';
    ASSERT_TRUE(btrutil_describe(alt.data(), alt.size(), "", false, out, error)) << error;
    EXPECT_EQ(out.acs_name, "UP.ALT");
    EXPECT_NE(out.text.find("\nname=UP.ALT\n"), std::string::npos) << out.text;
    // A blank in the first place leaves no name, although the 'P' still follows it, so the fixed
    // name ACS.ALT is used.
    alt[name_at] = ' ';
    ASSERT_TRUE(btrutil_describe(alt.data(), alt.size(), "", false, out, error)) << error;
    EXPECT_EQ(out.acs_name, "ACS.ALT");
}

TEST(BtrutilDescribe, WhatNoEntryCanSayIsNamed) {
    struct Row {
        size_t at;  // byte of the Stat buffer changed
        uint8_t value;
        const char* lost;
    };
    // One fixed-length file, one key of one 4-byte string segment at 16.
    const Row rows[] = {
        {10, 0x20, "file flags 0x0020 have no description entry"},
        {16 + 4, 0x04,
         "key 0, segment 1: the old binary type (flag 0x0004) has no description entry; "
         "written as type=unsigned binary"},
        {16 + 14, 3,
         "key 0, segment 1: the manual key number 3 and ACS number 0 have no description "
         "entry"},
    };
    for (const Row& r : rows) {
        // Built anew for each row, so that exactly one byte differs from a Stat the description
        // can express in full, and exactly one loss is expected.
        std::vector<uint8_t> stat = stat_of("record=9 key=1 page=512 position=1 length=4", no_acs);
        stat[r.at] = r.value;
        BtrutilDescribed out;
        std::string error;
        ASSERT_TRUE(btrutil_describe(stat.data(), stat.size(), "", false, out, error)) << error;
        // An ASSERT, since the next line reads lost[0], which does not exist if the list is empty.
        ASSERT_EQ(out.lost.size(), 1u) << r.lost;
        EXPECT_EQ(out.lost[0], r.lost);
    }
    BtrutilDescribed out;
    std::string error;
    // 0x58, 0x02 is 0x0258, or 600, which is not a multiple of 512. The bytes not listed are zero,
    // so this is a complete header without keys and the page size alone is wrong.
    const uint8_t damaged[16] = {9, 0, 0x58, 0x02};  // page size 600
    EXPECT_FALSE(btrutil_describe(damaged, sizeof damaged, "", false, out, error));
    EXPECT_EQ(error, "the record manager's statistics do not describe a file (status 24)");
}

// ---------------------------------------------------------------- sequential files

std::string bytes_of(const std::string& file, const BtrutilRecord& r) {
    // A BtrutilRecord is a place in the file, not a copy of the bytes, so `file` must be the very
    // text that was read.
    return file.substr(r.offset, r.length);
}

// The records hold the bytes the format itself uses: CR LF, the end mark, and one that looks like
// the start of another record. They come back whole because the reader goes by the length and does
// not search for a separator.
TEST(BtrutilSequential, RoundTripIsBinarySafe) {
    // Strings with zero bytes are given their length explicitly; built from the bare literal, the
    // first would stop after "ABC". The empty record is written as "0," and CR LF.
    const std::vector<std::string> records = {
        std::string("ABC\0\0\x01", 6), "",         "\r\n", std::string("\x1A\x1A", 2),
        std::string(1000, '\xFF'),     "12,\r\n34"};
    std::string file;
    for (const std::string& r : records)
        btrutil_append_record(file, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    btrutil_append_end(file);
    // The first record takes 2 + 6 + 2 = 10 bytes, and the eleventh is the '0' that starts the
    // empty record. The 12 counts the literal's closing zero byte, which substr cuts off again.
    EXPECT_EQ(file.substr(0, 11), std::string("6,ABC\0\0\x01\r\n0", 12).substr(0, 11));
    EXPECT_EQ(file.back(), '\x1A');
    std::vector<BtrutilRecord> read;
    std::string error;
    ASSERT_TRUE(btrutil_read_sequential(file, read, error)) << error;
    ASSERT_EQ(read.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(bytes_of(file, read[i]), records[i]) << "record " << i + 1;
}

TEST(BtrutilSequential, ReaderAcceptsABlankSeparatorAndAMissingEndMark) {
    std::vector<BtrutilRecord> read;
    std::string error;
    // There is no 0x1A at the end: where a length would start, the end of the input closes the
    // file just as the mark does.
    const std::string file = "3 abc\r\n2,de\r\n";
    ASSERT_TRUE(btrutil_read_sequential(file, read, error)) << error;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(bytes_of(file, read[0]), "abc");
    // btrutil_read_sequential adds to the vector and does not empty it, so the records of the
    // previous file have to be cleared here.
    read.clear();
    ASSERT_TRUE(
        btrutil_read_sequential("\x1A"
                                "garbage after the end",
                                read, error))
        << error;
    // The mark ends the file when it stands where a length would begin; the bytes behind it are
    // not looked at, so they raise no error.
    EXPECT_TRUE(read.empty());
    ASSERT_TRUE(btrutil_read_sequential("", read, error));
}

TEST(BtrutilSequential, DamageIsNamedByRecord) {
    struct Row {
        std::string file;
        // Records before the damage stay in the vector even though the call returns false.
        size_t good;
        const char* error;
    };
    // Byte positions count from 0 in the whole file: "3,abc" with CR LF takes 7 bytes, so the
    // stray CR LF after it is at byte 7. The long row of nines cannot overflow, since reading
    // digits stops at 99999, the first value over 65535. "3,abc\n" has its 3 bytes and so lacks
    // only its CR LF; "5,de" is short of data.
    const Row rows[] = {
        {"x,abc\r\n", 0, "record 1: a length is expected at byte 0"},
        {"3,abc\r\n3;def\r\n", 1, "record 2: a comma is expected after the length 3"},
        {"3,abc\r\n5,de", 1,
         "record 2: the file ends inside the record (5 bytes announced, 2 present)"},
        {"3,abcd\r\n", 0, "record 1: CR LF is expected after its 3 bytes"},
        {"3,abc\n", 0, "record 1: CR LF is expected"},
        {"3,abc\r3,def\r\n", 0, "record 1: CR LF is expected after its 3 bytes"},
        {"3,abc\r\r\n", 0, "record 1: CR LF is expected after its 3 bytes"},
        {"3,abc\r\n3,def\rx", 1, "record 2: CR LF is expected after its 3 bytes"},
        {"65536,", 0, "record 1: the length is over 65535"},
        {"99999999999999999999,", 0, "record 1: the length is over 65535"},
        {"3,abc\r\n\r\n", 1, "record 2: a length is expected at byte 7"},
    };
    for (const Row& r : rows) {
        std::vector<BtrutilRecord> read;
        std::string error;
        EXPECT_FALSE(btrutil_read_sequential(r.file, read, error)) << r.error;
        EXPECT_EQ(read.size(), r.good) << r.error;
        // Searches for the expected text instead of comparing, because one row gives only the
        // beginning of its message.
        EXPECT_NE(error.find(r.error), std::string::npos)
            << "got \"" << error << "\", want \"" << r.error << '"';
    }
}

// A source that hands out `bytes` in pieces of at most `piece` bytes, then fails (-1).
struct FailingSource {
    std::string bytes;
    // Must not be 0: a read of zero bytes would tell the reader that the file has ended, not that
    // it failed.
    size_t piece;
    size_t at = 0;
    // Has the form of the reader's source: a static function that receives its state through
    // `context` and moves `at` forward by what it returns.
    static long read(void* context, uint8_t* buffer, size_t n) {
        auto& s = *static_cast<FailingSource*>(context);
        // Negative means failure, where 0 would be a normal end. With no bytes at all, the very
        // first call fails.
        if (s.at == s.bytes.size()) return -1;
        const size_t take = std::min({n, s.piece, s.bytes.size() - s.at});
        std::memcpy(buffer, s.bytes.data() + s.at, take);
        s.at += take;
        return static_cast<long>(take);
    }
};

// A read that fails is never the end of the file, wherever it comes: the records before it
// are handed out, then kUnreadable, and again on every later call.
TEST(BtrutilSequential, AReadErrorIsNotTheEndOfTheFile) {
    using Next = BtrutilSequentialReader::Next;
    struct Row {
        const char* name;
        std::string before;  // the bytes read before the failure
        size_t records;      // records handed out before it
    };
    // The rows break off at the points where next() asks for more bytes. Several would otherwise
    // look like a normal end or like damage: after a whole record the reader sees no further byte,
    // and "5,de" has 2 of 5 bytes. The failure noted by ensure() overrides both answers.
    const Row rows[] = {
        {"at the first read", "", 0},
        {"between two records", "3,abc\r\n", 1},
        {"inside the length", "3,abc\r\n12", 1},
        {"inside a record", "3,abc\r\n5,de", 1},
        {"between a record and its CR LF", "3,abc\r\n2,de", 1},
        {"between CR and LF", "3,abc\r\n2,de\r", 1},
    };
    for (const Row& row : rows) {
        // With 1-byte pieces the reader has to call the source many times for one record; with
        // pieces larger than its window it gets all the bytes at once and meets the failure on the
        // following call.
        for (const size_t piece : {size_t{1}, size_t{1} << 20}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            // Created inside the inner loop so that each piece size starts again at the first
            // byte.
            FailingSource source{row.before, piece};
            BtrutilSequentialReader reader(FailingSource::read, &source);
            const uint8_t* data = nullptr;
            size_t length = 0;
            std::string error;
            size_t records = 0;
            Next next;
            while ((next = reader.next(data, length, error)) == Next::kRecord) ++records;
            EXPECT_EQ(next, Next::kUnreadable) << error;
            EXPECT_EQ(records, row.records);
            // The reader keeps its final answer and returns it without calling the source again.
            EXPECT_EQ(reader.next(data, length, error), Next::kUnreadable) << "and again";
        }
    }
}

// A file of many times the reader's window (256 KB), so that records and lengths straddle
// the points where the window is refilled: every record comes back whole, in its order,
// and damage far into the file is named at its exact byte.
TEST(BtrutilSequential, FileLongerThanTheReadWindowReadsWholeAndNamesLateDamage) {
    // The standard fixes the output of mt19937 for a given seed, so each run tests the same file.
    std::mt19937 rng(5);
    std::vector<std::string> records;
    std::string file;
    // Counts record bytes only, so the file ends up somewhat larger than 3 MB, which is 12
    // windows.
    for (size_t total = 0; total < (3u << 20);) {
        // About one record in eight has the greatest length; the others have 0 to 8999 bytes, so
        // empty ones are possible.
        const size_t n = rng() % 8 == 0 ? 65535 : rng() % 9000;
        std::string r(n, '\0');
        // The literal has 16 characters, matching the % 16. They are digits, separators, CR, LF
        // and the end mark, so a reader that lost its place by a few bytes could still find
        // something that resembles a length.
        for (char& c : r) c = "0123456789,\r\n\x1A x"[rng() % 16];
        btrutil_append_record(file, reinterpret_cast<const uint8_t*>(r.data()), r.size());
        total += n;
        records.push_back(std::move(r));
    }
    // A copy gets the end mark; `file` stays without one so that the damaged variants below can be
    // appended to it directly.
    std::string ended = file;
    btrutil_append_end(ended);
    std::vector<BtrutilRecord> read;
    std::string error;
    ASSERT_TRUE(btrutil_read_sequential(ended, read, error)) << error;
    ASSERT_EQ(read.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(bytes_of(ended, read[i]), records[i]) << "record " << i + 1;
    read.clear();
    // The bad byte is the first one after the last whole record, so its position is file.size().
    // The reader can name it only if it adds up what it has dropped from its window with each
    // refill.
    const std::string damaged = file + "x,";
    EXPECT_FALSE(btrutil_read_sequential(damaged, read, error));
    EXPECT_EQ(read.size(), records.size());
    EXPECT_EQ(error, "record " + std::to_string(records.size() + 1) +
                         ": a length is expected at byte " + std::to_string(file.size()));
    read.clear();
    // A greatest-length record cut after 3 bytes: the reader has to try to fill the window for all
    // 65537 bytes and then report how many there were.
    const std::string cut = file + "65535,abc";
    EXPECT_FALSE(btrutil_read_sequential(cut, read, error));
    EXPECT_NE(error.find("(65535 bytes announced, 3 present)"), std::string::npos) << error;
}

// ---------------------------------------------------------------- the Stat report

TEST(BtrutilStat, ReportShowsFileFactsAndOneRowPerSegment) {
    // Key 0 has two segments and key 1 has one, so the report must tell the number of keys (2)
    // from the number of segments (3).
    BtrutilDescription d;
    std::string error;
    ASSERT_TRUE(btrutil_parse_description(
        "record=338 variable=n key=2 page=1024\n"
        "position=1 length=4 type=uns duplicates=y modifiable=y segment=y\n"
        "position=5 length=26 type=zstring duplicates=y modifiable=y descending=y segment=n\n"
        "position=31 length=30 duplicates=y caseinsensitive=y null=y value=20\n",
        "x.des", no_acs, d, error))
        << error;
    FileSpec f;
    ASSERT_EQ(keys_parse_create(d.create.data(), d.create.size(), f), 0);
    std::vector<uint8_t> stat(keys_stat_size(f));
    // One count per key, not per segment: both rows of key 0 show 1520, and the row of key 1 shows
    // 7.
    const uint32_t unique[] = {1520, 7};
    ASSERT_EQ(keys_write_stat(f, 1520, unique, stat.data(), stat.size()), 0);
    std::string report;
    ASSERT_TRUE(btrutil_format_stat("PEVMHS.DAT", "native 5.x, page size 1024", stat.data(),
                                    stat.size(), report, error))
        << error;
    for (const char* line :
         {"File Statistics for PEVMHS.DAT: native 5.x, page size 1024\n\n", "\nRecord Length = 338\n", "\nPage Size = 1024\n",
          "\nTotal Number of Records = 1520\n", "\nVariable Records = No\n",
          "\nTotal Number of Keys = 2\n", "\nTotal Number of Segments = 3\n",
          "\n   Key  Segment  Position  Length  Type      Flags  Null Values*  Unique Values  "
          "ACS\n",
          "\n     0        1         1       4  Unsigned  DM     --                     1520  --\n",
          "\n     0        2         5      26  Zstring   <DM    --                     1520  --\n",
          "\n     1        1        31      30  String    DIL    20                        7  --\n",
          "\nL = All Segments (Null)\n"})
        EXPECT_NE(report.find(line), std::string::npos) << "missing [" << line << "] in:\n"
                                                        << report;
    // 10 bytes are fewer than the 16 of the file header, so no report can be made.
    EXPECT_FALSE(btrutil_format_stat("X", "", stat.data(), 10, report, error));
}

// ---------------------------------------------------------------- damaged input

// Mutated description and sequential files: a clear refusal or a result, never a crash.
TEST(BtrutilFormats, MutatedInputIsRefusedOrRead) {
    const std::string description =
        "record=64 variable=y key=2 page=1024\n"
        "position=1 length=4 type=uns segment=y\nposition=5 length=8 type=zstring segment=n\n"
        "position=13 length=30 duplicates=y null=y value=20 alternate=y\nname=UPPER.ALT\n";
    std::string sequential;
    for (int i = 0; i < 5; ++i) {
        // Lengths 10 to 14 filled with 'a' to 'e', so the records differ in both size and content.
        const std::string r(static_cast<size_t>(10 + i), static_cast<char>('a' + i));
        btrutil_append_record(sequential, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    }
    btrutil_append_end(sequential);
    std::mt19937 rng(11);
    // Characters that matter to one of the two formats, so that changes often hit its structure.
    // The array also holds a closing zero byte, which the - 1 below leaves out of the choice.
    const char alphabet[] = "=\n \t0123456789yn,\r\x1A";
    for (int round = 0; round < 5000; ++round) {
        // Each round changes fresh copies, so damage does not add up over the 5000 rounds.
        std::string d = description, q = sequential;
        for (int m = 0; m < 3; ++m) {
            // About half the changes take a character from the alphabet and half any byte value.
            // The three places may coincide, so a round changes at most three bytes in each text.
            d[rng() % d.size()] =
                rng() % 2 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
            q[rng() % q.size()] =
                rng() % 2 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
        }
        BtrutilDescription out;
        std::string error;
        // A changed description may still be valid, so success is accepted as it is; a refusal
        // must say why.
        if (!btrutil_parse_description(d, "x.des", upper_acs, out, error)) {
            EXPECT_FALSE(error.empty()) << d;
        }
        std::vector<BtrutilRecord> records;
        if (btrutil_read_sequential(q, records, error)) {
            // A changed length can still lead to a file that reads to its end. Its records must
            // then lie inside the text, or a caller using offset and length would read past it.
            for (const BtrutilRecord& r : records) ASSERT_LE(r.offset + r.length, q.size());
        } else {
            // Damage messages start with the record's number. The one refusal without a text is a
            // failed read, which cannot occur here because the source is a string in memory.
            EXPECT_EQ(error.rfind("record ", 0), 0u) << error;
        }
    }
}

}  // namespace

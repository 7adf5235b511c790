// Tests of btrutil's formats: description files, sequential files and the Stat report.
#include "operator/btrutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recmgr/keys.h"

namespace {

uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Key specification field of segment s.
uint16_t seg16(const std::vector<uint8_t>& b, size_t s, size_t field) {
    return get16(b, 16 + 16 * s + field);
}

bool no_acs(const std::string&, std::string&) {
    return false;
}

bool upper_acs(const std::string& path, std::string& bytes) {
    if (path != "UPPER.ALT") return false;
    bytes.assign(265, '\0');
    bytes[0] = '\xAC';
    for (int c = 0; c < 256; ++c)
        bytes[9 + c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return true;
}

TEST(BtrutilDescription, BuildsTheCreateBufferTheRecordManagerAccepts) {
    const std::string text =
        "record=128 variable=y truncate=n compress=n key=2 page=1024 allocation=10\n"
        "position=1 length=4 duplicates=n modifiable=n type=unsigned binary segment=y\n"
        "position=5 length=2 duplicates=n modifiable=n type=int descending=y segment=y\n"
        "position=7 length=4 duplicates=n modifiable=n type=DATE segment=n\n"
        "POSITION=11 Length=30 duplicates=yes modifiable=Y type=string null=y value=20 segment=n\n";
    BtrutilDescription d;
    std::string error;
    ASSERT_TRUE(btrutil_parse_description(text, no_acs, d, error)) << error;
    const std::vector<uint8_t>& b = d.create;
    ASSERT_EQ(b.size(), 16u + 4 * 16);
    EXPECT_EQ(get16(b, 0), 128);
    EXPECT_EQ(get16(b, 2), 1024);
    EXPECT_EQ(get16(b, 4), 2);
    EXPECT_EQ(get16(b, 10), kFileVariable | kFilePreallocate);
    EXPECT_EQ(get16(b, 14), 10);
    EXPECT_EQ(seg16(b, 0, 4), kKeyExtendedType | kKeySegmented);
    EXPECT_EQ(b[16 + 10], kTypeUnsignedBinary);
    EXPECT_EQ(seg16(b, 1, 4), kKeyExtendedType | kKeySegmented | kKeyDescending);
    EXPECT_EQ(b[32 + 10], kTypeInteger);
    EXPECT_EQ(b[48 + 10], kTypeDate);
    EXPECT_EQ(seg16(b, 3, 0), 11);
    EXPECT_EQ(seg16(b, 3, 2), 30);
    EXPECT_EQ(seg16(b, 3, 4), kKeyExtendedType | kKeyDuplicates | kKeyModifiable | kKeyNullAll);
    EXPECT_EQ(b[64 + 11], 0x20);
    EXPECT_FALSE(d.replace);
    FileSpec f;
    EXPECT_EQ(keys_parse_create(b.data(), b.size(), f), 0);
}

TEST(BtrutilDescription, OptionalEntriesAndTheCollatingSequence) {
    const std::string text =
        "record=40 key=1 page=512 replace=y data=y\n"
        "position=1 length=30 alternate=y manual=y value=0 caseinsensitive=n repeatdup=y\n"
        "name=UPPER.ALT\n";
    BtrutilDescription d;
    std::string error;
    ASSERT_TRUE(btrutil_parse_description(text, upper_acs, d, error)) << error;
    EXPECT_TRUE(d.replace);
    ASSERT_EQ(d.create.size(), 16u + 16 + 265);
    EXPECT_EQ(get16(d.create, 10), 0) << "data=y is an ordinary file";
    EXPECT_EQ(seg16(d.create, 0, 4), kKeyAlternate | kKeyNullAny | kKeyRepeatDuplicates)
        << "no type: old string";
    EXPECT_EQ(d.create[32], 0xAC);
    EXPECT_EQ(d.create[32 + 9 + 'q'], 'Q');
    ASSERT_TRUE(btrutil_parse_description(
        "record=9 key=1 page=512 data=n position=1 length=4 nullkey=anyseg", no_acs, d, error))
        << error;
    EXPECT_EQ(get16(d.create, 10), kFileKeyOnly);
    EXPECT_EQ(seg16(d.create, 0, 4), kKeyNullAny);
}

TEST(BtrutilDescription, MistakesAreNamedWithTheirLine) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"record=10 key=0", "the description has no page= entry"},
        {"key=0 page=512", "the description has no record= entry"},
        {"record=10 page=512", "the description has no key= entry"},
        {"record=10 key=1 page=512\nposition=1 length",
         "line 2: \"length\" is not a keyword=value entry"},
        {"record=10 key=0 page=512\n\n=5", "line 3: \"=5\" has no keyword before '='"},
        {"record=10 key=0 page=512 colour=red", "line 1: unknown entry \"colour=\""},
        {"record=ten key=0 page=512", "line 1: record=ten: a number from 1 to 65535 is expected"},
        {"record=10 key=0 page=512 variable=maybe", "line 1: variable=maybe: y or n is expected"},
        {"record=10 key=1 page=512\nposition=1 length=4 type=text",
         "line 2: type=text: unknown key type"},
        {"record=10 key=1 page=512\nposition=1 length=4 null=y value=GG",
         "line 2: value=GG: a hexadecimal byte"},
        {"record=10 key=1 page=512\nposition=1 length=4 nullkey=some",
         "line 2: nullkey=some: allsegs or anyseg"},
        {"record=10 key=1 page=512\nposition=1 length=4 page=1024",
         "line 2: \"page=\" belongs before the first"},
        {"record=10 key=1 page=512\nposition=1 length=4 colour=red",
         "line 2: unknown entry \"colour=\" in a key"},
        {"record=10 key=1 page=512\nposition=1\nposition=5 length=4",
         "line 2: segment 1 has no length= entry"},
        {"record=10 key=1 page=512\nposition=1 length=4 segment=y",
         "line 2: segment=y, but no further segment"},
        {"record=10 key=2 page=512\nposition=1 length=4",
         "key=2, but the description defines 1 key"},
        {"record=10 key=1 page=512\nposition=1 length=4 alternate=y",
         "alternate=y needs a closing name= entry"},
        {"record=10 key=1 page=512\nposition=1 length=4 alternate=y\nname=NONE.ALT",
         "line 3: cannot read the collating sequence file \"NONE.ALT\""},
        {"record=10 key=1 page=512\nposition=1 length=4 alternate=y\nname=UPPER.ALT key=1",
         "line 3: \"key=\" after name=, which must come last"},
    };
    for (const Row& r : rows) {
        BtrutilDescription d;
        std::string error;
        EXPECT_FALSE(btrutil_parse_description(r.text, upper_acs, d, error)) << r.text;
        EXPECT_NE(error.find(r.error), std::string::npos) << "got \"" << error << "\" for:\n"
                                                          << r.text;
    }
}

TEST(BtrutilDescription, ShortCollatingSequenceFileIsRefused) {
    auto short_acs = [](const std::string&, std::string& bytes) {
        return bytes.assign(264, '\xAC'), true;
    };
    BtrutilDescription d;
    std::string error;
    EXPECT_FALSE(btrutil_parse_description(
        "record=10 key=1 page=512 position=1 length=4 alternate=y name=X", short_acs, d, error));
    EXPECT_NE(error.find("holds 264 bytes, not 265"), std::string::npos) << error;
}

// ---------------------------------------------------------------- sequential files

std::string bytes_of(const std::string& file, const BtrutilRecord& r) {
    return file.substr(r.offset, r.length);
}

TEST(BtrutilSequential, RoundTripIsBinarySafe) {
    const std::vector<std::string> records = {
        std::string("ABC\0\0\x01", 6), "",         "\r\n", std::string("\x1A\x1A", 2),
        std::string(1000, '\xFF'),     "12,\r\n34"};
    std::string file;
    for (const std::string& r : records)
        btrutil_append_record(file, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    btrutil_append_end(file);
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
    const std::string file = "3 abc\r\n2,de\r\n";
    ASSERT_TRUE(btrutil_read_sequential(file, read, error)) << error;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(bytes_of(file, read[0]), "abc");
    read.clear();
    ASSERT_TRUE(
        btrutil_read_sequential("\x1A"
                                "garbage after the end",
                                read, error))
        << error;
    EXPECT_TRUE(read.empty());
    ASSERT_TRUE(btrutil_read_sequential("", read, error));
}

TEST(BtrutilSequential, DamageIsNamedByRecord) {
    struct Row {
        std::string file;
        size_t good;
        const char* error;
    };
    const Row rows[] = {
        {"x,abc\r\n", 0, "record 1: a length is expected at byte 0"},
        {"3,abc\r\n3;def\r\n", 1, "record 2: a comma is expected after the length 3"},
        {"3,abc\r\n5,de", 1,
         "record 2: the file ends inside the record (5 bytes announced, 2 present)"},
        {"3,abcd\r\n", 0, "record 1: CR LF is expected after its 3 bytes"},
        {"3,abc\n", 0, "record 1: CR LF is expected"},
        {"65536,", 0, "record 1: the length is over 65535"},
        {"99999999999999999999,", 0, "record 1: the length is over 65535"},
        {"3,abc\r\n\r\n", 1, "record 2: a length is expected at byte 7"},
    };
    for (const Row& r : rows) {
        std::vector<BtrutilRecord> read;
        std::string error;
        EXPECT_FALSE(btrutil_read_sequential(r.file, read, error)) << r.error;
        EXPECT_EQ(read.size(), r.good) << r.error;
        EXPECT_NE(error.find(r.error), std::string::npos)
            << "got \"" << error << "\", want \"" << r.error << '"';
    }
}

// ---------------------------------------------------------------- the Stat report

TEST(BtrutilStat, ReportShowsFileFactsAndOneRowPerSegment) {
    BtrutilDescription d;
    std::string error;
    ASSERT_TRUE(btrutil_parse_description(
        "record=338 variable=n key=2 page=1024\n"
        "position=1 length=4 type=uns duplicates=y modifiable=y segment=y\n"
        "position=5 length=26 type=zstring duplicates=y modifiable=y descending=y segment=n\n"
        "position=31 length=30 duplicates=y caseinsensitive=y null=y value=20\n",
        no_acs, d, error))
        << error;
    FileSpec f;
    ASSERT_EQ(keys_parse_create(d.create.data(), d.create.size(), f), 0);
    std::vector<uint8_t> stat(keys_stat_size(f));
    const uint32_t unique[] = {1520, 7};
    ASSERT_EQ(keys_write_stat(f, 1520, unique, stat.data(), stat.size()), 0);
    std::string report;
    ASSERT_TRUE(btrutil_format_stat("PEVMHS.DAT", stat.data(), stat.size(), report, error))
        << error;
    for (const char* line :
         {"File Statistics for PEVMHS.DAT\n\n", "\nRecord Length = 338\n", "\nPage Size = 1024\n",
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
    EXPECT_FALSE(btrutil_format_stat("X", stat.data(), 10, report, error));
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
        const std::string r(static_cast<size_t>(10 + i), static_cast<char>('a' + i));
        btrutil_append_record(sequential, reinterpret_cast<const uint8_t*>(r.data()), r.size());
    }
    btrutil_append_end(sequential);
    std::mt19937 rng(11);
    const char alphabet[] = "=\n \t0123456789yn,\r\x1A";
    for (int round = 0; round < 5000; ++round) {
        std::string d = description, q = sequential;
        for (int m = 0; m < 3; ++m) {
            d[rng() % d.size()] =
                rng() % 2 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
            q[rng() % q.size()] =
                rng() % 2 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
        }
        BtrutilDescription out;
        std::string error;
        if (!btrutil_parse_description(d, upper_acs, out, error)) {
            EXPECT_FALSE(error.empty()) << d;
        }
        std::vector<BtrutilRecord> records;
        if (btrutil_read_sequential(q, records, error)) {
            for (const BtrutilRecord& r : records) ASSERT_LE(r.offset + r.length, q.size());
        } else {
            EXPECT_EQ(error.rfind("record ", 0), 0u) << error;
        }
    }
}

}  // namespace

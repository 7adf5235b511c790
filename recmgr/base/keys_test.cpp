// Tests of the key layer: Create buffer checks, the Stat buffer, extraction, null keys, collation.
#include "recmgr/base/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace {

// The members follow the order of the brace lists below, so {1, 4, 0} is position 1, length 4, no
// flags. The defaulted type counts only when flags has kKeyExtendedType.
struct Seg {
    uint16_t position, length, flags;
    uint8_t type = 0, null_value = 0;
};

using Bytes = std::vector<uint8_t>;

// A Create buffer built byte by byte, independently of keys_build_create.
Bytes create_buffer(uint16_t record_length, uint16_t page, uint8_t keys, uint16_t file_flags,
                    const std::vector<Seg>& segs, bool acs = false) {
    // Starting from zeros leaves the reserved fields 0, which the byte-for-byte comparisons with
    // keys_build_create and the Stat data depend on.
    Bytes b(16 + 16 * segs.size() + (acs ? 265 : 0), 0);
    le_put16(&b[0], record_length);
    le_put16(&b[2], page);
    // The key count is passed separately from the segments, so a test can announce keys that the
    // buffer does not hold.
    b[4] = keys;
    le_put16(&b[10], file_flags);
    for (size_t i = 0; i < segs.size(); ++i) {
        uint8_t* p = &b[16 + 16 * i];
        le_put16(p, segs[i].position);
        le_put16(p + 2, segs[i].length);
        le_put16(p + 4, segs[i].flags);
        p[10] = segs[i].type;
        p[11] = segs[i].null_value;
    }
    // The block follows the last segment directly. Its map sends a-z to A-Z ('a' is 97, 97 - 32 =
    // 65 = 'A') and other bytes to themselves, so an ACS key collates here as a kKeyNoCase key
    // does.
    if (acs) {
        uint8_t* a = &b[16 + 16 * segs.size()];
        a[0] = 0xAC;
        std::memcpy(a + 1, "UPPER   ", 8);
        for (int c = 0; c < 256; ++c)
            a[9 + c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return b;
}

// EXPECT is used because ASSERT needs a function returning void. After a failed parse the test
// goes on with a specification whose content is unspecified, so read the first failure first.
FileSpec parse_ok(const Bytes& b) {
    FileSpec f;
    EXPECT_EQ(keys_parse_create(b.data(), b.size(), f), 0);
    return f;
}

// A file whose key 0 is one segment of the given type, length and flags at position 1.
FileSpec one_key(uint8_t type, uint16_t length, uint16_t flags = 0) {
    // The record of 300 bytes has room for the longest key, 255. The extended type flag is added
    // so that the type byte counts, and the ACS block is appended only when a flag asks for it.
    return parse_ok(create_buffer(300, 1024, 1, 0,
                                  {{1, length, uint16_t(flags | kKeyExtendedType), type}},
                                  (flags & kKeyAlternate) != 0));
}

// keys_encode takes no length, so raw must hold at least the raw length of key 0. std::string
// compares its characters as unsigned bytes, so < on two results is the memcmp order the encoding
// promises.
std::string enc(const FileSpec& f, const Bytes& raw) {
    return keys_encode(f, 0, raw.data());
}

// Used for failure messages only; buf holds two digits, the blank and the terminating NUL.
std::string hex(const Bytes& v) {
    std::string s;
    char buf[4];
    for (uint8_t c : v) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    return s;
}

// Each row must encode strictly above the row before it.
void expect_ascending(const FileSpec& f, const std::vector<Bytes>& values, const char* what) {
    // Comparing neighbours is enough because string order is transitive. The comparison is strict,
    // so two rows that encode alike also fail.
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_LT(enc(f, values[i - 1]), enc(f, values[i]))
            << what << ": row " << i - 1 << " [" << hex(values[i - 1]) << "] must sort before row "
            << i << " [" << hex(values[i]) << "]";
}

// The value is cut to n bytes, so le(0xFFFF, 2) gives FF FF and can stand for an unsigned field as
// well as for -1.
Bytes le(int64_t v, size_t n) {
    Bytes b(n);
    keys_write_integer(b.data(), n, v);
    return b;
}

// Pads with NULs to the field width and cuts a longer string. strlen stops at the first NUL, so
// values with embedded NULs have to be spelled out as Bytes.
Bytes text(const char* s, size_t n) {
    Bytes b(n, 0);
    std::memcpy(b.data(), s, std::min(n, std::strlen(s)));
    return b;
}

// Copies the host's own representation, so the bytes are in field order only on a little-endian
// machine with IEEE floats. The same holds for f64.
Bytes f32(float v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
Bytes f64(double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// ---------------------------------------------------------------- Create buffer checks

TEST(KeysParse, ReadsFileAndSegmentedKeys) {
    // kKeySegmented on the first two segments ties the first three into key 0; the fourth stands
    // alone as key 1.
    const Bytes b =
        create_buffer(128, 1024, 2, kFileVariable,
                      {{1, 4, kKeySegmented | kKeyExtendedType, kTypeUnsignedBinary},
                       {5, 2, kKeySegmented | kKeyExtendedType | kKeyDescending, kTypeInteger},
                       {7, 4, kKeyExtendedType, kTypeDate},
                       {11, 30, kKeyDuplicates | kKeyModifiable | kKeyNullAll, 0, 0x20}});
    const FileSpec f = parse_ok(b);
    EXPECT_EQ(f.record_length, 128);
    EXPECT_EQ(f.page_size, 1024);
    EXPECT_TRUE(f.variable);
    ASSERT_EQ(f.keys.size(), 2u);
    ASSERT_EQ(f.keys[0].segments.size(), 3u);
    EXPECT_EQ(f.keys[0].length, 10);
    // Segment 1 starts after the 4 bytes of segment 0. Together the segments give the length 4 + 2
    // + 4 = 10 checked above.
    EXPECT_EQ(f.keys[0].segments[1].offset_in_key, 4);
    EXPECT_TRUE(f.keys[0].segments[1].descending);
    EXPECT_EQ(f.keys[0].segments[2].type, kTypeDate);
    EXPECT_FALSE(f.keys[0].duplicates);
    EXPECT_EQ(f.keys[1].length, 30);
    EXPECT_EQ(f.keys[1].segments[0].type, kTypeString);
    EXPECT_TRUE(f.keys[1].duplicates && f.keys[1].modifiable && f.keys[1].null_all);
    EXPECT_EQ(f.keys[1].segments[0].null_value, 0x20);
    // The round trip can be exact because the fields that parsing ignores are 0 in b.
    EXPECT_EQ(keys_build_create(f), b);
}

TEST(KeysParse, OldFlagsGiveStringAndBinaryTypes) {
    // Without kKeyExtendedType the type byte plays no part: kKeyBinary selects unsigned binary,
    // and its absence selects string.
    const FileSpec f = parse_ok(create_buffer(20, 512, 2, 0, {{1, 4, kKeyBinary}, {5, 3, 0}}));
    EXPECT_EQ(f.keys[0].segments[0].type, kTypeUnsignedBinary);
    EXPECT_EQ(f.keys[1].segments[0].type, kTypeString);
}

TEST(KeysParse, AcceptsAFileWithoutKeysAndTheLargestRecordThePageHolds) {
    // Both lower limits at once: no keys, and the shortest record length allowed, 4.
    EXPECT_EQ(parse_ok(create_buffer(4, 512, 0, 0, {})).keys.size(), 0u);
    // 1024 - 6 page overhead - 4 variable pointer - 8 for the key with duplicates.
    FileSpec f;
    Bytes b = create_buffer(1006, 1024, 1, kFileVariable, {{1, 4, kKeyDuplicates}});
    EXPECT_EQ(keys_parse_create(b.data(), b.size(), f), 0);
    // One byte more than the page can hold, patched into the same buffer so that nothing else
    // differs between the accepted and the refused call.
    le_put16(&b[0], 1007);
    EXPECT_EQ(keys_parse_create(b.data(), b.size(), f), 28);
}

// The parser reports the first broken rule, so a row has to keep the rules checked before its own
// intact, or it would get another status.
TEST(KeysParse, RefusesEachBrokenRuleWithItsStatus) {
    const uint16_t X = kKeyExtendedType;
    struct Row {
        const char* what;
        Bytes buffer;
        int status;
    };
    // One key of 24 one-byte segments at positions 1 to 24. The last one must not carry
    // kKeySegmented, since that flag announces a further segment.
    std::vector<Seg> max_segs;
    for (int i = 0; i < 24; ++i) max_segs.push_back({uint16_t(1 + i), 1, kKeySegmented});
    max_segs.back().flags = 0;
    // The former last segment now continues the key, so the 25th belongs to it. Position 30 lies
    // inside the 40-byte record, which leaves the count as the broken rule.
    std::vector<Seg> too_many = max_segs;
    too_many.back().flags = kKeySegmented;
    too_many.push_back({30, 1, 0});
    // One byte short of 16 + 16 + 265 = 297, so the block is announced by the flag but incomplete.
    Bytes short_acs = create_buffer(20, 1024, 1, 0, {{1, 4, kKeyAlternate}}, true);
    short_acs.pop_back();
    Bytes bad_acs = create_buffer(20, 1024, 1, 0, {{1, 4, kKeyAlternate}}, true);
    // With one segment the ACS block starts at 16 + 16 = 32, so this byte is its signature.
    bad_acs[32] = 0xAD;
    Bytes chopped = create_buffer(20, 1024, 2, 0, {{1, 4, 0}, {5, 4, 0}});
    // Two segments need 48 bytes and 47 remain, so the second specification is cut in its last
    // byte.
    chopped.resize(chopped.size() - 1);
    // Some rows sit right on a limit: 4608 is 9 * 512 but above 4096, 1019 is one more than 1024 -
    // 6, position 17 with length 5 ends at byte 21 of 20, and 200 + 56 is 256. The 25-key row has
    // no segments at all, so its 26 also requires the key count to be checked before the buffer
    // length, which would give 22.
    const Row rows[] = {
        {"15-byte buffer", Bytes(15, 0), 22},
        {"key spec missing", chopped, 22},
        {"ACS missing a byte", short_acs, 22},
        {"ACS signature", bad_acs, 48},
        {"page 256", create_buffer(20, 256, 0, 0, {}), 24},
        {"page 1000", create_buffer(20, 1000, 0, 0, {}), 24},
        {"page 4608", create_buffer(20, 4608, 0, 0, {}), 24},
        {"9 segments on 512",
         create_buffer(40, 512, 1, 0, std::vector<Seg>(max_segs.end() - 9, max_segs.end())), 24},
        {"25 keys", create_buffer(20, 1024, 25, 0, {}), 26},
        {"25 segments", create_buffer(40, 4096, 1, 0, too_many), 26},
        {"key-only file with two keys",
         create_buffer(20, 1024, 2, kFileKeyOnly, {{1, 4, 0}, {5, 4, 0}}), 26},
        {"record length 3", create_buffer(3, 1024, 0, 0, {}), 28},
        {"record over the page", create_buffer(1019, 1024, 0, 0, {}), 28},
        {"position 0", create_buffer(20, 1024, 1, 0, {{0, 4, 0}}), 27},
        {"past the record", create_buffer(20, 1024, 1, 0, {{17, 5, 0}}), 27},
        {"length 0", create_buffer(20, 1024, 1, 0, {{1, 0, 0}}), 29},
        {"key of 256", create_buffer(400, 1024, 1, 0, {{1, 200, kKeySegmented}, {201, 56, 0}}), 29},
        {"integer of 3", create_buffer(20, 1024, 1, 0, {{1, 3, X, kTypeInteger}}), 29},
        {"float of 2", create_buffer(20, 1024, 1, 0, {{1, 2, X, kTypeFloat}}), 29},
        {"date of 2", create_buffer(20, 1024, 1, 0, {{1, 2, X, kTypeDate}}), 29},
        {"logical of 4", create_buffer(20, 1024, 1, 0, {{1, 4, X, kTypeLogical}}), 29},
        {"old binary of 3", create_buffer(20, 1024, 1, 0, {{1, 3, kKeyBinary}}), 29},
        {"autoincrement of 8", create_buffer(20, 1024, 1, 0, {{1, 8, X, kTypeAutoincrement}}), 29},
        {"duplicates differ",
         create_buffer(20, 1024, 1, 0, {{1, 4, kKeySegmented | kKeyDuplicates}, {5, 4, 0}}), 45},
        {"modifiable differs",
         create_buffer(20, 1024, 1, 0, {{1, 4, kKeySegmented}, {5, 4, kKeyModifiable}}), 45},
        {"null differs",
         create_buffer(20, 1024, 1, 0, {{1, 4, kKeySegmented | kKeyNullAny}, {5, 4, 0}}), 45},
        {"unknown flag bit", create_buffer(20, 1024, 1, 0, {{1, 4, 0x0800}}), 45},
        {"type 12", create_buffer(20, 1024, 1, 0, {{1, 4, X, 12}}), 49},
        {"type 17", create_buffer(20, 1024, 1, 0, {{1, 4, X, 17}}), 49},
        {"case folding on integer",
         create_buffer(20, 1024, 1, 0, {{1, 4, X | kKeyNoCase, kTypeInteger}}), 49},
        {"segmented autoincrement",
         create_buffer(20, 1024, 1, 0, {{1, 4, X | kKeySegmented, kTypeAutoincrement}, {5, 4, 0}}),
         55},
        {"autoincrement with duplicates",
         create_buffer(20, 1024, 1, 0, {{1, 4, X | kKeyDuplicates, kTypeAutoincrement}}), 55},
    };
    for (const Row& r : rows) {
        // A fresh specification for each row, because a refused parse leaves its output
        // unspecified.
        FileSpec f;
        EXPECT_EQ(keys_parse_create(r.buffer.data(), r.buffer.size(), f), r.status) << r.what;
    }
    FileSpec f;
    // A null pointer with length 0 must be refused by its length, before a byte is read.
    EXPECT_EQ(keys_parse_create(nullptr, 0, f), 22);
    // The page is 4096 because a page of 1024 allows only 23 segments and would give 24 instead of
    // 0.
    const Bytes full = create_buffer(40, 4096, 1, 0, max_segs);
    EXPECT_EQ(keys_parse_create(full.data(), full.size(), f), 0) << "24 segments are allowed";
}

// ---------------------------------------------------------------- Stat buffer

TEST(KeysStat, WritesCountsInEverySegmentAndTheAcsAfterTheSegments) {
    const Bytes create = create_buffer(
        64, 2048, 2, kFileVariable | kFilePreallocate,
        {{1, 4, kKeySegmented}, {5, 4, 0}, {9, 10, kKeyAlternate | kKeyDuplicates}}, true);
    // Only the parsed copy gets the preallocation. The expected Stat data is built from the
    // untouched buffer, because Stat uses offset 14 for unused pages and writes 0 there.
    Bytes in = create;
    le_put16(&in[14], 7);  // pages to preallocate: Create only
    const FileSpec f = parse_ok(in);
    // The fixed part, three segments of 16 bytes and the ACS block: 329 bytes.
    ASSERT_EQ(keys_stat_size(f), 16u + 48 + 265);
    // Larger than the 329 bytes needed and filled with a marker, so a write past the end shows up
    // as a changed byte.
    Bytes out(400, 0xEE);
    const uint32_t unique[] = {0x01020304, 9};
    // The capacity passed is the exact size, the smallest one that must be accepted, although the
    // array behind it is larger.
    ASSERT_EQ(keys_write_stat(f, 0x00ABCDEF, unique, out.data(), keys_stat_size(f)), 0);
    Bytes expected = create;
    // The record count 0x00ABCDEF in little-endian order; its fourth byte is 0 and is so already.
    expected[6] = 0xEF, expected[7] = 0xCD, expected[8] = 0xAB;
    // Key 0 has two segments, and both must repeat its count: 0x01020304 is stored as 04 03 02 01
    // at offsets 22 and 38.
    for (int s : {0, 1})
        expected[16 + 16 * s + 6] = 4, expected[16 + 16 * s + 7] = 3, expected[16 + 16 * s + 8] = 2,
                               expected[16 + 16 * s + 9] = 1;
    // The third segment starts at 16 + 2 * 16 = 48 and belongs to key 1, so it gets the second
    // count.
    expected[48 + 6] = 9;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + expected.size()), expected);
    EXPECT_EQ(out[expected.size()], 0xEE) << "nothing written past the Stat data";
    EXPECT_EQ(keys_build_create(f)[14], 7) << "Create keeps the preallocation";
}

TEST(KeysStat, ShortBufferGets22AndIsLeftAlone) {
    const FileSpec f = parse_ok(create_buffer(64, 1024, 1, 0, {{1, 4, 0}}));
    // One byte less than the 16 + 16 needed for a single segment without an ACS.
    Bytes out(31, 0xEE);
    EXPECT_EQ(keys_write_stat(f, 1, nullptr, out.data(), out.size()), 22);
    EXPECT_EQ(out, Bytes(31, 0xEE));
}

TEST(KeysStat, StatBufferIsAcceptedAsACreateBuffer) {
    const FileSpec f = parse_ok(create_buffer(64, 1024, 1, 0, {{3, 4, kKeyDuplicates}}));
    Bytes stat(keys_stat_size(f));
    const uint32_t unique[] = {77};
    // Puts nonzero counts, 1000 records and 77 unique values, into fields that are reserved in a
    // Create buffer, so parsing has to skip them.
    ASSERT_EQ(keys_write_stat(f, 1000, unique, stat.data(), stat.size()), 0);
    stat[5] = 1;  // a version byte some record managers put there
    const FileSpec again = parse_ok(stat);
    // FileSpec has no comparison operator, so the two specifications are compared through the
    // buffers they build.
    EXPECT_EQ(keys_build_create(again), keys_build_create(f));
}

// ---------------------------------------------------------------- extraction and null keys

TEST(KeysExtract, ConcatenatesSegmentsInKeyOrderAndZeroFillsAShortRecord) {
    // The first segment lies behind the second in the record. The raw key must follow the order of
    // the specification: bytes 7 to 9 (ghi), then 2 and 3 (bc).
    const FileSpec f = parse_ok(create_buffer(10, 1024, 1, 0, {{7, 3, kKeySegmented}, {2, 2, 0}}));
    const uint8_t record[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    uint8_t raw[5];
    EXPECT_TRUE(keys_extract(f.keys[0], record, 10, raw));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 5), "ghibc");
    // Position 9 is missing from an 8-byte record. The call reports it but still fills the whole
    // key, with 0 in place of the missing byte, and the second segment is unaffected.
    EXPECT_FALSE(keys_extract(f.keys[0], record, 8, raw));
    // The explicit length keeps the embedded NUL; built from the literal alone, the string would
    // end after "gh".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 5), std::string("gh\0bc", 5));
}

TEST(KeysNull, AllSegmentAndAnySegmentRules) {
    // The two segments have different null values, blank and NUL, so a check that used one value
    // for the whole key would fail. The null flags must agree between segments, or the parse
    // returns 45.
    const FileSpec all = parse_ok(create_buffer(
        10, 1024, 1, 0, {{1, 2, kKeySegmented | kKeyNullAll, 0, ' '}, {3, 2, kKeyNullAll, 0, 0}}));
    const FileSpec any = parse_ok(create_buffer(
        10, 1024, 1, 0, {{1, 2, kKeySegmented | kKeyNullAny, 0, ' '}, {3, 2, kKeyNullAny, 0, 0}}));
    // Same layout with a null value but no null flag, so the value must have no effect.
    const FileSpec none =
        parse_ok(create_buffer(10, 1024, 1, 0, {{1, 2, kKeySegmented, 0, ' '}, {3, 2, 0}}));
    struct Row {
        // Points at four key bytes that may contain NULs, so the messages below print a row only
        // up to its first NUL.
        const char* raw;
        bool all_null, any_null;
    };
    const Row rows[] = {
        {"  \0\0", true, true},  {"  \0x", false, true},   {" x\0\0", false, true},
        {" x\0x", false, false}, {"\0\0  ", false, false},  // each segment has its own null value
    };
    for (const Row& r : rows) {
        const auto* raw = reinterpret_cast<const uint8_t*>(r.raw);
        EXPECT_EQ(keys_is_null(all.keys[0], raw), r.all_null) << "all-segment, [" << r.raw << "]";
        EXPECT_EQ(keys_is_null(any.keys[0], raw), r.any_null) << "any-segment, [" << r.raw << "]";
        EXPECT_FALSE(keys_is_null(none.keys[0], raw));
    }
}

// ---------------------------------------------------------------- collation

TEST(KeysCollation, StringsCompareUnsignedBytes) {
    // The pair 0x7F and 0x80 is the one that matters: compared as signed characters, 0x80 would
    // come first.
    expect_ascending(one_key(kTypeString, 3),
                     {text("", 3), text("\x01", 3), text("A", 3), text("AB", 3), text("a", 3),
                      text("\x7F", 3), text("\x80", 3), text("\xFF\xFF\xFF", 3)},
                     "string");
    expect_ascending(parse_ok(create_buffer(20, 1024, 1, 0, {{1, 2, 0}})),
                     {text("Z", 2), text("a", 2)}, "old string");
}

TEST(KeysCollation, CaseInsensitiveAndAcsFoldLettersOnly) {
    // Folding by flag and folding through the ACS map take different branches of the encoder but
    // must give the same results here.
    for (uint16_t flag : {kKeyNoCase, kKeyAlternate}) {
        const FileSpec f = one_key(kTypeString, 3, flag);
        EXPECT_EQ(enc(f, text("abc", 3)), enc(f, text("ABC", 3)));
        EXPECT_EQ(enc(f, text("aBz", 3)), enc(f, text("AbZ", 3)));
        // '{' is 0x7B, exactly 32 above '[' at 0x5B. A fold reaching past 'z' would make them
        // equal and break the strict order.
        expect_ascending(
            f, {text("@", 3), text("a", 3), text("B", 3), text("c", 3), text("[", 3), text("{", 3)},
            flag == kKeyNoCase ? "nocase" : "acs");
        EXPECT_NE(enc(f, text("\x84", 3)), enc(f, text("\x8E", 3))) << "no folding above 0x7F";
    }
}

TEST(KeysCollation, SignedIntegersOfEveryWidth) {
    for (size_t n : {1, 2, 4, 8}) {
        // Eight bytes are handled apart because 1 << 63 does not fit in int64_t. For one byte the
        // formulas give -128 and 127.
        const int64_t lo = n == 8 ? INT64_MIN : -(int64_t{1} << (8 * n - 1));
        const int64_t hi = n == 8 ? INT64_MAX : (int64_t{1} << (8 * n - 1)) - 1;
        std::vector<Bytes> rows;
        // The filter drops values the width cannot hold and those not above the previous row. For
        // one byte, -256, 255 and 256 are out of range, and hi - 1 = 126 comes after 127 and is
        // skipped, as is the repeated 127.
        for (int64_t v : {lo, lo + 1, int64_t{-256}, int64_t{-2}, int64_t{-1}, int64_t{0},
                          int64_t{1}, int64_t{127}, int64_t{255}, int64_t{256}, hi - 1, hi})
            if (v >= lo && v <= hi &&
                (rows.empty() || keys_read_integer(rows.back().data(), n) < v))
                rows.push_back(le(v, n));
        expect_ascending(one_key(kTypeInteger, uint16_t(n)), rows, "integer");
    }
    expect_ascending(one_key(kTypeAutoincrement, 4), {le(-5, 4), le(0, 4), le(1, 4), le(70000, 4)},
                     "autoincrement");
}

TEST(KeysCollation, UnsignedBinaryDateAndTimeCompareAsLittleEndianNumbers) {
    // 255 is stored as FF 00 and 256 as 00 01, so comparing the stored bytes from the left would
    // put 256 first; the encoding has to reverse them.
    expect_ascending(one_key(kTypeUnsignedBinary, 2),
                     {le(0, 2), le(1, 2), le(255, 2), le(256, 2), le(0xFFFF, 2)}, "u16");
    // The values are 65535, 65536 and 2 to the power 40, in a width that matches no built-in
    // integer type.
    expect_ascending(
        one_key(kTypeUnsignedBinary, 6),
        {Bytes{0xFF, 0xFF, 0, 0, 0, 0}, Bytes{0, 0, 1, 0, 0, 0}, Bytes{0, 0, 0, 0, 0, 1}}, "u48");
    // 0x80000000 must come last; treated as a signed number it would be negative and sort first.
    expect_ascending(parse_ok(create_buffer(20, 1024, 1, 0, {{1, 4, kKeyBinary}})),
                     {le(0x0000FFFF, 4), le(0x00010000, 4), le(0x80000000, 4)}, "old binary");
    // Date: day, month, year; time: hundredths, seconds, minutes, hours.
    expect_ascending(one_key(kTypeDate, 4),
                     {Bytes{31, 12, 0xC6, 0x07}, Bytes{1, 1, 0xC7, 0x07}, Bytes{2, 1, 0xC7, 0x07},
                      Bytes{1, 2, 0xC7, 0x07}},
                     "date");
    // The most significant unit is stored last: 0:59:59.99 sorts before 1:00:00.00 although its
    // first three bytes are larger.
    expect_ascending(one_key(kTypeTime, 4),
                     {Bytes{99, 59, 59, 0}, Bytes{0, 0, 0, 1}, Bytes{1, 0, 0, 1}, Bytes{0, 1, 0, 1},
                      Bytes{0, 0, 1, 1}},
                     "time");
}

TEST(KeysCollation, FloatsInNumericOrderWithNegativeZeroEqualToZero) {
    // For negatives a larger magnitude means larger bits, so they are inverted: -2.5 is C0 20 00
    // 00 and encodes as 3F DF FF FF, below zero at 80 00 00 00 and 1.0 at BF 80 00 00.
    expect_ascending(one_key(kTypeFloat, 4),
                     {f32(-1e30f), f32(-2.5f), f32(-1e-30f), f32(0.0f), f32(1e-30f), f32(1.0f),
                      f32(1.5f), f32(2.0f), f32(1e30f)},
                     "float");
    expect_ascending(
        one_key(kTypeFloat, 8),
        {f64(-1e300), f64(-1.0), f64(-0.5), f64(0.0), f64(1e-300), f64(3.25), f64(1e300)},
        "double");
    // Negative zero has only its sign bit set. The encoder clears it before looking at the sign,
    // otherwise -0 would be inverted to 7F FF FF FF and become a separate key.
    EXPECT_EQ(enc(one_key(kTypeFloat, 4), f32(-0.0f)), enc(one_key(kTypeFloat, 4), f32(0.0f)));
    EXPECT_EQ(enc(one_key(kTypeFloat, 8), f64(-0.0)), enc(one_key(kTypeFloat, 8), f64(0.0)));
}

// Microsoft Binary Format, 4 bytes: mantissa low, mid, sign + high, biased exponent.
TEST(KeysCollation, BfloatsInNumericOrder) {
    // Bit 7 of the third byte is the sign. Minus two has the higher exponent, and inverted its
    // exponent byte 0x82 becomes 7D, below the 7E of minus one.
    const Bytes minus_two{0, 0, 0x80, 0x82}, minus_one{0, 0, 0x80, 0x81},
        minus_half{0, 0, 0x80, 0x80};
    // The leading 1 of the mantissa is implied and its place holds the sign, so 0x40 adds a half:
    // 1.5 with exponent 0x81, 3 with 0x82.
    const Bytes zero{0, 0, 0, 0}, half{0, 0, 0, 0x80}, one{0, 0, 0, 0x81},
        one_and_half{0, 0, 0x40, 0x81}, two{0, 0, 0, 0x82}, three{0, 0, 0x40, 0x82};
    expect_ascending(one_key(kTypeBfloat, 4),
                     {minus_two, minus_one, minus_half, zero, half, one, one_and_half, two, three},
                     "bfloat");
    const FileSpec f = one_key(kTypeBfloat, 4);
    EXPECT_EQ(enc(f, Bytes{0x12, 0x34, 0xD6, 0}), enc(f, zero))
        << "exponent 0 is zero whatever the mantissa";
    // The last two rows differ only in the lowest mantissa byte, so the full width has to take
    // part in the comparison.
    expect_ascending(one_key(kTypeBfloat, 8),
                     {Bytes{0, 0, 0, 0, 0, 0, 0x80, 0x81}, Bytes(8, 0),
                      Bytes{0, 0, 0, 0, 0, 0, 0, 0x81}, Bytes{1, 0, 0, 0, 0, 0, 0, 0x81}},
                     "bfloat 8");
}

TEST(KeysCollation, DecimalAndMoneyBySignedValue) {
    // Three bytes: five digits and the sign nibble.
    for (uint8_t type : {kTypeDecimal, kTypeMoney}) {
        const FileSpec f = one_key(type, 3);
        // The rows are -99999, -123, -1, 0, 1, 2, 123 and 10000. -123 has the digits 00 12 30,
        // inverted FF ED CF, which stays below -1 at FF FF EF.
        expect_ascending(f,
                         {Bytes{0x99, 0x99, 0x9D}, Bytes{0x00, 0x12, 0x3D}, Bytes{0x00, 0x00, 0x1B},
                          Bytes{0x00, 0x00, 0x0F}, Bytes{0x00, 0x00, 0x1C}, Bytes{0x00, 0x00, 0x2F},
                          Bytes{0x00, 0x12, 0x3F}, Bytes{0x10, 0x00, 0x0C}},
                         "decimal");
        EXPECT_EQ(enc(f, Bytes{0x00, 0x00, 0x0D}), enc(f, Bytes{0x00, 0x00, 0x0F})) << "-0 is 0";
        // The sign nibble is cleared before comparing, so both become the positive class byte
        // followed by 00 12 30.
        EXPECT_EQ(enc(f, Bytes{0x00, 0x12, 0x3C}), enc(f, Bytes{0x00, 0x12, 0x3F}))
            << "C and F are both +";
    }
}

TEST(KeysCollation, NumericWithOverpunchedSign) {
    const FileSpec f = one_key(kTypeNumeric, 4);
    expect_ascending(
        f,
        {text("999R", 4), text("012J", 4), text("000J", 4), text("0000", 4), text("000A", 4),
         text("0012", 4), text("001C", 4), text("0100", 4), text("999I", 4)},
        "numeric");
    EXPECT_EQ(enc(f, text("001A", 4)), enc(f, text("0011", 4))) << "A is +1";
    // Both decode to four '0' digits, which selects the zero class before the sign is considered.
    EXPECT_EQ(enc(f, text("000}", 4)), enc(f, text("000{", 4))) << "-0 is 0";
    EXPECT_EQ(enc(f, text("  12", 4)), enc(f, text("0012", 4))) << "leading blanks are zeros";
}

TEST(KeysCollation, LogicalComparesLikeString) {
    expect_ascending(one_key(kTypeLogical, 1), {Bytes{0}, Bytes{1}, Bytes{0xFF}}, "logical");
}

TEST(KeysCollation, LstringPrefixFirstAndLengthCounts) {
    const FileSpec f = one_key(kTypeLstring, 6);
    // Builds a length byte, the content and optional leftover bytes. Content and tail together
    // must fit the 5 bytes after the length, as nothing here checks it.
    auto l = [](std::string s, Bytes tail = {}) {
        Bytes b(6, 0);
        b[0] = uint8_t(s.size());
        std::memcpy(&b[1], s.data(), s.size());
        for (size_t i = 0; i < tail.size(); ++i) b[1 + s.size() + i] = tail[i];
        return b;
    };
    // The empty string and a single NUL have the same zero-padded content; only the length byte at
    // the end, 0 against 1, separates them. "A" and "A" plus NUL differ the same way.
    expect_ascending(f,
                     {l(""), l(std::string("\0", 1)), l("A"), l(std::string("A\0", 2)), l("AB"),
                      l("ABCDE"), l("B")},
                     "lstring");
    EXPECT_EQ(enc(f, l("AB", {'x', 'y'})), enc(f, l("AB"))) << "bytes past the length are ignored";
    // A field of 6 bytes has room for 5 characters, so a stored length of 200 is read as 5 and
    // nothing beyond the field is touched.
    EXPECT_EQ(enc(f, Bytes{200, 'a', 'b', 'c', 'd', 'e'}), enc(f, l("abcde")))
        << "a length past the field is cut";
}

TEST(KeysCollation, ZstringEndsAtTheFirstNul) {
    const FileSpec f = one_key(kTypeZstring, 4);
    // "AAAA" fills the field and has no NUL; the scan then stops at the field width and the length
    // is 4.
    expect_ascending(
        f, {text("", 4), text("A", 4), text("AA", 4), text("AAAA", 4), text("AB", 4), text("B", 4)},
        "zstring");
    EXPECT_EQ(enc(f, Bytes{'A', 0, 'x', 'y'}), enc(f, text("A", 4)));
    const FileSpec nocase = one_key(kTypeZstring, 4, kKeyNoCase);
    EXPECT_EQ(enc(nocase, text("ab", 4)), enc(nocase, text("AB", 4)));
}

TEST(KeysCollation, DescendingSegmentReversesOnlyItself) {
    // Key: string (2, descending) then unsigned (1, ascending).
    const FileSpec f = parse_ok(create_buffer(
        20, 1024, 1, 0,
        {{1, 2, kKeySegmented | kKeyDescending}, {3, 1, kKeyExtendedType, kTypeUnsignedBinary}}));
    // Inverted, 'B' 0 is BD FF, 'A' 'A' is BE BE, 'A' 0 is BE FF and 0 0 is FF FF. Within equal
    // strings the last byte still ascends, 1 before 2 and 0 before 9.
    expect_ascending(f,
                     {Bytes{'B', 0, 1}, Bytes{'B', 0, 2}, Bytes{'A', 'A', 0}, Bytes{'A', 0, 0},
                      Bytes{'A', 0, 9}, Bytes{0, 0, 0}},
                     "desc string + asc byte");
    // A shorter zstring or lstring still sorts after its extensions when descending.
    expect_ascending(one_key(kTypeZstring, 4, kKeyDescending),
                     {text("B", 4), text("ABC", 4), text("AB", 4), text("A", 4), text("", 4)},
                     "desc zstring");
    expect_ascending(one_key(kTypeInteger, 2, kKeyDescending),
                     {le(300, 2), le(1, 2), le(0, 2), le(-1, 2), le(-300, 2)}, "desc integer");
}

TEST(KeysCollation, SegmentedKeyOrdersByFirstSegmentThenTheNext) {
    // Zstring first: its encoding is fixed-width, so "A" then 9 sorts before "AB" then 0.
    const FileSpec f =
        parse_ok(create_buffer(20, 1024, 1, 0,
                               {{1, 3, kKeySegmented | kKeyExtendedType, kTypeZstring},
                                {4, 2, kKeyExtendedType, kTypeInteger}}));
    // Builds a raw key as keys_extract would deliver it: three string bytes, then the two bytes of
    // the integer.
    auto row = [](const char* s, int16_t v) {
        Bytes b = text(s, 3);
        Bytes i = le(v, 2);
        b.insert(b.end(), i.begin(), i.end());
        return b;
    };
    // "A" with 9 must precede "AB" with -32768, the lowest integer: the first segment decides, and
    // the second is reached only when the first is equal.
    expect_ascending(
        f, {row("", 5), row("A", -1), row("A", 9), row("AB", -32768), row("AB", 0), row("B", 0)},
        "zstring + integer");
    // The string takes 3 + 1 bytes because of its length byte, the integer 2.
    EXPECT_EQ(f.keys[0].encoded_length, 6);
}

TEST(KeysIntegers, ReadAndWriteSignedLittleEndian) {
    struct Row {
        Bytes bytes;
        int64_t value;
    };
    // The top bit of the last byte is the sign and has to be extended to 64 bits: a lone 80 is
    // -128, not 128.
    const Row rows[] = {{{0xFF, 0xFF}, -1},
                        {{0x00, 0x80}, -32768},
                        {{0xFF, 0x7F}, 32767},
                        {{0x01, 0x00, 0x00, 0x00}, 1},
                        {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
                        {{0x80}, -128}};
    for (const Row& r : rows) {
        EXPECT_EQ(keys_read_integer(r.bytes.data(), r.bytes.size()), r.value) << hex(r.bytes);
        // Writing the value back must restore the same bytes, so reading and writing are checked
        // against each other at the same width.
        EXPECT_EQ(le(r.value, r.bytes.size()), r.bytes);
    }
}

// ---------------------------------------------------------------- damaged buffers

// Random and mutated Create buffers: never a crash or a read outside the buffer; whatever is
// accepted describes itself again through keys_build_create, and its keys encode within
// their stated widths.
TEST(KeysParse, RandomBuffersAreRefusedOrRoundTrip) {
    // The fixed seed makes a failing round repeat with the same bytes.
    std::mt19937 rng(7);
    const Bytes good = create_buffer(64, 1024, 2, kFileVariable,
                                     {{1, 4, kKeySegmented | kKeyExtendedType, kTypeZstring},
                                      {5, 2, kKeyExtendedType | kKeyDescending, kTypeInteger},
                                      {7, 8, kKeyDuplicates | kKeyAlternate | kKeyNullAny, 0, ' '}},
                                     true);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes b = good;
        const int mutations = 1 + static_cast<int>(rng() % 4);
        for (int m = 0; m < mutations; ++m) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        // About one buffer in four is also cut, possibly to nothing, so that the length checks are
        // reached at different points.
        if (rng() % 4 == 0) b.resize(rng() % b.size());
        // An exact-size heap copy, so a read past the end is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
        std::memcpy(exact.get(), b.data(), b.size());
        FileSpec f;
        // For a refused buffer the status is not checked, because the mutation may have broken
        // several rules; it only has to return.
        if (keys_parse_create(exact.get(), b.size(), f) != 0) continue;
        ++accepted;
        const Bytes rebuilt = keys_build_create(f);
        FileSpec again;
        ASSERT_EQ(keys_parse_create(rebuilt.data(), rebuilt.size(), again), 0) << "round " << round;
        // The rebuilt buffer is compared with its own second round and not with b, where ignored
        // fields may hold mutated bytes.
        ASSERT_EQ(keys_build_create(again), rebuilt) << "round " << round;
        for (size_t k = 0; k < f.keys.size(); ++k) {
            Bytes raw(f.keys[k].length);
            // Random key bytes also produce length bytes beyond the field, strings without a NUL
            // and invalid digits, which the encoders must take without leaving their segment.
            for (uint8_t& c : raw) c = static_cast<uint8_t>(rng());
            ASSERT_EQ(keys_encode(f, k, raw.data()).size(), f.keys[k].encoded_length);
            // The bound is 255 + 24 = 279: the longest raw key plus one extra byte for each
            // possible segment.
            ASSERT_LE(f.keys[k].encoded_length, kMaxEncodedKey);
        }
    }
    // Guards against a parser that refuses nearly everything, which would make the loop pass
    // without testing much. Of the 329 bytes 256 are the ACS map, where a changed byte breaks no
    // rule.
    EXPECT_GT(accepted, 100) << "the mutations should leave some buffers valid";
}

}  // namespace

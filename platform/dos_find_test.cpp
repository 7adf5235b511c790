// The DOS directory services: DTA get and set, find first and find next over real directories.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace {

namespace fs = std::filesystem;

// Exercises the DOS directory services through INT 21h, as a program would: helpers load far
// addresses into registers, raise the interrupt and return the registers or an address, and the
// tests read the found file from the raw bytes of the DTA. The fixture gives each of its tests an
// empty current directory, which relative specifications resolve against. A DTA has to be set
// before a search, because find next takes its whole state from there; switching the DTA switches
// searches. The setting belongs to the process and outlives a test. The last test needs no files
// and checks only how DTA addresses resolve.
constexpr uint16_t kNoMoreFiles = 0x12;

// A fresh temporary directory made current for the test's lifetime.
class DosFind : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the template must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/vuq_find_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Leave the directory before deleting it; otherwise the process would keep a current
        // directory that no longer exists, and getcwd would fail for relative specifications.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Creates or empties a file, relative to the current directory. It returns void because
    // ASSERT_NE returns from the function on failure; that ends touch, not the calling test.
    static void touch(const std::string& name, const std::string& bytes = "") {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    fs::path dir_, old_;
};

uint16_t carry(const Registers& r) { return r.flags & 1; }

// The service keeps the pointer and copies nothing, so p must stay alive, with room for the
// 43-byte record, through every search call made on it.
void set_dta(void* p) {
    Registers r{};
    r.ax = 0x1A00;
    const FarAddress a = platform_far(p);
    r.ds = platform_far_segment(a);
    r.dx = platform_far_offset(a);
    platform_interrupt(0x21, r);
}

// The far address may differ from the one set once that one no longer resolves to the same memory;
// compare platform_near of it when addresses may have been reused.
FarAddress get_dta() {
    Registers r{};
    r.ax = 0x2F00;
    platform_interrupt(0x21, r);
    return platform_make_far(r.es, r.bx);
}

// Success shows only in the carry flag: AX receives an error code on failure and is otherwise left
// as loaded.
Registers find_first(const char* spec, uint16_t mask) {
    Registers r{};
    r.ax = 0x4E00;
    r.cx = mask;
    const FarAddress a = platform_far(spec);
    r.ds = platform_far_segment(a);
    r.dx = platform_far_offset(a);
    platform_interrupt(0x21, r);
    return r;
}

Registers find_next() {
    Registers r{};
    r.ax = 0x4F00;
    platform_interrupt(0x21, r);
    return r;
}

// At most 12 name bytes are copied into the 13-byte field of a zeroed record, so the text always
// ends in a NUL.
std::string name_in(const uint8_t* record) { return reinterpret_cast<const char*>(record + 30); }

// Every name a search hands out into `record` (which becomes the DTA), in order.
std::vector<std::string> all_matches(const std::string& spec, uint16_t mask = 0) {
    // The DTA still points at this local after the return, so a caller must set its own before
    // searching directly.
    uint8_t record[43] = {};
    set_dta(record);
    std::vector<std::string> names;
    // The loop ends at the first carry, so a rejected specification and one without matches both
    // give an empty list.
    for (Registers r = find_first(spec.c_str(), mask); !carry(r); r = find_next())
        names.push_back(name_in(record));
    return names;
}

using Names = std::vector<std::string>;

TEST_F(DosFind, PatternsFollowDosWildcardsAndIgnoreCase) {
    for (const char* f : {"TELQAN.CFG", "telqan.bak", "a.txt", "ab.txt", "abc", "README", "x.y"})
        touch(f);
    struct Row { const char* spec; Names names; };
    // Expected names follow the listing's order, which compares with case folded: '.' sorts below
    // letters, so ab.txt precedes abc. A short extension is padded with blanks, so "*.?" becomes
    // '?' and two blanks, which also takes names without an extension.
    const Row rows[] = {
        {"*.*", {"a.txt", "ab.txt", "abc", "README", "telqan.bak", "TELQAN.CFG", "x.y"}},
        {"*", {"abc", "README"}},              // no extension
        {"*.cfg", {"TELQAN.CFG"}},
        {"telqan.cfg", {"TELQAN.CFG"}},
        {"TELQAN.*", {"telqan.bak", "TELQAN.CFG"}},
        {"a?.txt", {"a.txt", "ab.txt"}},       // '?' also matches the padding
        {"?.TXT", {"a.txt"}},
        {"a*b.txt", {"a.txt", "ab.txt"}},      // after '*' the rest of the field is ignored
        {"*.?", {"abc", "README", "x.y"}},
        {"nothing.*", {}},
        {"", {}},
        {"a.b.c", {}},
        {"telqan.cfgx", {}},                   // parts too long match nothing, no cutting
        {"readmeXYZ", {}},
        {".", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(all_matches(r.spec), r.names) << '"' << r.spec << '"';
}

TEST_F(DosFind, OnlyNamesThatFitEightDotThreeAreFound) {
    // Each rejected name breaks one limit: a base over 8 or an extension over 3 characters, an
    // empty base, an empty extension after a dot, or a space or plus sign. In two.dots.x
    // everything after the first dot counts as extension, which is too long.
    for (const char* f : {"longfilename.txt", "a.long", ".hidden", "two.dots.x", "sp ace.txt",
                          "plus+.txt", "name.", "12345678.123", "Mixed.Txt"})
        touch(f);
    EXPECT_EQ(all_matches("*.*"), (Names{"12345678.123", "Mixed.Txt"}));
}

TEST_F(DosFind, MaskZeroFindsOrdinaryFilesOnly) {
    touch("file.txt", "hello");
    touch("locked.txt");
    // The read-only attribute comes from the owner's write bit, not from an access check, so the
    // result is the same when the tests run as root.
    chmod("locked.txt", 0444);
    fs::create_directory("SUBDIR");
    mkfifo("pipe", 0644);
    EXPECT_EQ(all_matches("*.*", 0), (Names{"file.txt", "locked.txt"}));
    EXPECT_EQ(all_matches("*.*", 0x10), (Names{"file.txt", "locked.txt", "SUBDIR"}));
    EXPECT_EQ(all_matches("*.*", 0x08), Names{});  // no volume labels here

    uint8_t record[43] = {};
    set_dta(record);
    ASSERT_FALSE(carry(find_first("*.*", 0x10)));
    EXPECT_EQ(record[21], 0x20);  // archive
    EXPECT_EQ(record[26] | record[27] << 8 | record[28] << 16 | record[29] << 24, 5);
    // The sorted order file.txt, locked.txt, SUBDIR decides which attribute each call must show.
    ASSERT_FALSE(carry(find_next()));
    EXPECT_EQ(record[21], 0x21);  // archive, read-only
    ASSERT_FALSE(carry(find_next()));
    EXPECT_EQ(record[21], 0x10);  // directory
}

TEST_F(DosFind, RecordCarriesPackedDateAndTimeOfLastChange) {
    touch("dated.txt");
    std::tm tm{};
    tm.tm_year = 1994 - 1900;
    tm.tm_mon = 6;  // July
    tm.tm_mday = 14;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    // Lets mktime work out whether daylight saving applies, so the conversion back to local time
    // gives 13:45 again.
    tm.tm_isdst = -1;
    const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
    ASSERT_EQ(utime("dated.txt", &times), 0);
    uint8_t record[43] = {};
    set_dta(record);
    ASSERT_FALSE(carry(find_first("dated.txt", 0)));
    // Seconds are stored in units of two, so 31 becomes 15 and the odd second is lost.
    EXPECT_EQ(record[22] | record[23] << 8, 13 * 2048 + 45 * 32 + 15);
    // Years count from 1980, so 1994 is stored as 14.
    EXPECT_EQ(record[24] | record[25] << 8, 14 * 512 + 7 * 32 + 14);
}

TEST_F(DosFind, OrderIsStableAndEndIsReportedWithCarry) {
    for (const char* f : {"c.dat", "B.DAT", "a.dat", "d.dat"}) touch(f);
    const Names first = all_matches("*.dat");
    EXPECT_EQ(first, (Names{"a.dat", "B.DAT", "c.dat", "d.dat"}));
    EXPECT_EQ(all_matches("*.DAT"), first);

    uint8_t record[43] = {};
    set_dta(record);
    Registers r = find_first("none.*", 0);
    EXPECT_TRUE(carry(r));
    ASSERT_FALSE(carry(find_first("d.dat", 0)));
    // A failed call does not advance the stored index: it stays 1 in a listing of one entry, so
    // every repeat fails alike.
    for (int i = 0; i < 3; ++i) {  // the end stays the end
        r = find_next();
        EXPECT_TRUE(carry(r));
        EXPECT_EQ(r.ax, kNoMoreFiles);
    }
    EXPECT_EQ(name_in(record), "d.dat");  // a failed call leaves the record alone
}

TEST_F(DosFind, InterleavedSearchesKeepTheirOwnPlace) {
    for (const char* f : {"a.one", "b.one", "c.one", "x.two", "y.two"}) touch(f);
    uint8_t one[43] = {}, two[43] = {};
    set_dta(one);
    ASSERT_FALSE(carry(find_first("*.one", 0)));
    set_dta(two);
    ASSERT_FALSE(carry(find_first("*.two", 0)));
    // Only the latest listing is cached, so returning to the first search lists the directory
    // again from the template, mask and slot in its record, then resumes at the stored index 1,
    // b.one.
    set_dta(one);
    ASSERT_FALSE(carry(find_next()));
    EXPECT_EQ(name_in(one), "b.one");
    set_dta(two);
    ASSERT_FALSE(carry(find_next()));
    EXPECT_EQ(name_in(two), "y.two");
    EXPECT_TRUE(carry(find_next()));
    set_dta(one);
    ASSERT_FALSE(carry(find_next()));
    EXPECT_EQ(name_in(one), "c.one");
}

TEST_F(DosFind, DamagedSearchStateGivesNoMoreFiles) {
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) touch(f);
    uint8_t record[43] = {};
    set_dta(record);
    ASSERT_FALSE(carry(find_first("*.txt", 0)));
    uint8_t good[43];
    std::memcpy(good, record, sizeof good);
    // Flips each of the 168 bits of the reserved area, checksum included. The good record is
    // restored before each flip so that exactly one bit is wrong; the signature catches byte 0 and
    // the CRC the rest.
    for (int byte = 0; byte < 21; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::memcpy(record, good, sizeof good);
            record[byte] ^= static_cast<uint8_t>(1 << bit);
            const Registers r = find_next();
            ASSERT_TRUE(carry(r)) << "byte " << byte << " bit " << bit;
            EXPECT_EQ(r.ax, kNoMoreFiles);
        }
    }
    std::memset(record, 0, 21);
    EXPECT_TRUE(carry(find_next()));
    std::memset(record, 0xFF, 21);
    EXPECT_TRUE(carry(find_next()));
    std::memcpy(record, good, sizeof good);  // the intact state still goes on
    ASSERT_FALSE(carry(find_next()));
    EXPECT_EQ(name_in(record), "b.txt");
}

TEST_F(DosFind, SpecificationMayNameAnotherDirectory) {
    fs::create_directory("sub");
    touch("sub/inner.txt");
    touch("outer.txt");
    EXPECT_EQ(all_matches("sub\\*.txt"), Names{"inner.txt"});  // the bare name
    EXPECT_EQ(all_matches("sub/*.TXT"), Names{"inner.txt"});
    // An absolute specification is used as given, without the current directory in front.
    EXPECT_EQ(all_matches((dir_.string() + "/*.txt").c_str()), Names{"outer.txt"});
    uint8_t record[43] = {};
    set_dta(record);
    EXPECT_EQ(find_first("missing\\*.*", 0).ax, 0x03);
    EXPECT_EQ(find_first("C:*.*", 0).ax, 0x03);  // no drive letters on this machine
    // No terminator turns up within the 128 bytes looked at, so the specification is refused
    // before any directory is opened.
    const std::string overlong(300, 'a');
    EXPECT_TRUE(carry(find_first(overlong.c_str(), 0)));
    Registers r{};  // a specification at an address of nothing
    r.ax = 0x4E00;
    r.ds = 0x9FFF;
    platform_interrupt(0x21, r);
    EXPECT_TRUE(carry(r));
}

TEST_F(DosFind, DtaIsWhatWasSetAndFindWritesOnlyItsRecord) {
    const FarAddress start = get_dta();
    EXPECT_NE(start, 0u);
    EXPECT_NE(platform_near(start), nullptr);  // the default area is resolvable
    EXPECT_EQ(get_dta(), start);

    touch("only.txt");
    uint8_t area[64];
    // The fill value exposes stray writes: bytes 43 to 63 must keep it, while the name field's
    // tail must have been overwritten with zeros.
    std::memset(area, 0xCC, sizeof area);
    set_dta(area);
    EXPECT_EQ(get_dta(), platform_far(area));
    ASSERT_FALSE(carry(find_first("*.*", 0)));
    EXPECT_EQ(name_in(area), "only.txt");
    for (size_t i = 43; i < sizeof area; ++i) ASSERT_EQ(area[i], 0xCC) << i;
    for (size_t i = 30 + 8; i < 43; ++i) EXPECT_EQ(area[i], 0) << "name not NUL-filled at " << i;

    Registers r{};  // an address of nothing brings back the default area
    r.ax = 0x1A00;
    r.ds = 0x9FFF;
    platform_interrupt(0x21, r);
    EXPECT_NE(platform_near(get_dta()), nullptr);
    Registers back{};
    back.ax = 0x1A00;
    back.ds = platform_far_segment(start);
    back.dx = platform_far_offset(start);
    platform_interrupt(0x21, back);
    EXPECT_EQ(get_dta(), start);
}

}  // namespace

namespace {

// Hands out more far addresses than the registry holds, so every older one is reused.
void churn_far_addresses() {
    // Static, so the addresses handed to platform_far still name live memory after the return.
    static std::vector<uint8_t> filler(50000);
    for (uint8_t& b : filler) platform_far(&b);
}

TEST(DosDta, StaysResolvableWhenFarAddressesAreReused) {
    Registers to_default{};  // an address of nothing: the default area
    to_default.ax = 0x1A00;
    to_default.ds = 0x9FFF;
    platform_interrupt(0x21, to_default);
    // The near pointer identifies the area, since its far address may change once addresses are
    // reused.
    void* const default_area = platform_near(get_dta());
    ASSERT_NE(default_area, nullptr);
    churn_far_addresses();
    EXPECT_EQ(platform_near(get_dta()), default_area);

    uint8_t mine[43];
    set_dta(mine);
    churn_far_addresses();
    // The DTA was resolved to a pointer when it was set, so losing the old far address does not
    // lose the area; get DTA makes a new address for it.
    EXPECT_EQ(platform_near(get_dta()), mine);
}

}  // namespace

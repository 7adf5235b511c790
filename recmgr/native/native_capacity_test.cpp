// Native files to the format's ends: files past 65,535 data pages written and read back
// whole, the bound native_capacity holds against every file the writer makes, and the first
// record past the 4 GB that record addresses reach refused with 18 and the limit named.
// The big sizes (1,000,000 records, 4 KB pages) are bench/native_capacity_bench.cpp's.
#include <random>

#include "recmgr/native/native_write_testing.h"

namespace {

using namespace nwtest;

constexpr uint64_t kFourGb = 0xFFFFFFFF;

// A record of `length` bytes: a 4-byte big-endian number (key order = record order), then
// a byte pattern of the number.
Bytes counted(uint32_t n, size_t length) {
    Bytes r(length, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
    for (size_t i = 4; i < length; ++i) r[i] = static_cast<uint8_t>(n * 31 + i);
    return r;
}

// Two keys: the number (unique), and a byte of it (duplicates: long chains) or, with
// `unique`, its low three bytes and the next (unique while numbers stay below 2^24).
FileSpec numbered_spec(uint16_t length, uint16_t page_size, uint16_t flags = 0,
                       bool unique = false) {
    return make_spec(length,
                     {Key{Segment{1, 4, 0}},
                      unique ? Key{Segment{2, 4, 0}} : Key{Segment{4, 1, kKeyDuplicates}}},
                     flags, page_size);
}

// Opens `path` and reads it back against `records`: every record in physical order, key 0
// in the same order, key 1 holding every record; native_check finds nothing.
void expect_reads_back(const std::string& path, const std::vector<Bytes>& records) {
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, path, why), 0) << why;
    EXPECT_EQ(f.h.records, records.size());
    std::vector<uint32_t> slots;
    native_slots(f, [&](uint32_t a) {
        slots.push_back(a);
        return true;
    });
    ASSERT_EQ(slots.size(), records.size());
    std::vector<uint8_t> got;
    for (size_t i = 0; i < slots.size(); ++i) {
        ASSERT_EQ(native_read(f, slots[i], got, why), 0) << why;
        ASSERT_EQ(got, records[i]) << "record " << i;
    }
    size_t next = 0;
    EXPECT_EQ(native_walk_key(
                  f, 0, [&](const uint8_t*, uint32_t a) { return a == slots[next++]; }, why),
              0)
        << why;
    EXPECT_EQ(next, records.size()) << "key 0 in physical order";
    size_t in_key1 = 0;
    EXPECT_EQ(native_walk_key(
                  f, 1, [&](const uint8_t*, uint32_t) { return ++in_key1 > 0; }, why),
              0)
        << why;
    EXPECT_EQ(in_key1, records.size());
    native_close(f);
    std::vector<std::string> problems;
    native_check(path, [&](const std::string& line) { problems.push_back(line); });
    for (const std::string& p : problems) ADD_FAILURE() << p;
}

// Page sizes by record counts: around a page's slots (the first data page full or partly
// filled), and past 65,535 data pages (one record a page), where page 0's 16-bit fields
// (the partly filled data page, the roots) would no longer reach the last pages.
TEST(NativeCapacity, FilesOfEveryPageSizeReadBackWholePastTheSixteenBitPages) {
    struct Case {
        uint16_t page_size;
        uint16_t length;
        uint32_t records;
    };
    const Case cases[] = {
        {512, 100, 0},   {512, 100, 1},     {512, 100, 5},     {512, 100, 6},    {512, 100, 11},
        {512, 100, 16},  {1024, 338, 2},    {1024, 338, 3},    {1024, 338, 301}, {4096, 338, 12},
        {4096, 338, 13}, {4096, 338, 1000}, {512, 480, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.page_size << " / " << c.length << " x " << c.records);
        Folder dir;
        const std::string path = dir.file("C.DAT");
        const FileSpec spec = numbered_spec(c.length, c.page_size);
        std::vector<Bytes> records;
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < c.records; ++i) {
            records.push_back(counted(i, c.length));
            bytes += c.length;
        }
        EXPECT_EQ(native_capacity(spec, c.records, bytes), "");
        std::string why;
        ASSERT_EQ(write_file(path, spec, records, nullptr, &why), 0) << why;
        const Bytes head = read_file_head(path, 4096);
        EXPECT_LE(u16(head, 0x20), 4) << "the partly filled page is the first data page";
        EXPECT_LE(key_block(head, 0).root, 0xFFFFu);
        EXPECT_LE(key_block(head, 1).root, 0xFFFFu);
        expect_reads_back(path, records);
    }
}

// The bound native_capacity holds is never below the pages the writer takes, for every
// record layout: fixed, variable parts from none to several pages, 255 empty fragments a
// page, compressed images of runs and of noise. Nor far above where every key is unique (a
// duplicate key's distinct values are not known to the bound, which counts every record)
// and records do not compress (the bound counts a record's length, not its image's): a
// board's files are not refused long before their end.
TEST(NativeCapacity, TheBoundIsNeverBelowTheFileWritten) {
    struct Case {
        const char* what;
        uint16_t page_size;
        uint16_t fixed;
        uint16_t flags;
        size_t tail_most;  // variable parts of 0 .. tail_most bytes (random)
        bool noise;        // random bytes, else runs
        uint32_t records;
        bool unique;  // key 1 unique, else duplicates
    };
    const Case cases[] = {
        {"fixed, 512", 512, 60, 0, 0, false, 3000, true},
        {"fixed, 4096, duplicates", 4096, 8, 0, 0, false, 20000, false},
        {"fixed, 4096", 4096, 8, 0, 0, false, 20000, true},
        {"variable, empty parts, 4096", 4096, 8, kFileVariable, 0, false, 3000, true},
        {"variable, up to 3 pages, 512", 512, 8, kFileVariable, 1500, true, 800, true},
        {"variable, small, 1024", 1024, 8, kFileVariable, 40, true, 5000, true},
        {"variable, small, 512, duplicates", 512, 8, kFileVariable, 40, true, 5000, false},
        {"compressed noise, 1024", 1024, 8, kFileVariable | kFileCompression, 900, true, 1500,
         true},
        {"compressed runs, 512", 512, 8, kFileVariable | kFileCompression, 2000, false, 800, true},
    };
    std::mt19937 rng(18);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder dir;
        const std::string path = dir.file("B.DAT");
        const FileSpec spec = numbered_spec(c.fixed, c.page_size, c.flags, c.unique);
        std::vector<Bytes> records;
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < c.records; ++i) {
            Bytes r = counted(i, c.fixed);
            const size_t tail = c.tail_most ? rng() % (c.tail_most + 1) : 0;
            for (size_t j = 0; j < tail; ++j)
                r.push_back(static_cast<uint8_t>(c.noise ? rng() : j / 7));
            bytes += r.size();
            records.push_back(std::move(r));
        }
        std::string why;
        ASSERT_EQ(write_file(path, spec, records, nullptr, &why), 0) << why;
        const uint64_t written = read_file(path).size() / c.page_size;
        const uint64_t bound = native_pages_at_most(spec, records.size(), bytes);
        EXPECT_GE(bound, written);
        // Tight where it can be: unique keys, and no image much shorter than its record.
        if (c.unique && (c.noise || !(c.flags & kFileCompression))) {
            EXPECT_LE(bound, written + written / 16 + 8) << "written " << written;
        }
    }
}

// The ends: the largest record count whose data pages stay below 4 GB is written (begun:
// the data pages are planned at begin), the next is refused with 18 and the limit named, and
// before any file is made; native_capacity refuses it too, and never accepts what the
// writer would refuse. Records past page 0's 32-bit count, variable parts past 4 GB.
TEST(NativeCapacity, TheFirstRecordPastTheEndIsRefusedWith18) {
    for (const uint16_t page_size : {512, 1024, 4096}) {
        SCOPED_TRACE(page_size);
        Folder dir;
        const FileSpec spec = numbered_spec(100, page_size);
        const uint32_t per_page = (page_size - 6u) / (100 + 8);
        const uint32_t first_data = 1 + 2;  // page 0, two roots
        const uint32_t most = static_cast<uint32_t>((kFourGb / page_size - first_data) * per_page);
        const std::string path = dir.file("E.DAT");
        NativeWriterHandle w;
        std::string why;
        EXPECT_EQ(native_write_begin(w, path, spec, most, nullptr, why), 0) << why;
        native_write_abort(w);
        EXPECT_EQ(native_write_begin(w, path, spec, most + 1, nullptr, why), 18);
        EXPECT_EQ(why, "E.DAT: the data pages would pass the 4 GB that record addresses reach");
        EXPECT_EQ(w.w, nullptr);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_NE(native_capacity(spec, most + 1, uint64_t{most + 1} * 100), "");
        // The last count native_capacity accepts, found by halving: below the writer's end,
        // and the one after it refused for the 4 GB.
        uint64_t lo = 0, hi = most + 1;
        while (hi - lo > 1) {
            const uint64_t mid = (lo + hi) / 2;
            (native_capacity(spec, mid, mid * 100).empty() ? lo : hi) = mid;
        }
        EXPECT_LE(lo, most);
        EXPECT_GT(lo, most / 4 * 3) << "the two keys' index pages take about a fifth";
        EXPECT_EQ(native_capacity(spec, lo, lo * 100), "");
        EXPECT_EQ(native_capacity(spec, lo + 1, (lo + 1) * 100),
                  "the file would pass the 4 GB that record addresses reach");
    }
    const FileSpec variable = numbered_spec(8, 1024, kFileVariable);
    EXPECT_EQ(native_capacity(variable, 100'000, 100'000ull * 50'000),
              "the file would pass the 4 GB that record addresses reach");
    EXPECT_EQ(native_capacity(variable, 1ull << 32, 8ull << 32),
              "more records than page 0 counts (4,294,967,295)");
    FileSpec supplemental = numbered_spec(8, 512, 0, true);
    supplemental.keys[1].segments[0].flags |= kKeyRepeatDuplicates;
    EXPECT_EQ(native_capacity(supplemental, 1000, 8000), "");
    EXPECT_EQ(native_capacity(supplemental, 3'000'000, 24'000'000),
              "a supplemental index page past page 65,535, the most its page header names");
    FileSpec key_only = numbered_spec(8, 1024);
    key_only.key_only = true;
    EXPECT_EQ(native_capacity(key_only, 1, 8), "key-only files are not written");
}

}  // namespace

// Native writer: the bytes of written files against the page format: page 0, data pages,
// slots and duplicate pairs, index trees of every shape, variable pages, compressed images,
// the ACS page, the rewritten file's page 0 kept, and the statuses.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recmgr/native/native_write_testing.h"

namespace {

using namespace nwtest;

// A record of `length` bytes: a 4-byte little-endian number, then `text`, then blanks.
Bytes numbered(uint32_t n, const std::string& text, size_t length) {
    Bytes r(length, ' ');
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(n >> (8 * i));
    std::memcpy(r.data() + 4, text.data(), std::min(text.size(), length - 4));
    return r;
}

// 1 KB pages, 40-byte records: key 0 a unique integer at 1, key 1 duplicates over a string
// at 5 and an integer at 11 (segmented), key 2 duplicates over a string at 21 with null
// value blank (left out when blank).
FileSpec three_keys() {
    return make_spec(40, {Key{Segment{1, 4, 0, kTypeInteger}},
                          Key{Segment{5, 6, kKeyDuplicates, kTypeString},
                              Segment{11, 2, kKeyDuplicates, kTypeInteger}},
                          Key{Segment{21, 8, kKeyDuplicates | kKeyNullAll, kTypeString, ' '}}});
}

std::vector<Bytes> three_key_records(uint32_t n) {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < n; ++i) {
        Bytes r = numbered(i * 7 % 1000, "", 40);
        const char* groups[] = {"ALPHA ", "BRAVO ", "ALPHA ", "DELTA "};
        std::memcpy(r.data() + 4, groups[i % 4], 6);
        r[10] = static_cast<uint8_t>(i % 3);
        r[11] = 0;
        if (i % 5 != 0) std::memcpy(r.data() + 20, i % 2 ? "ODD     " : "EVEN    ", 8);
        out.push_back(r);
    }
    return out;
}

TEST(NativeWrite, PageZeroOfAFixedFile) {
    Folder dir;
    const FileSpec spec = three_keys();
    const std::vector<Bytes> records = three_key_records(60);
    ASSERT_EQ(write_file(dir.file("F.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("F.DAT"));
    // Slot: 40 + two pairs = 56; (1024 - 6) / 56 = 18 slots a page. Pages 1..3 are the roots,
    // 4 data pages follow (4..7), the first of them holding the 6 records left over.
    const uint32_t pages = static_cast<uint32_t>(f.size() / 1024);
    ASSERT_EQ(f.size() % 1024, 0u);
    struct Field {
        size_t at;
        int width;  // 2, 4 (hi/lo), 1
        uint32_t value;
        const char* what;
    };
    const Field fields[] = {
        {0x00, 4, 0, "page number"},
        {0x06, 2, 0x0400, "format word (extended types)"},
        {0x08, 2, 1024, "page size"},
        {0x0A, 2, 0, "0"},
        {0x0C, 4, 0xFFFFFFFF, "no free pages"},
        {0x10, 4, 0xFFFFFFFF, "no deleted slots"},
        {0x14, 2, 3, "keys"},
        {0x16, 2, 40, "logical length"},
        {0x18, 2, 56, "physical length"},
        {0x1A, 4, 60, "records"},
        {0x20, 2, 4, "the partly filled data page: the first"},
        {0x22, 2, 0, "0"},
        {0x24, 2, 1, "no extension"},
        {0x26, 4, pages, "pages"},
        {0x2A, 2, 1018 - 6 * 56, "free bytes on that page (6 slots)"},
        {0x2C, 2, 0, "no transaction"},
        {0x37, 1, 0, "owner mode"},
        {0x38, 1, 0, "fixed records"},
        {0x3A, 2, 0, "no variable pages"},
        {0x70, 1, 0, "closed"},
        {0x106, 2, 0, "file flags"},
        {0x108, 2, 0, "no threshold"},
        {0x10C, 2, 0, "no ACS"},
        {0x10E, 2, 0, "not compressed"},
    };
    for (const Field& x : fields) {
        const uint32_t got = x.width == 1 ? f[x.at] : x.width == 2 ? u16(f, x.at) : hl(f, x.at);
        EXPECT_EQ(got, x.value) << x.what << " at 0x" << std::hex << x.at;
    }
    // Key blocks: 4 segment blocks, first fields only in a key's first block.
    struct Block {
        uint16_t flags, length, entry_size, max, min, pair, position, seg_length;
        uint8_t type, null_value;
    };
    const Block blocks[] = {
        {0x0100, 4, 12, 84, 42, 0, 0, 4, kTypeInteger, 0},
        {0x0011, 8, 20, 50, 25, 40, 4, 6, kTypeString, 0},
        {0x0101, 0, 0, 0, 0, 0, 10, 2, kTypeInteger, 0},
        {0x0009, 8, 20, 50, 25, 48, 20, 8, kTypeString, ' '},
    };
    for (size_t i = 0; i < 4; ++i) {
        const size_t b = 0x110 + 30 * i;
        const Block& x = blocks[i];
        EXPECT_EQ(u16(f, b + 0x08), x.flags) << "block " << i;
        EXPECT_EQ(u16(f, b + 0x0A), x.length) << "block " << i;
        EXPECT_EQ(u16(f, b + 0x0C), x.entry_size) << "block " << i;
        EXPECT_EQ(u16(f, b + 0x0E), x.max) << "block " << i;
        EXPECT_EQ(u16(f, b + 0x10), x.min) << "block " << i;
        EXPECT_EQ(u16(f, b + 0x12), x.pair) << "block " << i;
        EXPECT_EQ(u16(f, b + 0x14), x.position) << "block " << i;
        EXPECT_EQ(u16(f, b + 0x16), x.seg_length) << "block " << i;
        EXPECT_EQ(f[b + 0x1C], x.type) << "block " << i;
        EXPECT_EQ(f[b + 0x1D], x.null_value) << "block " << i;
    }
    EXPECT_EQ(hl(f, 0x110 + 30 * 2), 0u) << "no root in a second segment's block";
    EXPECT_EQ(hl(f, 0x110 + 30 * 2 + 4), 0u) << "no count in a second segment's block";
    // Entry counts: 60 records; key 1: 3 strings x 3 numbers; key 2: 48 records that are
    // not blank there, 2 values.
    EXPECT_EQ(key_block(f, 0).entries, 60u);
    EXPECT_EQ(key_block(f, 1).entries, 9u);
    EXPECT_EQ(key_block(f, 2).entries, 2u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(key_block(f, k).root, 1 + k) << "key " << k << ": the roots follow page 0";
    EXPECT_EQ(data_pages(f), (std::vector<uint32_t>{4, 5, 6, 7}));
}

TEST(NativeWrite, DataPagesHoldTheSlotsInRecordOrder) {
    Folder dir;
    const FileSpec spec = three_keys();
    const std::vector<Bytes> records = three_key_records(60);
    ASSERT_EQ(write_file(dir.file("F.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("F.DAT"));
    const uint16_t usage = u16(f, 4);
    for (uint32_t page = 1; page < f.size() / 1024; ++page) {
        const bool data = page >= 4 && page <= 7;
        EXPECT_EQ(hl(f, page * 1024), page);
        EXPECT_EQ(u16(f, page * 1024 + 4), (data ? 0x8000 : 0) | (usage - 1)) << "page " << page;
    }
    // Records 0..5 on page 4, then 18 a page on pages 5..7, in record order.
    for (uint32_t i = 0; i < records.size(); ++i) {
        const uint32_t at =
            i < 6 ? 4 * 1024 + 6 + i * 56 : (5 + (i - 6) / 18) * 1024 + 6 + (i - 6) % 18 * 56;
        EXPECT_EQ(slot_address(f, i), at) << i;
        EXPECT_TRUE(std::equal(records[i].begin(), records[i].end(), f.begin() + at)) << i;
    }
    // The slack after each page's slots and the unused slots of the first page are zero.
    for (uint32_t page = 4; page <= 7; ++page) {
        const size_t used = page > 4 ? 18 * 56 : 6 * 56;
        EXPECT_TRUE(std::all_of(f.begin() + page * 1024 + 6 + used, f.begin() + (page + 1) * 1024,
                                [](uint8_t b) { return b == 0; }))
            << "page " << page;
    }
}

// Duplicate chains: the records of each value linked in the order the entries came, which
// here runs against slot order, with the index entry holding the first and the last.
TEST(NativeWrite, DuplicateChainsFollowTheOrderGiven) {
    Folder dir;
    const FileSpec spec = three_keys();
    const std::vector<Bytes> records = three_key_records(60);
    std::vector<std::vector<Entry>> orders;
    for (size_t k = 0; k < 3; ++k) orders.push_back(key_order(spec, records, k));
    // Key 2: each value's records newest first.
    std::vector<Entry>& k2 = orders[2];
    const auto split = std::stable_partition(
        k2.begin(), k2.end(), [&](const Entry& e) { return e.raw == orders[2].front().raw; });
    std::reverse(k2.begin(), split);
    std::reverse(split, k2.end());
    ASSERT_EQ(write_file(dir.file("F.DAT"), spec, records, nullptr, nullptr, &orders), 0);
    const Bytes f = read_file(dir.file("F.DAT"));
    for (size_t k = 1; k < 3; ++k) {
        const KeyBlock kb = key_block(f, k);
        const TreeWalk t = walk_tree(f, k);
        EXPECT_TRUE(t.faults.empty()) << t.faults.front();
        size_t next = 0;  // position in orders[k]
        for (const TreeEntry& e : t.entries) {
            uint32_t previous = 0xFFFFFFFF, at = e.first;
            ASSERT_LT(next, orders[k].size());
            EXPECT_EQ(e.raw, orders[k][next].raw) << "key " << k;
            while (true) {
                ASSERT_LT(next, orders[k].size());
                EXPECT_EQ(at, slot_address(f, orders[k][next].record)) << "key " << k;
                EXPECT_EQ(hl(f, at + kb.pair), previous) << "key " << k << " back link";
                ++next;
                const uint32_t link = hl(f, at + kb.pair + 4);
                if (link == 0xFFFFFFFF) break;
                previous = at;
                at = link;
            }
            EXPECT_EQ(at, e.last) << "key " << k << ": the entry's last record";
        }
        EXPECT_EQ(next, orders[k].size()) << "key " << k << ": every record once";
    }
    // Records with a blank key 2 are in no chain: their pair is zero.
    for (uint32_t i = 0; i < records.size(); i += 5)
        EXPECT_EQ(hl(f, slot_address(f, i) + 48) | hl(f, slot_address(f, i) + 52), 0u) << i;
}

// Every tree shape: from no entry to several levels, unique and duplicate keys, page sizes
// and entry sizes that make the fill ((P - 16) / E) equal to the maximum or one below it.
TEST(NativeWrite, TreesOfEveryShapeKeepTheFormatsRules) {
    struct Case {
        uint16_t page_size;
        uint16_t key_length;
        bool duplicates;
        uint32_t records;
    };
    // 512 / 200-byte keys: E = 208, max 2, fill 2 (min 1): deep trees from few records.
    // 512 / 113 + 12 = 125: max 4, fill 3 (min 2). 512 / 242 + 8 = 250: max 2, fill 1.
    // 1024 / 8: max 84, fill 84 (duplicates: 50, 50).
    const Case cases[] = {
        {512, 200, false, 0},   {512, 200, false, 1},   {512, 200, false, 2},
        {512, 200, false, 3},   {512, 200, false, 5},   {512, 200, false, 6},
        {512, 200, false, 7},   {512, 200, false, 8},   {512, 200, false, 26},
        {512, 200, false, 27},  {512, 200, false, 80},  {512, 200, false, 81},
        {512, 200, false, 243}, {512, 113, true, 3},    {512, 113, true, 4},
        {512, 113, true, 5},    {512, 113, true, 8},    {512, 113, true, 9},
        {512, 113, true, 10},   {512, 113, true, 24},   {512, 113, true, 25},
        {512, 113, true, 130},  {1024, 8, false, 63},   {1024, 8, false, 64},
        {1024, 8, false, 127},  {1024, 8, false, 128},  {1024, 8, false, 4100},
        {1024, 8, true, 500},   {4096, 8, false, 2000}, {512, 242, false, 2},
        {512, 242, false, 3},   {512, 242, false, 4},   {512, 242, false, 15},
        {512, 242, false, 16},  {512, 242, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.page_size << "/" << c.key_length
                                          << (c.duplicates ? " dup " : " ") << c.records);
        Folder dir;
        const uint16_t length = static_cast<uint16_t>(c.key_length + 4);
        const FileSpec spec =
            make_spec(length,
                      {Key{Segment{1, c.key_length,
                                   static_cast<uint16_t>(c.duplicates ? kKeyDuplicates : 0)}}},
                      0, c.page_size);
        std::vector<Bytes> records;
        for (uint32_t i = 0; i < c.records; ++i) {
            // Big-endian numbers sort as strings; duplicates: every value twice.
            const uint32_t v = c.duplicates ? i / 2 : i;
            Bytes r(length, 'x');
            for (int b = 0; b < 4; ++b) r[b] = static_cast<uint8_t>(v >> (24 - 8 * b));
            records.push_back(r);
        }
        std::reverse(records.begin(), records.end());  // slot order against key order
        ASSERT_EQ(write_file(dir.file("T.DAT"), spec, records), 0);
        const Bytes f = read_file(dir.file("T.DAT"));
        const KeyBlock kb = key_block(f, 0);
        const TreeWalk t = walk_tree(f, 0);
        for (const std::string& fault : t.faults) ADD_FAILURE() << fault;
        const std::vector<Entry> order = key_order(spec, records, 0);
        const uint32_t distinct = c.duplicates ? (c.records + 1) / 2 : c.records;
        EXPECT_EQ(kb.entries, distinct);
        ASSERT_EQ(t.entries.size(), distinct);
        for (uint32_t i = 0, next = 0; i < distinct; ++i) {
            EXPECT_EQ(t.entries[i].raw, order[next].raw) << "entry " << i;
            EXPECT_EQ(t.entries[i].first, slot_address(f, order[next].record));
            next +=
                c.duplicates && next + 1 < order.size() && order[next + 1].raw == order[next].raw
                    ? 2
                    : 1;
        }
        // Every page of the file is a data page, or one of this tree's pages.
        EXPECT_EQ(u16(f, 0x26 + 2), f.size() / c.page_size);
        EXPECT_EQ(t.pages + data_pages(f).size() + 1, f.size() / c.page_size)
            << "pages nothing reaches";
    }
}

// A variable-length file of 512-byte pages: the variable parts (empty ones, ones of a few
// bytes, ones over several pages) come back from their chains, every variable page keeps the
// layout, and the free-space list holds exactly the pages with the threshold's room, in page
// order. Enough pages to put fragments above page 255, where the pointer's byte order shows.
TEST(NativeWrite, VariablePagesHoldEachRecordAsOneChain) {
    Folder dir;
    const FileSpec spec =
        make_spec(8, {Key{Segment{1, 4, 0, kTypeUnsignedBinary}}}, kFileVariable, 512);
    const size_t tails[] = {0, 1, 40, 600, 2000, 5, 300, 0, 479, 480, 481, 1200, 3, 0, 2};
    std::vector<Bytes> records;
    for (uint32_t i = 0; i < 400; ++i) {
        Bytes r = numbered(i, "VAR", 8);
        for (size_t j = 0; j < tails[i % 15]; ++j) r.push_back(static_cast<uint8_t>(i + j * 7));
        records.push_back(r);
    }
    ASSERT_EQ(write_file(dir.file("V.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("V.DAT"));
    EXPECT_EQ(f[0x38], 0xFF);
    EXPECT_EQ(u16(f, 0x106), kFileVariable);
    EXPECT_EQ(u16(f, 0x108), 512 / 20);
    ASSERT_EQ(u16(f, 0x18), 8 + 4);  // fixed part, variable pointer
    bool high_page = false;
    for (uint32_t i = 0; i < records.size(); ++i) {
        const uint32_t at = slot_address(f, i);
        std::vector<std::string> faults;
        const Bytes tail = read_chain(f, f.data() + at + 8, faults);
        for (const std::string& x : faults) ADD_FAILURE() << "record " << i << ": " << x;
        EXPECT_EQ(tail, Bytes(records[i].begin() + 8, records[i].end())) << "record " << i;
        EXPECT_TRUE(std::equal(records[i].begin(), records[i].begin() + 8, f.begin() + at));
        high_page = high_page || f[at + 8 + 2] != 0;
    }
    EXPECT_TRUE(high_page) << "no chain starts above page 255";
    const std::vector<uint32_t> pages = other_pages(f, 1);
    ASSERT_GT(pages.size(), 256u);
    std::vector<uint32_t> listed;
    for (uint32_t at = u16(f, 0x3A);
         at != 0xFFFF && at != 0x00FFFFFF && listed.size() <= pages.size();
         at = hl(f, size_t{at} * 512 + 6))
        listed.push_back(at);
    EXPECT_EQ(f[0x39], listed.empty() ? 0xFF : 0x00);
    std::vector<uint32_t> roomy;
    for (uint32_t page : pages) {
        const size_t base = size_t{page} * 512;
        const VarPage v = var_page(f, page);
        EXPECT_EQ(hl(f, base), page);
        EXPECT_EQ(u16(f, base + 4) & 0x8000, 0);
        EXPECT_GE(v.k, 1u);
        EXPECT_LE(v.k, 255u);
        uint32_t expect = 12;
        for (uint32_t i = 0; i <= v.k; ++i) {
            const uint16_t e = u16(f, base + 512 - 2 - 2 * i);
            EXPECT_EQ(e & 0x7FFF, i == v.k ? v.end : expect)
                << "page " << page << " fragment " << i;
            if (i < v.k) expect = u16(f, base + 512 - 4 - 2 * i) & 0x7FFF;
            if (i == v.k) {
                EXPECT_EQ(e & 0x8000, 0) << "end entry of page " << page;
            }
        }
        EXPECT_LT(v.free_bytes, 20u + (page == pages.back() ? 512 : 0))
            << "page " << page << " left unfilled";
        if (v.free_bytes >= 25) roomy.push_back(page);
        const bool on_list = std::find(listed.begin(), listed.end(), page) != listed.end();
        if (!on_list) {
            EXPECT_EQ(v.link, 0xFFFFFFFF) << "page " << page;
        }
    }
    EXPECT_EQ(listed, roomy);
    if (!listed.empty()) {
        EXPECT_EQ(var_page(f, listed.back()).link, 0x00FFFFFFu) << "FF 00 FF FF ends the list";
    }
}

// A page runs out of fragment numbers before it runs out of room: 255 fragments a page.
TEST(NativeWrite, AVariablePageHoldsAt255Fragments) {
    Folder dir;
    const FileSpec spec =
        make_spec(4, {Key{Segment{1, 4, 0, kTypeUnsignedBinary}}}, kFileVariable, 4096);
    std::vector<Bytes> records;
    for (uint32_t i = 0; i < 600; ++i) records.push_back(numbered(i, "", 4));
    ASSERT_EQ(write_file(dir.file("V.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("V.DAT"));
    const std::vector<uint32_t> pages = other_pages(f, 1);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(var_page(f, pages[0]).k, 255u);
    EXPECT_EQ(var_page(f, pages[1]).k, 255u);
    EXPECT_EQ(var_page(f, pages[2]).k, 90u);
    // Every page keeps most of its room: all three are on the free-space list, in order.
    EXPECT_EQ(u16(f, 0x3A), pages[0]);
    EXPECT_EQ(var_page(f, pages[0]).link, pages[1]);
    EXPECT_EQ(var_page(f, pages[1]).link, pages[2]);
    EXPECT_EQ(var_page(f, pages[2]).link, 0x00FFFFFFu);
    // The 600 empty variable parts: fragment i of its page, 0 bytes long.
    const uint32_t at = slot_address(f, 256);
    EXPECT_EQ(f[at + 4 + 1], pages[1] & 0xFF);
    EXPECT_EQ(f[at + 4 + 3], 1);
}

// Blank truncation in an uncompressed variable file: the slot's blank count is 0 and the
// record keeps its trailing blanks.
TEST(NativeWrite, BlankTruncationStoresTheRecordAsGiven) {
    Folder dir;
    const FileSpec spec = make_spec(8, {Key{Segment{1, 4, kKeyDuplicates}}},
                                    kFileVariable | kFileBlankTruncation, 1024);
    const std::vector<Bytes> records = {numbered(1, "ab  ", 12), numbered(1, "  ", 30)};
    ASSERT_EQ(write_file(dir.file("B.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("B.DAT"));
    EXPECT_EQ(f[0x38], 0xFD);
    ASSERT_EQ(u16(f, 0x18), 8 + 4 + 2 + 8);
    EXPECT_EQ(key_block(f, 0).pair, 14);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t at = slot_address(f, i);
        EXPECT_EQ(u16(f, at + 12), 0) << "blank count";
        std::vector<std::string> faults;
        EXPECT_EQ(read_chain(f, f.data() + at + 8, faults),
                  Bytes(records[i].begin() + 8, records[i].end()));
        EXPECT_TRUE(faults.empty());
    }
    EXPECT_EQ(hl(f, slot_address(f, 0) + 14 + 4), slot_address(f, 1));
}

// Compressed records: the slot is pointer, marker, pairs; the image in the chain has a run
// token for every run of 5 or more equal bytes and literals in between, a literal first.
TEST(NativeWrite, CompressedImagesAsTheEngineWritesThem) {
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const auto lit = [](const std::string& s) {
        Bytes b = {static_cast<uint8_t>(s.size()), static_cast<uint8_t>(s.size() >> 8)};
        b.insert(b.end(), s.begin(), s.end());
        return b;
    };
    const auto run = [](size_t n, uint8_t c) {
        return Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), c};
    };
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    struct Case {
        const char* what;
        Bytes record;
        Bytes image;
    };
    const Case cases[] = {
        {"no run", text("ABCDEFGH"), lit("ABCDEFGH")},
        {"4 equal bytes stay literal", text("ABCDxxxx"), lit("ABCDxxxx")},
        {"a run first", text("xxxxxABC"), cat({lit(""), run(5, 'x'), lit("ABC")})},
        {"a run last", text("ABCyyyyyy"), cat({lit("ABC"), run(6, 'y')})},
        {"runs meet", text("AAAAABBBBBB"), cat({lit(""), run(5, 'A'), lit(""), run(6, 'B')})},
        {"a long run of zeros", cat({text("AB"), Bytes(1000, 0), text("CD")}),
         cat({lit("AB"), run(1000, 0), lit("CD")})},
        {"4 then 5", text("QQQQZZZZZQ"), cat({lit("QQQQ"), run(5, 'Z'), lit("Q")})},
    };
    Folder dir;
    const FileSpec spec =
        make_spec(8, {Key{Segment{1, 2, kKeyDuplicates}}, Key{Segment{3, 2, kKeyDuplicates}}},
                  kFileVariable | kFileCompression, 1024);
    std::vector<Bytes> records;
    for (const Case& c : cases) records.push_back(c.record);
    ASSERT_EQ(write_file(dir.file("C.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("C.DAT"));
    EXPECT_EQ(u16(f, 0x06), 0x0500) << "format word of compressed files";
    EXPECT_EQ(u16(f, 0x16), 0) << "no logical length";
    EXPECT_EQ(u16(f, 0x10E), 8) << "the fixed part";
    ASSERT_EQ(u16(f, 0x18), 5 + 2 * 8);
    EXPECT_EQ(key_block(f, 0).pair, 5);
    EXPECT_EQ(key_block(f, 1).pair, 13);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const uint32_t at = slot_address(f, static_cast<uint32_t>(i));
        EXPECT_EQ(f[at + 4], 0x01) << cases[i].what << ": marker";
        std::vector<std::string> faults;
        EXPECT_EQ(read_chain(f, f.data() + at, faults), cases[i].image) << cases[i].what;
        EXPECT_TRUE(faults.empty()) << cases[i].what;
    }
}

// An ACS: page 1 holds it after its header, page 0 names it and says so at 0x10C; the key's
// root and then the data page follow.
TEST(NativeWrite, TheAcsPageAndItsName) {
    Folder dir;
    const Bytes acs = upper_acs();
    const FileSpec spec = make_spec(10, {Key{Segment{1, 6, kKeyAlternate}}}, 0, 512, acs);
    const std::vector<Bytes> records = {rmtest::record("beta", 10), rmtest::record("Alpha", 10),
                                        rmtest::record("ALPHB", 10)};
    ASSERT_EQ(write_file(dir.file("A.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("A.DAT"));
    EXPECT_EQ(u16(f, 0x10C), 1);
    EXPECT_EQ(std::string(f.begin() + 0x3C, f.begin() + 0x44), "UPPER   ");
    EXPECT_EQ(hl(f, 512), 1u);
    EXPECT_EQ(u16(f, 512 + 4) & 0x8000, 0);
    EXPECT_TRUE(std::equal(acs.begin(), acs.end(), f.begin() + 512 + 6));
    EXPECT_EQ(key_block(f, 0).root, 2u);
    EXPECT_EQ(u16(f, 0x20), 3) << "the only data page";
    const TreeWalk t = walk_tree(f, 0);
    ASSERT_EQ(t.entries.size(), 3u);
    EXPECT_EQ(t.entries[0].first, slot_address(f, 1)) << "Alpha < ALPHB < beta through the map";
    EXPECT_EQ(t.entries[1].first, slot_address(f, 2));
    EXPECT_EQ(t.entries[2].first, slot_address(f, 0));
}

// A supplemental index (key flag 0x0080, no duplicates): 0xFF00 in its key block's first
// word and in its pages' header in place of the page number's high word; no pair.
TEST(NativeWrite, ASupplementalIndexIsMarkedInItsBlockAndPages) {
    Folder dir;
    const FileSpec spec = make_spec(200, {Key{Segment{1, 4, 0}}, Key{Segment{5, 150, kKeyRepeatDuplicates}}},
                                    0, 1024);
    std::vector<Bytes> records;
    for (uint32_t i = 0; i < 40; ++i) records.push_back(numbered(i, std::to_string(1000 - i), 200));
    ASSERT_EQ(write_file(dir.file("S.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("S.DAT"));
    EXPECT_EQ(u16(f, 0x18), 200) << "no pair";
    EXPECT_EQ(u16(f, 0x110), 0);
    EXPECT_EQ(u16(f, 0x110 + 30), 0xFF00);
    EXPECT_EQ(u16(f, 0x110 + 30 + 8), kKeyRepeatDuplicates);
    const TreeWalk t = walk_tree(f, 1);
    for (const std::string& fault : t.faults) ADD_FAILURE() << fault;
    EXPECT_GT(t.pages, 1u) << "a tree of several pages";
    EXPECT_EQ(t.entries.size(), 40u);
    for (uint32_t page : walk_tree(f, 0).visited) EXPECT_EQ(u16(f, size_t{page} * 1024), 0);
}

// No records: one empty data page (page 0 points at it with all its room free) and an empty
// root per key.
TEST(NativeWrite, AnEmptyFileHasAnEmptyDataPageAndEmptyRoots) {
    Folder dir;
    ASSERT_EQ(write_file(dir.file("E.DAT"), three_keys(), {}), 0);
    const Bytes f = read_file(dir.file("E.DAT"));
    ASSERT_EQ(f.size(), 5u * 1024);
    EXPECT_EQ(hl(f, 0x1A), 0u);
    EXPECT_EQ(hl(f, 0x26), 5u);
    EXPECT_EQ(u16(f, 0x20), 4);
    EXPECT_EQ(u16(f, 0x2A), 1024 - 6);
    EXPECT_EQ(data_pages(f), std::vector<uint32_t>{4});
    for (size_t k = 0; k < 3; ++k) {
        const KeyBlock kb = key_block(f, k);
        EXPECT_EQ(kb.entries, 0u);
        const size_t base = size_t{kb.root} * 1024;
        EXPECT_EQ(u16(f, base + 6), 0);
        EXPECT_EQ(hl(f, base + 8), 0xFFFFFFFFu) << "link A";
        EXPECT_EQ(hl(f, base + 12), 0u) << "link B of an empty root";
    }
}

}  // namespace

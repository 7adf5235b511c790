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
    return make_spec(40,
                     {Key{Segment{1, 4, 0, kTypeInteger}},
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
    // Slot: 40 + two pairs = 56; (1024 - 6) / 56 = 18 slots a page, 4 data pages (1..4).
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
        {0x20, 2, 4, "last data page"},
        {0x22, 2, 0, "0"},
        {0x24, 2, 1, "no extension"},
        {0x26, 4, pages, "pages"},
        {0x2A, 2, 1018 - 6 * 56, "free bytes on the last data page (6 slots)"},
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
    for (size_t k = 0; k < 3; ++k) {
        const uint32_t root = key_block(f, k).root;
        EXPECT_GE(root, 5u) << "key " << k << ": index pages follow the data pages";
        EXPECT_LT(root, pages);
    }
}

TEST(NativeWrite, DataPagesHoldTheSlotsInRecordOrder) {
    Folder dir;
    const FileSpec spec = three_keys();
    const std::vector<Bytes> records = three_key_records(60);
    ASSERT_EQ(write_file(dir.file("F.DAT"), spec, records), 0);
    const Bytes f = read_file(dir.file("F.DAT"));
    const uint16_t usage = u16(f, 4);
    for (uint32_t page = 1; page <= 4; ++page) {
        EXPECT_EQ(hl(f, page * 1024), page);
        EXPECT_EQ(u16(f, page * 1024 + 4), 0x8000 | (usage - 1)) << "page " << page;
    }
    for (uint32_t page = 5; page < f.size() / 1024; ++page) {
        EXPECT_EQ(hl(f, page * 1024), page);
        EXPECT_EQ(u16(f, page * 1024 + 4), usage - 1) << "index page " << page;
    }
    for (uint32_t i = 0; i < records.size(); ++i) {
        const uint32_t at = slot_address(1024, 56, 1, i);
        EXPECT_TRUE(std::equal(records[i].begin(), records[i].end(), f.begin() + at)) << i;
    }
    // The slack after each page's 18 slots and the unused slots of the last page are zero.
    for (uint32_t page = 1; page <= 4; ++page) {
        const size_t used = page < 4 ? 18 * 56 : 6 * 56;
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
    const auto split = std::stable_partition(k2.begin(), k2.end(), [&](const Entry& e) {
        return e.raw == orders[2].front().raw;
    });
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
                EXPECT_EQ(at, slot_address(1024, 56, 1, orders[k][next].record)) << "key " << k;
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
        EXPECT_EQ(hl(f, slot_address(1024, 56, 1, i) + 48) | hl(f, slot_address(1024, 56, 1, i) + 52),
                  0u)
            << i;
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
        SCOPED_TRACE(::testing::Message() << c.page_size << "/" << c.key_length << (c.duplicates ? " dup " : " ")
                                          << c.records);
        Folder dir;
        const uint16_t length = static_cast<uint16_t>(c.key_length + 4);
        const FileSpec spec = make_spec(
            length, {Key{Segment{1, c.key_length, static_cast<uint16_t>(c.duplicates ? kKeyDuplicates : 0)}}},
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
            EXPECT_EQ(t.entries[i].first, slot_address(c.page_size, f[0x18] | f[0x19] << 8, 1, order[next].record));
            next += c.duplicates && next + 1 < order.size() && order[next + 1].raw == order[next].raw ? 2 : 1;
        }
        // Every page of the file is a data page, or one of this tree's pages.
        EXPECT_EQ(u16(f, 0x26 + 2), f.size() / c.page_size);
        const uint32_t data_pages = u16(f, 0x20);
        EXPECT_EQ(t.pages + data_pages + 1, f.size() / c.page_size) << "pages nothing reaches";
    }
}

}  // namespace

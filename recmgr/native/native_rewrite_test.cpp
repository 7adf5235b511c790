// Native writer and reader together: written files open with every check passing and give
// back the same records and key orders; every developer sample rewritten from its own
// header reads back the same.
#include "recmgr/native/native_write_testing.h"

namespace {

using namespace nwtest;

const std::string kSamples = VUQ_SAMPLES_DIR;

// What an open file holds: records in slot order, and per key the walk as (record index,
// entry key bytes).
struct Contents {
    std::vector<Bytes> records;
    // Entries name records by their index in slot order, not by address, so files with different
    // layouts can be compared.
    std::vector<std::vector<Entry>> orders;
};

// Reads a whole file through the reader; every failure is a test failure.
Contents read_back(const std::string& path) {
    Contents c;
    NativeFile f;
    std::string why;
    const int st = native_open(f, path, why);
    EXPECT_EQ(st, 0) << why;
    if (st != 0) return c;
    std::vector<uint32_t> addresses;
    native_slots(f, [&](uint32_t a) {
        addresses.push_back(a);
        return true;
    });
    for (uint32_t a : addresses) {
        Bytes r;
        EXPECT_EQ(native_read(f, a, r, why), 0) << why;
        // Added even when the read failed, to keep record indexes in step with the addresses.
        c.records.push_back(r);
    }
    for (size_t k = 0; k < f.h.keys.size(); ++k) {
        std::vector<Entry> order;
        const uint16_t length = f.h.spec.keys[k].length;
        EXPECT_EQ(native_walk_key(
                      f, k,
                      [&](const uint8_t* raw, uint32_t a) {
                          // Turns the walk's address into a record index. The binary search relies
                          // on native_slots giving addresses in ascending order.
                          const auto at = std::lower_bound(addresses.begin(), addresses.end(), a);
                          EXPECT_TRUE(at != addresses.end() && *at == a);
                          order.push_back({static_cast<uint32_t>(at - addresses.begin()),
                                           Bytes(raw, raw + length)});
                          return true;
                      },
                      why),
                  0)
            << "key " << k << ": " << why;
        c.orders.push_back(order);
    }
    native_close(f);
    return c;
}

std::vector<std::string> check(const std::string& path) {
    std::vector<std::string> lines;
    native_check(path, [&](const std::string& line) { lines.push_back(line); });
    return lines;
}

void expect_same_orders(const std::vector<std::vector<Entry>>& got,
                        const std::vector<std::vector<Entry>>& want, const std::string& what) {
    // Sizes are asserted before entries are indexed. A failed assertion leaves this function only,
    // and the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(got[k].size(), want[k].size()) << what << " key " << k;
        for (size_t i = 0; i < want[k].size(); ++i) {
            EXPECT_EQ(got[k][i].record, want[k][i].record) << what << " key " << k << " #" << i;
            EXPECT_EQ(got[k][i].raw, want[k][i].raw) << what << " key " << k << " #" << i;
        }
    }
}

struct Made {
    const char* name;
    FileSpec spec;
    std::vector<Bytes> records;
};

// Records of `fixed` bytes numbered in their first 4 (big-endian, so they sort as strings)
// with a group letter at 5, and a variable part of `tail(i)` bytes.
template <typename Tail>
std::vector<Bytes> records_with(uint32_t n, uint16_t fixed, Tail tail) {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < n; ++i) {
        Bytes r(fixed, ' ');
        // The multiplier is odd, so distinct i give distinct 32-bit numbers and key 0 has no
        // duplicates. The order is scattered too: record 1 gets 0x9E3779B1 and record 2 gets
        // 0x3C6EF362, which sorts before it.
        const uint32_t v = i * 2654435761u;
        for (int b = 0; b < 4; ++b) r[b] = static_cast<uint8_t>(v >> (24 - 8 * b));
        // With 300 records each letter occurs 42 or 43 times, which gives keys on this byte long
        // duplicate chains.
        r[4] = static_cast<uint8_t>('a' + i % 7);
        const size_t extra = tail(i);
        // Every 50 bytes start with 20 zeros followed by 30 letters, so compression meets both
        // runs and literals.
        for (size_t j = 0; j < extra; ++j)
            r.push_back(static_cast<uint8_t>(j % 50 < 20 ? 0 : 'A' + (i + j) % 26));
        out.push_back(r);
    }
    return out;
}

std::vector<Made> made_files() {
    // Segments count positions from 1: key 0 is the unique number, key 1 the group letter with
    // duplicates.
    const std::vector<Key> keys = {
        Key{Segment{1, 4, 0}},
        Key{Segment{5, 1, kKeyDuplicates | kKeyAlternate, kTypeString}},
        Key{Segment{6, 3, kKeyDuplicates | kKeyNullAll, kTypeString, ' '}},
    };
    const auto none = [](uint32_t) { return 0; };
    // Every ninth record has no variable part; the others stay below 3000 bytes. Record 80 gets
    // 2960, more than a page of 512 or 1024 bytes holds, so its data must be chained in the
    // uncompressed files.
    const auto mixed = [](uint32_t i) { return i % 9 == 0 ? 0 : (i * 37) % 3000; };
    std::vector<Made> m;
    m.push_back({"fixed", make_spec(16, keys, 0, 1024, upper_acs()), records_with(300, 16, none)});
    m.push_back({"empty", make_spec(16, keys, 0, 1024, upper_acs()), {}});
    m.push_back({"variable", make_spec(16, keys, kFileVariable, 512, upper_acs()),
                 records_with(200, 16, mixed)});
    m.push_back({"blanks",
                 make_spec(16, keys, kFileVariable | kFileBlankTruncation, 1024, upper_acs()),
                 records_with(120, 16, mixed)});
    m.push_back({"compressed",
                 make_spec(16, keys, kFileVariable | kFileCompression, 2048, upper_acs()),
                 records_with(250, 16, mixed)});
    // Compression without a variable part: the blanks after byte 5 make one long run in each
    // record.
    m.push_back({"compressed fixed", make_spec(300, keys, kFileCompression, 512, upper_acs()),
                 records_with(90, 300, none)});
    // At most two 200-byte keys fit a 512-byte page, so a page has at most three children and five
    // levels hold no more than 242 entries; 400 records need at least six.
    const std::vector<Key> deep = {Key{Segment{1, 200, 0}}, Key{Segment{5, 1, kKeyDuplicates}},
                                   Key{Segment{1, 4, kKeyRepeatDuplicates}}};
    m.push_back({"deep, supplemental", make_spec(204, deep, 0, 512), records_with(400, 204, none)});
    for (Made& x : m)
        for (size_t i = 0; i < x.records.size(); i += 11)  // some null keys 2
            std::memset(x.records[i].data() + 5, ' ', 3);
    return m;
}

TEST(NativeRewrite, WrittenFilesReadBackWithEveryCheckPassing) {
    for (const Made& m : made_files()) {
        SCOPED_TRACE(m.name);
        Folder dir;
        const std::string path = dir.file("M.DAT");
        // The expected orders come from the records in memory, so the reader is not checked
        // against itself.
        std::vector<std::vector<Entry>> orders;
        for (size_t k = 0; k < m.spec.keys.size(); ++k)
            orders.push_back(key_order(m.spec, m.records, k));
        std::string why;
        ASSERT_EQ(write_file(path, m.spec, m.records, nullptr, &why), 0) << why;
        const Contents c = read_back(path);
        // Equality here also requires the writer to fill the slots in input order.
        EXPECT_EQ(c.records, m.records);
        expect_same_orders(c.orders, orders, m.name);
        for (const std::string& line : check(path)) ADD_FAILURE() << line;
    }
}

TEST(NativeRewrite, EverySampleRewrittenFromItsOwnHeaderReadsTheSame) {
    if (!std::filesystem::is_directory(kSamples)) GTEST_SKIP() << "no sample folder " << kSamples;
    Folder dir;
    size_t rewritten = 0;
    for (const auto& e : std::filesystem::directory_iterator(kSamples)) {
        const std::string name = e.path().filename();
        if (name == "SOURCES.md" || name == "SYPARA.BTR" || name == "syp_13.btr") continue;
        SCOPED_TRACE(name);
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, e.path(), why), 0) << why;
        // Copied because the header is needed after the file is closed.
        const NativeHeader header = f.h;
        native_close(f);
        const Contents original = read_back(e.path());
        const std::string out = dir.file(name);
        // The original's key orders are passed along because records with equal keys may be
        // chained in an order their contents do not show.
        ASSERT_EQ(write_file(out, header.spec, original.records, &header, &why, &original.orders),
                  0)
            << why;
        const Contents again = read_back(out);
        EXPECT_EQ(again.records, original.records);
        expect_same_orders(again.orders, original.orders, name);
        for (const std::string& line : check(out)) ADD_FAILURE() << line;
        // Page 0 keeps what the writer does not own: owner hash and mode, format word, flags.
        const Bytes a = read_file(e.path()), b = read_file(out);
        EXPECT_TRUE(std::equal(a.begin() + 0x2E, a.begin() + 0x38, b.begin() + 0x2E)) << "owner";
        EXPECT_EQ(u16(a, 0x06), u16(b, 0x06)) << "format word";
        EXPECT_EQ(u16(a, 0x106), u16(b, 0x106)) << "file flags";
        ++rewritten;
    }
    // Keeps samples from dropping out unnoticed. The names passed over above are not counted, and
    // a sample added to the folder needs a new number here.
    EXPECT_EQ(rewritten, 28u);
}

}  // namespace

// Native reader: sample files patched at run time (cut, looped, out of range, refused) give
// their status, check finds the damage, and recover brings back what the data pages hold.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recmgr/native/format.h"
#include "recmgr/native/native.h"

namespace {

using namespace native_format;
using Bytes = std::vector<uint8_t>;

const std::string kSamples = VUQ_SAMPLES_DIR;

// A path that cannot be opened gives an empty vector, not an error. The patches write at raw
// offsets without bounds checks, so the tests open the same sample with native_open or records_of
// before they patch its bytes.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Rows of the same sample reuse one path, so trunc matters: without it a shorter copy could keep
// the tail of the one before. The stream closes on return, which flushes the bytes before the
// reader opens the file.
void write_file(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A scratch folder for patched copies.
class Scratch {
  public:
    Scratch() {
        // mkdtemp replaces the X's in place and returns the same buffer, so this must be a
        // writable array and not a pointer to a literal. The name is copied into dir_ before the
        // array goes out of scope.
        char tmpl[] = "/tmp/native-damage-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        dir_ = d ? d : "/tmp";
    }
    ~Scratch() {
        // The error_code overload reports a failed removal through ec instead of throwing
        // filesystem_error out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// The sample as the reader sees it, for the patches to find their places.
struct Original {
    // Open while the patch runs, because first_pair_of_chain walks its index; the test closes it
    // right after.
    NativeFile f;
    // Slot addresses in the order native_slots gives them. An address is a byte offset in the
    // file, so b.data() + live[0] is the first live slot; the list is still used after f is
    // closed.
    std::vector<uint32_t> live;
    uint32_t page_size() const { return f.h.page_size; }
};

uint32_t root_of(const Bytes& b, size_t first_block) {
    return le_get16(b.data() + kFcrKeyTable + kKeyBlockSize * first_block + kKeyRoot);
}

// The first duplicate chain of two or more records of key k: its first two addresses.
std::pair<uint32_t, uint32_t> first_pair_of_chain(NativeFile& f, size_t k) {
    // Stays {0, 0} when no key value occurs twice in a row.
    std::pair<uint32_t, uint32_t> out{0, 0};
    std::string previous, why;
    uint32_t previous_address = 0;
    native_walk_key(
        f, k,
        [&](const uint8_t* raw, uint32_t address) {
            const std::string key(reinterpret_cast<const char*>(raw), f.h.keys[k].key_length);
            // The walk goes in key order, so records with equal keys are neighbours and comparing
            // with the previous entry is enough. Address 0 lies in page 0, which holds no records,
            // so it can stand for "no entry yet".
            if (key == previous && previous_address != 0) {
                out = {previous_address, address};
                return false;
            }
            previous = key;
            previous_address = address;
            return true;
        },
        why);
    return out;
}

struct Row {
    const char* name;
    const char* sample;
    std::function<void(Bytes&, Original&)> patch;
    int open;                   // native_open's status
    int walk_key = -1;          // key to walk when the file opens, or -1
    int walk = 0;               // its status
    bool read_first = false;    // read the first live slot
    int read = 0;               // its status
    const char* why = nullptr;  // part of the message of the failing call
    const char* check = nullptr;  // part of a line check reports, when no call fails
};

// The first record's fragment pointer (a compressed sample's first live slot).
VarPointer first_fragment(const Bytes& b, const Original& o) {
    return get_var_pointer(b.data() + o.live[0]);
}

const Row kRows[] = {
    {"truncated file", "FIELD.DDF", [](Bytes& b, Original&) { b.resize(5 * 4096); }, 2, -1, 0,
     false, 0, "page 0: 9 pages of 4096 bytes announced, the file has 20480 bytes"},
    {"zeroed page 0", "FIELD.DDF",
     [](Bytes& b, Original&) { std::fill(b.begin(), b.begin() + 4096, 0); }, 30, -1, 0, false, 0,
     "format word 0x0000 unknown"},
    {"key root past the end", "FIELD.DDF",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrKeyTable + kKeyRoot, 200); }, 0, 0, 2, false,
     0, "key 0: a link to page 200, past the file's 9 pages"},
    {"index child past the end", "FIELD.DDF",
     [](Bytes& b, Original&) {
         const uint32_t root = root_of(b, 3);  // key 3's root, an interior page
         hilo_put32(b.data() + root * 4096 + kIndexLinkB, 300);
     },
     0, 3, 2, false, 0, "key 3: a link to page 300"},
    {"deleted chain past the end", "TESTE.DAT",
     [](Bytes& b, Original&) { hilo_put32(b.data() + kFcrDeleted, 0x00FF0006); }, 2, -1, 0, false,
     0, "not a record slot of a data page"},
    {"fragment pointer past the end", "SYP_50.BTR",
     [](Bytes& b, Original& o) {
         put_var_pointer(b.data() + o.live[0], {200, 0});
     },
     0, -1, 0, true, 2, "a fragment pointer to page 200"},
    {"fragment index past the page's count", "SYP_50.BTR",
     [](Bytes& b, Original& o) {
         const VarPointer v = get_var_pointer(b.data() + o.live[0]);
         put_var_pointer(b.data() + o.live[0], {v.page, 99});
     },
     0, -1, 0, true, 2, "fragment 99 past the page's"},
    {"freed fragment", "SYP_50.BTR",
     [](Bytes& b, Original& o) {
         const VarPointer v = get_var_pointer(b.data() + o.live[0]);
         le_put16(b.data() + (v.page + 1) * 1024 - 2 - 2 * v.fragment, kFragmentFreed);
     },
     0, -1, 0, true, 2, "is freed"},
    {"compressed image over-runs", "SYP_50.BTR",
     [](Bytes& b, Original& o) {
         const VarPointer v = get_var_pointer(b.data() + o.live[0]);
         const uint8_t* page = b.data() + v.page * 1024;
         uint32_t at = le_get16(page + 1024 - 2 - 2 * v.fragment);
         const bool chained = at & kFragmentChained;
         at = (at & 0x7FFF) + (chained ? 4 : 0);
         le_put16(b.data() + v.page * 1024 + at, 0x7000);  // a literal longer than the image
     },
     0, -1, 0, true, 2, "runs past the image"},
    {"free-page list loop", "TESTE.DAT",
     [](Bytes& b, Original&) {
         uint32_t page = hilo_get32(b.data() + kFcrFreePages), last = page;
         while (page != kNone) {
             last = page;
             page = hilo_get32(b.data() + page * 1024 + kFreeNext);
         }
         hilo_put32(b.data() + last * 1024 + kFreeNext, hilo_get32(b.data() + kFcrFreePages));
     },
     0},
    {"variable pages' free-space list loop", "FI1500.BTR",
     [](Bytes& b, Original&) {
         uint32_t page = le_get16(b.data() + kFcrVarList), last = page;
         while (page != kVarListLast) {
             last = page;
             page = hilo_get32(b.data() + page * 1024 + kVarNext);
         }
         hilo_put32(b.data() + last * 1024 + kVarNext, le_get16(b.data() + kFcrVarList));
     },
     0},
    {"deleted chain loop", "TESTE.DAT",
     [](Bytes& b, Original&) {
         const uint32_t head = hilo_get32(b.data() + kFcrDeleted);
         const uint32_t second = hilo_get32(b.data() + head);
         hilo_put32(b.data() + second, head);
     },
     2, -1, 0, false, 0, "meets slot"},
    {"duplicate chain loop", "FIELD.DDF",
     [](Bytes& b, Original& o) {
         const auto [first, second] = first_pair_of_chain(o.f, 1);
         hilo_put32(b.data() + second + o.f.h.keys[1].pair_offset + 4, first);
     },
     0, 1, 2, false, 0, "is in the index twice"},
    {"wrong record count", "TESTE.DAT",
     [](Bytes& b, Original&) { hilo_put32(b.data() + kFcrRecords, 601); }, 2, -1, 0, false, 0,
     "page 0: 601 records, but the data pages hold 600 live slots"},
    {"wrong entry count", "FIELD.DDF",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrKeyTable + kKeyEntries, 149); }, 0, 0, 2,
     false, 0, "page 0: key 0: 150 index entries, the key block says 149"},
    {"page size not a multiple of 512", "TESTE.DAT",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrPageSize, 1000); }, 2, -1, 0, false, 0,
     "page 0: page size 1000 is not a multiple of 512"},
    // Its pre-image file holds the pages to roll back; without it the pages are half a
    // transaction's.
    {"a transaction left unfinished", "TESTE.DAT",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrTransaction, 1); }, 2, -1, 0, false, 0,
     "page 0: a transaction was left unfinished"},
    {"page header of another page", "TESTE.DAT",
     [](Bytes& b, Original&) { le_put16(b.data() + 7 * 1024 + 2, 8); }, 2, -1, 0, false, 0,
     "page 7: the page header says page 8"},
    {"6.x file", "TESTE.DAT",
     [](Bytes& b, Original&) {
         b[0] = 'F';
         b[1] = 'C';
         le_put16(b.data() + kFcrVersion, 0x0700);
     },
     30, -1, 0, false, 0, "Btrieve 6.x or later format (version word 0x0700), not supported"},
    {"encrypted file", "TESTE.DAT",
     [](Bytes& b, Original&) { b[kFcrOwnerMode] |= kOwnerEncrypted; }, 30, -1, 0, false, 0,
     "owner name with encryption, not supported"},
    {"unknown file-flag bits", "TESTE.DAT",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrFileFlags, 0x0120); }, 30, -1, 0, false, 0,
     "TESTE.DAT: file flags 0x0120 carry bits 0x0120 this record manager does not know"},
    // A lowered record length would cut every record short by as much.
    {"record length lowered by 1", "TESTE.DAT",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrLogical, 63); }, 2, -1, 0, false, 0,
     "page 0: slot length 64, but records of 63 bytes with 0 duplicate pairs take 63"},
    {"record length lowered by 8, duplicate pairs", "F13.DAT",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrLogical, 42 - 8); }, 2, -1, 0, false, 0,
     "page 0: slot length 58, but records of 34 bytes with 2 duplicate pairs take 50"},
    {"index page header with another high word", "FIELD.DDF",
     [](Bytes& b, Original&) { le_put16(b.data() + root_of(b, 3) * 4096, 1); }, 2, -1, 0, false, 0,
     "the page header says page 65"},
    // 0xFF00 is a supplemental index page's mark: no other page may carry it.
    {"index page header with a supplemental mark", "FIELD.DDF",
     [](Bytes& b, Original&) { le_put16(b.data() + root_of(b, 3) * 4096, kSupplementalMark); }, 0,
     3, 2, false, 0, "the page header says page 4278190"},
    {"variable page header with another high word", "SYP_50.BTR",
     [](Bytes& b, Original& o) { le_put16(b.data() + first_fragment(b, o).page * 1024, 1); }, 2, -1,
     0, false, 0, "the page header says page 65"},
    {"variable page header with a supplemental mark", "SYP_50.BTR",
     [](Bytes& b, Original& o) {
         le_put16(b.data() + first_fragment(b, o).page * 1024, kSupplementalMark);
     },
     0, -1, 0, true, 2, "the page header says page 4278190"},
    // Another fragment's entry than the one the read needs, on the page it reads.
    {"fragment offset out of its page's table", "SYP_50.BTR",
     [](Bytes& b, Original& o) {
         const VarPointer v = first_fragment(b, o);
         uint8_t* page = b.data() + v.page * 1024;
         const uint32_t k = le_get16(page + kVarCount);
         const uint32_t other = uint32_t{v.fragment} + 2 < k ? k - 1 : 0;
         le_put16(page + 1024 - 2 - 2 * other, 0x7F00);
     },
     0, -1, 0, true, 2, "is out of order or outside the data"},
    {"damaged offset table on an empty variable page", "FI1500.BTR",
     [](Bytes& b, Original&) {
         ASSERT_EQ(le_get16(b.data() + 27 * 1024 + kVarCount), 0);  // on the free-space list
         le_put16(b.data() + 28 * 1024 - 2, 0x0040);
     },
     0, -1, 0, false, 0, nullptr, "page 27: fragment 0 at offset 0x40 is out of order"},
    {"empty root leaf linking to page 0", "F11.DAT",
     [](Bytes& b, Original&) { hilo_put32(b.data() + 1 * 4096 + kIndexLinkA, 0); }, 0, 0, 2, false,
     0, "page 1: key 0: an empty root with links 0x00000000 and 0x00000000"},
    {"key root at page 0", "F11.DAT",
     [](Bytes& b, Original&) { le_put16(b.data() + kFcrKeyTable + kKeyRoot, 0); }, 0, 0, 2, false,
     0, "page 0: key 0: its root is page 0, not an index page"},
};

TEST(NativeDamage, EachDamageGivesItsStatusAndCheckFindsIt) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    Scratch scratch;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Original o;
        std::string why;
        ASSERT_EQ(native_open(o.f, kSamples + "/" + row.sample, why), 0) << why;
        native_slots(o.f, [&](uint32_t a) {
            o.live.push_back(a);
            return true;
        });
        Bytes b = read_file(kSamples + "/" + row.sample);
        row.patch(b, o);
        native_close(o.f);
        const std::string path = scratch.path(row.sample);
        write_file(path, b);

        NativeFile f;
        why.clear();
        const int opened = native_open(f, path, why);
        EXPECT_EQ(opened, row.open) << why;
        std::string message = why;
        if (opened == 0 && row.walk_key >= 0) {
            why.clear();
            EXPECT_EQ(native_walk_key(
                          f, static_cast<size_t>(row.walk_key),
                          [](const uint8_t*, uint32_t) { return true; }, why),
                      row.walk);
            message = why;
        }
        if (opened == 0 && row.read_first) {
            std::vector<uint8_t> record;
            why.clear();
            EXPECT_EQ(native_read(f, o.live[0], record, why), row.read);
            EXPECT_TRUE(record.empty());
            message = why;
        }
        if (row.why) {
            EXPECT_NE(message.find(row.why), std::string::npos) << message;
        }
        native_close(f);
        std::vector<std::string> lines;
        const int problems = native_check(path, [&](const std::string& l) { lines.push_back(l); });
        EXPECT_GT(problems, 0);
        EXPECT_EQ(static_cast<size_t>(problems), lines.size());
        const char* said = row.check ? row.check : row.why;
        if (said) {
            EXPECT_TRUE(std::any_of(
                lines.begin(), lines.end(),
                [&](const std::string& l) { return l.find(said) != std::string::npos; }))
                << "check does not say \"" << said << "\"";
        }
    }
}

// Every record in physical order, then every key's order, of an open file.
std::vector<Bytes> reading_of(const std::string& path, std::string& why) {
    std::vector<Bytes> out;
    NativeFile f;
    if (native_open(f, path, why) != 0) return out;
    std::vector<uint8_t> record;
    native_slots(f, [&](uint32_t address) {
        EXPECT_EQ(native_read(f, address, record, why), 0) << why;
        out.push_back(record);
        return true;
    });
    for (size_t k = 0; k < f.h.keys.size(); ++k)
        EXPECT_EQ(native_walk_key(
                      f, k,
                      [&](const uint8_t*, uint32_t address) {
                          EXPECT_EQ(native_read(f, address, record, why), 0) << why;
                          out.push_back(record);
                          return true;
                      },
                      why),
                  0)
            << why;
    native_close(f);
    return out;
}

// A redundant field that disagrees where no read depends on it: the file reads as it did
// (every record, physical and key orders), and check finds no problem but says it in a note.
// Real compressed files carry 0x00FF and 0xFFFF at 0x38 with file flags of blank truncation.
TEST(NativeDamage, ARedundantFieldThatDisagreesIsANote) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> patch;
        std::vector<std::string> notes;
    };
    const std::string variable_byte =
        "page 0: variable-record byte 0xFF disagrees with file flags 0x000B (a note: compressed "
        "records carry no blank count, so the file reads the same)";
    const Case cases[] = {
        {"0x00FF at 0x38, blank truncation in the file flags",
         [](Bytes& b) { b[kFcrVariable] = 0xFF; },
         {variable_byte}},
        {"0xFFFF at 0x38, blank truncation in the file flags, a free-space list",
         [](Bytes& b) { b[kFcrVariable] = b[kFcrVarListEmpty] = 0xFF; },
         {variable_byte,
          "page 0: byte 0x39 is 0xFF with free-space list head 0x0015 (a note: the list is "
          "followed from its head)"}},
        {"a key block's page capacity",
         [](Bytes& b) { le_put16(b.data() + kFcrKeyTable + kKeyMaxEntries, 7); },
         {"page 0: key 0: 38 to 7 entries per index page, 38 to 77 for entries of 13 bytes (a "
          "note: no read depends on them)"}},
        {"the collating sequence's name",
         [](Bytes& b) { b[kFcrAcsName + 7] = 'X'; },
         {"page 0: the collating sequence's name differs from page 1's (a note: keys collate "
          "through page 1's)"}},
    };
    Scratch scratch;
    const std::string sample = kSamples + "/FI1500.BTR";
    std::string why;
    const std::vector<Bytes> original = reading_of(sample, why);
    ASSERT_FALSE(original.empty()) << why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = read_file(sample);
        c.patch(b);
        const std::string path = scratch.path("FI1500.BTR");
        write_file(path, b);
        why.clear();
        EXPECT_EQ(reading_of(path, why), original) << why;
        std::vector<std::string> lines;
        EXPECT_EQ(native_check(path, [&](const std::string& l) { lines.push_back(l); }), 0);
        EXPECT_EQ(lines, c.notes);
    }
}

// A record length lowered by 1 to 8 bytes, on files with and without duplicate pairs: no
// open serves the cut records, and check names the damage (the slot, or a key past the end).
TEST(NativeDamage, ALoweredRecordLengthIsNeverServed) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    Scratch scratch;
    for (const char* sample : {"TESTE.DAT", "F13.DAT", "F18.DAT"}) {
        const Bytes original = read_file(kSamples + "/" + sample);
        for (uint16_t by = 1; by <= 8; ++by) {
            SCOPED_TRACE(::testing::Message() << sample << " lowered by " << by);
            Bytes b = original;
            le_put16(b.data() + kFcrLogical,
                     static_cast<uint16_t>(le_get16(b.data() + kFcrLogical) - by));
            const std::string path = scratch.path(sample);
            write_file(path, b);
            NativeFile f;
            std::string why;
            EXPECT_EQ(native_open(f, path, why), 2);
            EXPECT_TRUE(why.find("slot length") != std::string::npos ||
                        why.find("key rules") != std::string::npos)
                << why;
            std::vector<std::string> lines;
            EXPECT_GT(native_check(path, [&](const std::string& l) { lines.push_back(l); }), 0);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), why);
        }
    }
}

// Every record of a file, as byte strings.
std::multiset<Bytes> records_of(const std::string& path) {
    // A multiset, because a file may hold identical records and losing one of two copies has to
    // show in a comparison.
    std::multiset<Bytes> out;
    NativeFile f;
    std::string why;
    EXPECT_EQ(native_open(f, path, why), 0) << why;
    std::vector<uint8_t> record;
    native_slots(f, [&](uint32_t address) {
        EXPECT_EQ(native_read(f, address, record, why), 0) << why;
        // The insert copies the bytes, so one buffer can serve all the reads.
        out.insert(record);
        return true;
    });
    native_close(f);
    return out;
}

std::multiset<Bytes> recovered(const std::string& path, uint32_t& skipped, std::string& why) {
    std::multiset<Bytes> out;
    // Recovery is expected to return 0 even for a damaged file; what was lost comes back through
    // skipped and why.
    EXPECT_EQ(
        native_recover(
            path, [&](const uint8_t* r, size_t n) { out.insert(Bytes(r, r + n)); }, skipped, why),
        0)
        << why;
    return out;
}

TEST(NativeRecover, DamagedIndexAndDataPageLeaveTheOtherRecords) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    Scratch scratch;
    const std::string sample = kSamples + "/TESTE.DAT";
    std::multiset<Bytes> all = records_of(sample);
    ASSERT_EQ(all.size(), 600u);
    // A data page without deleted slots, so that the deleted chain stays whole.
    NativeFile original;
    std::string why;
    ASSERT_EQ(native_open(original, sample, why), 0);
    std::map<uint32_t, size_t> live_per_page;
    native_slots(original, [&](uint32_t address) {
        ++live_per_page[address / 1024];
        return true;
    });
    uint32_t data_page = 0;
    for (const auto& [page, n] : live_per_page)
        if (n == (1024 - 6) / 64 && page != original.h.last_data_page) data_page = page;
    ASSERT_NE(data_page, 0u);
    Bytes b = read_file(sample);
    const uint32_t root = root_of(b, 0);
    std::fill(b.begin() + root * 1024, b.begin() + (root + 1) * 1024, 0xEE);  // the index root
    ASSERT_TRUE(le_get16(b.data() + data_page * 1024 + kPageUsage) & kDataPageBit);
    le_put16(b.data() + data_page * 1024 + 2, 0x1234);  // a data page with another number
    const std::string path = scratch.path("TESTE.DAT");
    write_file(path, b);

    NativeFile f;
    EXPECT_EQ(native_open(f, path, why), 2);
    uint32_t skipped = 0;
    why.clear();
    const std::multiset<Bytes> got = recovered(path, skipped, why);
    EXPECT_EQ(skipped, 2u);  // the index root and the data page
    std::multiset<Bytes> expected = all;
    std::vector<uint8_t> record;
    native_slots(original, [&](uint32_t address) {
        if (address / 1024 == data_page && native_read(original, address, record, why) == 0)
            expected.erase(expected.find(record));
        return true;
    });
    native_close(original);
    EXPECT_LT(expected.size(), all.size());
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(why.empty()) << why;
}

TEST(NativeRecover, DamagedDeletedChainFallsBackToSlotContent) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    Scratch scratch;
    const std::string sample = kSamples + "/TESTE.DAT";
    const std::multiset<Bytes> all = records_of(sample);
    Bytes b = read_file(sample);
    hilo_put32(b.data() + kFcrDeleted, 0x00FF0006);
    const std::string path = scratch.path("TESTE.DAT");
    write_file(path, b);
    uint32_t skipped = 0;
    std::string why;
    EXPECT_EQ(recovered(path, skipped, why), all);
    EXPECT_EQ(skipped, 0u);
    EXPECT_NE(why.find("deleted-record chain is damaged"), std::string::npos) << why;
}

TEST(NativeRecover, CompressedRecordWithBadFragmentIsLeftOut) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    Scratch scratch;
    const std::string sample = kSamples + "/FI1500.BTR";
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, sample, why), 0) << why;
    uint32_t first = 0;
    native_slots(f, [&](uint32_t a) {
        first = a;
        // Returning false ends the scan, so first holds the first live slot.
        return false;
    });
    std::vector<uint8_t> lost;
    ASSERT_EQ(native_read(f, first, lost, why), 0);
    native_close(f);
    std::multiset<Bytes> expected = records_of(sample);
    expected.erase(expected.find(lost));
    Bytes b = read_file(sample);
    // The file's pages run from 0 to size / 1024 - 1, so this pointer is past the end whatever the
    // sample's size.
    put_var_pointer(b.data() + first, {static_cast<uint32_t>(b.size() / 1024 + 5), 0});
    const std::string path = scratch.path("FI1500.BTR");
    write_file(path, b);
    uint32_t skipped = 0;
    EXPECT_EQ(recovered(path, skipped, why), expected);
    // The data page itself is readable and counts as used, even though one of its records is left
    // out.
    EXPECT_EQ(skipped, 0u);
}

TEST(NativeRecover, TruncatedFileGivesTheRecordsOfItsWholePages) {
    if (!std::filesystem::is_directory(kSamples))
        GTEST_SKIP() << "no sample folder at " << kSamples;
    Scratch scratch;
    const std::string sample = kSamples + "/TESTE.DAT";
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, sample, why), 0) << why;
    const uint32_t kept = 50;  // of 86 pages; the cut falls inside page 50
    std::multiset<Bytes> expected;
    std::vector<uint8_t> record;
    native_slots(f, [&](uint32_t address) {
        if (address / 1024 < kept && native_read(f, address, record, why) == 0)
            expected.insert(record);
        return true;
    });
    native_close(f);
    Bytes b = read_file(sample);
    // 50 * 1024 + 100 = 51300 bytes, which is 50 whole pages and a rest of 100 bytes. Page 50 is
    // therefore lost along with those after it, and 86 - 50 = 36 pages count as skipped.
    b.resize(kept * 1024 + 100);
    const std::string path = scratch.path("TESTE.DAT");
    write_file(path, b);
    uint32_t skipped = 0;
    const std::multiset<Bytes> got = recovered(path, skipped, why);
    EXPECT_EQ(skipped, 86u - kept);
    // Makes sure that the kept pages hold enough records for the comparison to mean something.
    EXPECT_GT(expected.size(), 200u);
    EXPECT_EQ(got, expected);
}

}  // namespace

// 6.0 files damaged at run time (copies of the samples cut or patched): the status and message
// of the open, of a record's read or of a key's walk; check lists the same problem; the record
// manager refuses the same file; refusals of what the reader does not know.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recmgr/base/failure.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

const std::string kSamples6 = VUQ_SAMPLES6_DIR;

// ICETRACK (P = 1024): current header copy on page 1 (0x400), current PAT on physical page 3
// (0xC00): logical 1 'A' at physical 4, 2 key 0 at 9 (0x2400), 3 key 1 at 10 (0x2800), 4 'D'
// at 8 (0x2000), 8 'V' at 11 (0x2C00). Compressed slots of 15 bytes; records in slots 0-2,
// the deleted chain from slot 3 (0x1033) to slot 66 (0x23E4 in the file).
const char kIce[] = "adv-hack+Exchequer__EXCHLITE_ICE.PhilsExperimentalVAT100_ICETRACK.DAT";
// JOBCTRL (P = 1024): key 0's root is logical 67 at physical 237 (0x3B400), an interior page.
const char kJob[] =
    "adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Demo_JOBS_JOBCTRL.DAT";

struct Patch {
    size_t offset;
    std::string bytes;
};

enum class Stage { kOpen, kRead, kWalk };

struct Row {
    const char* what;
    const char* sample;
    long cut;  // >= 0: the file cut to this many bytes
    std::vector<Patch> patches;
    Stage stage;
    int status;
    const char* message;  // the reader's words after the file's name (open) or whole
};

std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int v : bytes) s.push_back(static_cast<char>(v));
    return s;
}

// One row a line of fields, its message below.
// clang-format off
const Row kRows[] = {
    // Truncations.
    {"cut inside a page", kIce, 16000, {}, Stage::kOpen, 2,
     "page 15: the file ends inside it or before the first page allocation table (16000 "
     "bytes, pages of 1024)"},
    {"cut to the header copies", kIce, 2048, {}, Stage::kOpen, 2,
     "page 2: the file ends inside it or before the first page allocation table (2048 bytes, "
     "pages of 1024)"},
    {"cut before mapped pages", kIce, 10240, {}, Stage::kOpen, 2,
     "page 3: page allocation table 1 maps logical page 3 to physical page 10 (past the end of "
     "the file)"},
    // Header fields.
    {"page size", kIce, -1, {{0x08, b({0x00, 0x03})}}, Stage::kOpen, 2,
     "page 0: page size 768 is not a multiple of 512 from 512 to 4096"},
    {"no valid header copy", kIce, -1, {{0x14, b({0, 0})}, {0x414, b({0, 0})}}, Stage::kOpen, 2,
     "pages 0 and 1: neither header copy is valid (\"FC\", the page size, a key count)"},
    {"key count", kIce, -1, {{0x414, b({3, 0})}}, Stage::kOpen, 2,
     "page 1: 3 keys, the key table says 2"},
    {"record count", kIce, -1, {{0x41A, b({0, 0, 4, 0})}}, Stage::kOpen, 2,
     "page 1: 4 records, but the data pages hold 3 live slots"},
    {"logical pages in use", kIce, -1, {{0x426, b({0, 0, 5, 0})}}, Stage::kOpen, 2,
     "page 3: page allocation table 1 maps logical page 8, past the header's 5"},
    {"slot length", kIce, -1, {{0x418, b({3, 0})}}, Stage::kOpen, 2,
     "page 1: slot length 3 does not fit record length 19 and page size 1024"},
    {"key block mark", kIce, -1, {{0x511, b({0x81})}}, Stage::kOpen, 2,
     "page 1: key 0's first segment block is not marked as key 0's"},
    {"deleted-chain head", kIce, -1, {{0x49C, b({0, 0, 0x07, 0x10})}}, Stage::kOpen, 2,
     "page 1: the deleted-slot chain reaches 0x00001007, not a slot of a data page"},
    {"deleted chain looped", kIce, -1, {{0x23E4, b({0, 0, 0x33, 0x10})}}, Stage::kOpen, 2,
     "logical page 4 (physical 8): the deleted-slot chain meets slot 0x00001033 twice"},
    // The page allocation table against the pages.
    {"PAT type unlike the page's", kIce, -1, {{0xC15, b({0x56})}}, Stage::kOpen, 2,
     "logical page 4 (physical 8): the page says type 0x44, logical page 4; the page "
     "allocation table says type 0x56"},
    {"PAT maps a page twice", kIce, -1, {{0xC16, b({9, 0})}}, Stage::kOpen, 2,
     "page 3: page allocation table 1 maps logical page 4 to physical page 9 (a page already in "
     "use)"},
    {"no PAT copy", kIce, -1, {{0x800, "XX"}, {0xC00, "XX"}}, Stage::kOpen, 2,
     "pages 2 and 3: no copy of page allocation table 1 fits the header (counter 4)"},
    {"page header's number", kIce, -1, {{0x2002, b({5, 0})}}, Stage::kOpen, 2,
     "logical page 4 (physical 8): the page says type 0x44, logical page 5; the page "
     "allocation table says type 0x44"},
    // Slots and fragment chains.
    {"slot without its marker", kIce, -1, {{0x200A, b({0})}}, Stage::kRead, 2,
     "logical page 4 (physical 8): slot 0 has no compressed-record marker"},
    {"fragment pointer to an index page", kIce, -1, {{0x2006, b({0, 2, 0, 0})}}, Stage::kRead, 2,
     "logical page 4 (physical 8): a fragment pointer to logical page 2, not a variable page"},
    {"fragment past the page's count", kIce, -1, {{0x2009, b({9})}}, Stage::kRead, 2,
     "logical page 8 (physical 11): fragment 9 past the page's 3 fragments"},
    {"fragment count", kIce, -1, {{0x2C0A, b({0xFF, 0x7F})}}, Stage::kRead, 2,
     "logical page 8 (physical 11): 32767 fragments do not fit the page"},
    {"fragment chain looped", kIce, -1, {{0x2C0C, b({0, 8, 0, 0})}}, Stage::kRead, 2,
     "logical page 8 (physical 11): the fragment chain loops back to logical page 8 fragment 0"},
    // Index pages and duplicate chains.
    {"entries past the index page", kIce, -1, {{0x2406, b({0xFF, 0})}}, Stage::kWalk, 2,
     "logical page 2 (physical 9): key 0: 255 entries of 17 bytes do not fit the page"},
    {"entry to no record", kIce, -1, {{0x2419, b({0, 0, 0x07, 0x10})}}, Stage::kWalk, 2,
     "logical page 2 (physical 9): key 0: an entry points at 0x00001007, not a live record"},
    {"key block's entry count", kIce, -1, {{0x514, b({0, 0, 4, 0})}}, Stage::kWalk, 2,
     "page 1: key 0: 3 index entries, the key block says 4"},
    {"root of another key", kIce, -1, {{0x512, b({3, 0})}}, Stage::kWalk, 2,
     "logical page 0: key 0: a link to logical page 3, not an index page of this key"},
    {"duplicate chain's back link", kIce, -1, {{0x200D, b({0, 0, 0x15, 0x10})}}, Stage::kWalk, 2,
     "logical page 4 (physical 8): key 1: record 0x00001006 links back to 0x00001015, not "
     "0xFFFFFFFF"},
    {"index loop", kJob, -1, {{0x3B40C, b({0, 0x80, 0x43, 0})}}, Stage::kWalk, 2,
     "logical page 67 (physical 237): key 0: index page met twice (from logical page 67)"},
    // What the reader does not know: refused.
    {"version 0x0800", kIce, -1, {{0x44A, b({0, 0x08})}}, Stage::kOpen, 30,
     "Btrieve 6.x or later format (version word 0x0800), not supported"},
    {"version 0xF800", kIce, -1, {{0x44A, b({0, 0xF8})}}, Stage::kOpen, 30,
     "Btrieve 6.x or later format (version word 0xF800), not supported"},
    {"'E' page", kIce, -1, {{0x498, b({0, 0, 9, 0})}}, Stage::kOpen, 30,
     "'E' pages (the first at logical page 9), whose meaning is unknown; not supported"},
    {"second collating sequence", kIce, -1, {{0x52A, b({2, 0})}}, Stage::kOpen, 30,
     "key 0 uses collating sequence 2: more than one collating sequence, not supported"},
    {"supplemental index", kIce, -1, {{0x518, b({0xA0, 0})}}, Stage::kOpen, 30,
     "key 0 is a supplemental index, not supported"},
    {"key-only file", kIce, -1, {{0x506, b({0x19, 0})}}, Stage::kOpen, 30,
     "key-only file, not supported"},
};
// clang-format on

// The damaged copy of `row`'s sample at `path`.
void make(const Row& row, const std::string& path) {
    std::ifstream in(kSamples6 + "/" + row.sample, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(bytes.empty()) << row.sample;
    if (row.cut >= 0) bytes.resize(static_cast<size_t>(row.cut));
    for (const Patch& p : row.patches) {
        ASSERT_LE(p.offset + p.bytes.size(), bytes.size()) << row.what;
        bytes.replace(p.offset, p.bytes.size(), p.bytes);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// The first failure of reading the open file whole: its status and words.
int read_whole(NativeFile& f, Stage stage, std::string& why) {
    int first = 0;
    std::vector<uint8_t> record;
    native_slots(f, [&](uint32_t a) {
        first = native_read(f, a, record, why);
        return first == 0;
    });
    if (first != 0 || stage == Stage::kRead) return first;
    for (size_t k = 0; k < f.h.keys.size(); ++k)
        if (int st = native_walk_key(
                f, k, [](const uint8_t*, uint32_t) { return true; }, why))
            return st;
    return 0;
}

TEST(Native6Damage, EachDamageGivesItsStatusAndMessageAndCheckListsIt) {
    if (!std::filesystem::is_directory(kSamples6)) GTEST_SKIP() << "no 6.0 samples";
    TempDir dir;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        const std::string path = "DAMAGED.DAT";
        make(row, path);
        NativeFile f;
        std::string why;
        const int opened = native_open(f, path, why);
        if (row.stage == Stage::kOpen) {
            EXPECT_EQ(opened, row.status);
            EXPECT_EQ(why, std::string(row.status == 30 ? "DAMAGED.DAT: " : "") + row.message);
            EXPECT_EQ(f.fd, -1) << "a refused open keeps nothing open";
            uint8_t pb[kPositionBlockSize];
            recmgr_failure_clear();
            EXPECT_EQ(recmgr_open(pb, path.c_str(), kModeReadOnly), row.status);
            EXPECT_EQ(recmgr_failure().status, row.status);
        } else {
            ASSERT_EQ(opened, 0) << why;
            recmgr_failure_clear();
            EXPECT_EQ(read_whole(f, row.stage, why), row.status);
            EXPECT_EQ(why, row.message);
            EXPECT_EQ(recmgr_failure().why, row.message) << "the failure is recorded";
            native_close(f);
            // The record manager opens the file and meets the damage where its calls reach it.
            uint8_t pb[kPositionBlockSize];
            ASSERT_EQ(recmgr_open(pb, path.c_str(), kModeReadOnly), 0);
            Bytes rec(65535);
            uint8_t key[255];
            int st = 0;
            uint16_t len = static_cast<uint16_t>(rec.size());
            if (row.stage == Stage::kRead) st = recmgr_step(pb, kOpStepFirst, rec.data(), len);
            for (int8_t k = 0; k < 2 && st == 0 && row.stage == Stage::kWalk; ++k, len = 65535)
                st = recmgr_get(pb, kOpGetFirst, rec.data(), len, key, sizeof key, k);
            EXPECT_EQ(st, row.status);
            EXPECT_EQ(recmgr_close(pb), 0);
        }
        std::vector<std::string> lines;
        const int problems =
            native_check(path, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_GE(problems, 1);
        bool listed = false;
        for (const std::string& line : lines) listed |= line.find(row.message) != std::string::npos;
        EXPECT_TRUE(listed) << "check lists it; it said:\n" << testing::PrintToString(lines);
        std::filesystem::remove(path);
    }
}

// Faults that reading does not meet: the file opens and reads whole, and check lists the
// fault as its one line.
TEST(Native6Damage, CheckFindsWhatReadingDoesNotNeed) {
    if (!std::filesystem::is_directory(kSamples6)) GTEST_SKIP() << "no 6.0 samples";
    TempDir dir;
    const Row rows[] = {
        // Physical 5, an old copy of key 0's empty root, mapped as logical 6 of key 0.
        {"an index page no walk reaches",
         kIce,
         -1,
         {{0xC1D, b({0x80})}, {0x1402, b({6, 0})}},
         Stage::kWalk,
         0,
         "logical page 6 (physical 5): key 0: an index page that the key's tree does not "
         "reach"},
        {"the older header copy damaged",
         kIce,
         -1,
         {{0x14, b({0, 0})}},
         Stage::kWalk,
         0,
         "page 0: the older header copy is damaged (neither valid nor never written)"},
        {"a deleted slot not zeroed",
         kIce,
         -1,
         {{0x203A, b({0x55})}},
         Stage::kWalk,
         0,
         "logical page 4 (physical 8): slot 3: a deleted slot that is not zero past its link"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        make(row, "FAULT.DAT");
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, "FAULT.DAT", why), 0) << why;
        EXPECT_EQ(read_whole(f, Stage::kWalk, why), 0) << why;
        native_close(f);
        std::vector<std::string> lines;
        EXPECT_EQ(native_check("FAULT.DAT", [&](const std::string& l) { lines.push_back(l); }), 1);
        EXPECT_EQ(lines, std::vector<std::string>{row.message});
    }
}

// A PAT copy with a counter above the header's was written after it: it is not the current
// one, whatever its counter.
TEST(Native6Damage, APatCopyWrittenAfterTheHeaderIsIgnored) {
    if (!std::filesystem::is_directory(kSamples6)) GTEST_SKIP() << "no 6.0 samples";
    TempDir dir;
    const Row later{"later PAT copy", kIce, -1, {{0x804, b({5, 0})}}, Stage::kOpen, 0, ""};
    make(later, "LATER.DAT");
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, "LATER.DAT", why), 0) << why;
    EXPECT_EQ(f.h.records, 3u);
    EXPECT_EQ(read_whole(f, Stage::kWalk, why), 0) << why;
    native_close(f);
    EXPECT_EQ(native_check("LATER.DAT", [](const std::string& l) { ADD_FAILURE() << l; }), 0);
}

// Recover reads the data pages whatever the index and the deleted chain say, and leaves out
// the records it cannot read, saying how many.
TEST(Native6Damage, RecoverSavesTheReadableRecords) {
    if (!std::filesystem::is_directory(kSamples6)) GTEST_SKIP() << "no 6.0 samples";
    TempDir dir;
    const struct {
        Row row;
        size_t saved;
        uint32_t skipped;
        const char* why;
    } rows[] = {
        {{"sound", kIce, -1, {}, Stage::kOpen, 0, ""}, 3, 0, ""},
        {{"index and chain damaged",
          kIce,
          -1,
          {{0x2406, b({0xFF, 0})}, {0x23E4, b({0, 0, 0x33, 0x10})}},
          Stage::kOpen,
          0,
          ""},
         3,
         0,
         ""},
        {{"a record's slot", kIce, -1, {{0x2006, b({0, 2, 0, 0})}}, Stage::kOpen, 0, ""},
         2,
         0,
         "1 record whose fragments or image are damaged left out"},
        {{"a data page's header", kIce, -1, {{0x2002, b({5, 0})}}, Stage::kOpen, 0, ""}, 0, 1, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row.what);
        make(r.row, "RECOVER.DAT");
        size_t saved = 0;
        uint32_t skipped = 0;
        std::string why;
        EXPECT_EQ(native_recover(
                      "RECOVER.DAT", [&](const uint8_t*, size_t) { ++saved; }, skipped, why),
                  0);
        EXPECT_EQ(saved, r.saved);
        EXPECT_EQ(skipped, r.skipped);
        EXPECT_EQ(why, r.why);
    }
}

// Check goes on past a problem: two independent faults are both listed.
TEST(Native6Damage, CheckListsEveryProblemNotOnlyTheFirst) {
    if (!std::filesystem::is_directory(kSamples6)) GTEST_SKIP() << "no 6.0 samples";
    TempDir dir;
    const Row both{"two faults",
                   kIce,
                   -1,
                   {{0x200A, b({0})}, {0x2419, b({0, 0, 0x07, 0x10})}, {0x41A, b({0, 0, 4, 0})}},
                   Stage::kOpen,
                   2,
                   ""};
    make(both, "TWO.DAT");
    std::vector<std::string> lines;
    native_check("TWO.DAT", [&](const std::string& line) { lines.push_back(line); });
    const char* expected[] = {
        "page 1: 4 records, but the data pages hold 3 live slots",
        "logical page 4 (physical 8): slot 0 has no compressed-record marker",
        "key 0: an entry points at 0x00001007, not a live record",
    };
    for (const char* e : expected) {
        bool found = false;
        for (const std::string& line : lines) found |= line.find(e) != std::string::npos;
        EXPECT_TRUE(found) << e << "\n" << testing::PrintToString(lines);
    }
}

}  // namespace

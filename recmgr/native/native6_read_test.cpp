// 6.0 files: every sample read whole by the reader and through the record manager (records,
// physical order, every key's order against the file's own B-tree), checked clean, never
// changed; what is refused and why; changes refused with what to do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "recmgr/convert.h"
#include "recmgr/base/failure.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"
#include "recmgr/native/native6_testing.h"
#include "recmgr/native/reader6.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;

// The folder comes from the build as a macro. Holding it as a std::string lets the tests join it
// with "/" and a sample's name using plus.
const std::string kSamples6 = VUQ_SAMPLES6_DIR;

// A missing folder gives false rather than an exception, so the sample tests can skip on a machine
// without the files. The tests on built files don't ask.
bool samples_present() {
    return std::filesystem::is_directory(kSamples6);
}

// Binary mode keeps the bytes as they are on disk. A path that can't be opened gives an empty
// result and no test failure, so a caller that needs the file must check for it separately.
Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Seconds are widened to 64 bits before the multiplication, so 5 s and 7 ns give 5000000007. The
// check is an EXPECT because gtest's ASSERT macros can't be used in a function that returns a
// value. If stat fails, the zeroed struct makes the result 0 and the failure is already recorded.
int64_t mtime_ns(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// One row of expectations for one sample. When status is 0, the other fields are all compared with
// what was read. In a refused row the page size, record count and key count are only printed, and
// entries stays empty.
struct Sample6 {
    const char* name;
    int status;          // native_open: 0, or 30 for what the reader does not know
    uint16_t page_size;  // P
    uint32_t records;    // the header's count
    size_t keys;
    // Compared as text with what read_pages builds, so spacing and commas matter. The values part
    // appears only for a key that allows duplicates and has entries. "800 (values: 800), 259
    // (values: 156)" says that the second key holds 259 of the 800 records under 156 distinct
    // values, the other 541 records having a null key.
    const char* entries;  // index entries per key (records in the key, distinct values)
};

// The sample files and what their current header gives (SOURCES.md beside them).
const Sample6 kSamples6Table[] = {
    {"adv-hack+Exchequer__ENTRPRSE_DDF_COMMENT.DDF", 0, 512, 0, 1, "0"},
    {"adv-hack+Exchequer__ENTRPRSE_DDF_FIELD.DDF", 30, 512, 2143, 5, ""},
    {"adv-hack+Exchequer__ENTRPRSE_DDF_FILE.DDF", 0, 512, 47, 2, "47, 47"},
    {"adv-hack+Exchequer__ENTRPRSE_DDF_INDEX.DDF", 0, 512, 378, 3,
     "378 (values: 44), 378 (values: 239), 378 (values: 378)"},
    {"adv-hack+Exchequer__ENTRPRSE_EPOS_WISE_LHEADER.DAT", 0, 1536, 0, 3, "0, 0, 0"},
    {"adv-hack+Exchequer__ENTRPRSE_EPOS_WISE_LSERIAL.DAT", 0, 1536, 0, 1, "0"},
    {"adv-hack+Exchequer__EXCHLITE_ICE.PhilsExperimentalVAT100_ICETRACK.DAT", 0, 1024, 3, 2,
     "3, 3 (values: 1)"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Blank_MC_EXCHQNUM.DAT", 0, 1024,
     59, 1, "59"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Blank_MC_FORMS_PAPRSIZE.DAT", 0,
     1024, 1, 1, "1 (values: 1)"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Blank_MC_MISC_SETTINGS.DAT", 0,
     1536, 0, 1, "0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Blank_MC_TRANS_HISTORY.DAT", 0,
     1024, 0, 1, "0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Blank_SC_EXCHQNUM.DAT", 0, 1024,
     59, 1, "59"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Blank_SC_TRANS_HISTORY.DAT", 0,
     1024, 0, 1, "0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Demo_EXCHQNUM.DAT", 0, 1024, 59,
     1, "59"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Base_Demo_JOBS_JOBCTRL.DAT", 0, 1024,
     800, 2, "800 (values: 800), 259 (values: 156)"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Common_GROUPCMP.DAT", 0, 1024, 0, 2,
     "0, 0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Common_GROUPUSR.DAT", 0, 1024, 0, 3,
     "0, 0, 0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Common_JobCard_JC_EMPPAY.DAT", 0,
     1024, 0, 2, "0, 0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Common_Sentimail_SENTSYS.DAT", 0,
     1024, 0, 4, "0, 0, 0, 0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Trade_TRADE_LBIN.DAT", 0, 1536, 0, 1,
     "0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_Trade_TRADE_LLINES.DAT", 0, 1536, 0,
     1, "0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_VRW+WRW_REPORTS_VRWSEC.DAT", 0, 1024,
     0, 2, "0, 0"},
    {"adv-hack+Exchequer__ExchSQL_Btrieve_File_Structure_v600_VRW+WRW_REPORTS_VRWTREE.DAT", 30,
     1024, 67, 3, ""},
    {"adv-hack+Exchequer__PlugIns_Authoris-e_BLANKS_PAAUTH.DAT", 0, 1024, 0, 4, "0, 0, 0, 0"},
    {"adv-hack+Exchequer__PlugIns_Authoris-e_BLANKS_PAEAR.DAT", 0, 1024, 0, 2, "0, 0"},
    {"adv-hack+Exchequer__PlugIns_Authoris-e_Install_Files_Data.571_PAAUTH.DAT", 0, 1024, 0, 4,
     "0, 0, 0, 0"},
    {"adv-hack+Exchequer__PlugIns_Authoris-e_Install_Files_Data.571_PAEAR.DAT", 0, 1024, 0, 3,
     "0, 0, 0"},
    {"adv-hack+Exchequer__PlugIns_Late_Payment_Penalty_INSTALL_FILES_PPCUST.DAT", 0, 1024, 0, 1,
     "0"},
    {"adv-hack+Exchequer__PlugIns_Late_Payment_Penalty_INSTALL_FILES_PPSETUP.DAT", 0, 1024, 0, 1,
     "0"},
    {"adv-hack+Exchequer__PlugIns_Sales_Commission_Install_FILES_SALECODE.DAT", 0, 1024, 0, 4,
     "0, 0, 0, 0"},
    {"adv-hack+Exchequer__PlugIns_VATPeriod_Blanks_VATPRD.DAT", 0, 1024, 0, 2, "0, 0"},
    {"adv-hack+Exchequer__PlugIns_WEEE_INSTALL_FILES_WEREPCAT.DAT", 0, 1024, 0, 3, "0, 0, 0"},
    {"collective-context+ccc-fibu__euro_DAT_syp_13.btr", 0, 1024, 0, 1, "0"},
};

// A file as the reader gives it: records in physical order with their addresses, each key's
// records in the order of the file's B-tree.
struct Pages {
    std::vector<Bytes> records;
    // Runs parallel to records: positions[i] is the address of records[i].
    std::vector<uint32_t> positions;
    // Holds record addresses, not indexes into records, with one list per key even when the key
    // has no entries.
    std::vector<std::vector<uint32_t>> keys;
    // Filled by read_pages only. read_engine leaves it empty, so the tests compare the other
    // fields one by one rather than whole structs.
    std::string entries;  // "n, n, ..." per key
};

// Reads the open file whole: every record, every key's walk with each entry against its
// record (the same key under the key's collation) and in ascending order.
Pages read_pages(NativeFile& f) {
    Pages out;
    // Leads from a record's address to its place in out.records. It is filled while the slots are
    // visited, which therefore has to come before the key walks that look records up in it.
    std::map<uint32_t, size_t> index;
    native_slots(f, [&](uint32_t a) {
        Bytes r;
        std::string why;
        EXPECT_EQ(native_read(f, a, r, why), 0) << why;
        // A record may be longer than the fixed part, when the file has variable-length records,
        // but not shorter.
        EXPECT_GE(r.size(), f.h.fixed_part);
        index[a] = out.records.size();
        out.records.push_back(r);
        out.positions.push_back(a);
        return true;
    });
    for (size_t k = 0; k < f.h.keys.size(); ++k) {
        const KeySpec& key = f.h.spec.keys[k];
        std::vector<uint32_t> walked;
        std::string previous;
        std::string why;
        // Scratch space for one key value of this key. It is used during the walk and again for
        // the null count below.
        Bytes raw(key.length);
        EXPECT_EQ(native_walk_key(
                      f, k,
                      [&](const uint8_t* entry, uint32_t a) {
                          // The encoded form can be compared byte by byte as a string, which is
                          // what lets the order test below use plain less-than and equality.
                          const std::string enc = keys_encode(f.h.spec, k, entry);
                          // The first entry has no neighbour to compare with, hence the test for
                          // an empty list. After that an equal neighbour passes only where the key
                          // allows duplicates; otherwise the values must strictly rise.
                          EXPECT_TRUE(walked.empty() || previous < enc ||
                                      (key.duplicates && previous == enc))
                              << "key " << k << " out of order at " << a;
                          previous = enc;
                          // at() throws if the index names an address that the slot pass did not
                          // deliver, so a stray entry fails the test instead of being compared
                          // with some other record.
                          const Bytes& r = out.records.at(index.at(a));
                          keys_extract(key, r.data(), r.size(), raw.data());
                          EXPECT_EQ(keys_encode(f.h.spec, k, raw.data()), enc)
                              << "key " << k << ": the entry of " << a << " is not its key";
                          // Appended after the checks, because the order test recognises the first
                          // entry by this list still being empty.
                          walked.push_back(a);
                          return true;
                      },
                      why),
                  0)
            << why;
        // Every record whose key is not null is in the index once.
        size_t expected = 0;
        // The expected count comes from the records alone, not from the index, so an entry missing
        // from the tree shows up as a difference.
        for (const Bytes& r : out.records) {
            keys_extract(key, r.data(), r.size(), raw.data());
            expected += !keys_is_null(key, raw.data());
        }
        EXPECT_EQ(walked.size(), expected) << "key " << k;
        // The count alone would miss one record listed twice while another is left out. Comparing
        // with the size of a set of the same addresses catches that.
        EXPECT_EQ(std::set<uint32_t>(walked.begin(), walked.end()).size(), walked.size());
        // The separator goes before the second and later keys. The number is what the walk
        // delivered, while the count of values added next is the one stored with the key, so three
        // entries sharing one value become "3 (values: 1)".
        out.entries += (k ? ", " : "") + std::to_string(walked.size());
        if (key.duplicates && !walked.empty())
            out.entries += " (values: " + std::to_string(f.h.keys[k].entries) + ")";
        out.keys.push_back(walked);
    }
    return out;
}

// The same file through the record manager: Step in physical order, Get Direct at every
// position, Get along every key.
Pages read_engine(const std::string& path, size_t keys) {
    Pages out;
    uint8_t pb[kPositionBlockSize];
    EXPECT_EQ(recmgr_open(pb, path.c_str(), kModeReadOnly), 0) << recmgr_detail();
    // 65535 is the largest length a uint16_t can state, so the buffer is large enough for whatever
    // length is passed.
    Bytes rec(65535);
    // Goes in as the room available and comes back as the record's length, so it has to be set
    // back to the full size before the next call.
    uint16_t len = static_cast<uint16_t>(rec.size());
    uint32_t p = 0;
    // Any status other than 0 ends the loop, the end of the file as well as an error. A read that
    // stops early therefore shows as missing records when the caller compares the result.
    for (int16_t st = recmgr_step(pb, kOpStepFirst, rec.data(), len); st == 0;
         st = recmgr_step(pb, kOpStepNext, rec.data(), len)) {
        out.records.emplace_back(rec.begin(), rec.begin() + len);
        // Asks for the address of the record just read, so it must come before the next step moves
        // on.
        EXPECT_EQ(recmgr_position(pb, p), 0);
        out.positions.push_back(p);
        len = static_cast<uint16_t>(rec.size());
    }
    // Get Direct at every position gives its record back.
    for (size_t i = 0; i < out.positions.size(); ++i) {
        len = static_cast<uint16_t>(rec.size());
        uint8_t key[255];
        EXPECT_EQ(recmgr_get_direct(pb, out.positions[i], rec.data(), len, key, sizeof key, -1), 0);
        EXPECT_EQ(Bytes(rec.begin(), rec.begin() + len), out.records[i]) << out.positions[i];
    }
    // Gives a key without entries an empty list, matching what read_pages stores for it. Without
    // this the two key lists would differ in size for an empty file.
    out.keys.resize(keys);
    for (size_t k = 0; k < keys; ++k) {
        uint8_t key[255];
        len = static_cast<uint16_t>(rec.size());
        // The same key buffer is passed through the whole walk along one key. Only addresses are
        // collected here, since the records' bytes were already compared above.
        for (int16_t st = recmgr_get(pb, kOpGetFirst, rec.data(), len, key, sizeof key, int8_t(k));
             st == 0;
             st = recmgr_get(pb, kOpGetNext, rec.data(), len, key, sizeof key, int8_t(k))) {
            EXPECT_EQ(recmgr_position(pb, p), 0);
            out.keys[k].push_back(p);
            len = static_cast<uint16_t>(rec.size());
        }
    }
    EXPECT_EQ(recmgr_close(pb), 0);
    return out;
}

// The reader and the record manager each read the same file, and their records, addresses and key
// orders must agree with each other as well as with the table. The two refused samples must be
// refused by both, with the same reason.
TEST(Native6Samples, EverySampleReadsWholeThroughTheReaderAndTheRecordManager) {
    if (!samples_present()) GTEST_SKIP() << "no 6.0 sample folder at " << kSamples6;
    // The two sets are compared both ways: a file without a row fails, and so does a row without a
    // file.
    std::set<std::string> listed, present;
    for (const Sample6& s : kSamples6Table) listed.insert(s.name);
    for (const auto& e : std::filesystem::directory_iterator(kSamples6))
        if (e.path().filename() != "SOURCES.md") present.insert(e.path().filename());
    EXPECT_EQ(listed, present) << "the table names every sample file";
    // Stays empty through the whole test; the last check relies on that to show that reading
    // leaves no files behind.
    TempDir dir;
    std::printf("%-40s %6s %5s %7s %7s %4s  %s\n", "file (its last 40 characters)", "status",
                "page", "records", "walked", "keys", "entries per key");
    for (const Sample6& s : kSamples6Table) {
        const std::string path = kSamples6 + "/" + s.name;
        // A listed file that is missing has already failed the comparison of the two sets, so the
        // loop just goes on to the others.
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(s.name);
        // Contents and time are taken before the first open and compared after the last reading,
        // so they cover the reader, the record manager and the check together.
        const Bytes before = slurp(path);
        const int64_t mtime = mtime_ns(path);
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, path, why), s.status) << why;
        // printf pads to 40 characters but does not cut, so long names are shortened here. A name
        // of 41 characters loses its first one; a name of 40 or fewer stays whole.
        const std::string tail = std::string(s.name).substr(
            std::string(s.name).size() > 40 ? std::string(s.name).size() - 40 : 0);
        if (s.status != 0) {
            EXPECT_NE(why.find("'E' pages"), std::string::npos) << why;
            uint8_t pb[kPositionBlockSize];
            // Cleared first so that the reason read below can only come from this open.
            recmgr_failure_clear();
            EXPECT_EQ(recmgr_open(pb, path.c_str(), kModeReadOnly), kStatusNotOurFile);
            EXPECT_NE(recmgr_failure().why.find("'E' pages"), std::string::npos)
                << recmgr_failure().why;
            std::printf("%-40s %6d %5u %7u %7s %4zu  refused: 'E' pages\n", tail.c_str(), s.status,
                        s.page_size, s.records, "-", s.keys);
            continue;
        }
        EXPECT_EQ(f.h.page_size, s.page_size);
        EXPECT_EQ(f.h.records, s.records);
        // This has to hold before going on, because s.keys also tells read_engine how many keys to
        // walk.
        ASSERT_EQ(f.h.keys.size(), s.keys);
        const Pages pages = read_pages(f);
        native_close(f);
        EXPECT_EQ(pages.records.size(), s.records);
        EXPECT_EQ(pages.entries, s.entries);
        const Pages engine = read_engine(path, s.keys);
        EXPECT_EQ(engine.records, pages.records);
        EXPECT_EQ(engine.positions, pages.positions);
        EXPECT_EQ(engine.keys, pages.keys);
        std::vector<std::string> problems;
        // The lines are collected and reported one by one afterwards, so a failing file shows each
        // problem as its own failure and not just a status.
        EXPECT_EQ(native_check(path, [&](const std::string& line) { problems.push_back(line); }),
                  0);
        for (const std::string& p : problems) ADD_FAILURE() << p;
        EXPECT_EQ(slurp(path), before) << "reading changes no byte";
        EXPECT_EQ(mtime_ns(path), mtime) << "reading leaves the modification time";
        std::printf("%-40s %6d %5u %7u %7zu %4zu  %s\n", tail.c_str(), s.status, s.page_size,
                    s.records, pages.records.size(), s.keys, pages.entries.c_str());
    }
    EXPECT_TRUE(dir.files().empty()) << "nothing made beside the files read";
}

// Records in physical order and each key's records as indexes into that order: what a round
// trip between formats must keep (record addresses differ between formats).
struct Shape {
    std::vector<Bytes> records;
    std::vector<std::vector<size_t>> keys;
    // The default comparison covers the records' bytes, their order and each key's list, so two
    // shapes are equal only if all of these match.
    bool operator==(const Shape&) const = default;
};

// Replaces addresses by places in physical order. With positions 100, 200 and 300, a key listing
// 300, 100 becomes 2, 0, which stays the same when a conversion moves the records elsewhere.
Shape shape_of(const Pages& p) {
    Shape s{p.records, {}};
    std::map<uint32_t, size_t> index;
    for (size_t i = 0; i < p.positions.size(); ++i) index[p.positions[i]] = i;
    for (const auto& key : p.keys) {
        s.keys.emplace_back();
        for (uint32_t a : key) s.keys.back().push_back(index.at(a));
    }
    return s;
}

// Two routes are tried: sample to own1 to native1 to own2, and sample straight to native2. All
// four results are compared with the original sample and not with the step before, so the first
// step named in a failure is where the difference came in.
TEST(Native6Samples, RoundTripsToOursAnd5xKeepRecordsPhysicalOrderAndKeyOrders) {
    if (!samples_present()) GTEST_SKIP() << "no 6.0 sample folder at " << kSamples6;
    TempDir dir;
    for (const Sample6& s : kSamples6Table) {
        const std::string path = kSamples6 + "/" + s.name;
        // Refused samples can't be converted, so only those the reader accepts take part.
        if (s.status != 0 || !std::filesystem::exists(path)) continue;
        SCOPED_TRACE(s.name);
        const Shape original = shape_of(read_engine(path, s.keys));
        std::string why;
        ASSERT_EQ(recmgr_convert(path, "own1", RecmgrFormat::kOwn, why), 0) << why;
        ASSERT_EQ(recmgr_convert("own1", "native1", RecmgrFormat::kNative, why), 0) << why;
        ASSERT_EQ(recmgr_convert("native1", "own2", RecmgrFormat::kOwn, why), 0) << why;
        ASSERT_EQ(recmgr_convert(path, "native2", RecmgrFormat::kNative, why), 0) << why;
        EXPECT_EQ(native_check("native1", [](const std::string& l) { ADD_FAILURE() << l; }), 0);
        EXPECT_EQ(native_check("native2", [](const std::string& l) { ADD_FAILURE() << l; }), 0);
        for (const char* step : {"own1", "native1", "own2", "native2"}) {
            EXPECT_EQ(shape_of(read_engine(step, s.keys)), original) << step;
            // The next sample uses the same four names again.
            std::filesystem::remove(step);
        }
    }
}

// Files built byte by byte in layouts the samples do not all show: both version words, page
// sizes 1536 and 2560, fixed and variable records, keys with duplicates and segments, a
// deleted chain over several pages.
TEST(Native6Built, EveryLayoutReadsBackWholeThroughTheReaderAndTheRecordManager) {
    const struct {
        const char* what;
        uint16_t page;
        uint16_t length;
        bool variable;
        size_t records;
        // Key 1 takes its changing byte from i modulo this number. With 25 records and 25 values
        // the key allows duplicates but has none.
        size_t distinct;  // values of key 1 (duplicates)
        uint16_t version;
    } rows[] = {
        {"fixed, 0x0600", 1024, 20, false, 30, 7, 0x0600},
        {"fixed, 0xFA00", 1024, 20, false, 30, 7, 0xFA00},
        {"page size 1536", 1536, 40, false, 60, 3, 0x0600},
        {"page size 2560", 2560, 100, true, 25, 25, 0x0600},
        {"variable", 1024, 20, true, 40, 5, 0x0600},
        {"empty", 512, 20, true, 0, 1, 0x0600},
    };
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Key 0: bytes 1-4 unique; key 1: bytes 5-6 with duplicates, then byte 7 (two segments).
        const Bytes create = create_buffer(row.length, {{{1, 4, 0}}, {{5, 2, 1}, {7, 1, 1}}},
                                           row.variable ? kFileVariable : 0, row.page);
        // The same parsed definition drives both the builder and the expected key orders further
        // down.
        FileSpec spec;
        ASSERT_EQ(keys_parse_create(create.data(), create.size(), spec), 0);
        std::vector<Bytes> records;
        for (size_t i = 0; i < row.records; ++i) {
            Bytes r(row.length, static_cast<uint8_t>('a' + i % 26));
            // 7919 and 10007 are both prime, so the ids do not repeat for i below 10007 and key 0
            // stays unique. The first ones are 0, 7919, 5831 and 3743, which makes the key order
            // differ from the physical order.
            const uint32_t id = static_cast<uint32_t>((i * 7919) % 10007);  // not in order
            // The high byte comes first, so comparing the bytes gives the same order as comparing
            // the numbers: 7919 is stored as 00 1E EF after a leading 00.
            r[0] = static_cast<uint8_t>(id >> 24), r[1] = static_cast<uint8_t>(id >> 16);
            r[2] = static_cast<uint8_t>(id >> 8), r[3] = static_cast<uint8_t>(id);
            // These are the bytes of key 1. Only the middle one varies, so with 7 values it runs
            // from '0' to '6', and the second segment, always 'z', can't change the order.
            r[4] = 'k', r[5] = static_cast<uint8_t>('0' + i % row.distinct), r[6] = 'z';
            // The tail's length varies from record to record: none for i = 0, 37 bytes for i = 1,
            // 888 for i = 24, and 25 for i = 25, where the remainder starts over.
            if (row.variable) r.insert(r.end(), i * 37 % 900, static_cast<uint8_t>('v' + i % 3));
            records.push_back(r);
        }
        const Bytes file = native6_testing::build(spec, records, row.version);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened for reading.
        std::ofstream("BUILT.DAT", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, "BUILT.DAT", why), 0) << why;
        EXPECT_EQ(f.version6, row.version);
        const Pages pages = read_pages(f);
        native_close(f);
        // The records must come back in the order they were built. The key check below depends on
        // it, since it takes positions[i] as the address of records[i].
        EXPECT_EQ(pages.records, records);
        // Key orders from the records themselves: by value, duplicates in physical order.
        for (size_t k = 0; k < 2; ++k) {
            std::vector<std::pair<std::string, size_t>> order;
            Bytes raw(spec.keys[k].length);
            for (size_t i = 0; i < records.size(); ++i) {
                keys_extract(spec.keys[k], records[i].data(), records[i].size(), raw.data());
                order.emplace_back(keys_encode(spec, k, raw.data()), i);
            }
            // A stable sort is needed: records with equal values must keep their physical order,
            // which std::sort does not promise.
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<uint32_t> expected;
            for (const auto& [value, i] : order) expected.push_back(pages.positions[i]);
            EXPECT_EQ(pages.keys[k], expected) << "key " << k;
        }
        const Pages engine = read_engine("BUILT.DAT", 2);
        EXPECT_EQ(engine.records, records);
        EXPECT_EQ(engine.keys, pages.keys);
        EXPECT_EQ(native_check("BUILT.DAT", [](const std::string& l) { ADD_FAILURE() << l; }), 0);
        std::filesystem::remove("BUILT.DAT");
    }
}

// Files of one record to a 512-byte page, one key value (so one leaf holds the index): 200
// records need a second page allocation table; a variable file of 260 has its variable page at
// logical 262, where the fragment pointers' byte order is not known, and is refused.
TEST(Native6Built, ASecondAllocationTableReadsAndAVariablePageAt256IsRefused) {
    TempDir dir;
    const struct {
        bool variable;
        size_t records;
        int status;
        const char* why;
    } rows[] = {
        {false, 200, 0, ""},
        {true, 260, kStatusNotOurFile,
         "HIGH.DAT: a variable page at logical page 262 (fragment pointers past page 255 are not "
         "understood); not supported"},
    };
    for (const auto& row : rows) {
        const Bytes create =
            create_buffer(300, {{{1, 4, 1}}}, row.variable ? kFileVariable : 0, 512);
        FileSpec spec;
        ASSERT_EQ(keys_parse_create(create.data(), create.size(), spec), 0);
        std::vector<Bytes> records;
        for (size_t i = 0; i < row.records; ++i) {
            // The variable record is 3 bytes longer than the 300-byte fixed part, so each one has
            // a variable part to store. Two records of this size do not fit in 512 bytes.
            Bytes r(row.variable ? 303 : 300, static_cast<uint8_t>('a' + i % 26));
            // All four key bytes are the same in all records, which gives the single key value.
            std::fill(r.begin(), r.begin() + 4, 'K');
            records.push_back(r);
        }
        const Bytes file = native6_testing::build(spec, records);
        std::ofstream("HIGH.DAT", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        NativeFile f;
        std::string why;
        ASSERT_EQ(native_open(f, "HIGH.DAT", why), row.status) << why;
        // The full message is compared. On success it must still be empty.
        EXPECT_EQ(why, row.why);
        if (row.status == 0) {
            // Both tables must have been found, 128 pages apart. Reading the records back then
            // shows that pages listed in the second one are reached too.
            EXPECT_EQ(f.v6->pat_pages, (std::vector<uint32_t>{2, 130}));
            const Pages pages = read_pages(f);
            EXPECT_EQ(pages.records, records);
            native_close(f);
            EXPECT_EQ(native_check("HIGH.DAT", [](const std::string& l) { ADD_FAILURE() << l; }),
                      0);
        }
        std::filesystem::remove("HIGH.DAT");
    }
}

// A copy of a 6.0 sample with records, in the test's folder.
std::string copy_sample(const char* name, const std::string& as) {
    // Throws if the sample is missing or the target name is already taken, so the caller can't go
    // on with the wrong file.
    std::filesystem::copy_file(kSamples6 + "/" + name, as);
    // The copy may carry over the sample's read-only mode. Making it writable ensures that a
    // refused change comes from the record manager and not from the file's permissions.
    std::filesystem::permissions(
        as, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return as;
}

// The table gives this sample 3 records and 2 keys. A file with records is needed because update
// and delete act on a current record.
const char kIcetrack[] = "adv-hack+Exchequer__EXCHLITE_ICE.PhilsExperimentalVAT100_ICETRACK.DAT";

TEST(Native6Files, EveryChangeIsRefusedWithWhatToDoAndTheFileStaysAsItWas) {
    if (!samples_present()) GTEST_SKIP() << "no 6.0 sample folder at " << kSamples6;
    TempDir dir;
    const std::string file = copy_sample(kIcetrack, "ICETRACK.DAT");
    const Bytes before = slurp(file);
    const int64_t mtime = mtime_ns(file);
    uint8_t pb[kPositionBlockSize];
    // Opened without kModeReadOnly, so the refusals below are due to the file's format and not to
    // the open mode.
    ASSERT_EQ(recmgr_open(pb, file.c_str()), 0);
    Bytes rec(65535);
    uint16_t len = static_cast<uint16_t>(rec.size());
    // Makes the first record current for the update and delete, and leaves its bytes and length in
    // rec and len for the calls below.
    ASSERT_EQ(recmgr_step(pb, kOpStepFirst, rec.data(), len), 0);
    const std::string what =
        "ICETRACK.DAT: a 6.0 file is only read; convert it: btrutil convert ICETRACK.DAT NEW "
        "--to native writes a 5.x file, --to sqlite one of ours";
    const struct {
        const char* change;
        // The calls capture pb, rec and len by reference and run later in the loop, so len must
        // still hold the record's length at that point.
        std::function<int16_t()> call;
    } rows[] = {
        {"update", [&] { return recmgr_update(pb, rec.data(), len); }},
        {"delete", [&] { return recmgr_delete(pb); }},
        {"insert",
         [&] {
             // Works on a copy, so rec keeps the record as it was read.
             Bytes r(rec.begin(), rec.begin() + len);
             r[1] ^= 1;  // another key value
             return recmgr_insert(pb, r.data(), len);
         }},
    };
    for (const auto& r : rows) {
        // Without this, a reason left by the previous row could pass for this one's.
        recmgr_failure_clear();
        EXPECT_EQ(r.call(), kStatusAccessDenied) << r.change;
        EXPECT_EQ(recmgr_failure().why, what) << r.change;
    }
    // The file still reads whole after the refusals.
    size_t records = 0;
    len = static_cast<uint16_t>(rec.size());
    // len is set back to the full size in the loop's own step, after the read has finished with
    // it, because the loop body only counts.
    for (int16_t st = recmgr_step(pb, kOpStepFirst, rec.data(), len); st == 0;
         st = recmgr_step(pb, kOpStepNext, rec.data(), len), len = uint16_t(rec.size()))
        ++records;
    EXPECT_EQ(records, 3u);
    // Closed before the file is compared, so that anything written on closing would be noticed
    // too.
    EXPECT_EQ(recmgr_close(pb), 0);
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(mtime_ns(file), mtime);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"ICETRACK.DAT"}) << "no shadow left";
}

}  // namespace

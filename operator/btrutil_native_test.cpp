// Tests of the btrutil program on native 5.x files (copies of the sample files), run as a
// subprocess: stat, create, clone and describe, convert, check, recover.
#include <string>
#include <vector>

#include "operator/btrutil_cli_test.h"
#include "platform/bytes.h"
#include "recmgr/convert.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/format.h"
#include "recmgr/native/native.h"

namespace {

using namespace btrutil_cli_test;

const std::string kSamples = VUQ_SAMPLES_DIR "/";

// The tests on native files work on copies of the sample files, made in the test's folder.
class BtrutilNative : public Btrutil {
  protected:
    void SetUp() override {
        if (!fs::is_directory(kSamples))
            GTEST_SKIP() << "the native sample files are not at " << kSamples;
        Btrutil::SetUp();
    }
    void sample(const std::string& name, const std::string& as = "") {
        std::ifstream in(kSamples + name, std::ios::binary);
        ASSERT_TRUE(in) << kSamples + name;
        write(as.empty() ? name : as,
              std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // Writes `bytes` over the file's bytes at `offset`.
    void patch(const std::string& name, size_t offset, const std::string& bytes) {
        std::string file = read(name);
        ASSERT_LE(offset + bytes.size(), file.size());
        file.replace(offset, bytes.size(), bytes);
        write(name, file);
    }
    std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }
};

// TESTE.DAT: 1,024-byte pages, 600 records of 64 bytes, one 4-byte key; data page 2 holds 8
// of them, page 27 is an index leaf.
constexpr size_t kPage = 1024;
const char kTesteDescription[] =
    "record=64 key=1 page=1024\nposition=1 length=4 duplicates=n modifiable=n\n";

TEST_F(BtrutilNative, StatNamesTheFormatOrSaysWhyTheFileIsRefused) {
    sample("TESTE.DAT");
    Result r = run_apart("stat TESTE.DAT");
    ASSERT_EQ(r.exit_status, 0) << r.errors;
    EXPECT_EQ(first_line(r.output), "File Statistics for TESTE.DAT: native 5.x, page size 1024\n");
    EXPECT_NE(r.output.find("\nTotal Number of Records = 600\n"), std::string::npos) << r.output;
    // A name that differs in letter case reaches the same file, as the record manager opens it.
    EXPECT_EQ(first_line(run("stat teste.dat").output),
              "File Statistics for teste.dat: native 5.x, page size 1024\n");
    const std::string later =
        "; the board machine's own utility can save it as a sequential file for btrutil load\n";
    sample("TESTE.DAT", "bad.dat");
    patch("bad.dat", 2 * kPage + 2, "cc");
    sample("syp_13.btr", "later.btr");  // a 6.0 file reads; a later version word does not
    patch("later.btr", 0x4A, std::string("\x00\x07", 2));
    struct Row {
        const char* file;
        std::string message;
    };
    const Row rows[] = {
        {"SYPARA.BTR",
         "btrutil: STAT SYPARA.BTR: owner name with encryption, not supported" + later},
        {"later.btr",
         "btrutil: STAT later.btr: Btrieve 6.x or later format (version word 0x0700), not "
         "supported" + later},
        {"bad.dat",
         "btrutil: STAT bad.dat: damaged, page 2: the page header says page 25443 (in native "
         "open, page headers); btrutil check lists every problem, btrutil recover saves the "
         "readable records\n"},
    };
    for (const Row& row : rows) {
        if (row.file == std::string("SYPARA.BTR")) sample(row.file);
        r = run_apart(std::string("stat ") + row.file);
        EXPECT_EQ(r.exit_status, 1) << row.file;
        EXPECT_EQ(r.output, "") << row.file;
        EXPECT_EQ(r.errors, row.message) << row.file;
    }
}

TEST_F(BtrutilNative, CreateCloneAndDescribeKeepTheFormat) {
    write("n.des", "format=native record=8 variable=n key=2 page=1024\n"
                   "position=1 length=4 duplicates=n modifiable=n type=string segment=n\n"
                   "position=5 length=2 duplicates=y modifiable=y type=uns segment=n\n");
    Result r = run("create n.dat n.des");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(first_line(run("stat n.dat").output),
              "File Statistics for n.dat: native 5.x, page size 1024\n");
    r = run_apart("describe n.dat");
    EXPECT_EQ(first_line(r.output),
              "record=8 variable=n truncate=n compress=n key=2 page=1024 format=native\n");
    write("again.des", r.output);
    ASSERT_EQ(run("create again.dat again.des").exit_status, 0);
    EXPECT_EQ(shape(run("stat again.dat").output), shape(run("stat n.dat").output));
    EXPECT_EQ(run("create n.dat n.des").output,
              "btrutil: CREATE n.dat: status 59 (file already exists)\n");
    // Records go in and come out through the record manager; the file stays native and sound.
    const std::string in = seq({std::string("BBBB\x02\x00zz", 8), std::string("AAAA\x01\x00zz", 8)});
    write("in.seq", in);
    ASSERT_EQ(run("load in.seq n.dat").exit_status, 0);
    ASSERT_EQ(run("save n.dat out.seq --physical").exit_status, 0);
    EXPECT_EQ(read("out.seq"), in);
    EXPECT_EQ(run("check n.dat").output, "n.dat: no problems found\n");
    // A clone of a native template is native, of ours ours.
    sample("TESTE.DAT");
    ASSERT_EQ(run("clone t.dat TESTE.DAT").exit_status, 0);
    r = run("stat t.dat");
    EXPECT_EQ(first_line(r.output), "File Statistics for t.dat: native 5.x, page size 1024\n");
    for (const char* line : {"\nRecord Length = 64\n", "\nTotal Number of Records = 0\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
    make_file("own.dat");
    ASSERT_EQ(run("clone own2.dat own.dat").exit_status, 0);
    EXPECT_EQ(first_line(run("stat own2.dat").output),
              "File Statistics for own2.dat: record manager file (SQLite), page size 512\n");
}

// A record length lowered by a byte in page 0: save cuts no record, it refuses the file as
// damaged and makes no sequential file; check names the field.
TEST_F(BtrutilNative, ALoweredRecordLengthIsRefusedNotCut) {
    sample("TESTE.DAT", "low.dat");
    patch("low.dat", 0x16, std::string("\x3F\x00", 2));
    const std::string damage =
        "page 0: slot length 64, but records of 63 bytes with 0 duplicate pairs take 63: the "
        "record length at 0x16 or the slot length is wrong";
    Result r = run_apart("save low.dat low.seq");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "btrutil: SAVE low.dat: damaged, " + damage +
                            " (in native open, key table); btrutil check lists every problem, "
                            "btrutil recover saves the readable records\n");
    EXPECT_FALSE(fs::exists(dir_ / "low.seq"));
    r = run_apart("check low.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(first_line(r.output), damage + "\n");
}

// A clone keeps the pages preallocated, which Stat does not give: the description it is
// made from is the file's own, in both formats.
TEST_F(BtrutilNative, ACloneKeepsThePreallocation) {
    for (const char* format : {"format=native ", ""}) {
        SCOPED_TRACE(format);
        write("p.des", std::string(format) +
                           "record=8 variable=n key=1 page=1024 allocation=10\n"
                           "position=1 length=4 duplicates=n modifiable=n type=string\n");
        fs::remove(dir_ / "p.dat");
        fs::remove(dir_ / "c.dat");
        ASSERT_EQ(run("create p.dat p.des").exit_status, 0);
        const Result r = run("clone c.dat p.dat");
        ASSERT_EQ(r.exit_status, 0) << r.output;
        for (const char* file : {"p.dat", "c.dat"}) {
            std::vector<uint8_t> create;
            std::string why;
            ASSERT_EQ(recmgr_description((dir_ / file).string(), create, why), 0) << why;
            EXPECT_EQ(le_get16(create.data() + 14), 10) << file;
            EXPECT_TRUE(le_get16(create.data() + 10) & kFilePreallocate) << file;
        }
        if (*format) {
            const std::string clone = read("c.dat");
            EXPECT_EQ(le_get16(reinterpret_cast<const uint8_t*>(clone.data()) + 0x48), 10)
                << "page 0 of the native clone";
        }
    }
}

TEST_F(BtrutilNative, ConvertBothWaysKeepsTheRecordsAndEveryKeyOrder) {
    struct Row {
        const char* file;
        int keys;
        const char* records;
    };
    // FIELD.DDF: four keys, duplicate chains, a tree of three pages; SYP_50.BTR: compressed
    // variable-length records, a key through a collating sequence.
    const Row rows[] = {{"FIELD.DDF", 4, "150"}, {"SYP_50.BTR", 1, "14"}};
    // FIELD.DDF has an owner name: reading it through the record manager takes one.
    sample("FIELD.DDF");
    EXPECT_EQ(run("save FIELD.DDF owner.seq").exit_status, 1);
    EXPECT_EQ(run("save FIELD.DDF owner.seq").output,
              "btrutil: SAVE FIELD.DDF: status 51: the file is protected by an owner name; give "
              "it (1 to 8 characters) in the environment, VUQ_OWNER=NAME btrutil ...\n");
    ::setenv("VUQ_OWNER", "SAMPLE", 1);
    for (const Row& row : rows) {
        sample(row.file);
        const std::string f = row.file;
        Result r = run_apart("convert " + f + " own.dat");
        ASSERT_EQ(r.exit_status, 0) << f << ": " << r.errors;
        EXPECT_EQ(r.output.rfind(std::string(row.records) + " records converted from " + f +
                                     " to own.dat (record manager file (SQLite)) in ",
                                 0),
                  0u)
            << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - 3), " s\n") << r.output;
        EXPECT_NE(run("stat own.dat").output.find(": record manager file (SQLite), page size "),
                  std::string::npos);
        r = run_apart("convert own.dat back.dat");
        ASSERT_EQ(r.exit_status, 0) << f << ": " << r.errors;
        EXPECT_NE(r.output.find(" to back.dat (native 5.x) in "), std::string::npos) << r.output;
        EXPECT_EQ(run("check back.dat").exit_status, 0) << f;
        EXPECT_EQ(run("check own.dat").exit_status, 0) << f;
        for (int k = -1; k < row.keys; ++k) {
            const std::string how = k < 0 ? " --physical" : " --key " + std::to_string(k);
            for (const char* file : {row.file, "own.dat", "back.dat"})
                ASSERT_EQ(run("save " + std::string(file) + " " + file + ".seq" + how).exit_status,
                          0)
                    << file << how;
            EXPECT_EQ(read("own.dat.seq"), read(f + ".seq")) << f << how;
            EXPECT_EQ(read("back.dat.seq"), read(f + ".seq")) << f << how;
        }
        // The native file written again from the native one, as --to names it.
        ASSERT_EQ(run("convert " + f + " same.dat --to NATIVE").exit_status, 0) << f;
        ASSERT_EQ(run("save same.dat same.seq --physical").exit_status, 0);
        ASSERT_EQ(run("save " + f + " " + f + ".seq --physical").exit_status, 0);
        EXPECT_EQ(read("same.seq"), read(f + ".seq")) << f;
        for (const char* name : {"own.dat", "back.dat", "same.dat"}) fs::remove(dir_ / name);
    }
    ::unsetenv("VUQ_OWNER");
    // What convert refuses: an existing target, a missing or refused source.
    sample("syp_13.btr", "later.btr");
    patch("later.btr", 0x4A, std::string("\x00\x07", 2));
    EXPECT_EQ(run("convert FIELD.DDF SYP_50.BTR").output,
              "btrutil: CONVERT FIELD.DDF: \"SYP_50.BTR\" exists; it is not overwritten\n");
    EXPECT_EQ(run("convert none.dat x.dat").output,
              "btrutil: CONVERT none.dat: status 12 (file not found)\n");
    const Result r = run("convert later.btr x.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output.rfind("btrutil: CONVERT later.btr: Btrieve 6.x or later format (version "
                             "word 0x0700), not supported; ",
                             0),
              0u)
        << r.output;
    EXPECT_FALSE(exists("x.dat"));
}

TEST_F(BtrutilNative, CheckPassesASoundFileAndNamesThePagesOfADamagedOne) {
    sample("TESTE.DAT");
    Result r = run_apart("check TESTE.DAT");
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "TESTE.DAT: no problems found\n");
    EXPECT_EQ(run("check teste.dat").output, "teste.dat: no problems found\n");
    const std::string before = read("TESTE.DAT");
    // Data page 2's header names another page: the page drops out, with its 8 records.
    sample("TESTE.DAT", "bad.dat");
    patch("bad.dat", 2 * kPage + 2, "cc");
    r = run_apart("check bad.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "");
    for (const char* line : {"page 2: the page header says page 25443\n",
                             "page 0: 600 records, but the data pages hold 592 live slots\n",
                             "page 27: key 0: an entry points at 0x00000806, not a live record\n",
                             "\nbad.dat: 12 problems found\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
    // An index entry's key byte: the entry no longer matches its record.
    sample("TESTE.DAT", "key.dat");
    patch("key.dat", 27 * kPage + 0x10, "\xEE");
    r = run_apart("check key.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.output.find("key 0: the entry of record 0x00014606 holds another key than the "
                            "record\n"),
              std::string::npos)
        << r.output;
    // A refused file is one line; a missing one the usual failure.
    sample("SYPARA.BTR");
    r = run_apart("check SYPARA.BTR");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.output,
              "SYPARA.BTR: owner name with encryption, not supported\nSYPARA.BTR: 1 problem "
              "found\n");
    r = run_apart("check none.dat");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.errors, "btrutil: CHECK none.dat: status 12 (file not found)\n");
    // Changes not yet written back into the native file: it is not checked.
    write("TESTE.DAT-shadow", "");
    r = run_apart("check TESTE.DAT");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(first_line(r.output),
              "TESTE.DAT-shadow holds changes not yet in the file (a program has it open, or a "
              "run was killed): check it when no program has it open, after opening it once "
              "(btrutil stat)\n");
    fs::remove(dir_ / "TESTE.DAT-shadow");
    EXPECT_EQ(read("TESTE.DAT"), before) << "check changes nothing";
    EXPECT_EQ(fs::exists(dir_ / "TESTE.DAT-shadow"), false);
}

// A damaged file read by stat or save: the message says what the record manager found and
// where, from what it recorded as it failed.
TEST_F(BtrutilNative, StatAndSaveOfADamagedFileNameThePlaceThatFoundTheDamage) {
    // Data page 2's header names another page: the open finds it.
    sample("TESTE.DAT", "bad.dat");
    patch("bad.dat", 2 * kPage + 2, "cc");
    const std::string at_open =
        "damaged, page 2: the page header says page 25443 (in native open, page headers); "
        "btrutil check lists every problem, btrutil recover saves the readable records\n";
    const struct {
        const char* arguments;
        const char* operation;
    } commands[] = {{"stat bad.dat", "STAT"}, {"save bad.dat out.seq", "SAVE"}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.arguments);
        const Result r = run_apart(c.arguments);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.errors, "btrutil: " + std::string(c.operation) + " bad.dat: " + at_open);
    }
    // The first record's fragment pointer leads past the file: the read of that record finds it.
    sample("SYP_50.BTR", "frag.btr");
    NativeFile f;
    std::string why;
    ASSERT_EQ(native_open(f, (dir_ / "frag.btr").string(), why), 0) << why;
    uint32_t first = 0;
    native_slots(f, [&](uint32_t a) { return first = a, false; });
    native_close(f);
    std::string pointer(4, '\0');
    native_format::put_var_pointer(reinterpret_cast<uint8_t*>(pointer.data()), {200, 0});
    patch("frag.btr", first, pointer);
    const Result r = run_apart("save frag.btr out.seq --physical");
    EXPECT_EQ(r.exit_status, 1);
    const std::string head = "btrutil: SAVE frag.btr: status 2 (I/O error) after 0 records: ";
    EXPECT_EQ(r.errors.substr(0, head.size()), head) << r.errors;
    EXPECT_NE(r.errors.find("a fragment pointer to page 200"), std::string::npos) << r.errors;
    const std::string tail = " (in native record read)\n";
    EXPECT_TRUE(r.errors.size() > tail.size() &&
                r.errors.compare(r.errors.size() - tail.size(), tail.size(), tail) == 0)
        << r.errors;
    EXPECT_FALSE(fs::exists(dir_ / "out.seq"));
}

TEST_F(BtrutilNative, RecoverSavesTheReadableRecordsForLoad) {
    struct Row {
        size_t offset;
        const char* bytes;
        const char* summary;
    };
    const Row rows[] = {
        // Data page 2 unreadable: its 8 records are lost, the deleted chain through it too.
        {2 * kPage + 2, "cc", "592 records saved from bad.dat to bad.seq, 1 page skipped\n"},
        // An index page damaged: recover reads no index, every record comes back.
        {27 * kPage + 0x10, "\xEE", "600 records saved from bad.dat to bad.seq, 0 pages skipped\n"},
    };
    write("t.des", kTesteDescription);
    sample("TESTE.DAT");  // the template of the native clone
    for (const Row& row : rows) {
        sample("TESTE.DAT", "bad.dat");
        patch("bad.dat", row.offset, row.bytes);
        Result r = run_apart("recover bad.dat bad.seq");
        ASSERT_EQ(r.exit_status, 0) << r.errors;
        EXPECT_EQ(r.output, row.summary);
        // Into a file of our own, and into a native clone of the board's sound file.
        fs::remove(dir_ / "own.dat");
        fs::remove(dir_ / "clone.dat");
        ASSERT_EQ(run("create own.dat t.des").exit_status, 0);
        ASSERT_EQ(run("clone clone.dat TESTE.DAT").exit_status, 0);
        for (const char* target : {"own.dat", "clone.dat"}) {
            const std::string t = target;
            r = run("load bad.seq " + t);
            EXPECT_EQ(r.exit_status, 0) << r.output;
            EXPECT_EQ(r.output.substr(0, 3), std::string(row.summary).substr(0, 3)) << r.output;
            ASSERT_EQ(run("save " + t + " back.seq --physical").exit_status, 0);
            EXPECT_EQ(read("back.seq"), read("bad.seq")) << t;
            EXPECT_EQ(run("check " + t).exit_status, 0) << t;
        }
    }
    // The deleted chain runs through page 2: records are told from deleted slots by their
    // content, and recover says so.
    sample("TESTE.DAT", "bad.dat");
    patch("bad.dat", 2 * kPage + 2, "cc");
    const Result chain = run_apart("recover bad.dat bad.seq");
    EXPECT_NE(chain.errors.find("btrutil: RECOVER bad.dat: the deleted-record chain is damaged"),
              std::string::npos)
        << chain.errors;
    // What recover refuses: our own format, a data file as the target.
    make_file("a.dat");
    EXPECT_EQ(run("recover a.dat a.seq").output,
              "btrutil: RECOVER a.dat: not a native 5.x file; btrutil save copies the records of a "
              "file of our own format\n");
    EXPECT_EQ(run("recover bad.dat a.dat").output,
              "btrutil: RECOVER bad.dat: \"a.dat\" is a record manager file; it is not "
              "overwritten\n");
    EXPECT_FALSE(exists("a.seq"));
}

}  // namespace

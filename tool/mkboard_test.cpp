// The demo board generator as a program: its directory, its refusal to replace a board's
// files, --force, --help and bad usage.
#include <filesystem>
#include <set>

#include "tool/child.h"
#include "tool/e2e.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;

// Runs the board generator as a child process and checks its exit status, both its output streams
// and the files it leaves. Statuses are told apart throughout: 0 for success, 1 for a refused or
// failed board, 2 for bad usage. Paths are relative, so the tests count on each E2eBoard giving an
// empty current directory and construct one before any board is made. Refusals are checked by
// their exact effect on disk as well as by their message.
ChildRun mkboard(const std::vector<std::string>& args) {
    ChildSpec spec;
    spec.args = {VUQ_BINARY_DIR "/tool/mkboard"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return child_run(spec);
}

// Names come back exactly as spelled on disk, without subfolders' contents; the set makes
// directory order irrelevant. A missing directory throws, which fails the test.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

// VUQMHS.DAT is not among the files made, although its presence alone is enough for a refusal
// without --force.
const std::set<std::string> kMade = {"PEVMHS.DAT", "PEVMHS.VIR", "PEVMHSM.DAT", "PEVMSG.DAT"};

TEST(MkBoard, MakesItsDirectoryWithItsParents) {
    E2eBoard scratch;
    // One count is joined by an equals sign and the other is a separate argument, so both
    // spellings get parsed.
    const ChildRun r = mkboard({"one/two/three", "--messages=20", "--history", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The 2 was not asked for: it is what 20 messages give when --history-messages is left out.
    EXPECT_EQ(r.out, "mkboard: one/two/three: 20 messages, 2 in PEVMHSM.DAT, 5 history entries\n");
    EXPECT_EQ(entries("one/two/three"), kMade);
    EXPECT_EQ(scratch.records("one/two/three/PEVMSG.DAT").size(), 20u);
    EXPECT_EQ(scratch.records("one/two/three/PEVMHS.DAT").size(), 5u);
}

TEST(MkBoard, NeverReplacesABoardFileWithoutForce) {
    // Each name stands alone in its directory, so a single board file in any letter case must be
    // enough to refuse.
    for (const char* name : {"PEVMSG.DAT", "pevmhsm.dat", "Pevmhs.Dat", "pevmhs.vir", "vuqmhs.dat"}) {
        SCOPED_TRACE(name);
        E2eBoard scratch;
        fs::create_directory("board");
        const std::string path = std::string("board/") + name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the child starts.
        std::ofstream(path, std::ios::binary) << "the live board's bytes";
        const ChildRun r = mkboard({"board", "--messages", "10"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mkboard: board holds a board already (" + std::string(name) +
                             "); nothing was changed. Give --force to replace it.\n");
        EXPECT_EQ(E2eBoard::read(path), "the live board's bytes");
        EXPECT_EQ(entries("board"), std::set<std::string>{name});
    }
}

TEST(MkBoard, ForceReplacesTheBoardInPlaceAndLeavesTheCleanCopy) {
    E2eBoard scratch;
    ASSERT_EQ(mkboard({"board", "--messages", "10"}).status, 0);
    // With the lower-case name, a generator that looked only for the exact spelling would leave a
    // second message file beside this one.
    fs::rename("board/PEVMSG.DAT", "board/pevmsg.dat");
    std::ofstream("board/VUQMHS.DAT", std::ios::binary) << "old clean copy";
    const ChildRun r = mkboard({"board", "--messages", "30", "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The note goes to standard error although the run succeeds with status 0.
    EXPECT_EQ(r.err, "mkboard: board/VUQMHS.DAT is the old board's clean copy, left as it was: copy "
                     "PEVMHS.VIR over it before /GO\n");
    EXPECT_EQ(entries("board"),
              (std::set<std::string>{"PEVMHS.DAT", "PEVMHS.VIR", "PEVMHSM.DAT", "pevmsg.dat", "VUQMHS.DAT"}));
    // 30 records, not the first run's 10, show that the renamed file itself was rewritten.
    EXPECT_EQ(scratch.records("board/pevmsg.dat").size(), 30u);
    EXPECT_EQ(E2eBoard::read("board/VUQMHS.DAT"), "old clean copy");
}

TEST(MkBoard, HelpPrintsTheUsageVersionItsVersionAndBadUsageExitsTwo) {
    // Kept for the whole test: every bad usage below must repeat this text after its reason.
    const ChildRun help = mkboard({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("usage: mkboard DIR [OPTION]...\n", 0), 0u) << help.out;
    for (const char* option : {"--messages N", "--history-messages M", "--history H", "--text-size BYTES",
                               "--seed S", "--force", "--help", "--version"})
        EXPECT_NE(help.out.find(std::string("  ") + option + " "), std::string::npos) << option;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"board", "--version"}}) {
        E2eBoard scratch;
        const ChildRun version = mkboard(args);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "mkboard 1.0\n");
        EXPECT_EQ(version.err, "");
        EXPECT_TRUE(entries(".").empty());  // nothing made
    }

    struct Row {
        std::vector<std::string> args;
        const char* why;
    } rows[] = {
        {{"board", "--bogus"}, "unknown option --bogus"},
        {{"board", "--messages"}, "--messages takes a count"},
        {{"board", "--messages", "many"}, "--messages takes a count"},
        {{"board", "--seed=-5"}, "--seed takes a count"},
        {{"board", "--force=yes"}, "--force takes no value"},
        {{"board", "other"}, "a second DIR: other"},
        {{"--messages", "5"}, "no DIR given"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        E2eBoard scratch;
        const ChildRun r = mkboard(row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("mkboard: ") + row.why + "\n" + help.out);
        EXPECT_TRUE(entries(".").empty());  // nothing made
    }
}

// The first bytes of a board file: a native file starts with page number 0.
bool is_native_file(const std::string& path) {
    // The four zeros need a counted string, since a literal would end at its first zero. A file
    // shorter than four bytes compares unequal and counts as not native.
    return E2eBoard::read(path).compare(0, 4, std::string(4, '\0')) == 0;
}

// --native makes all four files native, or none: a board past the format's end is refused
// before anything is written (not even the folder), and a conversion that fails anyway
// (here a folder where PEVMHS.DAT's native copy is written) leaves the whole board in the
// record manager's own format.
TEST(MkBoard, NativeIsAllFourFilesOrNone) {
    E2eBoard scratch;
    ChildRun r = mkboard({"whole", "--messages", "30", "--native"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& f : kMade) EXPECT_TRUE(is_native_file("whole/" + f)) << f;
    r = mkboard({"huge", "--messages", "1000000000", "--native"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "mkboard: PEVMSG.DAT: the data pages would pass the 4 GB that record "
              "addresses reach; nothing was written. Give fewer messages or history "
              "entries, or leave out --native\n");
    EXPECT_FALSE(fs::exists("huge"));
    // A folder already holding this name makes the conversion fail after the size check has
    // passed. It also creates the parent, which holds no board file yet, so --force is not needed.
    fs::create_directories("mixed/PEVMHS.DAT-native");
    r = mkboard({"mixed", "--messages", "30", "--native"});
    EXPECT_EQ(r.status, 1);
    // Only the file's name and the ending are compared, leaving the reason between them free to
    // vary.
    EXPECT_NE(r.err.find("mkboard: PEVMHS.DAT: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the board is left in the record manager's own format\n"),
              std::string::npos)
        << r.err;
    for (const std::string& f : kMade) EXPECT_FALSE(is_native_file("mixed/" + f)) << f;
    // The blocking folder was there beforehand and must remain; any other extra name would be a
    // leftover.
    std::set<std::string> left = kMade;
    left.insert("PEVMHS.DAT-native");
    EXPECT_EQ(entries("mixed"), left) << "no native copy left behind";
}

}  // namespace

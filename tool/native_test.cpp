// The tool on a board of native 5.x files: every command prints what it prints on the same
// board in the record manager's own format, the sources stay byte for byte, VUQMHS.DAT is a
// native file holding what /GO wrote; a /GO killed at any moment (after any number of entries,
// at each of the record manager's own syncs) leaves, at the next open, a sound native
// VUQMHS.DAT holding exactly the first entries of the whole run whose inserts had returned.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "recmgr/convert.h"
#include "recmgr/base/durable.h"
#include "recmgr/engine.h"
#include "recmgr/native/native.h"
#include "recmgr/shadow.h"
#include "tool/e2e.h"
#include "tool/tool.h"

namespace {

const char* const kSources[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT"};

// A board with forums (settings in several spellings), private mail, flags, a long text,
// and history entries for present and for gone messages.
void fill(E2eBoard& board, int messages) {
    std::vector<BoardMessage> m, hm;
    m.push_back(e2e_message(1, "/General", 200, kFlagSettings, "message-lifetime: 60"));
    m.push_back(e2e_message(2, "/Files", 300, kFlagSettings, "Message Lifetime: 120"));
    const char* names[] = {"/General", "/Files", "Alice", "bob", "Bob", "Carol"};
    for (int i = 0; i < messages; ++i) {
        const uint16_t flags = (i % 3 ? kFlagHasHistory : 0) | (i % 11 == 0 ? kFlagNoMark : 0);
        m.push_back(e2e_message(10 + i, names[i % 6], (i * 37) % 400, flags,
                                i % 97 == 0 ? std::string(17000, 'x') : "text " + std::to_string(i)));
    }
    for (int i = 0; i < messages / 10; ++i) hm.push_back(e2e_message(100000 + i, "Dave", i % 50, 0));
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < messages; ++i) entries.push_back(e2e_entry(10 + i, "entry " + std::to_string(i)));
    for (int i = 0; i < messages / 10; ++i) {
        entries.push_back(e2e_entry(100000 + i, "held"));
        entries.push_back(e2e_entry(900000 + i, "gone"));
    }
    board.add_messages("PEVMSG.DAT", m);
    board.add_messages("PEVMHSM.DAT", hm);
    board.add_history(entries);
}

// Every board file rewritten in native format, the clean copy made again from the template.
void go_native() {
    recmgr_stop();
    for (const char* name : {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR"}) {
        std::string why;
        ASSERT_EQ(recmgr_convert(name, "converted", RecmgrFormat::kNative, why), 0) << name << why;
        std::filesystem::rename("converted", name);
    }
    std::filesystem::copy_file("PEVMHS.VIR", "VUQMHS.DAT", std::filesystem::copy_options::overwrite_existing);
}

bool native(const char* name) {
    return shadow_kind((std::filesystem::current_path() / name).string()) == NativeKind::kNative;
}

int problems(const char* name) {
    return native_check(name, [](const std::string& line) { ADD_FAILURE() << line; });
}

TEST(ToolNative, EveryCommandPrintsWhatItPrintsOnTheSameBoardInOurFormat) {
    E2eBoard board;
    board.create();
    fill(board, 400);
    std::vector<std::string> ours;
    for (const char* c : {"/GO", "/COMPARE", "/TIME", "/INDEX"}) ours.push_back(board.run(c).out);
    const std::vector<std::string> kept = board.records("VUQMHS.DAT");
    ASSERT_FALSE(kept.empty());

    go_native();
    std::vector<std::string> before;
    for (const char* f : kSources) before.push_back(E2eBoard::read(f));
    int i = 0;
    for (const char* c : {"/GO", "/COMPARE", "/TIME", "/INDEX"}) {
        const ToolRun r = board.run(c);
        EXPECT_EQ(r.out, ours[i++]) << c;
        EXPECT_EQ(r.status, 1) << c;
    }
    for (size_t f = 0; f < 3; ++f) EXPECT_EQ(E2eBoard::read(kSources[f]), before[f]) << kSources[f];
    EXPECT_TRUE(native("VUQMHS.DAT"));
    EXPECT_EQ(problems("VUQMHS.DAT"), 0);
    EXPECT_EQ(board.records("VUQMHS.DAT"), kept);
    EXPECT_FALSE(board.exists("VUQMHS.DAT-shadow"));
    EXPECT_FALSE(board.exists("CATASTRO.TXT"));

    // A second /GO into the same copy stops at its first insert; the file keeps its entries.
    const ToolRun again = board.run("/GO");
    EXPECT_EQ(again.status, 90);
    EXPECT_TRUE(native("VUQMHS.DAT"));
    EXPECT_EQ(board.records("VUQMHS.DAT"), kept);
}

// Where a /GO is killed: as soon as the insert of its `copies`-th entry has returned, or as
// the `nth` of the record manager's own syncs of a file whose name ends with `sync`
// begins (the shadow made, the change log made, the write-back's new file, the folder
// after its rename).
struct KillPoint {
    const char* name;
    long copies;       // 1, 2, ...; -1: not by entries
    const char* sync;  // nullptr: not by syncs
    int nth;
    bool all = false;  // a sync's kill keeps every entry (else none)
};

KillPoint g_kill;  // the child's
long g_copies = 0;
int g_syncs = 0;

[[noreturn]] void killed() {
    kill(getpid(), SIGKILL);
    _exit(99);
}

void count_copies(void*, const uint8_t*, int16_t, bool, bool copied) {
    if (copied && ++g_copies == g_kill.copies) killed();
}

int kill_at_sync(int fd, bool whole) {
    char name[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), name, sizeof name - 1);
    const std::string path(name, n > 0 ? static_cast<size_t>(n) : 0);
    const std::string suffix = g_kill.sync;
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        ++g_syncs == g_kill.nth)
        killed();
    return durable_system_sync(fd, whole);
}

// Runs /GO in a child, the tool's own code in-process, killed at `at`; true when it was.
bool go_killed_at(const KillPoint& at) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("VUQ_SCREEN", "none", 1);
        setenv("VUQ_CLOCK", kE2eClock, 1);
        g_kill = at;
        tool_observer.rebuilt = count_copies;
        if (at.sync) durable_test_set_sync(kill_at_sync);
        tool_run("/GO");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(ToolNative, AGoKilledAtAnyMomentLeavesTheFirstEntriesOfTheRunInASoundNativeFile) {
    E2eBoard board;
    board.create();
    fill(board, 3000);
    go_native();
    ASSERT_EQ(board.run("/GO").status, 1);
    const std::vector<std::string> whole = board.records("VUQMHS.DAT");  // key order
    const std::vector<std::string> whole_physical = board.records("VUQMHS.DAT", true);
    ASSERT_GT(whole.size(), 1000u);
    std::vector<std::string> before;
    for (const char* f : kSources) before.push_back(E2eBoard::read(f));
    const std::string folder = std::filesystem::current_path().string();
    const long all = static_cast<long>(whole.size());
    std::mt19937 rng(20261225);
    const KillPoint points[] = {
        {"after the first entry", 1, nullptr, 0},
        {"a third of the way", all / 3, nullptr, 0},
        {"at a random entry", 1 + static_cast<long>(rng() % whole.size()), nullptr, 0},
        {"at another random entry", 1 + static_cast<long>(rng() % whole.size()), nullptr, 0},
        {"one short of the end", all - 1, nullptr, 0},
        {"after the last entry, before the close", all, nullptr, 0},
        // Before the first entry: as the first change makes the shadow (the folder's first
        // sync, after the shadow takes its name) and its change log (the log's first sync,
        // the folder's second).
        {"as the shadow takes its name", -1, folder.c_str(), 1},
        {"as the change log is made", -1, "/VUQMHS.DAT-shadow-changes", 1},
        {"as the change log takes its name", -1, folder.c_str(), 2},
        // At the close: the written-back file synced, then the folder after its rename.
        {"as the written-back file is synced", -1, "/VUQMHS.DAT-writing", 1, true},
        {"as the folder is synced after the rename", -1, folder.c_str(), 3, true},
    };
    for (const KillPoint& at : points) {
        SCOPED_TRACE(at.name);
        std::filesystem::copy_file("PEVMHS.VIR", "VUQMHS.DAT", std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(go_killed_at(at)) << "the kill did not land";
        // The next open writes a killed run's shadow back. Entries go in in the order of the
        // walk, which is their physical order: what a killed run kept is the first entries
        // of the whole run's, exactly those whose inserts had returned.
        const std::vector<std::string> now = board.records("VUQMHS.DAT", true);
        const size_t kept = at.copies >= 0 ? static_cast<size_t>(at.copies) : at.all ? whole.size() : 0;
        ASSERT_EQ(now.size(), kept);
        EXPECT_TRUE(std::equal(now.begin(), now.end(), whole_physical.begin()));
        EXPECT_TRUE(native("VUQMHS.DAT"));
        EXPECT_EQ(problems("VUQMHS.DAT"), 0);
        EXPECT_FALSE(board.exists("VUQMHS.DAT-shadow"));
        EXPECT_FALSE(board.exists("VUQMHS.DAT-writing"));
        for (size_t f = 0; f < 3; ++f) EXPECT_EQ(E2eBoard::read(kSources[f]), before[f]) << kSources[f];
    }
}

// A folder sync that fails during /GO on a native board (EIO, or ENOSPC for a full disk)
// fails the change it belongs to: the run ends with its fatal report naming the operation and
// its status, and the next open holds every entry acknowledged before it, in a sound native
// VUQMHS.DAT with nothing left beside it.
struct SyncFailure {
    const char* what;
    int nth;  // the folder's sync that fails
    int error;
    const char* report;  // the fatal report's operation and status
    bool all;            // every entry was acknowledged (else none)
};

SyncFailure g_failure;  // the child's
std::string g_folder;
int g_folder_syncs = 0;

int fail_folder_sync(int fd, bool whole) {
    char name[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), name, sizeof name - 1);
    if (std::string(name, n > 0 ? static_cast<size_t>(n) : 0) == g_folder &&
        ++g_folder_syncs == g_failure.nth) {
        errno = g_failure.error;
        return -1;
    }
    return durable_system_sync(fd, whole);
}

TEST(ToolNative, AGoWhoseFolderSyncFailsEndsWithItsFatalReportAndKeepsEveryAcknowledgedEntry) {
    E2eBoard board;
    board.create();
    fill(board, 300);
    go_native();
    ASSERT_EQ(board.run("/GO").status, 1);
    const std::vector<std::string> whole = board.records("VUQMHS.DAT", true);
    ASSERT_GT(whole.size(), 100u);
    g_folder = std::filesystem::current_path().string();
    const SyncFailure cases[] = {
        {"as the shadow takes its name", 1, EIO, "INSERT ERROR 2", false},
        {"as the change log takes its name, disk full", 2, ENOSPC, "INSERT ERROR 18", false},
        {"after the write-back's rename", 3, EIO, "CLOSE ERROR 2", true},
        {"after the write-back's rename, disk full", 3, ENOSPC, "CLOSE ERROR 18", true},
    };
    const std::string out_path = g_folder + ".out";
    for (const SyncFailure& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file("PEVMHS.VIR", "VUQMHS.DAT",
                                   std::filesystem::copy_options::overwrite_existing);
        board.remove("CATASTRO.TXT");
        const pid_t child = fork();
        if (child == 0) {
            setenv("VUQ_SCREEN", "none", 1);
            setenv("VUQ_CLOCK", kE2eClock, 1);
            if (!freopen(out_path.c_str(), "w", stderr)) _exit(98);  // the fatal line
            g_failure = c;
            durable_test_set_sync(fail_folder_sync);
            tool_run("/GO");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 90);
        const std::string report = std::string("BTRIEVE ") + c.report + " ON FILE \"vuqmhs.dat\"";
        EXPECT_NE(E2eBoard::read(out_path).find(report), std::string::npos)
            << E2eBoard::read(out_path);
        EXPECT_NE(board.log().find(report), std::string::npos) << board.log();
        const std::vector<std::string> now = board.records("VUQMHS.DAT", true);
        EXPECT_EQ(now, c.all ? whole : std::vector<std::string>{});
        EXPECT_TRUE(native("VUQMHS.DAT"));
        EXPECT_EQ(problems("VUQMHS.DAT"), 0);
        EXPECT_FALSE(board.exists("VUQMHS.DAT-shadow"));
        EXPECT_FALSE(board.exists("VUQMHS.DAT-shadow-changes"));
    }
    std::filesystem::remove(out_path);
}

}  // namespace

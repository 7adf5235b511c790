// vuqboard on a board that is busy or cannot take the run: two cleans at once, the lock held,
// a board file another program holds, a folder that cannot be written, a disk without room;
// the dry run refuses the same with the same words; runs stopped by a signal at known steps
// remove what they made and say which board is there.
#include <algorithm>

#include "operator/vuqboard.h"
#include "operator/vuqboard_testing.h"

namespace {

using namespace vqbtest;

const std::vector<std::string> kCleaned = {bytes(kEntries[0]), bytes(kEntries[2]),
                                           bytes(kEntries[3])};

// Two cleans started together: the one that gets the lock stops itself there (a test step)
// until the other has ended, so every round meets the lock held.
TEST(VuqboardLock, OfTwoCleansStartedTogetherOneCleansAndTheOtherIsBusy) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        E2eBoard board;
        make_small_board(board);
        const Launch launch = with_env({"VUQBOARD_TEST_STOP_AT=locked"});
        Child a = start(kVuqboard, {"clean"}, here(), launch);
        Child b = start(kVuqboard, {"clean"}, here(), launch);
        // One of them stops holding the lock, the other ends: in either order.
        int raw = 0;
        const pid_t first = waitpid(-1, &raw, WUNTRACED);
        ASSERT_TRUE(first == a.pid || first == b.pid);
        Child& one = first == a.pid ? a : b;
        Child& other = first == a.pid ? b : a;
        if (WIFSTOPPED(raw)) {
            ASSERT_FALSE(wait_stopped(other)) << "both stopped at the lock";
        } else {
            one.reaped = true;
            one.raw = raw;
            ASSERT_TRUE(wait_stopped(other)) << "neither took the lock";
        }
        Child& winner = one.reaped ? other : one;
        Child& loser = one.reaped ? one : other;
        const Result busy = finish(loser);
        kill(winner.pid, SIGCONT);
        const Result done = finish(winner);
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(busy.status, kVqbExitBusy);
        EXPECT_EQ(busy.out, "");
        EXPECT_EQ(first_line(busy.err), "vuqboard: " + here() + ": another vuqboard (PID " +
                                            std::to_string(winner.pid) +
                                            ") is working on this board; try again when it has "
                                            "finished");
        EXPECT_EQ(backups_in(here()), std::vector<std::string>{"PEVMHS.DAT.2026-12-22-1200.bak"});
        EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
        EXPECT_FALSE(fs::exists("VUQMHS.DAT"));
    }
}

// What stops a run before it changes anything stops the dry run the same way: the same
// first line on standard error, the same exit status, the board as it was.
TEST(VuqboardLock, ADryRunRefusesWhatTheRealRunRefusesWithTheSameWords) {
    struct Row {
        const char* what;
        int status;
        std::string reason;  // after "vuqboard: "
    };
    auto check = [](const Row& row, const std::string& dir, const Launch& launch,
                    const std::vector<std::string>& ignored = {}) {
        SCOPED_TRACE(row.what);
        auto snap = [&] {
            Snapshot s = board_snapshot(dir);
            for (const std::string& name : ignored) s.erase(name);
            return s;
        };
        const Snapshot before = snap();
        const Result real = vuqboard_with({"clean", dir}, "/", launch);
        const Result dry = vuqboard_with({"clean", dir, "--dry-run"}, "/", launch);
        EXPECT_EQ(real.status, row.status) << real.err;
        EXPECT_EQ(dry.status, row.status) << dry.err;
        EXPECT_EQ(first_line(real.err), "vuqboard: " + row.reason);
        EXPECT_EQ(first_line(dry.err), first_line(real.err));
        EXPECT_NE(dry.err.find("vuqboard: dry run: the real run would stop here before the "
                               "swap; nothing of the board was changed\n"),
                  std::string::npos)
            << dry.err;
        EXPECT_EQ(real.out + dry.out, "");
        EXPECT_EQ(snap(), before);
    };

    {  // a folder on a read-only file system
        E2eBoard board;
        make_small_board(board);
        Tmpfs mount(4096);
        if (mount.mounted()) {
            copy_files(here(), mount.path());
            ASSERT_TRUE(mount.remount_read_only());
            check({"read-only folder", 1,
                   mount.path() + ": read-only file system: vuqboard makes its files beside the "
                                  "board's there; mount it read-write"},
                  mount.path(), Launch{});
        }
    }
    {  // a folder the runner may not write: run as nobody, the folder root's
        E2eBoard board;
        make_small_board(board);
        if (geteuid() == 0) {
            fs::permissions(here(), fs::perms(0755));
            check({"folder without permission", 1,
                   here() + ": permission denied (owner root:root, mode 0755): vuqboard makes its "
                            "files beside the board's there; run it as root"},
                  here(), as_user(65534, 65534));
        }
    }
    {  // a disk without room for the clean copy
        E2eBoard board;
        board.create(false);
        std::vector<std::vector<uint8_t>> entries;
        for (uint32_t i = 1; i <= 3000; ++i) entries.push_back(e2e_entry(i, "entry"));
        board.add_history(entries);
        uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator(here())) bytes += e.file_size();
        Tmpfs mount(static_cast<unsigned>(bytes / 1024 + 256));
        if (mount.mounted()) {
            copy_files(here(), mount.path());
            // The first refusal is logged in VUQBOARD.LOG, whose block takes room from what is
            // free: the words of the refusal are taken from the second.
            vuqboard({"clean", mount.path()}, "/");
            const Result r = vuqboard({"clean", mount.path()}, "/");
            const std::string line = first_line(r.err);
            EXPECT_NE(line.find(": not enough free space: the clean needs about "),
                      std::string::npos)
                << r.err;
            check({"full disk", 1, line.substr(std::strlen("vuqboard: "))}, mount.path(), Launch{});
        }
    }
    {  // another vuqboard holds the lock
        E2eBoard board;
        make_small_board(board);
        HeldLock lock(here());
        check({"lock held", kVqbExitBusy,
               here() + ": another vuqboard (PID " + std::to_string(getpid()) +
                   ") is working on this board; try again when it has finished"},
              here(), Launch{});
    }
    // A board file (or a VUQMHS.DAT) in a write session of another process: busy, with
    // advice that fits, never the leftover's. SQLite's shared index of the write-ahead log
    // (-shm) is the session's, rebuilt at every open: it is not part of the snapshot.
    // The record manager's words for a file of ours held so (a native file's shadow says none).
    const std::string kHeld =
        ": another process has the file open, and the change log beside it is that process's "
        "own (in replay)";
    for (Format format : {Format::kOwn, Format::kNative})
        for (const char* file : {"PEVMSG.DAT", "PEVMHS.DAT", "VUQMHS.DAT"}) {
            SCOPED_TRACE(std::string(file) + ", " + format_name(format));
            E2eBoard board;
            make_small_board(board);
            if (std::strcmp(file, "VUQMHS.DAT") == 0) fs::copy_file("PEVMHS.VIR", "VUQMHS.DAT");
            if (format == Format::kNative) make_native();
            const std::vector<uint8_t> record =
                std::strcmp(file, "PEVMSG.DAT") == 0
                    ? board_message_record(e2e_message(50, "Held", 1, kFlagHasHistory))
                    : e2e_entry(50, "held");
            HeldFile held(here() + "/" + file, record);
            check({"file in use", kVqbExitBusy,
                   std::string(file) + ": cannot be opened: file in use (status 85)" +
                       (format == Format::kOwn ? kHeld : "") +
                       "; the board is in use: stop the board's software or try again later"},
                  here(), Launch{},
                  {std::string(file) + "-shm", std::string(file) + "-shadow-shm"});
        }
}

// A run stopped by a signal at a known step: what it made goes, the line names the board
// that is there, and the board is that board.
TEST(VuqboardLock, AStoppedRunRemovesWhatItMadeAndSaysWhichBoardIsThere) {
    struct Row {
        const char* step;
        bool swapped;  // the new board is there
    } rows[] = {{"copy in place", false},
                {"/GO record", false},
                {"/COMPARE entry", false},
                {"backup linked", false},
                {"swapped", true}};
    for (Format format : {Format::kOwn, Format::kNative})
        for (const Row& row : rows)
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
                SCOPED_TRACE(std::string(row.step) + ", " + format_name(format) + ", " +
                             strsignal(sig));
                E2eBoard board;
                make_small_board(board);
                if (format == Format::kNative) make_native();
                const Snapshot before = board_snapshot(here());
                const Result r = vuqboard_signalled_at({"clean"}, here(), row.step, sig);
                EXPECT_EQ(r.signal, sig);
                const std::string name = sig == SIGINT    ? "SIGINT"
                                         : sig == SIGTERM ? "SIGTERM"
                                                          : "SIGHUP";
                const std::string backup = "PEVMHS.DAT.2026-12-22-1200.bak";
                EXPECT_EQ(r.err, "vuqboard: Interrupted by " + name + ": " +
                                     (row.swapped ? "cleaned, the old history is " + backup + "."
                                                  : std::string(kVqbStopNote)) +
                                     "\n");
                if (row.swapped) {
                    EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
                    Snapshot after = board_snapshot(here());
                    EXPECT_EQ(after[backup], before.at("PEVMHS.DAT"));
                    after.erase(backup);
                    after.erase("PEVMHS.DAT");
                    Snapshot old = before;
                    old.erase("PEVMHS.DAT");
                    EXPECT_EQ(after, old);
                } else {
                    EXPECT_EQ(board_snapshot(here()), before);
                }
            }
}

// A restore stopped by a signal: before the rename its copy goes and the board is as it was;
// after it, the line names the backup restored and the one kept.
TEST(VuqboardLock, AStoppedRestoreSaysWhichBoardIsThere) {
    const std::string backup = "PEVMHS.DAT.2026-12-22-1200.bak";
    for (const char* step : {"backup copied", "backup linked", "swapped"}) {
        SCOPED_TRACE(step);
        E2eBoard board;
        make_small_board(board);
        ASSERT_EQ(vuqboard({"clean"}, here()).status, 0);
        const Snapshot before = board_snapshot(here());
        const bool swapped = std::strcmp(step, "swapped") == 0;
        const Result r = vuqboard_signalled_at({"restore"}, here(), step, SIGTERM);
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(r.err,
                  "vuqboard: Interrupted by SIGTERM: " +
                      (swapped ? "restored " + backup +
                                     ", the replaced history is PEVMHS.DAT.2026-12-22-1200-2.bak."
                               : std::string(kVqbStopNote)) +
                      "\n");
        if (swapped) {
            EXPECT_EQ(read_file("PEVMHS.DAT"), read_file(backup));
            EXPECT_EQ(sha256(read_file("PEVMHS.DAT.2026-12-22-1200-2.bak")),
                      before.at("PEVMHS.DAT"));
        } else {
            EXPECT_EQ(board_snapshot(here()), before);
        }
    }
}

// A dry run stopped by a signal leaves nothing in TMPDIR and says it was a dry run.
TEST(VuqboardLock, AnInterruptedDryRunLeavesNothingBehind) {
    for (Format format : {Format::kOwn, Format::kNative})
        for (const char* step : {"folder checked", "/GO record", "/COMPARE entry"})
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
                SCOPED_TRACE(std::string(step) + ", " + format_name(format) + ", " +
                             strsignal(sig));
                E2eBoard board;
                make_small_board(board);
                if (format == Format::kNative) make_native();
                ScratchDir tmp;
                const Snapshot before = board_snapshot(here());
                const Result r = vuqboard_signalled_at({"clean", "--dry-run"}, here(), step, sig,
                                                       {"TMPDIR=" + tmp.path()});
                EXPECT_EQ(r.signal, sig);
                const std::string name = sig == SIGINT    ? "SIGINT"
                                         : sig == SIGTERM ? "SIGTERM"
                                                          : "SIGHUP";
                EXPECT_EQ(r.err, "vuqboard: dry run interrupted by " + name +
                                     ": nothing of the board was changed.\n");
                EXPECT_TRUE(fs::is_empty(tmp.path()));
                EXPECT_EQ(board_snapshot(here()), before);
            }
}

// A dry run copies none of the board: at its last step its scratch folder under TMPDIR
// holds its clean copy alone, and at its end nothing is left there.
TEST(VuqboardLock, ADryRunWritesOnlyItsCleanCopyToTmpdir) {
    E2eBoard board;
    make_small_board(board);
    ScratchDir tmp;
    const Snapshot before = board_snapshot(here());
    Child c = start(kVuqboard, {"clean", "--dry-run"}, here(),
                    with_env({"TMPDIR=" + tmp.path(), "VUQBOARD_TEST_STOP_AT=checked"}));
    ASSERT_TRUE(wait_stopped(c));
    std::vector<std::string> seen;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        seen.push_back(fs::relative(e.path(), tmp.path()).string());
    ASSERT_EQ(seen.size(), 2u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen[0].rfind("vuqboard-", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1], seen[0] + "/VUQMHS.DAT");
    kill(c.pid, SIGCONT);
    const Result r = finish(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_EQ(board_snapshot(here()), before);
}

// A TMPDIR whose path holds a blank is refused before anything is made: the record manager
// would take the clean copy's path to end at the blank and open another file.
TEST(VuqboardLock, ADryRunRefusesATmpdirWithABlankInItsPath) {
    E2eBoard board;
    make_small_board(board);
    ScratchDir tmp;
    fs::create_directory(tmp.path() + "/my dir");
    // The file the cut path would name, holding a record manager file of the history's shape.
    fs::copy_file("PEVMHS.VIR", tmp.path() + "/my");
    const std::string bait = sha256(read_file(tmp.path() + "/my"));
    const Snapshot before = board_snapshot(here());
    const Result r = vuqboard_with({"clean", "--dry-run"}, here(),
                                   with_env({"TMPDIR=" + tmp.path() + "/my dir"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("TMPDIR=" + tmp.path() + "/my dir: a folder whose path holds a blank"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sha256(read_file(tmp.path() + "/my")), bait);
    EXPECT_TRUE(fs::is_empty(tmp.path() + "/my dir"));
    EXPECT_EQ(board_snapshot(here()), before);
}

}  // namespace

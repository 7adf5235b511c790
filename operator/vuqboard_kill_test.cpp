// vuqboard clean killed at any moment: PEVMHS.DAT is always there, either the old file
// (byte for byte) or the new one with a backup equal to the old, and a clean run afterwards
// always finishes the job.
#include "operator/vuqboard.h"
#include "operator/vuqboard_testing.h"

namespace {

using namespace vqbtest;

// What a killed run may leave: the old board, or the new one with its backup.
enum class State { kOld, kNew };

class KilledBoard {
  public:
    // The board in `dir` as it is now, before any run: its PEVMHS.DAT, and what a clean
    // makes of it (from a run on a copy).
    explicit KilledBoard(const std::string& dir) : dir_(dir) {
        old_history_ = sha256(read_file(dir + "/PEVMHS.DAT"));
        copy_files(dir, pristine_.path());
        copy_files(dir, reference_.path());
        const Result r = vuqboard({"clean"}, reference_.path());
        EXPECT_EQ(r.status, 0) << r.err;
        cleaned_ = records(reference_.path() + "/PEVMHS.DAT");
    }

    // The directory back as it was before any run.
    void reset() const {
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        copy_files(pristine_.path(), dir_);
    }

    // Checks what a run left; the state it is in.
    State check(const std::string& when) const {
        SCOPED_TRACE(when);
        const std::string history = dir_ + "/PEVMHS.DAT";
        if (!fs::exists(history)) {
            ADD_FAILURE() << "a board without PEVMHS.DAT";
            return State::kOld;
        }
        if (sha256(read_file(history)) == old_history_) return State::kOld;
        EXPECT_EQ(records(history), cleaned_)
            << "PEVMHS.DAT is neither the old file nor the clean one";
        // A backup of the old file (a clean after a finished one also keeps what it replaced).
        bool backup = false;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename();
            if (name.rfind("PEVMHS.DAT.", 0) == 0 && name.size() > 4 &&
                name.substr(name.size() - 4) == ".bak")
                backup = backup || sha256(read_file(e.path())) == old_history_;
        }
        EXPECT_TRUE(backup) << "the new PEVMHS.DAT without a backup of the old";
        return State::kNew;
    }

    // The backups that hold the old PEVMHS.DAT's bytes.
    int old_backups() const {
        int n = 0;
        for (const std::string& name : backups_in(dir_))
            n += sha256(read_file(dir_ + "/" + name)) == old_history_;
        return n;
    }

  private:
    std::string dir_;
    ScratchDir pristine_, reference_;
    std::string old_history_;
    std::vector<std::string> cleaned_;
};

// The program kills itself at its Nth step (a test-only setting), for N = 1, 2, ... until a
// run gets to its end; after each kill a plain clean must finish the job. On our own files
// and on native ones.
// How long a whole clean of the board in `dir` takes, in milliseconds: the range the kill
// moments are drawn from; -1 when the clean fails.
int clean_ms(const std::string& dir) {
    const auto start = std::chrono::steady_clock::now();
    if (vuqboard({"clean"}, dir).status != 0) return -1;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

// A folder that refuses hard links (a test setting) makes the backup a copy: the same holds,
// and a run after a kill makes no second backup of the same bytes either way.
TEST(VuqboardKill, AKillAtAnyStepLeavesTheOldBoardOrTheNewOneWithItsBackup) {
    struct Variant {
        Format format;
        bool copies;
    } variants[] = {{Format::kOwn, false}, {Format::kNative, false}, {Format::kOwn, true}};
    for (const Variant& v : variants) {
        const Format format = v.format;
        SCOPED_TRACE(std::string(format_name(format)) + (v.copies ? ", backups copied" : ""));
        E2eBoard board;
        make_small_board(board);
        if (format == Format::kNative) make_native();
        const KilledBoard killed(here());
        const std::vector<std::string> env =
            v.copies ? std::vector<std::string>{"VUQBOARD_TEST_LINK_REFUSED=EPERM"}
                     : std::vector<std::string>{};
        int states[2] = {0, 0};
        bool finished = false;
        for (int step = 1; step < 500 && !finished; ++step) {
            killed.reset();
            const std::string when = "killed at step " + std::to_string(step);
            std::vector<std::string> kill_env = env;
            kill_env.push_back("VUQBOARD_TEST_KILL_AT=" + std::to_string(step));
            const Result r = vuqboard({"clean"}, here(), kill_env);
            if (r.signal == 0) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(killed.check("a run that was not killed"), State::kNew);
                finished = true;
                break;
            }
            ASSERT_EQ(r.signal, SIGKILL) << when;
            const State state = killed.check(when);
            ++states[static_cast<int>(state)];
            const Result again = vuqboard({"clean"}, here(), env);
            EXPECT_EQ(again.status, 0) << when << ": the clean after it: " << again.err;
            // It says how the killed run ended, from what that run left in the lock file.
            const std::string first = again.out.substr(0, again.out.find('\n'));
            EXPECT_EQ(first.rfind("an earlier vuqboard (PID ", 0), 0u) << when << ": " << again.out;
            const std::string end =
                state == State::kNew
                    ? ") was stopped after its swap: PEVMHS.DAT is the file it put in place, and "
                      "the one it replaced is PEVMHS.DAT.2026-12-22-1200.bak"
                    : ") was stopped before its swap";
            EXPECT_TRUE(first.size() >= end.size() &&
                        first.compare(first.size() - end.size(), end.size(), end) == 0)
                << when << ": " << again.out;
            EXPECT_EQ(killed.check(when + ", then cleaned"), State::kNew);
            EXPECT_EQ(killed.old_backups(), 1) << when << ": one backup of the old history";
        }
        EXPECT_TRUE(finished);
        EXPECT_GT(states[0], 10);  // kills inside /GO and the check among them
        EXPECT_GE(states[1], 2);   // after the rename: "swapped" and "swap synced"
    }
}

// Real kills, from outside, at moments spread over a run on a demo board of each format.
TEST(VuqboardKill, ASigkillFromOutsideAtAnyMomentLeavesAWholeBoard) {
    for (Format format : {Format::kOwn, Format::kNative}) {
        SCOPED_TRACE(format_name(format));
        ScratchDir dir;
        std::vector<std::string> args = {dir.path(), "--messages", "1500"};
        if (format == Format::kNative) args.push_back("--native");
        ASSERT_EQ(run(kMkboard, args, "/").status, 0);
        const KilledBoard killed(dir.path());
        killed.reset();
        const int run_ms = clean_ms(dir.path());
        ASSERT_GE(run_ms, 0) << "the clean failed";
        uint64_t seed = 12345;
        for (int i = 0; i < 16; ++i) {
            killed.reset();
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const int delay = static_cast<int>((seed >> 33) % static_cast<uint64_t>(run_ms + 20));
            vuqboard({"clean"}, dir.path(), {}, delay);
            killed.check("killed after " + std::to_string(delay) + " ms");
        }
    }
}

// SIGINT, SIGTERM or SIGHUP in the middle of a run: the process ends by the signal, saying on
// standard error what the run left, and the board is whole.
TEST(VuqboardKill, AnInterruptedRunSaysWhatItLeft) {
    ScratchDir dir;
    ASSERT_EQ(run(kMkboard, {dir.path(), "--messages", "1500"}, "/").status, 0);
    const KilledBoard killed(dir.path());
    killed.reset();
    const int run_ms = clean_ms(dir.path());
    ASSERT_GE(run_ms, 0) << "the clean failed";
    int interrupted = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        killed.reset();
        const Result r = vuqboard({"clean"}, dir.path(), {}, run_ms / 2, 0, sig);
        const State state = killed.check("interrupted");
        if (r.signal == 0) continue;  // finished before the signal: nothing to say
        ++interrupted;
        EXPECT_EQ(r.signal, sig);
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        // The line names the board that is there: the old one, or the new one and its backup.
        const std::string said = state == State::kOld
                                     ? std::string(kVqbStopNote)
                                     : "cleaned, the old history is PEVMHS.DAT.2026-12-22-1200.bak.";
        EXPECT_EQ(r.err, "vuqboard: Interrupted by " + name + ": " + said + "\n");
        // Nothing of the run is left beside the board: no clean copy, no side file. The log
        // is there when the signal came after the run had written its line.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string file = e.path().filename();
            EXPECT_TRUE(file.rfind("PEV", 0) == 0 || file == "VUQBOARD.LCK" ||
                        (file == "VUQBOARD.LOG" && state != State::kOld))
                << file;
        }
    }
    EXPECT_GE(interrupted, 1);  // half-way through a run, most are
}

}  // namespace

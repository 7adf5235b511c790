// vuqboard clean killed at any moment: PEVMHS.DAT is always there, either the old file
// (byte for byte) or the new one with a backup equal to the old, and a clean run afterwards
// always finishes the job.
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
        EXPECT_EQ(records(history), cleaned_) << "PEVMHS.DAT is neither the old file nor the clean one";
        // A backup of the old file (a clean after a finished one also keeps what it replaced).
        bool backup = false;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename();
            if (name.rfind("PEVMHS.DAT.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".bak")
                backup = backup || sha256(read_file(e.path())) == old_history_;
        }
        EXPECT_TRUE(backup) << "the new PEVMHS.DAT without a backup of the old";
        return State::kNew;
    }

  private:
    std::string dir_;
    ScratchDir pristine_, reference_;
    std::string old_history_;
    std::vector<std::string> cleaned_;
};

// The program kills itself at its Nth step (a test-only setting), for N = 1, 2, ... until a
// run gets to its end; after each kill a plain clean must finish the job.
TEST(VuqboardKill, AKillAtAnyStepLeavesTheOldBoardOrTheNewOneWithItsBackup) {
    E2eBoard board;
    make_small_board(board);
    const KilledBoard killed(here());
    int states[2] = {0, 0};
    bool finished = false;
    for (int step = 1; step < 500 && !finished; ++step) {
        killed.reset();
        const std::string when = "killed at step " + std::to_string(step);
        const Result r = vuqboard({"clean"}, here(), {"VUQBOARD_TEST_KILL_AT=" + std::to_string(step)});
        if (r.signal == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(killed.check("a run that was not killed"), State::kNew);
            finished = true;
            break;
        }
        ASSERT_EQ(r.signal, SIGKILL) << when;
        ++states[static_cast<int>(killed.check(when))];
        const Result again = vuqboard({"clean"}, here());
        EXPECT_EQ(again.status, 0) << when << ": the clean after it: " << again.err;
        EXPECT_EQ(killed.check(when + ", then cleaned"), State::kNew);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(states[0], 10);  // kills inside /GO and the check among them
    EXPECT_GE(states[1], 2);   // after the rename: "swapped" and "swap synced"
}

// Real kills, from outside, at moments spread over a run on a demo board.
TEST(VuqboardKill, ASigkillFromOutsideAtAnyMomentLeavesAWholeBoard) {
    ScratchDir dir;
    ASSERT_EQ(run(kMkboard, {dir.path(), "--messages", "1500"}, "/").status, 0);
    const KilledBoard killed(dir.path());
    killed.reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(vuqboard({"clean"}, dir.path()).status, 0);
    const int run_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    uint64_t seed = 12345;
    for (int i = 0; i < 16; ++i) {
        killed.reset();
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const int delay = static_cast<int>((seed >> 33) % static_cast<uint64_t>(run_ms + 20));
        vuqboard({"clean"}, dir.path(), {}, delay);
        killed.check("killed after " + std::to_string(delay) + " ms");
    }
}

}  // namespace

// The progress line: nothing when standard error is no terminal; on one, the first line only
// once a run is long, redrawn in place at most every interval, cleared at the end; with a
// known total, the share done and the time left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "operator/vuqboard.h"
#include "operator/vuqboard_testing.h"

namespace {

TEST(VuqboardProgress, ShowsCountsAndRateInPlaceAtMostEveryIntervalOnlyOnLongRuns) {
    std::string out;
    VqbProgress p;
    p.sink = &out;
    vqb_progress_start(p, true, 1000);
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs - 1, "/GO", 400, "messages",
                      "12 entries copied");
    EXPECT_EQ(out, "");  // a short run shows nothing
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs, "/GO", 500, "messages", "12 entries copied");
    EXPECT_EQ(out, "\r/GO: 500 messages, 12 entries copied, 1000 messages/s");
    out.clear();
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs + kVqbProgressIntervalMs - 1, "/GO", 900,
                      "messages");
    EXPECT_EQ(out, "");  // not yet due
    vqb_progress_tick(p, 1000 + kVqbProgressDelayMs + kVqbProgressIntervalMs, "/GO", 1500,
                      "messages");
    // The shorter line blanks the rest of the longer one.
    EXPECT_EQ(out, "\r/GO: 1500 messages, 2000 messages/s" + std::string(18, ' '));
    out.clear();
    vqb_progress_end(p);
    EXPECT_EQ(out, "\r" + std::string(35, ' ') + "\r");
    out.clear();
    vqb_progress_end(p);
    EXPECT_EQ(out, "");  // nothing left to clear
}

// With a total: the counts grouped by thousands, the share done (rounded down, never past
// 100 %) and the time left at the rate so far, rounded up to a whole second.
TEST(VuqboardProgress, WithATotalShowsTheShareDoneAndTheTimeLeft) {
    struct Row {
        int64_t elapsed_ms;
        uint64_t count, total;
        const char* extra;
        const char* line;
    } rows[] = {
        {1543, 12345, 100000, "",
         "/GO: 12,345 of 100,000 messages (12 %), 8,000 messages/s, 11 s left"},
        {1000, 500, 1000, "12 entries copied",
         "/GO: 500 of 1,000 messages (50 %), 12 entries copied, 500 messages/s, 1 s left"},
        {1000, 10, 1000, "", "/GO: 10 of 1,000 messages (1 %), 10 messages/s, 1 min 39 s left"},
        {1000, 1, 7201, "", "/GO: 1 of 7,201 messages (0 %), 1 messages/s, 2 h 00 min left"},
        {2000, 1000, 1000, "", "/GO: 1,000 of 1,000 messages (100 %), 500 messages/s, 0 s left"},
        // A total that was an estimate and fell short: the share stays at 100 %.
        {2000, 1200, 1000, "", "/GO: 1,200 of 1,000 messages (100 %), 600 messages/s, 0 s left"},
        // Nothing counted yet: no rate to tell the time left by.
        {1000, 0, 1000, "", "/GO: 0 of 1,000 messages (0 %), 0 messages/s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string out;
        VqbProgress p;
        p.sink = &out;
        vqb_progress_start(p, true, 0);
        vqb_progress_tick(p, row.elapsed_ms, "/GO", row.count, "messages", row.extra, row.total);
        EXPECT_EQ(out, std::string("\r") + row.line);
    }
    // The total changes nothing of the delay and the rate limit.
    std::string out;
    VqbProgress p;
    p.sink = &out;
    vqb_progress_start(p, true, 0);
    vqb_progress_tick(p, kVqbProgressDelayMs - 1, "/GO", 1, "messages", "", 10);
    EXPECT_EQ(out, "");
    vqb_progress_tick(p, kVqbProgressDelayMs, "/GO", 1, "messages", "", 10);
    vqb_progress_tick(p, kVqbProgressDelayMs + kVqbProgressIntervalMs - 1, "/GO", 2, "messages",
                      "", 10);
    EXPECT_EQ(out, "\r/GO: 1 of 10 messages (10 %), 2 messages/s, 5 s left");
}

TEST(VuqboardProgress, IsSilentWhenStandardErrorIsNoTerminal) {
    std::string out;
    VqbProgress p;
    p.sink = &out;
    vqb_progress_start(p, false, 0);
    for (int64_t t = 0; t < 10000; t += 100)
        vqb_progress_tick(p, t, "checking", static_cast<uint64_t>(t), "entries");
    vqb_progress_end(p);
    EXPECT_EQ(out, "");
}

// The program itself at a terminal: standard error on a pseudo-terminal, a board large
// enough for a run of more than a second.
TEST(VuqboardProgress, ALongCleanAtATerminalShowsItsProgressOnStandardError) {
    vqbtest::ScratchDir dir;
    ASSERT_EQ(vqbtest::run(vqbtest::kMkboard, {dir.path(), "--messages", "20000", "--text-size", "50"}, "/").status,
              0);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    ChildSpec spec;
    spec.args = {vqbtest::kVuqboard, "clean", dir.path(), "--dry-run"};
    spec.out = ChildOut::kFile;
    spec.out_file = "/dev/null";
    spec.err_file = slave;
    spec.seconds = 0;
    ChildProcess child = child_start(spec);
    std::string terminal;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) terminal.append(buf, static_cast<size_t>(n));
    const ChildRun r = child_finish(child);
    close(master);
    ASSERT_EQ(r.status, 0) << "signal " << r.signal;
    EXPECT_EQ(terminal.rfind("\r/GO: ", 0), 0u) << terminal;
    EXPECT_NE(terminal.find(" messages ("), std::string::npos);  // the total is known: its share
    EXPECT_NE(terminal.find(" %), "), std::string::npos);
    EXPECT_NE(terminal.find(" entries copied, "), std::string::npos);
    EXPECT_NE(terminal.find(" messages/s"), std::string::npos);
    EXPECT_EQ(terminal.back(), '\r');  // the last line is blanked out again
    EXPECT_EQ(terminal.find('\n'), std::string::npos);
}

}  // namespace

// The progress line: nothing when standard error is no terminal; on one, the first line only
// once a run is long, redrawn in place at most every interval, cleared at the end.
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
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        const int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0 || dup2(fd, 2) < 0 || dup2(null, 1) < 0) _exit(126);
        close(master);
        execl(vqbtest::kVuqboard.c_str(), "vuqboard", "clean", dir.path().c_str(), "--dry-run", nullptr);
        _exit(127);
    }
    std::string terminal;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) terminal.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(terminal.rfind("\r/GO: ", 0), 0u) << terminal;
    EXPECT_NE(terminal.find(" messages, "), std::string::npos);
    EXPECT_NE(terminal.find(" entries copied, "), std::string::npos);
    EXPECT_NE(terminal.find(" messages/s"), std::string::npos);
    EXPECT_EQ(terminal.back(), '\r');  // the last line is blanked out again
    EXPECT_EQ(terminal.find('\n'), std::string::npos);
}

}  // namespace

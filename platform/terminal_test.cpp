// The host terminal's restore on the signals that end the process.
#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

int g_pipe[2];

// In the child: the presenter has changed the display on the pipe's write end; then `sig`.
void display_changed_then(int sig, bool ignored_before) {
    if (ignored_before) std::signal(sig, SIG_IGN);
    terminal_note_display_changed(g_pipe[1]);
    std::raise(sig);
    std::_Exit(7);  // only reached when the signal was ignored
}

std::string drain() {
    close(g_pipe[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(g_pipe[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    close(g_pipe[0]);
    return got;
}

TEST(TerminalDeathTest, SignalsRestoreTheTerminalAndStillEndTheProcess) {
    const std::string reset = "\x1b[0m\x1b[?25h\x1b[0 q";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ASSERT_EQ(pipe(g_pipe), 0);
        EXPECT_EXIT(display_changed_then(sig, false), ::testing::KilledBySignal(sig), "")
            << sig;
        EXPECT_EQ(drain(), reset) << sig;
    }
    // A signal the process was started ignoring (nohup) stays ignored.
    ASSERT_EQ(pipe(g_pipe), 0);
    EXPECT_EXIT(display_changed_then(SIGHUP, true), ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(drain(), "");
}

}  // namespace

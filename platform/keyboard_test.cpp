// INT 16h at a real terminal (a pseudo-terminal): raw mode only while a key is awaited,
// escape sequences decoded, and the terminal's mode back after the key and after a signal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "platform/testing.h"

namespace {

struct Pty {
    int master = -1, slave = -1;
    Pty() { EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        close(master);
        close(slave);
    }
    bool canonical() const {
        termios t{};
        tcgetattr(slave, &t);
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    // Waits (up to 5 s) until the terminal leaves canonical mode: the child is reading.
    bool wait_for_raw() const {
        for (int i = 0; i < 500; ++i) {
            if (!canonical()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// A child reading one key through INT 16h 00h from the terminal; exits with the scan code
// for an extended key, else with the character code.
pid_t start_reader(const Pty& pty) {
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pty.slave, STDIN_FILENO);
        platform_test_clear_keys();  // standard input, which is now the terminal
        Registers r{};
        platform_interrupt(0x16, r);
        std::_Exit((r.ax & 0xFF) ? (r.ax & 0xFF) : (r.ax >> 8));
    }
    return pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(KeyboardTerminal, RawOnlyWhileAKeyIsAwaitedAndSequencesAreDecoded) {
    struct Row {
        const char* typed;
        int status;
    } rows[] = {{"x", 'x'}, {"\x1b[A", 0x48}, {"\x1bOQ", 0x3C}, {"\r", 0x0D}, {"\x7f", 0x08}};
    for (const Row& row : rows) {
        Pty pty;
        ASSERT_TRUE(pty.canonical());
        const pid_t pid = start_reader(pty);
        ASSERT_TRUE(pty.wait_for_raw()) << "the child never switched to raw mode";
        termios t{};
        tcgetattr(pty.slave, &t);
        EXPECT_TRUE(t.c_lflag & ISIG);  // Ctrl-C still interrupts
        const std::string typed = row.typed;
        ASSERT_EQ(write(pty.master, typed.data(), typed.size()),
                  static_cast<ssize_t>(typed.size()));
        const int status = wait_status(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.status) << row.typed + (row.typed[0] == 0x1b);
        EXPECT_TRUE(pty.canonical()) << "mode not restored after " << row.typed;
    }
}

TEST(KeyboardTerminal, SignalDuringTheReadRestoresTheTerminal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Pty pty;
        const pid_t pid = start_reader(pty);
        ASSERT_TRUE(pty.wait_for_raw());
        kill(pid, sig);
        const int status = wait_status(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_TRUE(pty.canonical()) << "mode not restored after signal " << sig;
    }
}

}  // namespace

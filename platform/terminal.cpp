// The host terminal: saved settings, one idempotent restore, full writes, the ending signals.
#include "platform/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/internal.h"

namespace {

struct Terminal {
    bool saved;                              // `settings` holds the state to restore
    int settings_fd;                         // the terminal they belong to
    termios settings;                        // as found before anything was changed
    volatile sig_atomic_t settings_changed;  // somebody changed them since the save
    volatile sig_atomic_t display_fd;        // presenter changed colours / cursor; -1: no
};

Terminal g_terminal{false, -1, {}, 0, -1};

}  // namespace

bool terminal_is_terminal(int fd) {
    return isatty(fd) == 1;
}

bool terminal_size(int fd, int* columns, int* rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    *columns = ws.ws_col;
    *rows = ws.ws_row;
    return true;
}

bool terminal_write(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
            return false;
        }
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool terminal_same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool terminal_save(int fd) {
    if (g_terminal.saved) return true;
    if (!terminal_is_terminal(fd) || tcgetattr(fd, &g_terminal.settings) != 0) return false;
    g_terminal.settings_fd = fd;
    g_terminal.saved = true;
    return true;
}

void terminal_note_settings_changed() {
    terminal_catch_signals();
    g_terminal.settings_changed = 1;
}

void terminal_note_display_changed(int fd) {
    terminal_catch_signals();
    g_terminal.display_fd = fd;
}

namespace {

// Restores the terminal, says what the run left, then lets the signal end the process as it
// would have (the handler was reset to the default on entry, and the signal is delivered on
// return). The record manager's files are left to their own recovery, as after a kill.
void restore_and_resignal(int sig) {
    const int saved_errno = errno;
    terminal_restore();
    stop_signal_note(sig);
    terminal_discard_input();
    raise(sig);
    errno = saved_errno;
}

}  // namespace

void terminal_catch_signals() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    // SIGBUS: a file read through a memory map was cut short by another program.
    static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGBUS};
    for (int sig : kSignals) {
        struct sigaction old_action {};
        if (sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = restore_and_resignal;
        sigemptyset(&action.sa_mask);  // one ending signal at a time: the line is said once
        for (int other : kSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
}

void terminal_ignore_broken_pipe() {
    static bool ignored = false;
    if (ignored) return;
    ignored = true;
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void terminal_restore() {
    if (g_terminal.saved && g_terminal.settings_changed) {
        g_terminal.settings_changed = 0;
        tcsetattr(g_terminal.settings_fd, TCSANOW, &g_terminal.settings);
    }
    const int fd = g_terminal.display_fd;
    if (fd >= 0) {
        g_terminal.display_fd = -1;
        static const char reset[] = "\x1b[0m\x1b[?25h\x1b[0 q";
        terminal_write(fd, reset, sizeof reset - 1);
    }
}

void terminal_discard_input() {
    if (isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp())
        tcflush(STDIN_FILENO, TCIFLUSH);
}

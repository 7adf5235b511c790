// Tests only: the tool at a pseudo-terminal (its controlling terminal, in the terminal's
// foreground, as under a shell), and a replay of what it sent there.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tool/child.h"

// Just enough of a terminal to replay what the presenter sends: text, CR, LF, and the
// sequences CUU, CUD, CHA and EL; colours, cursor shape and visibility are ignored.
struct Terminal {
    std::vector<std::string> rows;
    size_t x = 0, y = 0;
};

inline Terminal play(const std::string& bytes) {
    Terminal t;
    auto row = [&t]() -> std::string& {
        if (t.rows.size() <= t.y) t.rows.resize(t.y + 1);
        return t.rows[t.y];
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            t.x = 0;
        } else if (c == '\n') {
            ++t.y;
            row();
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t j = i + 2, n = 0;
            while (j < bytes.size() && (bytes[j] == '?' || bytes[j] == ' ' ||
                                        (bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                if (bytes[j] >= '0' && bytes[j] <= '9') n = n * 10 + static_cast<size_t>(bytes[j] - '0');
                ++j;
            }
            if (j >= bytes.size()) break;
            switch (bytes[j]) {
                case 'A': t.y = n > t.y ? 0 : t.y - n; break;
                case 'B': t.y += n; break;
                case 'G': t.x = n ? n - 1 : 0; break;
                case 'K': if (row().size() > t.x) row().resize(t.x); break;
                default: break;  // m, h, l, q
            }
            i = j;
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            std::string& r = row();
            if (r.size() <= t.x) r.resize(t.x + 1, ' ');
            r[t.x++] = c;
        }
    }
    row();
    return t;
}


struct PtySpec {
    std::vector<std::string> args;  // the program (a path) first
    std::vector<std::string> env;   // NAME=VALUE laid over the inherited environment
    std::string cwd;                // the folder it runs in; "": the test's own
    int columns = 100, rows = 30;
    std::string typed;              // keys typed at the terminal before the program starts
    bool err_pipe = false;          // standard error to a pipe instead of the terminal
    std::string signal_when;        // once the terminal has shown this text ...
    int signal = 0;                 // ... this signal goes to the program
};

struct PtyRun {
    std::string out;      // what the program sent to the terminal (and the terminal's echo)
    std::string err;      // standard error, when it had a pipe
    int status = -1;      // exit status; -1 after a signal
    int signal = 0;
    bool typed_left = false;  // typed keys were still waiting to be read after the program
};

inline void pty_read(int fd, std::string& into) {
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, static_cast<size_t>(n));
}

inline PtyRun pty_run(const PtySpec& spec) {
    PtyRun run;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(spec.columns);
    ws.ws_row = static_cast<unsigned short>(spec.rows);
    int master = -1, slave = -1, err[2] = {-1, -1};
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    if (spec.err_pipe) {
        EXPECT_EQ(pipe(err), 0);
    }
    if (!spec.typed.empty()) {
        EXPECT_EQ(write(master, spec.typed.data(), spec.typed.size()), static_cast<ssize_t>(spec.typed.size()));
    }
    const std::vector<std::string> env = child_environment(spec.env);
    std::vector<char*> argv = exec_vector(spec.args), envp = exec_vector(env);
    const pid_t pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(spec.err_pipe ? err[1] : slave, 2);
        close(master);
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(kChildCannotEnter);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (spec.err_pipe) close(err[1]);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    bool signalled = spec.signal == 0;
    int raw = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 20);
        pty_read(master, run.out);
        if (!signalled && run.out.find(spec.signal_when) != std::string::npos) {
            kill(pid, spec.signal);
            signalled = true;
        }
        if (waitpid(pid, &raw, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            break;
        }
    }
    pty_read(master, run.out);  // what came just before the end
    pollfd q{slave, POLLIN, 0};
    run.typed_left = poll(&q, 1, 0) > 0 && (q.revents & POLLIN);
    if (spec.err_pipe) {
        pty_read(err[0], run.err);
        close(err[0]);
    }
    close(slave);
    close(master);
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    return run;
}

// The rows a replay shows, each without its trailing blanks, one per line.
inline std::string pty_shown(const Terminal& t) {
    std::string shown;
    for (const std::string& row : t.rows) shown += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
    return shown;
}

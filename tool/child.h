// Tests only: a program of the build run as a child process, the one way every test starts
// one. Its standard output and error are each read from a pipe of their own (or sent to a
// file, a closed pipe, the same pipe as standard error); its standard input inherited, a
// pipe holding a given text or a file; with settings laid over the environment, in a
// folder of its own, as another user, under a limit on the size of the files it writes.
// The test may send a signal at a moment its output shows or after a while, stop reading a
// flood of output, stop it at a step (it stops itself with SIGSTOP) and go on; a child
// still running after a bound is killed.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

// A full device (character device 1,7: every write fails with ENOSPC) made with mknod in a
// folder of the test's own, once per test process, so that no test aims at the machine's
// /dev/full by its path; "" when the machine does not let mknod make devices (then skip).
inline std::string child_full_device() {
    namespace fs = std::filesystem;
    static std::string path = [] {
        std::string t = (fs::temp_directory_path() / "vuqfullXXXXXX").string();
        if (!mkdtemp(t.data())) return std::string();
        static std::string folder;
        folder = t;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder, ec);
        });
        const std::string full = t + "/full";
        return ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? full : std::string();
    }();
    return path;
}

// `program` where any user may run it, for a child that gives up root before its exec: the
// build folder may sit under one only its owner can enter (a checkout in a private folder),
// so the program is copied once per test process into a folder of the system's temporary
// one that everybody may enter, removed at the end of the process.
inline std::string child_program_for_anyone(const std::string& program) {
    namespace fs = std::filesystem;
    static std::map<std::string, std::string> copies;
    static std::string folder;
    if (const auto it = copies.find(program); it != copies.end()) return it->second;
    if (folder.empty()) {
        std::string t = (fs::temp_directory_path() / "vuqprogXXXXXX").string();
        if (!mkdtemp(t.data())) return program;
        fs::permissions(t, fs::perms(0755));
        folder = t;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder, ec);
        });
    }
    const std::string copy = folder + "/" + fs::path(program).filename().string();
    std::error_code ec;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return program;
    fs::permissions(copy, fs::perms(0755), ec);
    return copies[program] = copy;
}

struct ChildRun {
    std::string out;         // standard output (when it was a pipe of its own)
    std::string err;         // standard error (when it was a pipe)
    int status = -1;         // exit status; -1 when a signal ended the child
    int signal = 0;          // the signal that ended it; 0 when it exited
    bool timed_out = false;  // still running after ChildSpec::seconds, and killed
};

enum class ChildOut { kPipe, kClosedPipe, kFile, kSameAsErr };
enum class ChildIn { kInherit, kPipe, kFile };

// The exit statuses of a child that could not become the program (the test's own fault).
constexpr int kChildCannotUser = 124;   // setgroups, setgid or setuid failed
constexpr int kChildCannotOpen = 125;   // a file for a descriptor did not open
constexpr int kChildCannotEnter = 126;  // no chdir into `cwd`
constexpr int kChildCannotExec = 127;

struct ChildSpec {
    std::vector<std::string> args;  // the program (a path) first
    std::vector<std::string> env;   // NAME=VALUE added to (or replacing) the inherited ones;
                                    // a NAME alone removes it
    std::string cwd;                // the folder it runs in; "": the test's own
    ChildOut out = ChildOut::kPipe;
    std::string out_file;           // for kFile (child_full_device(); a FIFO waits for its reader)
    std::string err_file;           // "": a pipe; else opened for writing (a terminal's name
                                    // does not become the child's controlling terminal)
    ChildIn in = ChildIn::kInherit;
    std::string in_text;            // for kPipe: what the pipe holds before its end (at most
                                    // a pipe's room, 64 KiB); "": an empty pipe
    std::string in_file;            // for kFile
    bool as_user = false;           // gives up root before its exec: runs as `uid`, `gid`
    uid_t uid = 0;                  // (with no supplementary groups), a copy of the program
    gid_t gid = 0;                  // any user may reach
    long file_limit = 0;            // > 0: RLIMIT_FSIZE, SIGXFSZ ignored (a write past it: EFBIG)
    std::string signal_when;        // once standard output holds this text ...
    int signal = 0;                 // ... this signal is sent to the child
    int kill_after_ms = -1;         // >= 0: `kill_signal` sent this long after child_finish
    int kill_signal = SIGKILL;      // begins (if it still runs)
    int seconds = 60;               // a child still running then is killed (timed_out, signal
                                    // 9); 0: no bound
    size_t out_limit = 0;           // > 0: standard output read up to about this much, then its
                                    // pipe closed (a child still writing ends by SIGPIPE)
};

// A child started and not yet waited for, for tests that act while it runs.
struct ChildProcess {
    pid_t pid = -1;
    int out = -1, err = -1;  // the read ends of its pipes (-1: none)
    bool reaped = false;     // waited for already (it ended), `raw` its wait status
    int raw = 0;
    ChildSpec spec;
};

// The inherited environment with `extra` laid over it.
inline std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& setting : extra) {
        const size_t equals = setting.find('=');
        const std::string name = setting.substr(0, equals) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        if (equals != std::string::npos) env.push_back(setting);
    }
    return env;
}

// `strings` as execve takes them: pointers into them, ended by a null pointer.
inline std::vector<char*> exec_vector(const std::vector<std::string>& strings) {
    std::vector<char*> v;
    for (const std::string& a : strings) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

// Starts the child `spec` describes; its output waits in the pipes for child_finish.
inline ChildProcess child_start(const ChildSpec& spec) {
    ChildProcess c;
    c.spec = spec;
    // A child that gives up root may not reach the build folder: it runs a copy it can reach.
    const std::string exe = spec.as_user ? child_program_for_anyone(spec.args.at(0)) : spec.args.at(0);
    const std::vector<std::string> env = child_environment(spec.env);
    std::vector<char*> argv = exec_vector(spec.args), envp = exec_vector(env);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    const bool out_pipe = spec.out == ChildOut::kPipe || spec.out == ChildOut::kClosedPipe;
    const bool err_pipe = spec.err_file.empty() || spec.out == ChildOut::kSameAsErr;
    EXPECT_TRUE(!err_pipe || pipe2(err, O_CLOEXEC) == 0);
    EXPECT_TRUE(!out_pipe || pipe2(out, O_CLOEXEC) == 0);
    EXPECT_TRUE(spec.in != ChildIn::kPipe || pipe2(in, O_CLOEXEC) == 0);
    if (in[1] >= 0 && !spec.in_text.empty()) {
        EXPECT_LE(spec.in_text.size(), 65536u) << "more than a pipe holds";
        EXPECT_EQ(write(in[1], spec.in_text.data(), spec.in_text.size()),
                  static_cast<ssize_t>(spec.in_text.size()));
    }
    if (spec.out == ChildOut::kClosedPipe) close(out[0]), out[0] = -1;  // nobody will read it
    c.pid = fork();
    if (c.pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);  // as from a shell
        int o = out[1], e = err[1], i = in[0];
        if (spec.out == ChildOut::kFile) o = open(spec.out_file.c_str(), O_WRONLY | O_NOCTTY);
        if (!err_pipe) e = open(spec.err_file.c_str(), O_WRONLY | O_NOCTTY);
        if (spec.out == ChildOut::kSameAsErr) o = e;
        if (spec.in == ChildIn::kFile) i = open(spec.in_file.c_str(), O_RDONLY | O_NOCTTY);
        if (o < 0 || e < 0 || (spec.in != ChildIn::kInherit && i < 0)) _exit(kChildCannotOpen);
        if (dup2(o, 1) < 0 || dup2(e, 2) < 0 || (i >= 0 && dup2(i, 0) < 0)) _exit(kChildCannotOpen);
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(kChildCannotEnter);
        if (spec.file_limit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlim_t n = static_cast<rlim_t>(spec.file_limit);
            const rlimit limit{n, n};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (spec.as_user &&
            (setgroups(0, nullptr) != 0 || setgid(spec.gid) != 0 || setuid(spec.uid) != 0))
            _exit(kChildCannotUser);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(kChildCannotExec);
    }
    for (int fd : {out[1], err[1], in[0], in[1]})
        if (fd >= 0) close(fd);
    c.out = out[0];
    c.err = err[0];
    return c;
}

// Waits until `c` stops itself (SIGSTOP, at a test step) or ends; true when it stopped.
inline bool child_wait_stopped(ChildProcess& c) {
    int raw = 0;
    while (waitpid(c.pid, &raw, WUNTRACED) < 0)
        if (errno != EINTR) return false;
    if (WIFSTOPPED(raw)) return true;
    c.reaped = true;
    c.raw = raw;
    return false;
}

// Reads what `c` writes until it ends, and its exit; sends the signals its spec asks for.
inline ChildRun child_finish(ChildProcess& c) {
    using Clock = std::chrono::steady_clock;
    const ChildSpec& spec = c.spec;
    ChildRun run;
    const auto begun = Clock::now();
    const auto deadline = begun + std::chrono::seconds(spec.seconds);
    const auto kill_at = begun + std::chrono::milliseconds(spec.kill_after_ms);
    bool signalled = spec.signal == 0, killed = spec.kill_after_ms < 0;
    int* fds_of[2] = {&c.err, &c.out};
    std::string* sinks[2] = {&run.err, &run.out};
    int raw = c.raw;
    bool ended = c.reaped;
    while (!ended || c.err >= 0 || c.out >= 0) {
        pollfd fds[2] = {{c.err, POLLIN, 0}, {c.out, POLLIN, 0}};
        const bool reading = c.err >= 0 || c.out >= 0;
        if (poll(fds, 2, reading ? 50 : 10) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
                if (k == 1 && spec.out_limit > 0 && run.out.size() >= spec.out_limit)
                    close(fds[k].fd), *fds_of[k] = -1;
            } else {
                close(fds[k].fd);
                *fds_of[k] = -1;
            }
        }
        if (!signalled && !ended && run.out.find(spec.signal_when) != std::string::npos) {
            kill(c.pid, spec.signal);
            signalled = true;
        }
        if (!killed && !ended && Clock::now() >= kill_at) {
            kill(c.pid, spec.kill_signal);
            killed = true;
        }
        // Its output read to the end, it has ended too (or soon will).
        if (!ended && c.err < 0 && c.out < 0 && waitpid(c.pid, &raw, WNOHANG) == c.pid) ended = true;
        if (spec.seconds > 0 && Clock::now() > deadline) {
            if (!ended) kill(c.pid, SIGKILL), run.timed_out = true;
            break;  // (an ended child's pipes held open by a process it left behind)
        }
    }
    for (int* fd : fds_of)
        if (*fd >= 0) close(*fd), *fd = -1;
    if (!ended) waitpid(c.pid, &raw, 0);
    c.reaped = true;
    c.raw = raw;
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    return run;
}

inline ChildRun child_run(const ChildSpec& spec) {
    ChildProcess c = child_start(spec);
    return child_finish(c);
}

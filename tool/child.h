// Tests only: a program of the build run as a child process, its standard output and error
// each read from a pipe of their own (or standard output sent to a file, a closed pipe or
// the same pipe as standard error), with a signal sent at a moment its output shows.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
    std::string out;  // standard output (when it was a pipe of its own)
    std::string err;  // standard error
    int status = -1;  // exit status; -1 when a signal ended the child
    int signal = 0;   // the signal that ended it; 0 when it exited
};

enum class ChildOut { kPipe, kClosedPipe, kFile, kSameAsErr };

struct ChildSpec {
    std::vector<std::string> args;  // the program (a path) first
    std::vector<std::string> env;   // NAME=VALUE settings added to (or replacing) the inherited ones
    ChildOut out = ChildOut::kPipe;
    std::string out_file;           // for kFile ("/dev/full")
    std::string signal_when;        // once standard output holds this text ...
    int signal = 0;                 // ... this signal is sent to the child
    int seconds = 60;               // a child still running then is killed (status -1, signal 9)
};

// The inherited environment with `extra` laid over it.
inline std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& setting : extra) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(setting);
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

inline ChildRun child_run(const ChildSpec& spec) {
    ChildRun run;
    const std::vector<std::string> env = child_environment(spec.env);
    std::vector<char*> argv = exec_vector(spec.args), envp = exec_vector(env);
    int out[2] = {-1, -1}, err[2];
    EXPECT_EQ(pipe(err), 0);
    if (spec.out != ChildOut::kFile && spec.out != ChildOut::kSameAsErr) {
        EXPECT_EQ(pipe(out), 0);
    }
    if (spec.out == ChildOut::kClosedPipe) close(out[0]), out[0] = -1;  // nobody will read it
    const pid_t pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);  // as from a shell
        int target = out[1];
        if (spec.out == ChildOut::kFile) target = open(spec.out_file.c_str(), O_WRONLY);
        if (spec.out == ChildOut::kSameAsErr) target = err[1];
        dup2(target, 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(err[1]);
    if (out[1] >= 0) close(out[1]);
    bool signalled = spec.signal == 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec.seconds);
    int open_fds = (out[0] >= 0) + 1;
    while (open_fds > 0) {
        pollfd fds[2] = {{err[0], POLLIN, 0}, {out[0], POLLIN, 0}};
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? run.err : run.out).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                (i == 0 ? err[0] : out[0]) = -1;
                --open_fds;
            }
        }
        if (!signalled && run.out.find(spec.signal_when) != std::string::npos) {
            kill(pid, spec.signal);
            signalled = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    for (int fd : {err[0], out[0]})
        if (fd >= 0) close(fd);
    int raw = 0;
    waitpid(pid, &raw, 0);
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) run.signal = WTERMSIG(raw);
    return run;
}

// The fixture of the btrutil program's tests: the program run as a subprocess on files in a
// fresh temporary directory, and the sequential files and Stat reports the tests compare.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tool/child.h"

namespace btrutil_cli_test {

namespace fs = std::filesystem;

// One run of the btrutil program as a child, with its descriptors as a test sets them.
struct ChildIo {
    std::vector<std::string> args;  // after the program's name
    std::string stdout_path;        // opened for writing (a FIFO waits for its reader); "": a pipe
    std::string stdin_path;         // opened for reading; "": an empty pipe
    long file_limit = 0;            // > 0: RLIMIT_FSIZE, SIGXFSZ ignored (a write past it: EFBIG)
    int seconds = 60;               // a child still running then is killed, and timed_out set
    uid_t user = 0;                 // > 0: runs as this user (and group), from root
};

inline ChildIo child_io(std::vector<std::string> args) {
    ChildIo io;
    io.args = std::move(args);
    return io;
}

struct ChildResult {
    int status = -1;         // exit status; -1 when it did not exit
    bool timed_out = false;  // killed after ChildIo::seconds
    std::string out, err;    // standard output (when a pipe), standard error
};

// Runs btrutil in `cwd`: never waits past `io.seconds`, whatever the child does.
inline ChildResult run_btrutil(const std::string& cwd, const ChildIo& io) {
    ChildResult r;
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return r;
    // A child that gives up root may not reach the build folder: it runs a copy it can reach.
    const std::string program = io.user > 0 ? child_program_for_anyone(VUQ_BINARY_DIR "/operator/btrutil")
                                            : std::string(VUQ_BINARY_DIR "/operator/btrutil");
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int o = io.stdout_path.empty() ? out[1] : open(io.stdout_path.c_str(), O_WRONLY);
        const int i = io.stdin_path.empty() ? in[0] : open(io.stdin_path.c_str(), O_RDONLY);
        if (o < 0 || i < 0) _exit(125);
        dup2(o, 1), dup2(i, 0), dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
        if (io.user > 0 && (setgid(io.user) != 0 || setuid(io.user) != 0)) _exit(124);
        if (io.file_limit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(io.file_limit),
                               static_cast<rlim_t>(io.file_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : io.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]), close(err[1]), close(in[0]), close(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(io.seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int raw = 0;
    bool exited = false;
    while (!exited) {
        poll(fds, 2, 50);
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
            }
        }
        exited = fds[0].fd < 0 && fds[1].fd < 0 && waitpid(pid, &raw, WNOHANG) == pid;
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            r.timed_out = true;
            break;
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    if (!r.timed_out && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    return r;
}

// Everything written into a FIFO, read by a thread of its own (a writer's open waits for a
// reader). finish() returns the bytes, also when no writer ever came.
class FifoReader {
  public:
    explicit FifoReader(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] {
            const int fd = open(path_.c_str(), O_RDONLY);
            if (fd < 0) return void(done_ = true);
            char buf[4096];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) data_.append(buf, static_cast<size_t>(n));
            close(fd);
            done_ = true;
        });
    }
    ~FifoReader() { finish(); }
    // Call once the writers are gone.
    std::string finish() {
        if (!thread_.joinable()) return data_;
        // A reader still waiting for a writer gets one, which goes at once: the end.
        while (!done_) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
        return data_;
    }

  private:
    std::string path_;
    std::string data_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct Result {
    int exit_status;
    std::string output;  // standard output and standard error together
    std::string errors;  // standard error alone (run_apart)
};

class Btrutil : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vuq-btrutil-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result run(const std::string& arguments, const std::string& redirect = " 2>&1") {
        const std::string command = "cd '" + dir_.string() +
                                    "' && '" VUQ_BINARY_DIR "/operator/btrutil' " + arguments +
                                    redirect;
        FILE* p = popen(command.c_str(), "r");
        Result r{-1, {}, {}};
        if (!p) return r;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
        const int status = pclose(p);
        r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // The program with standard output in `output` and standard error in `errors`.
    Result run_apart(const std::string& arguments) {
        Result r = run(arguments, " 2>../" + err_name());
        r.errors = read("../" + err_name());
        fs::remove(dir_ / ".." / err_name());
        return r;
    }
    std::string err_name() const { return dir_.filename().string() + ".stderr"; }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) { return fs::exists(dir_ / name); }

    // A fixed 8-byte record file: key 0 unique on bytes 1-4, key 1 with duplicates on 5-6.
    void make_file(const std::string& name) {
        write("file.des",
              "record=8 variable=n key=2 page=512\n"
              "position=1 length=4 duplicates=n modifiable=n type=string segment=n\n"
              "position=5 length=2 duplicates=y modifiable=y type=uns segment=n\n");
        ASSERT_EQ(run("create " + name + " file.des").exit_status, 0);
    }

    fs::path dir_;
};

inline std::string seq(std::initializer_list<std::string> records) {
    std::string s;
    for (const std::string& r : records) s += std::to_string(r.size()) + "," + r + "\r\n";
    return s + "\x1A";
}

// The Stat report of `name` without its first line, which names the file.
inline std::string shape(const std::string& report) {
    return report.substr(report.find('\n'));
}

}  // namespace btrutil_cli_test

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
#include <sstream>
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

using ChildResult = ChildRun;  // status -1 when it did not exit; timed_out when killed

// Runs btrutil in `cwd`: never waits past `io.seconds`, whatever the child does.
inline ChildResult run_btrutil(const std::string& cwd, const ChildIo& io) {
    ChildSpec spec;
    spec.args = {VUQ_BINARY_DIR "/operator/btrutil"};
    spec.args.insert(spec.args.end(), io.args.begin(), io.args.end());
    spec.cwd = cwd;
    if (!io.stdout_path.empty()) spec.out = ChildOut::kFile, spec.out_file = io.stdout_path;
    spec.in = io.stdin_path.empty() ? ChildIn::kPipe : ChildIn::kFile;
    spec.in_file = io.stdin_path;
    spec.file_limit = io.file_limit;
    spec.seconds = io.seconds;
    spec.as_user = io.user > 0;
    spec.uid = io.user;
    spec.gid = io.user;
    return child_run(spec);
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

    // The program with `arguments` (words apart by blanks), standard output and standard
    // error on one pipe in `output`.
    Result run(const std::string& arguments) {
        ChildProcess c = child_start(spec(arguments, ChildOut::kSameAsErr));
        const ChildRun r = child_finish(c);
        return Result{r.status, r.err, {}};
    }
    // The program with standard output in `output` and standard error in `errors`.
    Result run_apart(const std::string& arguments) {
        ChildProcess c = child_start(spec(arguments, ChildOut::kPipe));
        const ChildRun r = child_finish(c);
        return Result{r.status, r.out, r.err};
    }
    // run() while this process writes `bytes` into the FIFO `fifo` of the folder, as a
    // writer the program meets once it opens it.
    Result run_feeding(const std::string& arguments, const std::string& fifo,
                       const std::string& bytes) {
        const std::string path = (dir_ / fifo).string();
        ChildProcess c = child_start(spec(arguments, ChildOut::kSameAsErr));
        std::atomic<bool> fed = false;
        std::thread feeder([&] {
            const int fd = open(path.c_str(), O_WRONLY);  // waits for the program to read
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, bytes.data(), bytes.size()),
                          static_cast<ssize_t>(bytes.size()));
                close(fd);
            }
            fed = true;
        });
        const ChildRun r = child_finish(c);
        // A feeder still waiting for a reader gets one, which goes at once: the end.
        while (!fed) {
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        feeder.join();
        return Result{r.status, r.err, {}};
    }
    ChildSpec spec(const std::string& arguments, ChildOut out) const {
        ChildSpec spec;
        spec.args = {VUQ_BINARY_DIR "/operator/btrutil"};
        std::istringstream words(arguments);
        for (std::string w; words >> w;) spec.args.push_back(w);
        spec.cwd = dir_.string();
        spec.out = out;
        return spec;
    }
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

// The fixture of the btrutil program's tests: the program run as a subprocess on files in a
// fresh temporary directory, and the sequential files and Stat reports the tests compare.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace btrutil_cli_test {

namespace fs = std::filesystem;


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

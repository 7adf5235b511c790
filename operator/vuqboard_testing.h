// Tests only: vuqboard (and the tool, mkboard) run as subprocesses with stdout and stderr
// apart, a board directory's every file by SHA-256, records read back through the record
// manager, and a small tmpfs where the machine lets a test mount one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "operator/vuqboard.h"
#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "tool/child.h"
#include "tool/e2e.h"

namespace vqbtest {

namespace fs = std::filesystem;

inline const std::string kVuqboard = VUQ_BINARY_DIR "/operator/vuqboard";
inline const std::string kTool = VUQ_BINARY_DIR "/tool/vuqmhsfx";
inline const std::string kMkboard = VUQ_BINARY_DIR "/tool/mkboard";

using Result = ChildRun;

// A program started and not yet waited for, for tests that act while it runs: its output
// comes through pipes, read by finish().
using Child = ChildProcess;

// How a Child is started: settings added to the environment ("NAME=value"), another user
// (setgid and setuid in the child before exec), standard output to a file instead of the
// pipe, a limit on the size of every file it writes (RLIMIT_FSIZE, with SIGXFSZ ignored: a
// write past it fails with EFBIG).
struct Launch {
    std::vector<std::string> env;
    bool as_user = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string stdout_path;
    long file_limit = 0;
};

// A Launch with settings only, and one as another user.
inline Launch with_env(std::vector<std::string> env) {
    Launch l;
    l.env = std::move(env);
    return l;
}
inline Launch as_user(uid_t uid, gid_t gid, std::vector<std::string> env = {}) {
    Launch l = with_env(std::move(env));
    l.as_user = true;
    l.uid = uid;
    l.gid = gid;
    return l;
}

// Starts `program` with `args` in `cwd`, with the fixed clock, no screen setting inherited,
// and `launch`'s settings; no bound on how long it runs.
inline Child start(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const Launch& launch = {}) {
    ChildSpec spec;
    spec.args = {program};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = cwd;
    spec.env = {std::string("VUQ_CLOCK=") + kE2eClock, "VUQ_SCREEN"};
    spec.env.insert(spec.env.end(), launch.env.begin(), launch.env.end());
    if (!launch.stdout_path.empty()) spec.out = ChildOut::kFile, spec.out_file = launch.stdout_path;
    spec.as_user = launch.as_user;
    spec.uid = launch.uid;
    spec.gid = launch.gid;
    spec.file_limit = launch.file_limit;
    spec.seconds = 0;
    return child_start(spec);
}

// Waits until `c` stops itself (SIGSTOP, at a test step) or ends; true when it stopped.
inline bool wait_stopped(Child& c) {
    return child_wait_stopped(c);
}

// Reads what `c` writes until it ends, and its exit. `kill_after_ms` >= 0 sends
// `kill_signal` after that many milliseconds (if it still runs).
inline Result finish(Child& c, int kill_after_ms = -1, int kill_signal = SIGKILL) {
    c.spec.kill_after_ms = kill_after_ms;
    c.spec.kill_signal = kill_signal;
    return child_finish(c);
}

// Runs `program` with `args` in `cwd`, with the fixed clock and `env` ("NAME=value") added.
// `kill_after_ms` >= 0 sends `kill_signal` after that many milliseconds (if it still runs);
// `file_limit` > 0 limits the size of every file the program writes (see Launch).
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd, const std::vector<std::string>& env = {},
                  int kill_after_ms = -1, long file_limit = 0, int kill_signal = SIGKILL) {
    Launch launch = with_env(env);
    launch.file_limit = file_limit;
    Child c = start(program, args, cwd, launch);
    return finish(c, kill_after_ms, kill_signal);
}
inline Result vuqboard(const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env = {}, int kill_after_ms = -1,
                       long file_limit = 0, int kill_signal = SIGKILL) {
    return run(kVuqboard, args, cwd, env, kill_after_ms, file_limit, kill_signal);
}

// vuqboard run to its end with `launch`'s settings.
inline Result vuqboard_with(const std::vector<std::string>& args, const std::string& cwd,
                            const Launch& launch) {
    Child c = start(kVuqboard, args, cwd, launch);
    return finish(c);
}

// vuqboard stopped at its first step `step` (VUQBOARD_TEST_STOP_AT), sent `sig`, and
// followed to its end.
inline Result vuqboard_signalled_at(const std::vector<std::string>& args, const std::string& cwd,
                                    const std::string& step, int sig,
                                    std::vector<std::string> env = {}) {
    env.push_back("VUQBOARD_TEST_STOP_AT=" + step);
    Child c = start(kVuqboard, args, cwd, with_env(env));
    if (wait_stopped(c)) {
        kill(c.pid, sig);
        kill(c.pid, SIGCONT);
    } else {
        ADD_FAILURE() << "vuqboard ended before its step \"" << step << "\"";
    }
    return finish(c);
}

// SHA-256 (FIPS 180-4) of `data`, as 64 hexadecimal digits.
inline std::string sha256(const std::string& data) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string m = data;
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    m += '\x80';
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>(bits >> (8 * i));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t at = 0; at < m.size(); at += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(static_cast<uint8_t>(m[at + 4 * i])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[at + 4 * i + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[at + 4 * i + 2])) << 8 |
                   static_cast<uint8_t>(m[at + 4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        const uint32_t add[8] = {a, b, c, d, e, f, g, hh};
        for (int i = 0; i < 8; ++i) h[i] += add[i];
    }
    char hex[65];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
    return std::string(hex, 64);
}

inline std::string read_file(const std::string& path) {
    return E2eBoard::read(path);
}

// Every entry of `dir`: a file's SHA-256, "<dir>" for a directory.
using Snapshot = std::map<std::string, std::string>;
inline Snapshot snapshot(const std::string& dir) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(dir))
        s[e.path().filename()] = e.is_directory() ? "<dir>" : sha256(read_file(e.path()));
    return s;
}

// The same without the lock file and the log, which vuqboard keeps beside the board (so a
// run that changed nothing leaves this snapshot as it was).
inline Snapshot board_snapshot(const std::string& dir) {
    Snapshot s = snapshot(dir);
    s.erase(kVqbLockFile);  // vuqboard's own files beside the board: the lock and the log
    s.erase(kVqbLogFile);   // of its runs (a failed run logs its failure too)
    return s;
}

// The records of `path` in the order of `key`, read through the record manager.
inline std::vector<std::string> records(const std::string& path, int key = 0) {
    std::vector<std::string> out;
    uint8_t pb[kPositionBlockSize] = {};
    if (recmgr_open(pb, path.c_str(), kModeReadOnly) != 0) {
        ADD_FAILURE() << path << " does not open";
        return out;
    }
    std::vector<uint8_t> rec(65535);
    uint8_t k[256] = {};
    for (uint16_t op = kOpGetFirst;; op = kOpGetNext) {
        uint16_t length = 65535;
        if (recmgr_get(pb, op, rec.data(), length, k, sizeof k, static_cast<int8_t>(key)) != 0)
            break;
        out.emplace_back(reinterpret_cast<const char*>(rec.data()), length);
    }
    recmgr_close(pb);
    return out;
}

// Copies every ordinary file of `from` into `to`.
inline void copy_files(const std::string& from, const std::string& to) {
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file())
            fs::copy_file(e.path(), fs::path(to) / e.path().filename(),
                          fs::copy_options::overwrite_existing);
}

// The backups of PEVMHS.DAT in `dir` (by vuqboard's name rule), in name order.
inline std::vector<std::string> backups_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        std::string stamp;
        int n = 0;
        if (vqb_parse_backup_name("PEVMHS.DAT", name, stamp, n)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The first line of a text (without its line feed).
inline std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The board's lock held by this process, as another vuqboard holds it: flock and a PID.
class HeldLock {
  public:
    explicit HeldLock(const std::string& dir) {
        fd_ = open((dir + "/VUQBOARD.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
        const std::string pid = std::to_string(getpid()) + "\n";
        EXPECT_EQ(pwrite(fd_, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));
    }
    ~HeldLock() { close(fd_); }

  private:
    int fd_ = -1;
};

// A board file held open by another process in a write session (an Insert made, the file
// not closed), as the board's software holds it while it runs; let go at the end.
class HeldFile {
  public:
    HeldFile(const std::string& path, const std::vector<uint8_t>& record) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(done_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            uint8_t pb[kPositionBlockSize] = {};
            std::vector<uint8_t> r = record;
            char c = recmgr_open(pb, path.c_str()) == 0 &&
                             recmgr_insert(pb, r.data(), static_cast<uint16_t>(r.size()), 0) == 0
                         ? 'y'
                         : 'n';
            if (write(ready[1], &c, 1) != 1 || read(done_[0], &c, 1) < 0) _exit(1);
            recmgr_close(pb);
            _exit(0);
        }
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y') << path << " could not be held";
        close(ready[0]), close(ready[1]);
    }
    ~HeldFile() {
        const char c = 'x';
        EXPECT_EQ(write(done_[1], &c, 1), 1);
        waitpid(pid_, nullptr, 0);
        close(done_[0]), close(done_[1]);
    }

  private:
    pid_t pid_ = -1;
    int done_[2] = {-1, -1};
};

// A file's owner, group and mode as lstat gives them, and one extended attribute's value
// ("" when it has none).
struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const Owner&) const = default;
};
inline Owner owner_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return Owner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}
inline std::ostream& operator<<(std::ostream& o, const Owner& w) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(w.mode));
    return o << w.uid << ":" << w.gid << " " << mode;
}
inline std::string xattr_of(const std::string& path, const char* name) {
    char value[256];
    const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "" : std::string(value, static_cast<size_t>(n));
}

// A fresh empty directory, removed with its contents at the end.
class ScratchDir {
  public:
    ScratchDir() {
        char tmpl[] = "/tmp/vuqboard-test-XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A tmpfs of `kb` kilobytes, where the machine lets the test mount one (root, or a
// namespace that allows it); mounted() tells.
class Tmpfs {
  public:
    explicit Tmpfs(unsigned kb) {
        const std::string options = "size=" + std::to_string(kb) + "k";
        mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    // Makes the file system read-only: no file can be made, changed or removed in it.
    bool remount_read_only() {
        return mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    ScratchDir dir_;
    bool mounted_ = false;
};

inline std::string here() {
    return fs::current_path();
}

// The formats a board's files may be in.
enum class Format { kOwn, kNative };
inline const char* format_name(Format f) {
    return f == Format::kOwn ? "own format" : "native files";
}

// Rewrites every data file of the current directory that is of our own format as a native
// file (other files stay as they are): a board of native files.
inline void make_native() {
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename();
        RecmgrFormat f = RecmgrFormat::kNative;
        std::string why;
        if (!e.is_regular_file() || recmgr_format_of(name, f, why) != 0 || f != RecmgrFormat::kOwn)
            continue;
        ASSERT_EQ(recmgr_convert(name, name + ".native", RecmgrFormat::kNative, why), 0)
            << name << ": " << why;
        fs::rename(name + ".native", name);
    }
}

inline bool is_native(const std::string& name) {
    RecmgrFormat f = RecmgrFormat::kOwn;
    std::string why;
    return recmgr_format_of(name, f, why) == 0 && f == RecmgrFormat::kNative;
}

inline std::string bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// A small board whose every entry has a known fate under /GO's rule:
//   entry 1  kept         PEVMSG.DAT message 1 has flag 0x0200
//   entry 2  not flagged  PEVMSG.DAT message 2 lacks it
//   entry 4  kept         PEVMSG.DAT message 4 has it
//   entry 10 kept         PEVMHSM.DAT message 10 (any flags)
//   entry 98, 99          no message
// PEVMSG.DAT message 3 has the flag but no entry.
inline const std::vector<std::vector<uint8_t>> kEntries = {
    e2e_entry(1, "one"),  e2e_entry(2, "two"),   e2e_entry(4, "four"),
    e2e_entry(10, "ten"), e2e_entry(98, "gone"), e2e_entry(99, "gone too")};

inline void make_small_board(E2eBoard& board) {
    board.create(false);
    board.add_messages(
        "PEVMSG.DAT",
        {e2e_message(1, "/General", 5, kFlagHasHistory), e2e_message(2, "/General", 4),
         e2e_message(3, "Alice", 3, kFlagHasHistory), e2e_message(4, "Bob", 2, kFlagHasHistory)});
    board.add_messages("PEVMHSM.DAT", {e2e_message(10, "Carol", 1)});
    board.add_history(kEntries);
}

}  // namespace vqbtest

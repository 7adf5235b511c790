// Full disk: on a small file system filled up to a chosen amount of free space, a child
// inserts until it is refused; every refusal must be 18, every acknowledged insert must be
// there when the file is opened again with room, and a close that cannot fold (its commit
// or its checkpoint) says 18 and keeps every change.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "recmgr/changelog.h"
#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

namespace {

using namespace rmtest;

constexpr uint16_t kLen = 338;
const char* const kFile = "full.dat";
constexpr uint32_t kMaxInserts = 30000;  // enough to pass the log's first reserve

Bytes entry(uint32_t id) {
    Bytes r(kLen, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[4] = static_cast<uint8_t>(id % 7);
    for (size_t i = 5; i < kLen; ++i) r[i] = static_cast<uint8_t>(id * 31 + i);
    return r;
}

Bytes spec() {
    return create_buffer(kLen, {{{1, 4, 0, 14}}, {{5, 1, 0x01, 14}}});
}

// What the child saw: how many inserts returned 0, the status that ended them (0 when it
// stopped at kMaxInserts), and the status of its close.
struct Outcome {
    uint32_t acked = 0;
    int32_t refused = 0;
    int32_t closed = -1;
};

[[noreturn]] void inserter(int fd, uint64_t fold_frames) {
    alarm(120);  // a child that no longer gets anywhere fails the case, not the whole run
    if (fold_frames) store_test_set_fold_frames(fold_frames);
    Outcome o;
    uint8_t pb[kPositionBlockSize];
    o.refused = recmgr_open(pb, kFile);
    if (o.refused == 0) {
        for (uint32_t id = 1; id <= kMaxInserts; ++id) {
            Bytes r = entry(id);
            o.refused = recmgr_insert(pb, r.data(), kLen, 0);
            if (o.refused != 0) break;
            o.acked = id;
            if (write(fd, &id, sizeof id) != sizeof id) _exit(5);
        }
        o.closed = recmgr_close(pb);
    }
    const uint32_t end = 0;
    if (write(fd, &end, sizeof end) != sizeof end || write(fd, &o, sizeof o) != sizeof o) _exit(5);
    _exit(0);
}

Outcome run_child(uint64_t fold_frames) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        inserter(fds[1], fold_frames);
    }
    close(fds[1]);
    Outcome o;
    uint32_t id = 0, last = 0;
    while (read(fds[0], &id, sizeof id) == sizeof id && id != 0) last = id;
    const bool whole = read(fds[0], &o, sizeof o) == sizeof o;
    close(fds[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the child died";
    if (!whole) o.acked = last;  // the ids it had reported are acknowledged all the same
    return o;
}

// Takes all but `free_kb` of the file system's free space with a ballast file.
bool leave_free(const std::string& ballast, uint64_t free_kb) {
    struct statvfs v {};
    if (statvfs(".", &v) != 0) return false;
    const uint64_t avail = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
    if (avail < free_kb * 1024) return false;
    const int fd = ::open(ballast.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const uint64_t take = avail - free_kb * 1024;
    const bool ok = take == 0 || posix_fallocate(fd, 0, static_cast<off_t>(take)) == 0;
    ::close(fd);
    return ok;
}

struct Case {
    uint64_t free_kb;
    uint64_t fold_frames;  // 0: the normal folding
    bool some_fit;         // at least one insert fits in that much space
};

// Around the log's first reserve (4 MiB), its growth to 8 MiB, the WAL and the database
// growth of the fold (about as much again as the log holds), and a fold mid-session.
const Case kCases[] = {
    {0, 0, false},         {8, 0, false},          {64, 0, false},     {256, 0, true},
    {1024, 0, true},       {4096 - 64, 0, true},   {4096, 0, true},    {4096 + 16, 0, true},
    {4096 + 256, 0, true}, {4096 + 2048, 0, true}, {8192, 0, true},    {8192 + 256, 0, true},
    {12288, 0, true},      {2048, 2000, true},     {6144, 2000, true},
};

TEST(DiskFull, EveryRefusalIs18AndNoAcknowledgedInsertIsLost) {
    for (const Case& c : kCases) {
        SCOPED_TRACE("free KB " + std::to_string(c.free_kb) + ", fold every " +
                     std::to_string(c.fold_frames));
        TempDir dir;
        ASSERT_EQ(::mkdir("fs", 0755), 0);
        if (mount("tmpfs", "fs", "tmpfs", 0, "size=65536k") != 0) {
            GTEST_SKIP() << "this machine does not let the test mount a small file system";
        }
        ASSERT_EQ(chdir("fs"), 0);
        ASSERT_EQ(create(kFile, spec()), 0);
        ASSERT_TRUE(leave_free("ballast", c.free_kb));
        const Outcome o = run_child(c.fold_frames);
        EXPECT_TRUE(o.refused == 0 || o.refused == kStatusDiskFull) << "refused " << o.refused;
        EXPECT_TRUE(o.closed == 0 || o.closed == kStatusDiskFull || o.closed == -1)
            << "close " << o.closed;
        if (c.some_fit) {
            EXPECT_GT(o.acked, 0u) << "an insert that fits succeeds";
        }
        ::unlink("ballast");  // room again

        const std::vector<Bytes> kept = stored_records(kFile, kLen);
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(kept[i], entry(static_cast<uint32_t>(i + 1)));
        EXPECT_EQ(kept.size(), o.acked) << "every acknowledged insert and no refused one";
        EXPECT_EQ(integrity(kFile), "ok");
        ASSERT_EQ(chdir(".."), 0);
        umount2("fs", MNT_DETACH);
    }
}

// A file whose index entries are far larger than its records' frames in the change log
// (two keys of 250 bytes, each stored encoded and as written): its fold needs more room in
// the WAL and then in the file than the log held for it.
Bytes fat_spec() {
    return create_buffer(kLen, {{{1, 4, 0, 0}}, {{5, 250, 0x01, 0}}, {{80, 250, 0x01, 0}}});
}

// The child of a close on a full disk: inserts `count` records, leaves `free_kb` free and
// closes; what it reports is an Outcome.
[[noreturn]] void close_on_full(int fd, uint32_t count, uint64_t free_kb) {
    alarm(120);
    Outcome o;
    uint8_t pb[kPositionBlockSize];
    o.refused = recmgr_open(pb, kFile);
    for (uint32_t id = 1; o.refused == 0 && id <= count; ++id) {
        Bytes r = entry(id);
        o.refused = recmgr_insert(pb, r.data(), kLen, 0);
        if (o.refused == 0) o.acked = id;
    }
    if (o.refused == 0) {
        if (!leave_free("ballast", free_kb)) _exit(4);
        o.closed = recmgr_close(pb);
    }
    if (write(fd, &o, sizeof o) != sizeof o) _exit(5);
    _exit(0);
}

// The names in the current folder but the ballast.
std::vector<std::string> files_here() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != "ballast") out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A close that cannot fold (no room for the commit, or for the checkpoint that empties
// the WAL into the file) says 18 and keeps every change; a close that says 0 leaves the
// file alone complete, with no side file beside it.
TEST(DiskFull, ACloseThatCannotFoldSays18AndKeepsEveryChange) {
    constexpr uint32_t kCount = 2000;
    int refused_closes = 0;
    for (uint64_t free_kb : {0, 512, 1024, 2048, 3072, 4096, 6144, 8192, 16384}) {
        SCOPED_TRACE("free KB " + std::to_string(free_kb));
        TempDir dir;
        ASSERT_EQ(::mkdir("fs", 0755), 0);
        if (mount("tmpfs", "fs", "tmpfs", 0, "size=65536k") != 0) {
            GTEST_SKIP() << "this machine does not let the test mount a small file system";
        }
        ASSERT_EQ(chdir("fs"), 0);
        ASSERT_EQ(create(kFile, fat_spec()), 0);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            close_on_full(fds[1], kCount, free_kb);
        }
        close(fds[1]);
        Outcome o;
        const bool told = read(fds[0], &o, sizeof o) == sizeof o;
        close(fds[0]);
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        ASSERT_TRUE(told && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the child died";
        ASSERT_EQ(o.refused, 0) << "an insert with room";
        ASSERT_EQ(o.acked, kCount);
        EXPECT_TRUE(o.closed == 0 || o.closed == kStatusDiskFull) << "close " << o.closed;
        if (o.closed == 0) {
            EXPECT_EQ(files_here(), std::vector<std::string>{kFile}) << "a close that says 0";
        }
        refused_closes += o.closed == kStatusDiskFull;
        ::unlink("ballast");  // room again

        const std::vector<Bytes> kept = stored_records(kFile, kLen);
        ASSERT_EQ(kept.size(), kCount) << "close " << o.closed;
        for (size_t i = 0; i < kept.size(); ++i)
            ASSERT_EQ(kept[i], entry(static_cast<uint32_t>(i + 1)));
        EXPECT_EQ(files_here(), std::vector<std::string>{kFile}) << "after a close with room";
        EXPECT_EQ(integrity(kFile), "ok");
        ASSERT_EQ(chdir(".."), 0);
        umount2("fs", MNT_DETACH);
    }
    EXPECT_GT(refused_closes, 0) << "no amount of free space made the close's fold fail";
}

// A fold that empties the change log but cannot reserve its room again (here a file size
// limit stands for the full disk) leaves the log open with its header: the next change that
// needs room says 18 while there is none, and is taken once there is.
TEST(DiskFull, ALogLeftWithoutRoomByAFoldReservesItAtTheNextChange) {
    TempDir dir;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        ::signal(SIGXFSZ, SIG_IGN);
        ChangeLog log;
        const uint8_t body[100] = {7};
        int code = 0;
        rlimit was{};
        ::getrlimit(RLIMIT_FSIZE, &was);
        if (changelog_create(log, "X.DAT-changes", 42) != 0) code = 10;
        for (uint64_t seq = 1; code == 0 && seq <= 10; ++seq)
            if (changelog_append(log, seq, body, sizeof body) != 0) code = 11;
        rlimit small = was;
        small.rlim_cur = 4096;
        if (code == 0 && ::setrlimit(RLIMIT_FSIZE, &small) != 0) code = 12;
        if (code == 0 && changelog_truncate(log) != kStatusDiskFull) code = 13;
        if (code == 0 && changelog_append(log, 11, body, sizeof body) != kStatusDiskFull) code = 14;
        if (code == 0 && ::setrlimit(RLIMIT_FSIZE, &was) != 0) code = 15;
        if (code == 0 && changelog_append(log, 11, body, sizeof body) != 0) code = 16;
        changelog_close(log, false);
        uint64_t id = 0;
        std::vector<ChangeFrame> frames;
        if (code == 0 && (!changelog_read("X.DAT-changes", id, frames) || id != 42 ||
                          frames.size() != 1 || frames[0].seq != 11))
            code = 17;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 create, 11 append, 12 limit, 13 the fold's truncate not 18, 14 the next change "
           "not 18, 15 limit back, 16 the change with room not taken, 17 the log read back";
}

}  // namespace

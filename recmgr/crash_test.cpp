// Durability: a child that keeps inserting is killed at random moments; the file must pass
// SQLite's integrity check and hold every record whose Insert had returned.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

namespace {

using namespace rmtest;

constexpr uint16_t kLen = 338;  // a header-history entry
const char* const kFile = "crash.dat";

Bytes entry(uint32_t id) {
    Bytes r(kLen, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[4] = static_cast<uint8_t>(id % 7);  // key 1: few values, many duplicates
    for (size_t i = 5; i < kLen; ++i) r[i] = static_cast<uint8_t>(id * 31 + i);
    return r;
}

Bytes spec() {
    // Key 0: the id, unsigned binary, unique. Key 1: one byte with duplicates.
    return create_buffer(kLen, {{{1, 4, 0, 14}}, {{5, 1, 0x01, 14}}});
}

// Begin, End or Abort Transaction.
int16_t transaction(uint16_t op) {
    RecmgrCall c{op, nullptr, nullptr, 0, nullptr, 0, 0, false};
    return recmgr_call(c);
}

// The child: inserts ids from `first` on, reports each one after its Insert returned,
// closes and reopens now and then (so kills also land in Close and Open). Never returns.
[[noreturn]] void inserter(int ack_fd, uint32_t first) {
    store_test_set_fold_frames(700);  // kills also land in and around folds
    uint8_t pb[kPositionBlockSize];
    if (recmgr_open(pb, kFile) != 0) _exit(3);
    for (uint32_t id = first;; ++id) {
        Bytes r = entry(id);
        if (recmgr_insert(pb, r.data(), kLen, 0) != 0) _exit(4);
        if (write(ack_fd, &id, sizeof id) != sizeof id) _exit(5);
        if (id % 1500 == 0 && (recmgr_close(pb) != 0 || recmgr_open(pb, kFile) != 0)) _exit(6);
    }
}

TEST(Crash, KilledInserterLosesNoReturnedInsertAndLeavesASoundFile) {
    TempDir dir;
    ASSERT_EQ(create(kFile, spec()), 0);
    std::mt19937 rng(20261222);
    uint32_t acked = 0;  // every id up to here had its Insert return
    for (int round = 0; round < 12; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            inserter(fds[1], acked + 1);
        }
        close(fds[1]);
        // Kill after a random number of returned inserts (the child folds every 700 and
        // reopens every 1500), then a random pause so that the kill falls inside a call.
        const uint32_t wait_for = std::uniform_int_distribution<uint32_t>(1, 6000)(rng);
        uint32_t id = 0;
        for (uint32_t n = 0; n < wait_for && read(fds[0], &id, sizeof id) == sizeof id; ++n)
            acked = id;
        usleep(std::uniform_int_distribution<unsigned>(0, 3000)(rng));
        kill(child, SIGKILL);
        while (read(fds[0], &id, sizeof id) == sizeof id) acked = id;  // sent before the kill
        close(fds[0]);
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        ASSERT_TRUE(WIFSIGNALED(wstatus))
            << "the child stopped by itself: " << WEXITSTATUS(wstatus);

        // Reopen (replaying what the kill left), and find every acknowledged record.
        uint8_t pb[kPositionBlockSize];
        ASSERT_EQ(recmgr_open(pb, kFile), 0) << "round " << round;
        uint8_t stat[200];
        uint16_t n = sizeof stat;
        ASSERT_EQ(recmgr_stat(pb, stat, n), 0);
        const uint32_t records = stat[6] | (stat[7] << 8) | (stat[8] << 16) | (stat[9] << 24);
        EXPECT_GE(records, acked) << "round " << round;
        EXPECT_LE(records, acked + 1) << "at most the insert the kill interrupted";
        for (uint32_t want : {1u, acked / 2 + 1, acked}) {
            Bytes out(kLen);
            uint16_t len = kLen;
            uint8_t key[4];
            for (int i = 0; i < 4; ++i) key[i] = static_cast<uint8_t>(want >> (8 * i));
            ASSERT_EQ(recmgr_get(pb, kOpGetEqual, out.data(), len, key, 4, 0), 0) << want;
            EXPECT_EQ(out, entry(want));
        }
        // Both keys, whose entries join their indexes after the insert that makes them,
        // hold one entry for every record.
        for (int8_t k : {0, 1}) {
            uint32_t entries = 0;
            Bytes out(kLen);
            uint8_t key[4];
            uint16_t op = kOpGetFirst;
            for (uint16_t l = kLen; recmgr_get(pb, op, out.data(), l, key, 4, k) == 0; l = kLen)
                ++entries, op = kOpGetNext;
            EXPECT_EQ(entries, records) << "round " << round << ", key " << int{k};
        }
        // The highest record holds what was written (an interrupted insert is whole or absent).
        Bytes last(kLen);
        uint16_t len = kLen;
        uint8_t key[4];
        ASSERT_EQ(recmgr_get(pb, kOpGetLast, last.data(), len, key, 4, 0), 0);
        const uint32_t top =
            key[0] | (key[1] << 8) | (key[2] << 16) | (static_cast<uint32_t>(key[3]) << 24);
        EXPECT_EQ(last, entry(top));
        acked = top;
        ASSERT_EQ(recmgr_close(pb), 0);
        EXPECT_EQ(dir.files(), std::vector<std::string>{kFile})
            << "a clean close leaves no side file";
        EXPECT_EQ(integrity(kFile), "ok") << "round " << round;
    }
    EXPECT_GT(acked, 8u);
}

// A transaction larger than any single record (here 1.2 MB) survives a kill after its End,
// as does the change made after it.
TEST(Crash, AKilledProcessKeepsALargeTransactionWhole) {
    TempDir dir;
    constexpr uint16_t kBig = 60000;
    auto big = [](uint32_t id) {
        Bytes r(kBig, static_cast<uint8_t>(id * 11));
        for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
        return r;
    };
    ASSERT_EQ(create(kFile, create_buffer(8, {{{1, 4, 0, 14}}}, kFileVariable, 4096)), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint8_t pb[kPositionBlockSize];
        if (recmgr_open(pb, kFile) != 0) _exit(3);
        if (transaction(kOpBeginTransaction) != 0) _exit(4);
        for (uint32_t id = 1; id <= 21; ++id) {
            Bytes r = big(id);
            if (recmgr_insert(pb, r.data(), kBig, 0) != 0) _exit(5);
            if (id == 20 && transaction(kOpEndTransaction) != 0) _exit(6);
        }
        kill(getpid(), SIGKILL);
        _exit(7);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the child stopped with " << WEXITSTATUS(wstatus);
    const std::vector<Bytes> kept = stored_records(kFile, kBig);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_TRUE(kept[i] == big(static_cast<uint32_t>(i + 1))) << "record " << i + 1;
    EXPECT_EQ(kept.size(), 21u);
    EXPECT_EQ(integrity(kFile), "ok");
}

TEST(Crash, ForkedChildThatExitsLeavesItsParentsFilesAlone) {
    // A death test's child ends through exit(): the exit hook closes files, but only its own.
    TempDir dir;
    ASSERT_EQ(create(kFile, spec()), 0);
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, kFile), 0);
    for (uint32_t id = 1; id <= 10; ++id) {
        Bytes r = entry(id);
        ASSERT_EQ(recmgr_insert(pb, r.data(), kLen, 0), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Bytes r = entry(99);
        const bool refused = recmgr_insert(pb, r.data(), kLen, 0) == kStatusFileNotOpen;
        uint8_t own[kPositionBlockSize];
        const bool opened = recmgr_open(own, kFile) == 0;  // its own connection is fine
        if (opened) recmgr_close(own);
        std::exit(refused ? 0 : 1);  // runs the exit hook
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
        << "the child used its parent's handle";
    for (uint32_t id = 11; id <= 20; ++id) {
        Bytes r = entry(id);
        ASSERT_EQ(recmgr_insert(pb, r.data(), kLen, 0), 0);
    }
    ASSERT_EQ(recmgr_close(pb), 0);
    EXPECT_EQ(integrity(kFile), "ok");
    const std::vector<Bytes> kept = stored_records(kFile, kLen);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], entry(static_cast<uint32_t>(i + 1)));
    EXPECT_EQ(kept.size(), 20u);
}

TEST(Crash, FullDiskRefusesTheChangeAndKeepsEveryEarlierOne) {
    TempDir dir;
    ASSERT_EQ(create(kFile, spec()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file system is "full" at 6 MB: the change log, reserved 4 MB at a time, cannot
        // grow to its second reserve.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{6 << 20, 6 << 20};
        setrlimit(RLIMIT_FSIZE, &lim);
        uint8_t pb[kPositionBlockSize];
        if (recmgr_open(pb, kFile) != 0) _exit(3);
        for (uint32_t id = 1; id < 100000; ++id) {
            Bytes r = entry(id);
            const int16_t st = recmgr_insert(pb, r.data(), kLen, 0);
            if (st != 0) _exit(st == kStatusDiskFull ? 100 + static_cast<int>(id % 100) : 2);
        }
        _exit(1);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    ASSERT_GE(WEXITSTATUS(wstatus), 100) << "status " << WEXITSTATUS(wstatus);
    const std::vector<Bytes> kept = stored_records(kFile, kLen);
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], entry(static_cast<uint32_t>(i + 1)));
    const uint32_t count = static_cast<uint32_t>(kept.size());
    EXPECT_GT(count, 100u);
    EXPECT_EQ((count + 1) % 100, static_cast<uint32_t>(WEXITSTATUS(wstatus) - 100))
        << "the refused one is absent";
    EXPECT_EQ(integrity(kFile), "ok");
}

// A change refused for a full disk is undone by replaying the change log over the last
// commit. When the log cannot be read then (no file handle left), the replay falls short of
// the acknowledged changes: the file must then refuse every call (2) and keep its log, so
// that the next open finds every change that had returned.
TEST(Crash, AFailedChangeWhoseLogCannotBeReadKeepsEveryAcknowledgedOne) {
    TempDir dir;
    ASSERT_EQ(create(kFile, spec()), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        rlimit size{6 << 20, 6 << 20};  // the change log cannot grow past its first reserve
        setrlimit(RLIMIT_FSIZE, &size);
        uint8_t pb[kPositionBlockSize];
        Bytes r = entry(1);
        if (recmgr_open(pb, kFile) != 0 || recmgr_insert(pb, r.data(), kLen, 0) != 0) _exit(3);
        rlimit files{64, 64};  // then every file handle is taken
        setrlimit(RLIMIT_NOFILE, &files);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        int32_t report[4] = {1, 0, 0, 0};  // acknowledged, refusal, next call, close
        for (uint32_t id = 2; id < 100000 && report[1] == 0; ++id) {
            r = entry(id);
            report[1] = recmgr_insert(pb, r.data(), kLen, 0);
            if (report[1] == 0) report[0] = static_cast<int32_t>(id);
        }
        r = entry(999999);
        report[2] = recmgr_insert(pb, r.data(), kLen, 0);
        report[3] = recmgr_close(pb);
        _exit(write(fds[1], report, sizeof report) == sizeof report ? 0 : 4);
    }
    close(fds[1]);
    int32_t report[4] = {};
    const bool reported = read(fds[0], report, sizeof report) == sizeof report;
    close(fds[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(reported) << "the child ended with " << WEXITSTATUS(wstatus);
    EXPECT_GT(report[0], 1000) << "the log filled";
    EXPECT_EQ(report[1], kStatusDiskFull);
    EXPECT_EQ(report[2], kStatusIoError) << "the file is marked damaged";
    EXPECT_EQ(report[3], kStatusIoError) << "its close cannot succeed";
    const std::vector<Bytes> kept = stored_records(kFile, kLen);
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], entry(static_cast<uint32_t>(i + 1)));
    EXPECT_EQ(static_cast<int32_t>(kept.size()), report[0]) << "every acknowledged insert, and only those";
    EXPECT_EQ(integrity(kFile), "ok");
}

}  // namespace

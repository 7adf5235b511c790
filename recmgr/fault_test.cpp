// Fault loop: the Nth write, sync or truncate SQLite makes fails (a full disk), for N = 1,
// 2, 3 ... until a run completes; after each run the file must open, pass the integrity
// check and hold every record whose Insert returned 0, and none whose Insert failed.
// Stop loop: the process ends just before its Nth write, sync or truncate, as a kill there
// would end it; the file must open with every change whose call had returned.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>

#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"
#include "recmgr/vfs_shim_testing.h"

namespace {

using namespace rmtest;

// A VFS over the default one whose files fail every write, sync and truncate once armed
// and `g_left` of them have passed.
long g_left = -1;  // -1: never fail
bool g_hit = false;
long g_stop_left = -1;        // -1: never stop
constexpr int kStopped = 77;  // the exit status of a process ended by the stop loop

bool fail_now() {
    if (g_stop_left == 0) _exit(kStopped);
    if (g_stop_left > 0) --g_stop_left;
    if (g_left < 0) return false;
    if (g_left == 0) {
        g_hit = true;
        return true;
    }
    --g_left;
    return false;
}

int shim_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    sqlite3_file* r = vfs_shim_real(f);
    return fail_now() ? SQLITE_FULL : r->pMethods->xWrite(r, p, n, o);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 n) {
    sqlite3_file* r = vfs_shim_real(f);
    return fail_now() ? SQLITE_IOERR_TRUNCATE : r->pMethods->xTruncate(r, n);
}
// A sync that does not fail is skipped: power loss is not what this test is about, and the
// loop runs a hundred sessions.
int shim_sync(sqlite3_file*, int) {
    return fail_now() ? SQLITE_IOERR_FSYNC : SQLITE_OK;
}

void install_shim() {
    sqlite3_io_methods& m = vfs_shim_methods();
    m.xWrite = shim_write;
    m.xTruncate = shim_truncate;
    m.xSync = shim_sync;
    vfs_shim_install("fault");
}

constexpr uint16_t kLen = 30;

Bytes rec(uint32_t id, char fill) {
    Bytes r(kLen, static_cast<uint8_t>(fill));
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    r[4] = static_cast<uint8_t>(id % 5);
    return r;
}

// Every record of the open file `f`, by the big-endian id in its first four bytes.
std::map<uint32_t, Bytes> contents(Btr& f, uint16_t length) {
    std::map<uint32_t, Bytes> found;
    Bytes out;
    for (int16_t s = f.get(kOpStepFirst, 0, out, length); s == 0;
         s = f.get(kOpStepNext, 0, out, length))
        found[static_cast<uint32_t>(out[0] << 24 | out[1] << 16 | out[2] << 8 | out[3])] = out;
    return found;
}

TEST(Fault, EveryFailedWriteGivesAStatusAndLosesNothingReturned) {
    install_shim();
    store_test_set_fold_frames(8);  // folds, and their failures, come often
    int runs = 0;
    for (long n = 0;; ++n) {
        TempDir dir;
        ASSERT_EQ(create("f.dat", create_buffer(kLen, {{{1, 4, 0}}, {{5, 1, 0x03}}})), 0);
        std::map<uint32_t, Bytes> model;  // what every returned change left
        g_hit = false;
        g_left = n;
        Btr f;
        int16_t st = f.open("f.dat");
        if (st == 0) {
            for (uint32_t id = 1; id <= 24; ++id) {
                Bytes r = rec(id, 'a');
                st = f.insert(r);
                if (st == 0)
                    model[id] = r;
                else
                    EXPECT_TRUE(st == kStatusDiskFull || st == kStatusIoError)
                        << n << ": insert " << st;
                if (id % 7 == 0 && st == 0) {
                    Bytes u = rec(id, 'u');
                    if (f.update(u) == 0) model[id] = u;
                }
                if (id % 11 == 0 && st == 0 && f.erase(0) == 0) model.erase(id);
            }
            st = f.close();
            EXPECT_TRUE(st == 0 || st == kStatusDiskFull || st == kStatusIoError)
                << n << ": close " << st;
        }
        const bool hit = g_hit;
        g_left = -1;
        recmgr_stop();
        // Whatever failed, the file opens with exactly what the returned calls left.
        ASSERT_EQ(f.open("f.dat"), 0) << n;
        EXPECT_EQ(contents(f, kLen), model) << "fault after " << n << " writes";
        ASSERT_EQ(f.close(), 0);
        EXPECT_EQ(integrity("f.dat"), "ok") << n;
        ++runs;
        if (!hit || HasFailure()) break;
    }
    store_test_set_fold_frames(0);
    EXPECT_GT(runs, 20);
}

}  // namespace

namespace {

constexpr uint16_t kEntryLen = 338;  // a header-history entry: the file grows a page a fold

Bytes entry(uint32_t id) {
    Bytes r(kEntryLen, static_cast<uint8_t>(id * 13));
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    r[4] = static_cast<uint8_t>(id % 5);
    return r;
}

// The stop loop's script: inserts and deletes through folds, a close and a reopen, and a
// final close.
enum class Call { kOpen, kInsert, kErase, kClose };
struct Step {
    Call call;
    uint32_t id;
};

std::vector<Step> script() {
    std::vector<Step> s{{Call::kOpen, 0}};
    for (uint32_t id = 1; id <= 40; ++id) {
        s.push_back({Call::kInsert, id});
        if (id % 9 == 0) s.push_back({Call::kErase, id});
        if (id == 20) s.insert(s.end(), {{Call::kClose, 0}, {Call::kOpen, 0}});
    }
    s.push_back({Call::kClose, 0});
    return s;
}

// The child: runs the script, telling `ack_fd` the count of calls that have returned.
[[noreturn]] void stopped_worker(int ack_fd, long stop_at) {
    g_stop_left = stop_at;
    Btr f;
    uint32_t acked = 0;
    for (const Step& step : script()) {
        Bytes r = entry(step.id);
        const int16_t st = step.call == Call::kOpen     ? f.open("s.dat")
                           : step.call == Call::kInsert ? f.insert(r)
                           : step.call == Call::kErase  ? f.erase(0)
                                                        : f.close();
        if (st != 0) _exit(2);
        ++acked;
        if (write(ack_fd, &acked, sizeof acked) != sizeof acked) _exit(3);
    }
    _exit(0);
}

// The records the script's first `calls` calls leave.
std::map<uint32_t, Bytes> after_calls(uint32_t calls) {
    std::map<uint32_t, Bytes> m;
    const std::vector<Step> s = script();
    for (uint32_t i = 0; i < calls && i < s.size(); ++i) {
        if (s[i].call == Call::kInsert) m[s[i].id] = entry(s[i].id);
        if (s[i].call == Call::kErase) m.erase(s[i].id);
    }
    return m;
}

// The operator's routine after a killed run: copy the empty template over the file. Done
// on a copy of the folder as the end left it (side files and all); the copy must be the
// template, whatever the side files hold.
void copy_over_template(long n) {
    std::filesystem::create_directory("again");
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.is_regular_file() && e.path().filename() != "t.dat")
            std::filesystem::copy_file(e.path(), "again" / e.path().filename());
    std::filesystem::copy_file("t.dat", "again/s.dat",
                               std::filesystem::copy_options::overwrite_existing);
    Btr f;
    ASSERT_EQ(f.open("again/s.dat"), 0) << n;
    EXPECT_TRUE(contents(f, kEntryLen).empty())
        << "ended before write " << n << ": the copy is not empty";
    Bytes r = entry(1);
    EXPECT_EQ(f.insert(r), 0) << n;
    ASSERT_EQ(f.close(), 0) << n;
    EXPECT_EQ(integrity("again/s.dat"), "ok") << n;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("again"), {}), 1) << n;
    std::filesystem::remove_all("again");
}

TEST(Fault, AProcessEndedAtAnyWriteLeavesAFileThatOpensWithEveryReturnedChange) {
    install_shim();
    store_test_set_fold_frames(6);  // ends land in folds and their checkpoints too
    int runs = 0;
    for (long n = 0;; ++n) {
        TempDir dir;
        ASSERT_EQ(create("s.dat", create_buffer(kEntryLen, {{{1, 4, 0}}, {{5, 1, 0x03}}})), 0);
        std::filesystem::copy_file("s.dat", "t.dat");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            stopped_worker(fds[1], n);
        }
        close(fds[1]);
        uint32_t acked = 0;
        for (uint32_t a; read(fds[0], &a, sizeof a) == sizeof a;) acked = a;
        close(fds[0]);
        int wstatus = 0;
        waitpid(child, &wstatus, 0);
        ASSERT_TRUE(WIFEXITED(wstatus)) << n;
        const int code = WEXITSTATUS(wstatus);
        ASSERT_TRUE(code == 0 || code == kStopped) << n << ": worker status " << code;

        copy_over_template(n);

        Btr f;
        ASSERT_EQ(f.open("s.dat"), 0) << "ended before write " << n;
        const std::map<uint32_t, Bytes> found = contents(f, kEntryLen);
        // The call the end interrupted may or may not have taken effect; nothing else.
        EXPECT_TRUE(found == after_calls(acked) || found == after_calls(acked + 1))
            << "ended before write " << n << " after " << acked << " calls: " << found.size()
            << " records";
        ASSERT_EQ(f.close(), 0);
        std::vector<std::string> left = dir.files();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"s.dat", "t.dat"})) << n << ": side files";
        // And it takes changes again.
        ASSERT_EQ(f.open("s.dat"), 0) << n;
        Bytes more = entry(1000);
        EXPECT_EQ(f.insert(more), 0) << n;
        ASSERT_EQ(f.close(), 0);
        EXPECT_EQ(integrity("s.dat"), "ok") << n;
        ++runs;
        if (code == 0 || HasFailure()) break;
    }
    store_test_set_fold_frames(0);
    EXPECT_GT(runs, 50);
}

}  // namespace

namespace {

constexpr uint16_t kBigLen = 60000;  // a variable-length record: its pages soon fill the cache

Bytes big(uint32_t id) {
    Bytes r(kBigLen, static_cast<uint8_t>(id * 7));
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    return r;
}

// The ids of the open file's records, each checked against the bytes it was written with.
std::vector<uint32_t> ids(Btr& f) {
    std::vector<uint32_t> out;
    for (const auto& [id, r] : contents(f, kBigLen)) {
        EXPECT_TRUE(r == big(id)) << "record " << id << " changed";
        out.push_back(id);
    }
    return out;
}

// Inside a transaction a change fails halfway when the page cache spills and the write
// fails. The transaction is then over: its earlier changes are undone, later changes are
// refused (36), End Transaction says it aborted (74), and nothing of it reaches the file,
// nor the other file the transaction changed.
TEST(Fault, AChangeThatFailsInsideATransactionAbortsIt) {
    install_shim();
    TempDir dir;
    ASSERT_EQ(create("t.dat", create_buffer(8, {{{1, 4, 0}}}, kFileVariable, 4096)), 0);
    ASSERT_EQ(create("u.dat", create_buffer(kLen, {{{1, 4, 0}}})), 0);
    Btr f, other;
    ASSERT_EQ(f.open("t.dat"), 0);
    ASSERT_EQ(other.open("u.dat"), 0);
    Bytes before = big(1);
    ASSERT_EQ(f.insert(before), 0);
    Bytes kept = rec(1, 'k');
    ASSERT_EQ(other.insert(kept), 0);
    ASSERT_EQ(f.call(kOpBeginTransaction, nullptr, 0, nullptr, 0), 0);
    Bytes undone = rec(2, 'x');
    ASSERT_EQ(other.insert(undone), 0);
    g_hit = false;
    g_left = 0;  // the first write the transaction makes (a spill of the page cache) fails
    int16_t st = 0;
    uint32_t id = 2;
    for (; id < 2000 && st == 0; ++id) {
        Bytes r = big(id);
        st = f.insert(r);
    }
    g_left = -1;
    ASSERT_TRUE(g_hit) << "no write was made inside the transaction";
    EXPECT_TRUE(st == kStatusDiskFull || st == kStatusIoError) << st;
    Bytes after = big(id);
    EXPECT_EQ(f.insert(after), 36) << "a change after the failure";
    Bytes also = rec(3, 'x');
    EXPECT_EQ(other.insert(also), 36) << "a change to the other file after the failure";
    EXPECT_EQ(f.call(kOpEndTransaction, nullptr, 0, nullptr, 0), 74);
    EXPECT_EQ(ids(f), std::vector<uint32_t>{1});
    EXPECT_EQ(contents(other, kLen), (std::map<uint32_t, Bytes>{{1, kept}}));
    ASSERT_EQ(other.close(), 0);
    Bytes next = big(5000);
    EXPECT_EQ(f.insert(next), 0) << "outside a transaction, changes go on";
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(f.open("t.dat"), 0);
    EXPECT_EQ(ids(f), (std::vector<uint32_t>{1, 5000}));
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(integrity("t.dat"), "ok");
}

}  // namespace

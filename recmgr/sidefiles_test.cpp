// SQLite's side files beside a data file: a killed file's journal or WAL reaches only the
// file that wrote it (not an empty template copied over it), an open never judges or
// removes the side files of a file another process is writing, and no process starts
// writing a file another one has open.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"
#include "recmgr/vfs_shim_testing.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

// A VFS over the default one, installed in a child process only, that stops the child at
// a chosen moment of a commit:
// - kEndAtFileSync: the process ends when the database file itself is first synced, so
//   the commit's pages are written and its journal (or WAL) is still needed;
// - kHoldBetweenCommits: once a checkpoint has emptied the WAL, the next attempt to take
//   the WAL's write lock (the session's next write transaction) tells `g_hold_fd` and
//   waits to be killed: a live session between two of its commits.
enum class Stop { kNone, kEndAtFileSync, kHoldBetweenCommits };
Stop g_stop = Stop::kNone;
int g_hold_fd = -1;
bool g_wal_emptied = false;
constexpr int kEnded = 77;

int shim_truncate(sqlite3_file* f, sqlite3_int64 n) {
    if (vfs_shim_flags(f) & SQLITE_OPEN_WAL) g_wal_emptied = true;
    return vfs_shim_real(f)->pMethods->xTruncate(vfs_shim_real(f), n);
}
int shim_sync(sqlite3_file* f, int flags) {
    if (g_stop == Stop::kEndAtFileSync && (vfs_shim_flags(f) & SQLITE_OPEN_MAIN_DB)) _exit(kEnded);
    return vfs_shim_real(f)->pMethods->xSync(vfs_shim_real(f), flags);
}
// Slot 0 of the WAL's locks is its write lock.
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    if (g_stop == Stop::kHoldBetweenCommits && g_wal_emptied && offset == 0 &&
        flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
        if (write(g_hold_fd, "h", 1) != 1) _exit(3);
        for (;;) pause();
    }
    return vfs_shim_real(f)->pMethods->xShmLock(vfs_shim_real(f), offset, n, flags);
}

// In the child: every database opened from now on goes through the shim.
void install_shim(Stop stop) {
    sqlite3_io_methods& m = vfs_shim_methods();
    m.xTruncate = shim_truncate;
    m.xSync = shim_sync;
    m.xShmLock = shim_shm_lock;
    vfs_shim_install("stop");
    g_stop = stop;
}

// Two descriptions of the same shape (one key) that differ in record length and key.
Bytes spec_a() {
    return create_buffer(30, {{{1, 4, 0}}});
}
Bytes spec_b() {
    return create_buffer(40, {{{5, 8, 0}}});
}

Bytes rec(uint32_t id, size_t length) {
    Bytes r(length, static_cast<uint8_t>('a' + id % 26));
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    return r;
}

std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Record length and first key's position and length, as Stat reports them.
struct Described {
    uint16_t record_length = 0, key_position = 0, key_length = 0;
    bool operator==(const Described&) const = default;
};

Described describe(Btr& f) {
    Bytes buf(512, 0);
    uint8_t key[64] = {};
    Described d;
    if (f.call(kOpStat, buf.data(), static_cast<uint16_t>(buf.size()), key, 0) != 0) return d;
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(buf[at] | (buf[at + 1] << 8)); };
    d.record_length = u16(0);
    d.key_position = u16(16);
    d.key_length = u16(18);
    return d;
}

// Runs `work` in a child with the shim set to `stop`; the child's exit status.
template <class Work>
int in_child(Stop stop, Work work) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        install_shim(stop);
        work();
        _exit(0);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Copies the data file `name` and the side files beside it into `folder`.
void copy_with_side_files(const std::string& name, const std::string& folder) {
    fs::create_directory(folder);
    for (const char* suffix : {"", "-journal", "-wal", "-shm", "-changes"})
        if (fs::exists(name + suffix)) fs::copy_file(name + suffix, folder + "/" + name + suffix);
}

std::vector<std::string> sorted_files(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// The first change of a file commits through a rollback journal; the process is killed
// with the commit's pages written over the file. Every file Create makes starts from the
// same change counter, so only the file's identity tells its journal from another file's.
TEST(SideFiles, AKilledFilesJournalIsPlayedOnlyOverThatFile) {
    TempDir dir;
    ASSERT_EQ(create("k.dat", spec_a()), 0);
    ASSERT_EQ(create("t.dat", spec_b()), 0);  // the template, made on its own
    const std::string before = slurp("k.dat");
    const std::string templ = slurp("t.dat");
    const int code = in_child(Stop::kEndAtFileSync, [] {
        Btr f;
        Bytes r = rec(1, 30);
        if (f.open("k.dat") != 0) _exit(1);
        f.insert(r);
        _exit(2);  // the commit was never synced
    });
    ASSERT_EQ(code, kEnded);
    ASSERT_GT(fs::file_size("k.dat-journal"), 0u);
    ASSERT_TRUE(slurp("k.dat") != before) << "the commit's pages are in the file";
    copy_with_side_files("k.dat", "own");

    // The operator copies the template over the killed file.
    fs::copy_file("t.dat", "k.dat", fs::copy_options::overwrite_existing);
    Btr f;
    ASSERT_EQ(f.open("k.dat"), 0);
    EXPECT_EQ(describe(f), (Described{40, 5, 8})) << "the template's description";
    Bytes out;
    EXPECT_EQ(f.get(kOpStepFirst, 0, out, 40), 9) << "the template holds no record";
    Bytes r = rec(2, 40);
    EXPECT_EQ(f.insert(r), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(stored_records("k.dat", 40), std::vector<Bytes>{r});
    EXPECT_EQ(integrity("k.dat"), "ok");
    EXPECT_EQ(sorted_files("."), (std::vector<std::string>{"k.dat", "own", "t.dat"}));

    // The killed file itself: its journal is played, which gives back its bytes of before.
    ASSERT_EQ(f.open("own/k.dat"), 0);
    EXPECT_EQ(describe(f), (Described{30, 1, 4}));
    ASSERT_EQ(f.close(), 0);
    EXPECT_TRUE(slurp("own/k.dat") == before) << "the journal was not played";
    EXPECT_EQ(sorted_files("own"), std::vector<std::string>{"k.dat"});
    EXPECT_TRUE(slurp("t.dat") == templ);
}

// A fold is killed with its commit in the WAL and the checkpoint's pages written. Another
// file of ours whose header is in WAL mode (as a copy taken while it was open is) is then
// copied over it: the header's mode no longer tells the WAL is not its own, the identity
// does.
TEST(SideFiles, AKilledFilesWalIsAppliedOnlyToThatFile) {
    TempDir dir;
    ASSERT_EQ(create("k.dat", spec_a()), 0);
    ASSERT_EQ(create("x.dat", spec_b()), 0);
    std::vector<Bytes> kept;
    {
        Btr x;
        ASSERT_EQ(x.open("x.dat"), 0);
        for (uint32_t id = 1; id <= 3; ++id) {
            kept.push_back(rec(id, 40));
            ASSERT_EQ(x.insert(kept.back()), 0);
        }
        ASSERT_EQ(x.close(), 0);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open("x.dat", &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const int code = in_child(Stop::kNone, [] {
        store_test_set_fold_frames(4);
        Btr f;
        if (f.open("k.dat") != 0) _exit(1);
        for (uint32_t id = 1; id <= 200; ++id) {
            Bytes r = rec(id, 30);
            if (id == 5) g_stop = Stop::kEndAtFileSync;  // in the fold before this insert
            if (f.insert(r) != 0) _exit(2);
        }
        _exit(3);
    });
    ASSERT_EQ(code, kEnded);
    ASSERT_GT(fs::file_size("k.dat-wal"), 0u);
    fs::copy_file("x.dat", "k.dat", fs::copy_options::overwrite_existing);
    Btr f;
    ASSERT_EQ(f.open("k.dat"), 0);
    EXPECT_EQ(describe(f), (Described{40, 5, 8}));
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(stored_records("k.dat", 40), kept);
    EXPECT_EQ(integrity("k.dat"), "ok");
    EXPECT_EQ(sorted_files("."), (std::vector<std::string>{"k.dat", "x.dat"}));
}

ino_t inode_of(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another process writes the file and is caught between two commits of its session: it
// holds no SQLite write lock then, only the file's open lock, and its change log is live.
// An open from here must leave every side file of it as it is and refuse (85).
TEST(SideFiles, AnOpenLeavesTheSideFilesOfAWriterElsewhereAlone) {
    TempDir dir;
    ASSERT_EQ(create("k.dat", spec_a()), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        close(fds[0]);
        install_shim(Stop::kHoldBetweenCommits);
        g_hold_fd = fds[1];
        store_test_set_fold_frames(4);
        Btr f;
        if (f.open("k.dat") != 0) _exit(1);
        for (uint32_t id = 1; id <= 200; ++id) {
            Bytes r = rec(id, 30);
            if (f.insert(r) != 0) _exit(2);
        }
        _exit(3);  // never held
    }
    close(fds[1]);
    char c = 0;
    const bool held = read(fds[0], &c, 1) == 1 && c == 'h';
    close(fds[0]);
    if (held) {
        const ino_t log = inode_of("k.dat-changes");
        ASSERT_NE(log, 0u);
        Btr f;
        EXPECT_EQ(f.open("k.dat"), kStatusFileInUse);
        EXPECT_EQ(inode_of("k.dat-changes"), log) << "the writer's change log is the same file";
        EXPECT_TRUE(fs::exists("k.dat-wal"));
        EXPECT_TRUE(fs::exists("k.dat-shm"));
        EXPECT_EQ(f.open("k.dat", kModeReadOnly), kStatusFileInUse);
        EXPECT_EQ(inode_of("k.dat-changes"), log);
    }
    kill(child, SIGKILL);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(held) << "the writer ended with " << WEXITSTATUS(wstatus);
    // Its four acknowledged inserts are there, and nothing else is left.
    std::vector<Bytes> acked;
    for (uint32_t id = 1; id <= 4; ++id) acked.push_back(rec(id, 30));
    EXPECT_EQ(stored_records("k.dat", 30), acked);
    EXPECT_EQ(sorted_files("."), std::vector<std::string>{"k.dat"});
    EXPECT_EQ(integrity("k.dat"), "ok");
}

// This process opens the file and has not read it yet; another one then tries to change
// it. The change is refused (85), as any change to a file another process has open: were
// it made, this process's read transaction would pin the other's WAL and no fold of it
// could empty the WAL.
TEST(SideFiles, AChangeWhileAnotherProcessHasTheFileOpenGives85) {
    TempDir dir;
    ASSERT_EQ(create("k.dat", spec_a()), 0);
    Btr f;
    ASSERT_EQ(f.open("k.dat"), 0);
    const int code = in_child(Stop::kNone, [] {
        Btr g;
        Bytes r = rec(1, 30);
        if (g.open("k.dat") != 0) _exit(1);
        const int16_t st = g.insert(r);
        if (g.close() != 0) _exit(2);
        _exit(st == kStatusFileInUse ? 0 : 3);
    });
    EXPECT_EQ(code, 0) << "1: the open failed, 2: the close, 3: the insert was not refused";
    Bytes out;
    EXPECT_EQ(f.get(kOpStepFirst, 0, out, 30), 9);
    ASSERT_EQ(f.close(), 0);
    EXPECT_TRUE(stored_records("k.dat", 30).empty());
    EXPECT_EQ(sorted_files("."), std::vector<std::string>{"k.dat"});
}

}  // namespace

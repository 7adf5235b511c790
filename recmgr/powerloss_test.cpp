// Power loss: of the change log only the bytes synced at a chosen moment survive. The file
// as the disk would then hold it opens sound, every record in it is one whose Insert
// returned, none is there twice, and no more are lost than the changes since the last sync.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "recmgr/changelog.h"
#include "recmgr/base/durable_testing.h"
#include "recmgr/recmgr_testing.h"
#include "recmgr/store.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

constexpr uint16_t kLen = 338;  // a header-history entry
constexpr int64_t kNever = 1000000000000;  // milliseconds: the time rule off

constexpr uint64_t kLogHeader = 16;  // the change log's header (changelog.h)

// The last sync the change log reported: its path and the bytes then on the disk.
std::string g_synced_path;
uint64_t g_synced = 0;
const SyncWatch* g_watch = nullptr;  // the syncs that were really made
int g_made_seen = 0;                 // of them, those a report has taken

// The log reports the bytes a power loss keeps after each sync and each truncate. More than
// its header (on the disk since the log was made; a truncate reports it) is on the disk only
// when an fdatasync of the log was really made since the last report: a report without one
// keeps what the disk had.
void on_sync(const std::string& path, uint64_t synced) {
    const int made = g_watch->made("-changes");
    if (synced > kLogHeader && made == g_made_seen) return;
    g_made_seen = made;
    g_synced_path = path;
    g_synced = synced;
}

// The sync rule and the fold interval a test sets, restored at its end.
struct Rules {
    SyncWatch watch;
    Rules(uint64_t frames, int64_t millis, uint64_t fold_frames) {
        changelog_test_set_sync(frames, millis, on_sync);
        store_test_set_fold_frames(fold_frames);
        g_synced_path.clear();
        g_synced = 0;
        g_watch = &watch;
        g_made_seen = 0;
    }
    ~Rules() {
        changelog_test_set_sync(0, 0, nullptr);
        store_test_set_fold_frames(0);
    }
};

Bytes entry(uint32_t id) {
    Bytes r(kLen, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    for (size_t i = 4; i < kLen; ++i) r[i] = static_cast<uint8_t>(id * 7 + i);
    return r;
}

uint32_t id_of(const Bytes& r) {
    return r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24);
}

// What becomes of the change log's bytes past the synced ones.
enum class Tail {
    kZeros,    // never written out
    kGarbage,  // blocks the disk had not finished
    kHole,     // the pages right after the synced ones lost, later ones written out intact
};

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the live file `name` and its side files into `to` as a power loss would leave
// them: the database and its WAL as they stand (the database is written only by folds,
// which sync it; between folds the WAL holds no committed frame), SQLite's shared-memory
// index gone (it is memory), and of the change log the first `synced` bytes, then `tail`.
void power_loss_copy(const std::string& name, const fs::path& to, uint64_t synced, Tail tail) {
    fs::create_directory(to);
    fs::copy_file(name, to / name);
    if (fs::exists(name + "-wal")) fs::copy_file(name + "-wal", to / (name + "-wal"));
    std::string log = bytes_of(name + "-changes");
    ASSERT_LE(synced, log.size());
    std::mt19937 rng(static_cast<unsigned>(synced));
    size_t end = log.size();
    if (tail == Tail::kHole) end = std::min(log.size(), (synced / 4096 + 2) * 4096);
    for (size_t i = synced; i < end; ++i)
        log[i] = tail == Tail::kGarbage ? static_cast<char>(rng()) : '\0';
    std::ofstream(to / (name + "-changes"), std::ios::binary) << log;
}

// The ids of the file's records in physical order; the file is opened and closed around.
std::vector<uint32_t> ids_in(const fs::path& file) {
    std::vector<uint32_t> ids;
    for (const Bytes& r : stored_records(file.c_str(), kLen)) ids.push_back(id_of(r));
    return ids;
}

struct Case {
    const char* name;
    uint64_t sync_every;  // frames between syncs (0: the engine's kSyncFrames)
    uint32_t inserts;     // acknowledged before the power goes
    uint64_t fold_every;  // frames between folds (0: the engine's)
    Tail tail;
    uint32_t lost;        // inserts the copy is expected to lack
};

TEST(PowerLoss, OnlySyncedLogBytesSurviveAndAtMostTheChangesSinceTheLastSyncAreLost) {
    const uint32_t n = static_cast<uint32_t>(kSyncFrames);
    const Case cases[] = {
        {"the engine's rule, 37 past a sync", 0, n + 37, 0, Tail::kGarbage, 37},
        {"the engine's rule, one short of a sync", 0, n - 1, 0, Tail::kZeros, n - 1},
        // The same rule every 64 changes, for the other cases.
        {"37 past a sync, tail zeros", 64, 3 * 64 + 37, 0, Tail::kZeros, 37},
        {"37 past a sync, tail garbage", 64, 3 * 64 + 37, 0, Tail::kGarbage, 37},
        {"37 past a sync, a hole then intact frames", 64, 3 * 64 + 37, 0, Tail::kHole, 37},
        {"right at a sync", 64, 2 * 64, 0, Tail::kGarbage, 0},
        {"before the first sync", 64, 5, 0, Tail::kGarbage, 5},
        // The fold before change 139 commits 138 changes with a full sync and empties the
        // log; the count to the next sync starts again from there.
        {"after a fold, before the next sync", 64, 138 + 40, 138, Tail::kGarbage, 40},
        {"after a fold and a sync", 64, 138 + 64 + 27, 138, Tail::kGarbage, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t allowed = static_cast<uint32_t>(c.sync_every ? c.sync_every : n);
        TempDir dir;
        Rules rules(c.sync_every, kNever, c.fold_every);
        ASSERT_EQ(create("a.dat", create_buffer(kLen, {{{1, 4, 0, 14}}})), 0);
        Btr f;
        ASSERT_EQ(f.open("a.dat"), 0);
        for (uint32_t id = 1; id <= c.inserts; ++id) {
            Bytes r = entry(id);
            ASSERT_EQ(f.insert(r), 0) << id;
        }
        ASSERT_EQ(fs::path(g_synced_path).filename(), "a.dat-changes");
        const fs::path copy = fs::path(dir.path()) / "copy";
        power_loss_copy("a.dat", copy, g_synced, c.tail);
        const std::vector<uint32_t> ids = ids_in(copy / "a.dat");
        // Every record there was acknowledged, in its order, once: ids 1, 2, ... without gap.
        ASSERT_LE(ids.size(), c.inserts);
        for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1) << "record " << i;
        EXPECT_EQ(c.inserts - ids.size(), c.lost);
        EXPECT_LT(c.inserts - ids.size(), allowed);
        EXPECT_EQ(integrity((copy / "a.dat").c_str()), "ok");
        EXPECT_EQ(f.close(), 0);
        EXPECT_EQ(ids_in("a.dat").size(), c.inserts) << "the live file kept every insert";
    }
}

TEST(PowerLoss, ChangeAfterAPauseLongerThanTheTimeRuleIsSyncedWithEveryOneBefore) {
    TempDir dir;
    Rules rules(1000000, 30, 0);
    ASSERT_EQ(create("a.dat", create_buffer(kLen, {{{1, 4, 0, 14}}})), 0);
    Btr f;
    ASSERT_EQ(f.open("a.dat"), 0);
    uint32_t id = 0;
    for (; id < 10; ++id) {
        Bytes r = entry(id + 1);
        ASSERT_EQ(f.insert(r), 0);
    }
    ::usleep(60000);
    const uint64_t before = g_synced;
    Bytes r = entry(++id);
    ASSERT_EQ(f.insert(r), 0);
    EXPECT_GT(g_synced, before) << "the change after the pause synced the log";
    const uint64_t at_eleven = g_synced;
    for (; id < 16;) {
        Bytes more = entry(++id);
        ASSERT_EQ(f.insert(more), 0);
    }
    const fs::path copy = fs::path(dir.path()) / "copy";
    power_loss_copy("a.dat", copy, at_eleven, Tail::kGarbage);
    const std::vector<uint32_t> ids = ids_in(copy / "a.dat");
    ASSERT_EQ(ids.size(), 11u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(f.close(), 0);
}

}  // namespace

namespace {

// A change whose sync fails is refused (2), and its frame must not count: neither the
// session's own undo nor the next open after a kill may replay it, though its bytes are in
// the log's pages. The changes before it stay, and the session goes on.
TEST(PowerLoss, AChangeWhoseLogSyncFailsIsRefusedAndNeverReplayed) {
    for (const uint32_t failing : {4u, 8u}) {
        SCOPED_TRACE(failing);
        TempDir dir;
        Rules rules(4, kNever, 0);
        ASSERT_EQ(create("a.dat", create_buffer(kLen, {{{1, 4, 0, 14}}})), 0);
        Btr f;
        ASSERT_EQ(f.open("a.dat"), 0);
        // The log's sync at its creation is the first, then one every 4 changes.
        rules.watch.fail("a.dat-changes", 1 + static_cast<int>(failing / 4));
        for (uint32_t id = 1; id < failing; ++id) {
            Bytes r = entry(id);
            ASSERT_EQ(f.insert(r), 0) << id;
        }
        Bytes refused = entry(failing);
        ASSERT_EQ(f.insert(refused), kStatusIoError);
        // Killed now: the log's pages, as the process left them, go to the next open.
        const fs::path killed = fs::path(dir.path()) / "killed";
        power_loss_copy("a.dat", killed, fs::file_size("a.dat-changes"), Tail::kZeros);
        std::vector<uint32_t> want;
        for (uint32_t id = 1; id < failing; ++id) want.push_back(id);
        EXPECT_EQ(ids_in(killed / "a.dat"), want) << "the refused change came back after a kill";
        Bytes next = entry(failing + 1);
        EXPECT_EQ(f.insert(next), 0) << "the session goes on after the refusal";
        EXPECT_EQ(f.close(), 0);
        want.push_back(failing + 1);
        EXPECT_EQ(ids_in("a.dat"), want);
    }
}

}  // namespace

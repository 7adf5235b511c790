// Native 5.x files through the record manager: the developer samples read through every
// key and in physical order as their own pages and B-trees give them, bytes untouched;
// changes written back in native format; a killed writer's shadow written back or, under a
// template copy, discarded; round trips between the formats; another process's open.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "recmgr/convert.h"
#include "recmgr/base/durable_testing.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"
#include "recmgr/shadow.h"
#include "recmgr/writeback.h"

namespace {

using namespace rmtest;

const std::string kSamples = VUQ_SAMPLES_DIR;

Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t position(uint8_t* pb) {
    uint32_t p = 0;
    EXPECT_EQ(recmgr_position(pb, p), 0);
    return p;
}

// A file as the record manager shows it: records in physical order, and per key the
// physical indexes of its records in key order with the key buffers returned.
struct View {
    std::vector<Bytes> records;
    std::vector<uint32_t> positions;
    std::vector<std::vector<size_t>> keys;  // physical indexes in key order
    uint32_t stat_records = 0;
    int key_mismatches = 0;  // key buffers that were not the record's own key
};

View view_of(const std::string& name) {
    View v;
    uint8_t pb[kPositionBlockSize];
    EXPECT_EQ(recmgr_open(pb, name.c_str(), kModeNormal, "SAMPLE"), 0) << name;
    uint8_t stat[4096];
    uint16_t n = sizeof stat;
    EXPECT_EQ(recmgr_stat(pb, stat, n), 0);
    v.stat_records = stat[6] | (stat[7] << 8) | (stat[8] << 16) | (uint32_t(stat[9]) << 24);
    const size_t nkeys = stat[4];
    // Each key's segments (offset, length): the key buffer a Get returns is the record's own
    // key, whatever bytes the file's index entry holds.
    std::vector<std::vector<std::pair<size_t, size_t>>> segments(nkeys);
    for (size_t at = 16, k = 0; k < nkeys && at + 16 <= n; at += 16) {
        segments[k].emplace_back(size_t(stat[at] | (stat[at + 1] << 8)) - 1,
                                 size_t(stat[at + 2] | (stat[at + 3] << 8)));
        if (!((stat[at + 4] | (stat[at + 5] << 8)) & 0x10)) ++k;
    }
    Bytes rec(65535);
    uint16_t len = static_cast<uint16_t>(rec.size());
    for (int16_t st = recmgr_step(pb, kOpStepFirst, rec.data(), len); st == 0;
         st = recmgr_step(pb, kOpStepNext, rec.data(), len)) {
        v.records.emplace_back(rec.begin(), rec.begin() + len);
        v.positions.push_back(position(pb));
        len = static_cast<uint16_t>(rec.size());
    }
    std::map<uint32_t, size_t> index;
    for (size_t i = 0; i < v.positions.size(); ++i) index[v.positions[i]] = i;
    v.keys.resize(nkeys);
    for (size_t k = 0; k < nkeys; ++k) {
        uint8_t key[255];
        len = static_cast<uint16_t>(rec.size());
        for (int16_t st = recmgr_get(pb, kOpGetFirst, rec.data(), len, key, sizeof key, int8_t(k));
             st == 0; st = recmgr_get(pb, kOpGetNext, rec.data(), len, key, sizeof key, int8_t(k))) {
            Bytes own;
            for (auto [at, m] : segments[k]) own.insert(own.end(), &rec[at], &rec[at] + m);
            if (Bytes(key, key + own.size()) != own) ++v.key_mismatches;
            v.keys[k].push_back(index.at(position(pb)));
            len = static_cast<uint16_t>(rec.size());
        }
    }
    EXPECT_EQ(recmgr_close(pb), 0);
    return v;
}

// The same file read by the native reader alone.
View native_view(const std::string& path) {
    View v;
    NativeFile f;
    std::string why;
    EXPECT_EQ(native_open(f, path, why), 0) << why;
    v.stat_records = f.h.records;
    native_slots(f, [&](uint32_t a) {
        Bytes r;
        EXPECT_EQ(native_read(f, a, r, why), 0) << why;
        v.records.push_back(r);
        v.positions.push_back(a);
        return true;
    });
    std::map<uint32_t, size_t> index;
    for (size_t i = 0; i < v.positions.size(); ++i) index[v.positions[i]] = i;
    v.keys.resize(f.h.spec.keys.size());
    for (size_t k = 0; k < v.keys.size(); ++k) {
        EXPECT_EQ(native_walk_key(f, k,
                                  [&](const uint8_t*, uint32_t a) {
                                      v.keys[k].push_back(index.at(a));
                                      return true;
                                  },
                                  why),
                  0)
            << why;
    }
    native_close(f);
    return v;
}

void expect_same(const View& a, const View& b, const std::string& what) {
    EXPECT_EQ(a.stat_records, b.stat_records) << what;
    EXPECT_EQ(a.records, b.records) << what;
    EXPECT_EQ(a.key_mismatches + b.key_mismatches, 0) << what;
    ASSERT_EQ(a.keys.size(), b.keys.size()) << what;
    for (size_t k = 0; k < a.keys.size(); ++k) EXPECT_EQ(a.keys[k], b.keys[k]) << what << " key " << k;
}

std::vector<std::string> sample_names() {
    std::vector<std::string> out;
    if (!std::filesystem::is_directory(kSamples)) return out;
    for (const auto& e : std::filesystem::directory_iterator(kSamples))
        if (e.path().filename() != "SOURCES.md") out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

bool refused_sample(const std::string& name) {
    return name == "SYPARA.BTR";
}

TEST(NativeFiles, EverySampleReadsThroughTheRecordManagerAsItsOwnPagesGiveIt) {
    const auto names = sample_names();
    if (names.empty()) GTEST_SKIP() << "no sample files at " << kSamples;
    TempDir dir;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::filesystem::copy_file(kSamples + "/" + name, name);
        const Bytes before = slurp(name);
        if (refused_sample(name)) {
            uint8_t pb[kPositionBlockSize];
            EXPECT_EQ(recmgr_open(pb, name.c_str()), kStatusNotOurFile);
        } else {
            const View engine = view_of(name);
            const View pages = native_view(kSamples + "/" + name);
            EXPECT_EQ(engine.records.size(), pages.stat_records);
            EXPECT_EQ(engine.positions, pages.positions);
            expect_same(engine, pages, name);
            std::printf("%-13s %6u records, physical walk %zu, keys:", name.c_str(),
                        pages.stat_records, engine.records.size());
            for (const auto& k : engine.keys) std::printf(" %zu", k.size());
            std::printf("\n");
        }
        EXPECT_EQ(slurp(name), before) << "a file only read is never written";
        EXPECT_EQ(dir.files().size(), 1u) << "nothing left beside it";
        std::filesystem::remove(name);
    }
}

TEST(NativeFiles, AnOwnerNameIsNeededWhereTheFileHasOne) {
    const std::string sample = kSamples + "/F10.DAT";  // an owner name's hash, access code 0
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no sample files at " << kSamples;
    TempDir dir;
    std::filesystem::copy_file(sample, "f10.dat");
    std::filesystem::copy_file(kSamples + "/TESTE.DAT", "teste.dat");  // no owner name
    struct Row {
        const char* file;
        const char* owner;
        int16_t status;
    } rows[] = {{"f10.dat", nullptr, kStatusInvalidOwner}, {"f10.dat", "", kStatusInvalidOwner},
                {"f10.dat", "   ", kStatusInvalidOwner}, {"f10.dat", "TOOLONGNAME", kStatusInvalidOwner},
                {"f10.dat", "OWNER", 0},                {"teste.dat", nullptr, 0}};
    for (const Row& r : rows) {
        uint8_t pb[kPositionBlockSize];
        EXPECT_EQ(recmgr_open(pb, r.file, kModeNormal, r.owner), r.status)
            << r.file << " with " << (r.owner ? r.owner : "no name");
        if (r.status == 0) {
            EXPECT_EQ(recmgr_close(pb), 0);
        }
    }
    EXPECT_EQ(dir.files().size(), 2u);
    // Access code 1: reading needs no name, a change without one gives 46.
    Bytes f = slurp("f10.dat");
    f[0x37] = 0x01;
    std::ofstream("f10.dat", std::ios::binary).write(reinterpret_cast<const char*>(f.data()),
                                                     static_cast<std::streamsize>(f.size()));
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "f10.dat"), 0);
    Bytes rec(65535);
    uint16_t len = static_cast<uint16_t>(rec.size());
    ASSERT_EQ(recmgr_step(pb, kOpStepFirst, rec.data(), len), 0);
    EXPECT_EQ(recmgr_delete(pb), kStatusAccessDenied);
    EXPECT_EQ(recmgr_close(pb), 0);
}

// A small native file of known layout: key 0 unique 4-byte id, key 1 a duplicate byte.
constexpr uint16_t kLen = 60;
Bytes spec() {
    return create_buffer(kLen, {{{1, 4, 0, 14}}, {{5, 1, 0x03, 14}}}, 0, 1024);
}
Bytes entry(uint32_t id, uint8_t group) {
    Bytes r(kLen, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(id >> (8 * i));
    r[4] = group;
    for (size_t i = 5; i < kLen; ++i) r[i] = static_cast<uint8_t>(id * 7 + i);
    return r;
}
void make_native(const char* name) {
    const Bytes s = spec();
    std::string why;
    ASSERT_EQ(recmgr_create_native(name, s.data(), uint16_t(s.size()), true, why), 0) << why;
}

// Deletes every third record of entries 1 to `last`, moves every seventh to group 9
// (duplicates go to the end of their new value's chain).
void thin_out(uint8_t* pb, uint32_t last) {
    uint8_t key[4] = {};
    Bytes rec(kLen);
    for (uint32_t id = 3; id <= last; id += 3) {
        for (int i = 0; i < 4; ++i) key[i] = uint8_t(id >> (8 * i));
        uint16_t len = kLen;
        ASSERT_EQ(recmgr_get(pb, kOpGetEqual, rec.data(), len, key, 4, 0), 0);
        ASSERT_EQ(recmgr_delete(pb), 0) << id;
    }
    for (uint32_t id = 7; id <= last; id += 7) {
        for (int i = 0; i < 4; ++i) key[i] = uint8_t(id >> (8 * i));
        uint16_t len = kLen;
        if (recmgr_get(pb, kOpGetEqual, rec.data(), len, key, 4, 0) != 0) continue;
        rec[4] = 9;
        ASSERT_EQ(recmgr_update(pb, rec.data(), kLen), 0) << id;
    }
}

TEST(NativeFiles, ChangesAreWrittenBackInNativeFormatAtTheLastClose) {
    TempDir dir;
    make_native("hist.dat");
    uint8_t pb[kPositionBlockSize], pb2[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "hist.dat"), 0);
    ASSERT_EQ(recmgr_open(pb2, "HIST.DAT"), 0) << "names match without regard to case";
    for (uint32_t id = 1; id <= 300; ++id) {
        Bytes r = entry(id, uint8_t(id % 5));
        ASSERT_EQ(recmgr_insert(pb, r.data(), kLen, 0), 0) << id;
    }
    thin_out(pb, 300);
    std::filesystem::permissions("hist.dat", std::filesystem::perms(0640));
    const View open_view = view_of("hist.dat");
    ASSERT_EQ(recmgr_close(pb), 0);
    EXPECT_TRUE(std::filesystem::exists("hist.dat-shadow")) << "one handle still open";
    ASSERT_EQ(recmgr_close(pb2), 0);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"hist.dat"});
    EXPECT_EQ(shadow_kind(dir.path() + "/hist.dat"), NativeKind::kNative);
    EXPECT_EQ(std::filesystem::status("hist.dat").permissions(), std::filesystem::perms(0640))
        << "the written-back file keeps the old one's permissions";
    int problems = native_check("hist.dat", [](const std::string& line) { ADD_FAILURE() << line; });
    EXPECT_EQ(problems, 0);
    const View native = native_view("hist.dat");
    expect_same(native, open_view, "written back");
    expect_same(view_of("hist.dat"), open_view, "reopened");
    EXPECT_EQ(open_view.records.size(), 200u);
}

// The records of a file that already has duplicate chains come in from its pages with
// their entries' places in the chains: deleting and moving records of long chains after a
// reopen leaves exactly the entries of the records that remain. The write-backs keep the
// places of only some records in memory, the rest in a temporary database.
TEST(NativeFiles, ChangesToChainsReadFromTheFilesPagesAreWrittenBack) {
    TempDir dir;
    writeback_test_set_places_in_memory(700);
    struct Restore {
        ~Restore() { writeback_test_set_places_in_memory(0); }
    } restore;
    make_native("hist.dat");
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "hist.dat"), 0);
    for (uint32_t id = 1; id <= 3000; ++id) {
        Bytes r = entry(id, uint8_t(id % 5));
        ASSERT_EQ(recmgr_insert(pb, r.data(), kLen, 0), 0) << id;
    }
    ASSERT_EQ(recmgr_close(pb), 0);
    ASSERT_EQ(recmgr_open(pb, "hist.dat"), 0);
    thin_out(pb, 3000);
    const View open_view = view_of("hist.dat");
    ASSERT_EQ(recmgr_close(pb), 0);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"hist.dat"});
    int problems = native_check("hist.dat", [](const std::string& line) { ADD_FAILURE() << line; });
    EXPECT_EQ(problems, 0);
    expect_same(native_view("hist.dat"), open_view, "written back");
    EXPECT_EQ(open_view.records.size(), 2000u);
}

TEST(NativeFiles, RoundTripsBetweenTheFormatsKeepRecordsAndKeyOrders) {
    const auto names = sample_names();
    if (names.empty()) GTEST_SKIP() << "no sample files at " << kSamples;
    TempDir dir;
    for (const std::string& name : names) {
        if (refused_sample(name)) continue;
        SCOPED_TRACE(name);
        const View original = native_view(kSamples + "/" + name);
        std::string why;
        ASSERT_EQ(recmgr_convert(kSamples + "/" + name, "own1", RecmgrFormat::kOwn, why), 0) << why;
        ASSERT_EQ(recmgr_convert("own1", "native1", RecmgrFormat::kNative, why), 0) << why;
        ASSERT_EQ(recmgr_convert("native1", "own2", RecmgrFormat::kOwn, why), 0) << why;
        RecmgrFormat f;
        ASSERT_EQ(recmgr_format_of("own2", f, why), 0);
        EXPECT_EQ(f, RecmgrFormat::kOwn);
        ASSERT_EQ(recmgr_format_of("native1", f, why), 0);
        EXPECT_EQ(f, RecmgrFormat::kNative);
        const int problems =
            native_check("native1", [](const std::string& line) { ADD_FAILURE() << line; });
        EXPECT_EQ(problems, 0);
        for (const char* step : {"own1", "native1", "own2"}) {
            View v = view_of(step);
            expect_same(v, original, step);
        }
        for (const char* f2 : {"own1", "native1", "own2"}) std::filesystem::remove(f2);
    }
}

// A file of our format with more data pages than page 0's 16-bit fields reach (one record
// per 512-byte page, 65,536 data pages) converts whole: the native file checks sound.
TEST(NativeFiles, AConversionPastSixteenBitPagesIsWhole) {
    TempDir dir;
    const Bytes spec = create_buffer(400, {{{1, 4, 0, 14}}}, 0, 512);
    ASSERT_EQ(recmgr_create("big.dat", spec.data(), uint16_t(spec.size()), kCreateNew), 0);
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "big.dat"), 0);
    Bytes r(400, 'x');
    for (uint32_t id = 1; id <= 65536; ++id) {
        for (int i = 0; i < 4; ++i) r[i] = uint8_t(id >> (8 * i));
        ASSERT_EQ(recmgr_insert(pb, r.data(), 400, 0), 0) << id;
    }
    ASSERT_EQ(recmgr_close(pb), 0);
    std::string why;
    EXPECT_EQ(recmgr_convert("big.dat", "big.nat", RecmgrFormat::kNative, why), 0) << why;
    EXPECT_EQ(native_check("big.nat", [](const std::string& line) { ADD_FAILURE() << line; }), 0);
    NativeFile f;
    ASSERT_EQ(native_open(f, "big.nat", why), 0) << why;
    EXPECT_EQ(f.h.records, 65536u);
    native_close(f);
}

// The child: opens the native file and inserts from `first` on, acknowledging each insert
// after it returned. Never returns.
[[noreturn]] void inserter(int ack_fd, uint32_t first) {
    uint8_t pb[kPositionBlockSize];
    if (recmgr_open(pb, "vuqmhs.dat") != 0) _exit(3);
    for (uint32_t id = first;; ++id) {
        Bytes r = entry(id, uint8_t(id % 3));
        if (recmgr_insert(pb, r.data(), kLen, 0) != 0) _exit(4);
        if (write(ack_fd, &id, sizeof id) != sizeof id) _exit(5);
    }
}

uint32_t run_and_kill(uint32_t first, std::mt19937& rng) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        inserter(fds[1], first);
    }
    close(fds[1]);
    // At least one insert returns before the kill, so every round has something to lose.
    uint32_t acked = first - 1, id;
    if (read(fds[0], &id, sizeof id) == sizeof id) acked = id;
    usleep(rng() % 40000);
    kill(child, SIGKILL);
    while (read(fds[0], &id, sizeof id) == sizeof id) acked = id;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return acked;
}

TEST(NativeFiles, AKilledWritersShadowIsWrittenBackAtTheNextOpen) {
    TempDir dir;
    make_native("vuqmhs.dat");
    std::mt19937 rng(20261225);
    uint32_t acked = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        acked = run_and_kill(acked + 1, rng);
        // The reopen writes the shadow back; every acknowledged insert is there, at most
        // the one in flight beyond them.
        const View v = view_of("vuqmhs.dat");
        ASSERT_GE(v.records.size(), acked);
        ASSERT_LE(v.records.size(), acked + 1);
        for (uint32_t i = 0; i < acked; ++i) ASSERT_EQ(v.records[i], entry(i + 1, uint8_t((i + 1) % 3)));
        acked = static_cast<uint32_t>(v.records.size());
        EXPECT_EQ(dir.files(), std::vector<std::string>{"vuqmhs.dat"});
        EXPECT_EQ(native_check("vuqmhs.dat", [](const std::string& l) { ADD_FAILURE() << l; }), 0);
    }
}

TEST(NativeFiles, ATemplateCopiedOverAKilledFileDiscardsItsShadow) {
    TempDir dir;
    make_native("pevmhs.vir");
    std::filesystem::copy_file("pevmhs.vir", "vuqmhs.dat");
    std::mt19937 rng(7);
    const uint32_t acked = run_and_kill(1, rng);
    ASSERT_GT(acked, 0u);
    ASSERT_TRUE(std::filesystem::exists("vuqmhs.dat-shadow"));
    // The operator's routine after a killed run: copy the empty template again.
    std::filesystem::copy_file("pevmhs.vir", "vuqmhs.dat",
                               std::filesystem::copy_options::overwrite_existing);
    const Bytes copy = slurp("vuqmhs.dat");
    EXPECT_EQ(view_of("vuqmhs.dat").records.size(), 0u);
    EXPECT_EQ(slurp("vuqmhs.dat"), copy);
    EXPECT_EQ(dir.files().size(), 2u) << "the shadow is gone";
}

// Another process that opens vuqmhs.dat (and, with `insert`, changes it), then holds it
// open until release(); its close's result is what end() returns.
class Holder {
  public:
    explicit Holder(bool insert) {
        EXPECT_EQ(pipe(go_), 0);
        EXPECT_EQ(pipe(done_), 0);
        child_ = fork();
        if (child_ == 0) {
            alarm(60);  // never outlives a parent that stopped short of telling it to end
            uint8_t pb[kPositionBlockSize];
            Bytes r = entry(1, 1);
            const bool ok = recmgr_open(pb, "vuqmhs.dat") == 0 &&
                            (!insert || recmgr_insert(pb, r.data(), kLen, 0) == 0);
            char c = ok ? 'o' : 'x';
            if (write(go_[1], &c, 1) != 1 || read(done_[0], &c, 1) != 1) _exit(1);
            _exit(recmgr_close(pb) == 0 ? 0 : 2);
        }
        char c = 0;
        holding_ = read(go_[0], &c, 1) == 1 && c == 'o';
    }
    ~Holder() { end(); }
    bool holding() const { return holding_; }
    // Lets the other process close the file and end; true when its close gave 0.
    bool end() {
        if (child_ <= 0) return false;
        EXPECT_EQ(write(done_[1], "x", 1), 1);
        int status = -1;
        waitpid(child_, &status, 0);
        child_ = 0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    int go_[2], done_[2];
    pid_t child_ = 0;
    bool holding_ = false;
};

TEST(NativeFiles, AChangeWhileAnotherProcessHasTheFileOpenGives85) {
    TempDir dir;
    make_native("vuqmhs.dat");
    Holder other(false);
    ASSERT_TRUE(other.holding());
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "vuqmhs.dat"), 0);
    Bytes r = entry(1, 1);
    EXPECT_EQ(recmgr_insert(pb, r.data(), kLen, 0), kStatusFileInUse);
    other.end();
    EXPECT_EQ(recmgr_insert(pb, r.data(), kLen, 0), 0) << "once the other process is gone";
    EXPECT_EQ(recmgr_close(pb), 0);
    EXPECT_EQ(native_view("vuqmhs.dat").records.size(), 1u);
}

TEST(NativeFiles, AnOpenNeverTouchesTheShadowOfAWriterThatIsStillAtWork) {
    TempDir dir;
    make_native("vuqmhs.dat");
    Holder writer(true);
    ASSERT_TRUE(writer.holding());
    ASSERT_TRUE(std::filesystem::exists("vuqmhs.dat-shadow"));
    uint8_t pb[kPositionBlockSize];
    EXPECT_EQ(recmgr_open(pb, "vuqmhs.dat"), kStatusFileInUse);
    EXPECT_TRUE(std::filesystem::exists("vuqmhs.dat-shadow")) << "the live writer's shadow stays";
    EXPECT_TRUE(writer.end()) << "the writer's close";
    EXPECT_EQ(native_view("vuqmhs.dat").records.size(), 1u);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"vuqmhs.dat"});
}

TEST(NativeFiles, ReadOnlyOpenRefusesChangesAndLeavesTheBytes) {
    TempDir dir;
    make_native("f.dat");
    const Bytes before = slurp("f.dat");
    uint8_t pb[kPositionBlockSize];
    ASSERT_EQ(recmgr_open(pb, "f.dat", kModeReadOnly), 0);
    Bytes r = entry(1, 1);
    EXPECT_EQ(recmgr_insert(pb, r.data(), kLen, 0), kStatusAccessDenied);
    EXPECT_EQ(recmgr_close(pb), 0);
    EXPECT_EQ(slurp("f.dat"), before);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"f.dat"});
}

// The write-back's new file reaches the disk before it takes the file's name, and the
// rename after it: a power loss leaves the old file or the whole new one. A sync that fails
// leaves the file as it was and the shadow with every change for the next open.
TEST(NativeFiles, AWriteBackSyncsTheNewFileBeforeItsRenameAndKeepsTheShadowWhenThatFails) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the new file's sync fails" : "every sync made");
        TempDir dir;
        make_native("hist.dat");
        const Bytes before = slurp("hist.dat");
        SyncWatch watch;
        if (fail) watch.fail("/hist.dat-writing", 1);
        uint8_t pb[kPositionBlockSize];
        ASSERT_EQ(recmgr_open(pb, "hist.dat"), 0);
        for (uint32_t id = 1; id <= 50; ++id) {
            Bytes r = entry(id, uint8_t(id % 5));
            ASSERT_EQ(recmgr_insert(pb, r.data(), kLen, 0), 0) << id;
        }
        const int16_t closed = recmgr_close(pb);
        size_t file = 0, folder = 0;  // 1 + the index of the new file's sync, of the folder's after it
        for (size_t i = 0; i < watch.calls().size(); ++i) {
            const SyncCall& c = watch.calls()[i];
            if (c.made && c.whole && c.path == dir.path() + "/hist.dat-writing") file = i + 1;
            if (c.made && c.whole && c.path == dir.path() && file && !folder) folder = i + 1;
        }
        if (!fail) {
            EXPECT_EQ(closed, 0);
            EXPECT_NE(file, 0u) << "the new file was never synced under its own name";
            EXPECT_NE(folder, 0u) << "the folder was not synced after the rename";
            EXPECT_EQ(dir.files(), std::vector<std::string>{"hist.dat"});
            EXPECT_EQ(native_view("hist.dat").records.size(), 50u);
            continue;
        }
        EXPECT_EQ(closed, kStatusIoError);
        EXPECT_EQ(slurp("hist.dat"), before) << "the file is as it was";
        EXPECT_TRUE(std::filesystem::exists("hist.dat-shadow"));
        EXPECT_FALSE(std::filesystem::exists("hist.dat-writing"));
        EXPECT_EQ(view_of("hist.dat").records.size(), 50u) << "the next open writes the shadow back";
        EXPECT_EQ(dir.files(), std::vector<std::string>{"hist.dat"});
    }
}

// What an open sees of f.dat, which it cannot write, with a killed writer's shadow beside
// it: "" when it is refused with 46 and the shadow kept, else what went wrong.
std::string unwritable_with_shadow() {
    uint8_t pb[kPositionBlockSize];
    const int16_t st = recmgr_open(pb, "f.dat");
    if (st == 0) recmgr_close(pb);
    if (st != kStatusAccessDenied) return "the open gave " + std::to_string(st) + ", not 46";
    if (!std::filesystem::exists("f.dat-shadow")) return "the shadow is gone";
    return "";
}

// The shadow holds acknowledged changes that only a write-back brings into the file: where
// the file cannot be written, serving it without them would show a file older than every
// answer already given.
TEST(NativeFiles, AKilledWritersShadowBesideAFileThatCannotBeWrittenGives46) {
    TempDir dir;
    make_native("f.dat");
    const pid_t child = fork();
    if (child == 0) {
        uint8_t pb[kPositionBlockSize];
        Bytes r = entry(1, 1);
        _exit(recmgr_open(pb, "f.dat") == 0 && recmgr_insert(pb, r.data(), kLen, 0) == 0 ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    ASSERT_TRUE(std::filesystem::exists("f.dat-shadow"));
    const Bytes before = slurp("f.dat");
    // The folder closed to writes (the file's own mode is left alone: a change of it would
    // unbind the shadow, which is bound to the file's status-change time).
    using std::filesystem::perms;
    const perms read_all = perms::owner_read | perms::group_read | perms::others_read;
    const perms exec_all = perms::owner_exec | perms::group_exec | perms::others_exec;
    // Neither is writable to the ordinary user the open runs as (nor, as the folder's
    // owner, to a user who is not the superuser).
    std::filesystem::permissions(dir.path(), read_all | exec_all |
                                                 (geteuid() == 0 ? perms::owner_write : perms::none));
    expect_as_ordinary_user(unwritable_with_shadow);
    EXPECT_EQ(slurp("f.dat"), before);
    std::filesystem::permissions(dir.path(), perms::owner_all, std::filesystem::perm_options::add);
    EXPECT_EQ(view_of("f.dat").records.size(), 1u) << "once it can be written, the change is there";
}

}  // namespace

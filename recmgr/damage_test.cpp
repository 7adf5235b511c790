// Bad files: foreign, truncated, damaged, read-only, stale or torn change logs; copies of a
// closed file. Every case gives a status, never a crash or a silent wrong answer.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>

#include "recmgr/changelog.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

constexpr uint16_t kLen = 40;

Bytes spec() {
    return create_buffer(kLen, {{{1, 8, 0}}, {{9, 4, 0x03, 1}}});
}

Bytes rec(uint32_t i) {
    char head[16];
    std::snprintf(head, sizeof head, "%08u", i);
    Bytes r = record(head, kLen);
    for (int b = 0; b < 4; ++b) r[8 + b] = static_cast<uint8_t>((i % 13) >> (8 * b));
    return r;
}

// Creates `name` with records 1..n and closes it.
void make_file(const char* name, uint32_t n) {
    ASSERT_EQ(create(name, spec()), 0);
    Btr f;
    ASSERT_EQ(f.open(name), 0);
    for (uint32_t i = 1; i <= n; ++i) {
        Bytes r = rec(i);
        ASSERT_EQ(f.insert(r), 0);
    }
    ASSERT_EQ(f.close(), 0);
}

void write_file(const char* name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

std::string read_file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every operation a reader makes, over a possibly damaged file: each answers a status.
// Returns the set of statuses seen and the number of records read in physical order.
std::set<int> exercise(const char* name, uint32_t& records) {
    std::set<int> seen;
    records = 0;
    Btr f;
    const int16_t st = f.open(name);
    seen.insert(st);
    if (st != 0) return seen;
    Bytes out;
    for (int16_t s = f.get(kOpStepFirst, 0, out, kLen); s == 0;
         s = f.get(kOpStepNext, 0, out, kLen))
        ++records;
    for (int8_t kn : {0, 1}) {
        int16_t s = f.get(kOpGetFirst, kn, out, kLen);
        for (int n = 0; s == 0 && n < 1000; ++n) s = f.get(kOpGetNext, kn, out, kLen);
        seen.insert(s);
        seen.insert(f.get(kOpGetLast + kGetKeyBias, kn, out, kLen));
    }
    std::memcpy(f.key, "00000007", 8);
    seen.insert(f.get(kOpGetEqual, 0, out, kLen));
    uint8_t stat[128];
    seen.insert(f.call(kOpStat, stat, sizeof stat, f.key, 0));
    Bytes r = rec(999999);
    seen.insert(f.insert(r));
    seen.insert(f.close());
    return seen;
}

TEST(Damage, ForeignFilesAreNotOurs) {
    TempDir dir;
    write_file("empty.dat", "");
    write_file("text.dat", std::string(5000, 'x'));
    write_file("header.dat", std::string("SQLite format 3\0", 16) + std::string(4000, '\xFF'));
    fs::create_directory("folder.dat");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open("plain.dat", &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(sqlite3_open("ours-but-empty.dat", &db), SQLITE_OK);
        sqlite3_exec(db,
                     "PRAGMA application_id=1448234289; PRAGMA user_version=1; CREATE TABLE t(x)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    make_file("newer.dat", 1);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open("newer.dat", &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    for (const char* name : {"empty.dat", "text.dat", "header.dat", "folder.dat", "plain.dat",
                             "ours-but-empty.dat", "newer.dat"}) {
        Btr f;
        EXPECT_EQ(f.open(name), 30) << name;
    }
    EXPECT_EQ(read_file("text.dat"), std::string(5000, 'x')) << "a refused file is not touched";
}

TEST(Damage, TruncatedFilesReportInsteadOfAnsweringWrong) {
    TempDir dir;
    make_file("whole.dat", 400);
    const std::string whole = read_file("whole.dat");
    ASSERT_GT(whole.size(), 16000u);
    for (size_t cut : {size_t{50}, size_t{4096}, size_t{8192}, whole.size() / 2,
                       whole.size() - 4096, whole.size() - 1}) {
        write_file("cut.dat", whole.substr(0, cut));
        uint32_t records = 0;
        const std::set<int> seen = exercise("cut.dat", records);
        for (int s : seen)
            EXPECT_TRUE(s == 0 || s == 2 || s == 4 || s == 9 || s == 30) << cut << ": " << s;
        EXPECT_TRUE(seen.count(2) || seen.count(30)) << cut << ": the damage went unnoticed";
        EXPECT_LT(records, 400u) << cut;
    }
}

TEST(Damage, OverwrittenPagesNeverCrash) {
    TempDir dir;
    make_file("whole.dat", 400);
    const std::string whole = read_file("whole.dat");
    std::mt19937 rng(7);
    for (int variant = 0; variant < 12; ++variant) {
        std::string bad = whole;
        // Garbage over a run of bytes somewhere past the database header.
        const size_t at = std::uniform_int_distribution<size_t>(100, bad.size() - 600)(rng);
        const size_t n = std::uniform_int_distribution<size_t>(1, 512)(rng);
        for (size_t i = at; i < at + n; ++i) bad[i] = static_cast<char>(rng());
        write_file("bad.dat", bad);
        uint32_t records = 0;
        const std::set<int> seen = exercise("bad.dat", records);
        for (int s : seen)
            EXPECT_TRUE(s == 0 || s == 2 || s == 4 || s == 5 || s == 9 || s == 30)
                << variant << ": " << s;
    }
}

// Leaves `name` as a killed process would: `n` inserts made, no close.
void killed_after(const char* name, uint32_t from, uint32_t n) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint8_t pb[kPositionBlockSize];
        if (recmgr_open(pb, name) != 0) _exit(3);
        for (uint32_t i = from; i < from + n; ++i) {
            Bytes r = rec(i);
            if (recmgr_insert(pb, r.data(), kLen, 0) != 0) _exit(4);
        }
        _exit(0);  // no close, no exit hooks: the change log stays behind
    }
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

uint32_t count_records(const char* name) {
    uint32_t n = 0;
    std::set<int> seen = exercise(name, n);
    return n;
}

// Where each frame of a log ends (the file itself is reserved ahead, zeros behind).
std::vector<size_t> frame_ends(const std::string& log) {
    uint64_t id = 0;
    std::vector<ChangeFrame> frames;
    EXPECT_TRUE(changelog_read(log, id, frames));
    std::vector<size_t> ends;
    size_t at = 16;
    for (const ChangeFrame& f : frames) ends.push_back(at += 16 + f.body.size());
    return ends;
}

TEST(Damage, TornChangeLogKeepsItsWholeFrames) {
    TempDir dir;
    make_file("a.dat", 0);
    killed_after("a.dat", 1, 3);
    const std::string log = changelog_path(dir.path() + "/a.dat");
    ASSERT_TRUE(fs::exists(log));
    std::vector<size_t> ends = frame_ends(log);
    ASSERT_EQ(ends.size(), 3u);
    // Flip a byte in the last frame's body: its checksum fails, the two before it stay.
    std::string bytes = read_file(log.c_str());
    bytes[ends[2] - 3] ^= 0x40;
    write_file(log.c_str(), bytes);
    EXPECT_EQ(count_records("a.dat"), 2u);
    EXPECT_FALSE(fs::exists(log)) << "the open replayed and removed the log";
    // Every cut inside the second frame leaves exactly the first.
    killed_after("a.dat", 10, 2);
    ends = frame_ends(log);
    ASSERT_EQ(ends.size(), 2u);
    const std::string two = read_file(log.c_str());
    for (size_t cut = ends[0]; cut < ends[1]; ++cut) {
        write_file(log.c_str(), two.substr(0, cut));
        uint64_t id = 0;
        std::vector<ChangeFrame> frames;
        ASSERT_TRUE(changelog_read(log, id, frames));
        EXPECT_EQ(frames.size(), 1u) << cut;
    }
    // A whole, intact frame whose sequence number does not follow ends the log too (a
    // frame left from before the log was emptied).
    std::string skipped = two;
    uint8_t* f = reinterpret_cast<uint8_t*>(skipped.data()) + ends[0];
    f[8] += 2;  // the second frame's sequence number, then its checksum made right again
    const uint32_t body = f[0] | (f[1] << 8) | (f[2] << 16);
    const uint32_t crc =
        changelog_crc32(changelog_crc32(0, reinterpret_cast<const uint8_t*>(skipped.data()) + 8, 8),
                        f + 8, 8 + body);
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    write_file(log.c_str(), skipped);
    EXPECT_EQ(frame_ends(log).size(), 1u);
    write_file(log.c_str(), two);
    EXPECT_EQ(frame_ends(log).size(), 2u) << "the unchanged log reads whole";
}

// A log whose first frame after the file's last commit is missing (here the first of all)
// cannot bring the file up to date: the open gives 2, nothing is applied, the log stays.
TEST(Damage, ChangeLogMissingItsFirstFramesLeavesTheFileRefusedAndTheLogKept) {
    TempDir dir;
    make_file("a.dat", 0);
    killed_after("a.dat", 1, 3);
    const std::string log = changelog_path(dir.path() + "/a.dat");
    const std::vector<size_t> ends = frame_ends(log);
    ASSERT_EQ(ends.size(), 3u);
    const std::string whole = read_file(log.c_str());
    const std::string gap = whole.substr(0, 16) + whole.substr(ends[0], ends[2] - ends[0]);
    write_file(log.c_str(), gap);
    ASSERT_EQ(frame_ends(log).size(), 2u) << "frames 2 and 3 read as a log";
    Btr f;
    EXPECT_EQ(f.open("a.dat"), kStatusIoError);
    EXPECT_EQ(read_file(log.c_str()), gap) << "the log is kept as it was";
    write_file(log.c_str(), whole);
    EXPECT_EQ(count_records("a.dat"), 3u) << "the whole log still brings every change";
}

TEST(Damage, StaleChangeLogDoesNotReachAFreshCopy) {
    // The operator's routine: copy the empty template over a file whose last run was killed.
    TempDir dir;
    make_file("template.vir", 0);
    fs::copy_file("template.vir", "work.dat");
    killed_after("work.dat", 1, 5);
    ASSERT_TRUE(fs::exists(changelog_path(dir.path() + "/work.dat")));
    fs::copy_file("template.vir", "work.dat", fs::copy_options::overwrite_existing);
    EXPECT_EQ(count_records("work.dat"), 0u) << "the old log belongs to another session";
}

// A rollback journal's header as SQLite writes it: magic, page images that count, nonce,
// the page count before the transaction, sector and page size; no page images follow.
std::string journal_header(uint32_t images, uint32_t pages_before) {
    std::string j = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    for (uint32_t v : {images, 0x1234u, pages_before, 512u, 4096u})
        for (int b = 3; b >= 0; --b) j += static_cast<char>(v >> (8 * b));
    j.resize(512, '\0');
    return j;
}

TEST(Damage, HotJournalOfAnotherFileDoesNotReachAFreshCopy) {
    // A journal left by a kill before any page image counted: played back, it would only
    // cut or grow the file to the page count it names, here far more than the template has.
    TempDir dir;
    make_file("template.vir", 0);
    const std::string empty = read_file("template.vir");
    fs::copy_file("template.vir", "work.dat");
    write_file("work.dat-journal", journal_header(0, 900));
    Btr f;
    ASSERT_EQ(f.open("work.dat"), 0);
    Bytes out;
    EXPECT_EQ(f.get(kOpStepFirst, 0, out, kLen), 9) << "the copy is empty";
    ASSERT_EQ(f.close(), 0);
    const std::string now = read_file("work.dat");
    EXPECT_TRUE(now == empty) << "the copy is no longer the template: " << now.size() << " bytes";
    EXPECT_FALSE(fs::exists("work.dat-journal"));
    EXPECT_EQ(integrity("work.dat"), "ok");
}

TEST(Damage, CopyOfAClosedFileIsIdenticalAndIndependent) {
    TempDir dir;
    make_file("orig.dat", 5);
    fs::copy_file("orig.dat", "copy.dat");
    EXPECT_EQ(read_file("orig.dat"), read_file("copy.dat"));
    Btr f;
    ASSERT_EQ(f.open("copy.dat"), 0);
    Bytes r = rec(6);
    ASSERT_EQ(f.insert(r), 0);
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(count_records("copy.dat"), 6u);
    EXPECT_EQ(count_records("orig.dat"), 5u);
    std::vector<std::string> names = dir.files();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy.dat", "orig.dat"}));
}

// What a user whom permissions bind sees of ro.dat (readable only) and no.dat (no access):
// "" when all is as it should be, else what went wrong.
std::string read_only_checks() {
    Btr f;
    if (f.open("ro.dat") != 0) return "a read-only file does not open";
    Bytes out;
    if (f.get(kOpGetFirst, 0, out, kLen) != 0) return "a read-only file cannot be read";
    Bytes r = rec(9);
    if (f.insert(r) != 46) return "Insert into a read-only file is not refused with 46";
    if (f.update(out) != 46) return "Update of a read-only file is not refused with 46";
    if (f.erase(0) != 46) return "Delete in a read-only file is not refused with 46";
    if (f.close() != 0) return "a read-only file does not close";
    Btr g;
    if (g.open("no.dat") != 46) return "a file that cannot be read does not answer 46";
    return "";
}

TEST(Damage, ReadOnlyFilesAreReadAndRefuseChanges) {
    TempDir dir;
    make_file("ro.dat", 3);
    make_file("no.dat", 1);
    const auto read_all = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions("ro.dat", read_all);
    fs::permissions("no.dat", fs::perms::none);
    // The folder open to the ordinary user the checks run as.
    fs::permissions(dir.path(), read_all | fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::others_exec);
    expect_as_ordinary_user(read_only_checks);
}

}  // namespace

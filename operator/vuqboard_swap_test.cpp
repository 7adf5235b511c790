// vuqboard's swap of the history, by clean and by restore: the new PEVMHS.DAT keeps the old
// one's owner, group, mode and extended attributes; a backup is always there (a second name,
// or a copy where the file system refuses links; an earlier run's link reused); nothing to
// clean means no swap and no backup; --keep; restore of the newest and of a named backup;
// a summary that cannot be written after the change; refusals that say what to do.
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <regex>

#include "operator/vuqboard.h"
#include "operator/vuqboard_json_testing.h"
#include "operator/vuqboard_testing.h"

namespace {

using namespace vqbtest;

const std::vector<std::string> kCleaned = {bytes(kEntries[0]), bytes(kEntries[2]),
                                           bytes(kEntries[3])};
const std::string kBackup = "PEVMHS.DAT.2026-12-22-1200.bak";

// An ACL (system.posix_acl_access, version 2) that lets user `uid` read and write besides
// the owner: user::rw- user:uid:rw- group::r-- mask::rw- other::r--.
std::string acl_with_user(uint32_t uid) {
    std::string acl;
    auto put = [&acl](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) acl += static_cast<char>(v >> (8 * i));
    };
    put(2, 4);
    const struct {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, 0xFFFFFFFF},
                   {0x02, 6, uid},
                   {0x04, 4, 0xFFFFFFFF},
                   {0x10, 6, 0xFFFFFFFF},
                   {0x20, 4, 0xFFFFFFFF}};
    for (const auto& e : entries) put(e.tag, 2), put(e.perm, 2), put(e.id, 4);
    return acl;
}

constexpr const char* kAcl = "system.posix_acl_access";
constexpr const char* kUserAttr = "user.board";

// Owner, mode and attributes to give the history.
struct Attributes {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string user_attr;  // user.board's value, "" none
    bool acl;               // an ACL that names user nobody
};

// Gives `path` the attributes; false (with the reason) when the file system keeps no such
// attribute.
bool give(const std::string& path, const Attributes& a, std::string& skipped) {
    EXPECT_EQ(chown(path.c_str(), a.uid, a.gid), 0);
    EXPECT_EQ(chmod(path.c_str(), a.mode), 0);
    if (!a.user_attr.empty() &&
        setxattr(path.c_str(), kUserAttr, a.user_attr.data(), a.user_attr.size(), 0) != 0) {
        skipped = std::string("user.* attributes: ") + std::strerror(errno);
        return false;
    }
    if (a.acl) {
        const std::string acl = acl_with_user(65534);
        if (setxattr(path.c_str(), kAcl, acl.data(), acl.size(), 0) != 0) {
            skipped = std::string("ACLs: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

void expect_attributes(const std::string& path, const Owner& owner, const std::string& user_attr,
                       const std::string& acl) {
    SCOPED_TRACE(path);
    EXPECT_EQ(owner_of(path), owner);
    EXPECT_EQ(xattr_of(path, kUserAttr), user_attr);
    EXPECT_EQ(xattr_of(path, kAcl), acl);
}

// The new PEVMHS.DAT takes the old one's owner, group, mode and attributes, in both
// formats; so does a restored one, from the PEVMHS.DAT it replaces.
TEST(VuqboardSwap, KeepsTheHistorysOwnerModeAndAttributes) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files another user's owner needs root";
    const Attributes rows[] = {
        {"another user's file", 65534, 65534, 0664, "the board's", false},
        {"group-writable", 0, 0, 0660, "", false},
        {"with an ACL", 0, 100, 0640, "", true},
    };
    const Attributes current = {"restore's", 1234, 1234, 0600, "current", false};
    for (Format format : {Format::kOwn, Format::kNative})
        for (const Attributes& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", " + format_name(format));
            E2eBoard board;
            make_small_board(board);
            if (format == Format::kNative) make_native();
            std::string skipped;
            if (!give("PEVMHS.DAT", row, skipped)) {
                std::printf("skipped (%s): %s\n", row.what, skipped.c_str());
                continue;
            }
            const Owner owner = owner_of("PEVMHS.DAT");
            const std::string acl = xattr_of("PEVMHS.DAT", kAcl);
            EXPECT_EQ(acl.empty(), !row.acl);
            const Result clean = vuqboard({"clean"}, here());
            ASSERT_EQ(clean.status, 0) << clean.err;
            EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
            expect_attributes("PEVMHS.DAT", owner, row.user_attr, acl);
            expect_attributes(kBackup, owner, row.user_attr, acl);

            // The restore takes them from the PEVMHS.DAT it replaces.
            give("PEVMHS.DAT", current, skipped);
            const Owner now = owner_of("PEVMHS.DAT");
            const std::string now_acl = xattr_of("PEVMHS.DAT", kAcl);
            const Result restore = vuqboard({"restore"}, here());
            ASSERT_EQ(restore.status, 0) << restore.err;
            EXPECT_EQ(records("PEVMHS.DAT").size(), kEntries.size());
            expect_attributes("PEVMHS.DAT", now, "current", now_acl);
            expect_attributes("PEVMHS.DAT.2026-12-22-1200-2.bak", now, "current", now_acl);
        }
}

// A runner who is neither root nor the history's owner cannot give the new file its owner:
// refused up front, with the reason, by the dry run too.
TEST(VuqboardSwap, ARunnerWhoMayNotGiveTheOwnerIsRefusedBeforeTheSwap) {
    if (geteuid() != 0) GTEST_SKIP() << "a board of another user needs root to make";
    E2eBoard board;
    make_small_board(board);
    fs::permissions(here(), fs::perms::all);
    ASSERT_EQ(chown("PEVMHS.DAT", 65534, 65534), 0);
    const Snapshot before = board_snapshot(here());
    for (const char* dry : {"", "--dry-run"}) {
        SCOPED_TRACE(*dry ? "dry run" : "real run");
        std::vector<std::string> args = {"clean"};
        if (*dry) args.push_back(dry);
        const Result r = vuqboard_with(args, here(), as_user(1234, 1234));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(first_line(r.err),
                  "vuqboard: the new PEVMHS.DAT: cannot be given PEVMHS.DAT's owner nobody:nogroup "
                  "(Operation not permitted); run vuqboard as root or as nobody");
        EXPECT_EQ(board_snapshot(here()), before);
    }
}

// A history the runner may not read is a permission problem, said with its owner and mode.
TEST(VuqboardSwap, AHistoryTheRunnerMayNotReadIsNamedWithItsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "a board of another user needs root to make";
    E2eBoard board;
    make_small_board(board);
    fs::permissions(here(), fs::perms::all);
    ASSERT_EQ(chmod("PEVMHS.DAT", 0600), 0);
    const Result r = vuqboard_with({"clean"}, here(), as_user(65534, 65534));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err),
              "vuqboard: PEVMHS.DAT: permission denied (owner root:root, mode 0600); run vuqboard "
              "as its owner or as root");
}

// Where the file system refuses hard links (FAT, some shares), the backup is a synced copy
// with the history's owner and mode, and nothing is left of its making.
TEST(VuqboardSwap, WhereLinksAreRefusedTheBackupIsACopy) {
    const struct {
        const char* error;
        const char* words;
    } rows[] = {{"EPERM", "Operation not permitted"},
                {"EXDEV", "Invalid cross-device link"},
                {"EMLINK", "Too many links"},
                {"ENOTSUP", "Operation not supported"}};
    for (Format format : {Format::kOwn, Format::kNative})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.error) + ", " + format_name(format));
            E2eBoard board;
            make_small_board(board);
            if (format == Format::kNative) make_native();
            if (geteuid() == 0) {
                EXPECT_EQ(chown("PEVMHS.DAT", 65534, 65534), 0);
            }
            EXPECT_EQ(chmod("PEVMHS.DAT", 0664), 0);
            const Owner owner = owner_of("PEVMHS.DAT");
            const Snapshot before = board_snapshot(here());
            const Launch refused =
                with_env({std::string("VUQBOARD_TEST_LINK_REFUSED=") + row.error});
            const Result dry = vuqboard_with({"clean", "--dry-run"}, here(), refused);
            ASSERT_EQ(dry.status, 0) << dry.err;
            EXPECT_EQ(first_line(dry.out), here() +
                                               ": the file system refuses hard links: a real "
                                               "run makes the backup a synced copy");
            EXPECT_EQ(board_snapshot(here()), before);
            const Result r = vuqboard_with({"clean"}, here(), refused);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(first_line(r.out),
                      std::string("PEVMHS.DAT: the file system refuses hard links (") + row.words +
                          "): the backup " + kBackup + " is a synced copy");
            EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
            Snapshot after = board_snapshot(here());
            EXPECT_EQ(after[kBackup], before.at("PEVMHS.DAT"));
            EXPECT_EQ(owner_of(kBackup), owner);
            EXPECT_EQ(owner_of("PEVMHS.DAT"), owner);
            EXPECT_EQ(after.size(), before.size() + 1) << "nothing but the backup added";
        }
}

// A swap never happens without its backup: with every name of the minute taken (with links
// or with copies), the run stops before it, and so does its rehearsal.
TEST(VuqboardSwap, WithEveryBackupNameTakenItStopsBeforeTheSwap) {
    for (const char* links : {"links", "copies"}) {
        SCOPED_TRACE(links);
        E2eBoard board;
        make_small_board(board);
        for (int n = 1; n <= kVqbBackupsPerMinute; ++n)
            std::ofstream(vqb_backup_name("PEVMHS.DAT", "2026-12-22-1200", n)) << "taken";
        const Snapshot before = board_snapshot(here());
        std::vector<std::string> env;
        if (std::strcmp(links, "copies") == 0) env.push_back("VUQBOARD_TEST_LINK_REFUSED=EPERM");
        for (const char* dry : {"", "--dry-run"}) {
            std::vector<std::string> args = {"clean"};
            if (*dry) args.push_back(dry);
            const Result r = vuqboard_with(args, here(), with_env(env));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(first_line(r.err),
                      "vuqboard: " + kBackup +
                          ": that name and 98 more are taken; move old backups away (vuqboard "
                          "clean --keep N keeps the newest N)");
            EXPECT_EQ(board_snapshot(here()), before);
        }
    }
}

// A run killed between its backup and its swap left the backup: a second name of PEVMHS.DAT,
// or (where links are refused) a copy of its bytes as the newest backup. The next run says
// so and takes it as its backup, making no second one.
TEST(VuqboardSwap, AnEarlierRunsBackupIsReused) {
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a second name" : "a copy");
        E2eBoard board;
        make_small_board(board);
        const std::string earlier = "PEVMHS.DAT.2026-12-21-0300.bak";
        if (link)
            fs::create_hard_link("PEVMHS.DAT", earlier);
        else
            fs::copy_file("PEVMHS.DAT", earlier);
        const std::string old = sha256(read_file("PEVMHS.DAT"));
        const Result r = vuqboard({"clean"}, here());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(first_line(r.out), earlier + ": " + (link ? "a backup" : "a copy") +
                                         " of this PEVMHS.DAT that an earlier run made and was "
                                         "stopped before its swap: kept as this run's backup");
        EXPECT_NE(r.out.find("  backup                     " + earlier + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(backups_in(here()), std::vector<std::string>{earlier});
        EXPECT_EQ(sha256(read_file(earlier)), old);
        EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
    }
}

// When /GO keeps every entry, nothing is swapped and no backup is made; a second name of
// the history left by an earlier run goes too, being no backup while the history changes.
TEST(VuqboardSwap, NothingToCleanSwapsNothingAndKeepsNoBackup) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "with an earlier run's link" : "plain");
        E2eBoard board;
        make_small_board(board);
        ASSERT_EQ(vuqboard({"clean"}, here()).status, 0);
        fs::remove(kBackup);
        if (linked) fs::create_hard_link("PEVMHS.DAT", "PEVMHS.DAT.2026-12-21-0300.bak");
        const Snapshot before = board_snapshot(here());
        const Result r = vuqboard({"clean", "--keep", "1"}, here());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string said = here() + ": nothing to clean: every entry has its message\n";
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("backup "), std::string::npos) << r.out;
        Snapshot after = board_snapshot(here());
        if (linked) {
            EXPECT_EQ(first_line(r.out),
                      "PEVMHS.DAT.2026-12-21-0300.bak: removed: a second name of "
                      "PEVMHS.DAT that changes with it is no backup");
            Snapshot expected = before;
            expected.erase("PEVMHS.DAT.2026-12-21-0300.bak");
            EXPECT_EQ(after, expected);
        } else {
            EXPECT_EQ(r.out.rfind(said, 0), 0u) << r.out;
            EXPECT_EQ(after, before);
        }
    }
}

// Three nightly cleans with --keep 2: the first night drops entries and swaps, the two
// after it find nothing to clean; at most two backups.
TEST(VuqboardSwap, NightlyCleansSwapOnceAndKeepAtMostTwoBackups) {
    E2eBoard board;
    make_small_board(board);
    const std::string old = sha256(read_file("PEVMHS.DAT"));
    const char* nights[] = {"2026-12-22 03:00:00", "2026-12-23 03:00:00", "2026-12-24 03:00:00"};
    for (int night = 0; night < 3; ++night) {
        SCOPED_TRACE(nights[night]);
        const Result r = vuqboard_with({"clean", "--keep", "2"}, here(),
                                       with_env({std::string("VUQ_CLOCK=") + nights[night]}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("nothing to clean") != std::string::npos, night > 0) << r.out;
        EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
        EXPECT_LE(backups_in(here()).size(), 2u);
    }
    EXPECT_EQ(backups_in(here()), std::vector<std::string>{"PEVMHS.DAT.2026-12-22-0300.bak"});
    EXPECT_EQ(sha256(read_file("PEVMHS.DAT.2026-12-22-0300.bak")), old);
    // One line a night in the log, the times aside.
    EXPECT_EQ(
        std::regex_replace(read_file(kVqbLogFile), std::regex("\t[0-9]+\\.[0-9]{2}\t"), "\tT\t"),
        "2026-12-22 03:00:00\tclean\tcleaned\t6\t3\t3\tPEVMHS.DAT.2026-12-22-0300.bak\tT\t-\n"
        "2026-12-23 03:00:00\tclean\tnothing-to-clean\t3\t3\t0\t-\tT\t-\n"
        "2026-12-24 03:00:00\tclean\tnothing-to-clean\t3\t3\t0\t-\tT\t-\n");
}

// --keep N after a swap removes all but the newest N backups (this run's among them), and
// nothing that is not a backup's name; without --keep nothing is removed.
TEST(VuqboardSwap, KeepRemovesAllButTheNewestBackups) {
    const char* older[] = {"PEVMHS.DAT.2026-12-01-0300.bak", "PEVMHS.DAT.2026-12-10-0300.bak",
                           "PEVMHS.DAT.2026-12-15-0300.bak", "PEVMHS.DAT.2026-12-15-0300-2.bak"};
    for (const char* keep : {"", "1", "2", "9"}) {
        SCOPED_TRACE(*keep ? std::string("--keep ") + keep : "no --keep");
        E2eBoard board;
        make_small_board(board);
        for (const char* name : older) std::ofstream(name) << name;
        std::ofstream("PEVMHS.DAT.notes.bak") << "not a backup's name";
        std::vector<std::string> args = {"clean"};
        if (*keep) args.insert(args.end(), {"--keep", keep});
        const Result r = vuqboard(args, here());
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t n = *keep ? std::stoul(keep) : 99;
        std::vector<std::string> expected = {kBackup};
        for (int i = 3; i >= 0 && expected.size() < n; --i) expected.push_back(older[i]);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(backups_in(here()), expected);
        EXPECT_TRUE(fs::exists("PEVMHS.DAT.notes.bak"));
        const size_t removed = 5 - std::min<size_t>(n, 5);
        if (removed > 0) {
            EXPECT_NE(r.out.find("  backups removed                     " +
                                 std::to_string(removed) + "\n    "),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.out.find("backups removed"), std::string::npos) << r.out;
        }
    }
}

// restore puts the newest backup back (or the one named), keeps the PEVMHS.DAT it replaces
// as a backup itself, and leaves the restored backup as it was.
TEST(VuqboardRestore, PutsTheNewestOrTheNamedBackupBack) {
    for (Format format : {Format::kOwn, Format::kNative}) {
        SCOPED_TRACE(format_name(format));
        E2eBoard board;
        make_small_board(board);
        if (format == Format::kNative) make_native();
        const std::string oldest = sha256(read_file("PEVMHS.DAT"));
        ASSERT_EQ(vuqboard({"clean"}, here()).status, 0);  // kBackup: the old history
        const std::string cleaned = sha256(read_file("PEVMHS.DAT"));

        const Result newest = vuqboard({"restore", here()}, "/");
        ASSERT_EQ(newest.status, 0) << newest.err;
        EXPECT_EQ(newest.err, "");
        EXPECT_EQ(std::regex_replace(newest.out, std::regex("[0-9]+\\.[0-9]{2} s\n"), "T s\n"),
                  "Restored " + kBackup + " as PEVMHS.DAT in " + here() +
                      ".\n"
                      "  entries                             6\n"
                      "  replaced history kept as   PEVMHS.DAT.2026-12-22-1200-2.bak\n"
                      "  time taken                       T s\n");
        EXPECT_EQ(sha256(read_file("PEVMHS.DAT")), oldest);
        EXPECT_EQ(sha256(read_file(kBackup)), oldest);
        EXPECT_EQ(sha256(read_file("PEVMHS.DAT.2026-12-22-1200-2.bak")), cleaned);
        EXPECT_EQ(is_native("PEVMHS.DAT"), format == Format::kNative);

        // By name, as the one argument, in the board's folder: the cleaned history again.
        const Result named = vuqboard({"restore", "PEVMHS.DAT.2026-12-22-1200-2.bak"}, here());
        ASSERT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
        EXPECT_EQ(sha256(read_file("PEVMHS.DAT.2026-12-22-1200-3.bak")), oldest);
        EXPECT_FALSE(fs::exists("PEVMHS.DAT.restoring"));
        EXPECT_EQ(backups_in(here()).size(), 3u);
    }
}

// A NAME that is no backup of PEVMHS.DAT here, or a backup that does not open or has another
// shape, is refused with the board as it was.
TEST(VuqboardRestore, RefusesABadName) {
    auto shaped = [](const char* name, uint16_t record_length) {
        std::vector<uint8_t> d = board_description(BoardFile::kHistory, false);
        le_put16(d.data(), record_length);
        btv_create(name, d.data(), static_cast<uint16_t>(d.size()), 0);
        btv_pop();
    };
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> setup;
        std::string message;  // one that starts with ": " follows the board's folder
    } rows[] = {
        {"no backup at all",
         {"restore"},
         [] {},
         ": no backup of PEVMHS.DAT to restore (PEVMHS.DAT.YYYY-MM-DD-HHMM.bak)"},
        {"a name that is not there",
         {"restore", ".", kBackup},
         [] { std::ofstream("PEVMHS.DAT.2026-12-01-0300.bak") << "x"; },
         kBackup + ": not a backup of PEVMHS.DAT in "},
        {"not a backup's name",
         {"restore", ".", "PEVMHS.VIR"},
         [] {},
         "PEVMHS.VIR: not a backup of PEVMHS.DAT in "},
        {"a path",
         {"restore", ".", "../" + kBackup},
         [] {},
         "../" + kBackup + ": not a backup of PEVMHS.DAT in "},
        {"not a record manager file",
         {"restore"},
         [] { std::ofstream(kBackup) << "not a data file"; },
         kBackup + ": cannot be opened: not a record manager file (status 30)"},
        {"another record length",
         {"restore"},
         [&] { shaped(kBackup.c_str(), 300); },
         kBackup + ": record length 300 differs from PEVMHS.DAT's 338"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        E2eBoard board;
        make_small_board(board);
        row.setup();
        const Snapshot before = board_snapshot(here());
        const Result r = vuqboard(row.args, here());
        EXPECT_EQ(r.status, 1);
        const std::string line = first_line(r.err);
        const std::string message = row.message.rfind(": ", 0) == 0
                                        ? "vuqboard: " + here() + row.message
                                        : "vuqboard: " + row.message;
        EXPECT_EQ(line.substr(0, message.size()), message) << r.err;
        EXPECT_NE(
            r.err.find("vuqboard: stopped before the swap; nothing of the board was changed\n"),
            std::string::npos);
        EXPECT_EQ(board_snapshot(here()), before);
    }
}

// A restore on a busy board (another vuqboard's lock, PEVMHS.DAT held by another program)
// changes nothing and says so with exit status 75.
TEST(VuqboardRestore, ChangesNothingOnABusyBoard) {
    for (bool lock : {true, false}) {
        SCOPED_TRACE(lock ? "the lock held" : "PEVMHS.DAT held");
        E2eBoard board;
        make_small_board(board);
        ASSERT_EQ(vuqboard({"clean"}, here()).status, 0);
        std::unique_ptr<HeldLock> held_lock;
        std::unique_ptr<HeldFile> held_file;
        if (lock)
            held_lock = std::make_unique<HeldLock>(here());
        else
            held_file = std::make_unique<HeldFile>(here() + "/PEVMHS.DAT", e2e_entry(50, "held"));
        // SQLite's shared index of the holder's write-ahead log is rebuilt at every open.
        auto snap = [] {
            Snapshot s = board_snapshot(here());
            s.erase("PEVMHS.DAT-shm");
            return s;
        };
        const Snapshot before = snap();
        const Result r = vuqboard({"restore"}, here());
        EXPECT_EQ(r.status, kVqbExitBusy);
        EXPECT_EQ(first_line(r.err),
                  lock ? "vuqboard: " + here() + ": another vuqboard (PID " +
                             std::to_string(getpid()) +
                             ") is working on this board; try again when it has finished"
                       : "vuqboard: PEVMHS.DAT: cannot be opened: file in use (status 85): another "
                         "process has the file open, and the change log beside it is that "
                         "process's own (in replay); the board is in use: stop the board's "
                         "software or try again later");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snap(), before);
    }
}

// A summary that cannot be written after the change: exit 3, the change stands, standard
// error names what was done; before any change (a dry run) it is a failure, exit 1.
TEST(VuqboardSwap, ASummaryThatCannotBeWrittenAfterTheChangeExitsThree) {
    ScratchDir dev;
    const std::string full = dev.path() + "/full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device can be made here (" << std::strerror(errno) << ")";
    Launch launch;
    launch.stdout_path = full;
    E2eBoard board;
    make_small_board(board);
    const Snapshot before = board_snapshot(here());
    const Result dry = vuqboard_with({"clean", "--dry-run"}, here(), launch);
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, "vuqboard: cannot write to standard output (No space left on device)\n");
    EXPECT_EQ(board_snapshot(here()), before);

    const Result clean = vuqboard_with({"clean"}, here(), launch);
    EXPECT_EQ(clean.status, kVqbExitUnreported);
    EXPECT_EQ(clean.err,
              "vuqboard: cannot write to standard output (No space left on device); the "
              "board was cleaned all the same: the old history is " +
                  kBackup + "\n");
    EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);

    const Result restore = vuqboard_with({"restore"}, here(), launch);
    EXPECT_EQ(restore.status, kVqbExitUnreported);
    EXPECT_NE(restore.err.find("; the board was restored from " + kBackup + " all the same"),
              std::string::npos)
        << restore.err;
    EXPECT_EQ(records("PEVMHS.DAT").size(), kEntries.size());

    // --quiet writes nothing there: the change is all, exit 0.
    const Result quiet = vuqboard_with({"clean", "--quiet"}, here(), launch);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

// A damaged board file is named with the commands that look into it and save its records.
TEST(VuqboardSwap, ADamagedFileIsNamedWithBtrutilCheckAndRecover) {
    E2eBoard board;
    make_small_board(board);
    make_native();
    const uintmax_t size = fs::file_size("PEVMHS.DAT");
    fs::resize_file("PEVMHS.DAT", size - 100);
    const Result r = vuqboard({"clean"}, here());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        first_line(r.err).find("PEVMHS.DAT may be damaged: btrutil check PEVMHS.DAT lists what "
                               "is wrong, btrutil recover PEVMHS.DAT PEVMHS.SEQ saves its "
                               "readable records"),
        std::string::npos)
        << r.err;
}

}  // namespace

namespace {

Json parsed(const Result& r) {
    Json json;
    std::string error;
    EXPECT_TRUE(JsonReader::parse(r.out, json, error)) << error << "\n" << r.out;
    return json;
}

}  // namespace

// --json gives clean's and restore's results as one object, a failure's too, with the exit
// status and the message standard error gives; the log has a line for every run that held
// the lock, and none for a dry run or a run the lock kept out.
TEST(VuqboardSwap, CleanAndRestoreGiveTheirResultsAsJsonAndInTheLog) {
    E2eBoard board;
    make_small_board(board);
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* result;
        uint64_t read, kept, dropped;
        const char* backup;  // "" null
        bool logged;
    } rows[] = {
        {{"clean", "--dry-run", "--json"}, 0, "dry-run", 6, 3, 3, kBackup.c_str(), false},
        {{"clean", "--json", "--quiet"}, 0, "cleaned", 6, 3, 3, kBackup.c_str(), true},
        {{"clean", "--json"}, 0, "nothing-to-clean", 3, 3, 0, "", true},
        {{"restore", "--json"}, 0, "restored", 0, 0, 0, "PEVMHS.DAT.2026-12-22-1200-2.bak", true},
        {{"restore", "--json", "NO.SUCH.bak"}, 1, "failed", 0, 0, 0, "", true},
    };
    size_t lines = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const Result r = vuqboard(row.args, here());
        ASSERT_EQ(r.status, row.status) << r.err;
        const Json json = parsed(r);
        ASSERT_EQ(json.kind, Json::kObject);
        EXPECT_EQ(json.members[0].first, "schema");
        EXPECT_EQ(json["command"].text, row.args[0]);
        EXPECT_EQ(json["board"].text, here());
        EXPECT_EQ(json["result"].text, row.result);
        EXPECT_EQ(json["exit_status"].as_u64(), static_cast<uint64_t>(row.status));
        EXPECT_EQ(json["backup"].kind, *row.backup ? Json::kString : Json::kNull);
        EXPECT_EQ(json["backup"].text, row.backup);
        if (row.status != 0) {
            EXPECT_EQ(json["error"].kind, Json::kString);
            EXPECT_NE(r.err.find("vuqboard: " + json["error"].text + "\n"), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(json["error"].kind, Json::kNull);
        }
        if (row.args[0] == "clean") {
            EXPECT_EQ(json["entries_read"].as_u64(), row.read);
            EXPECT_EQ(json["entries_kept"].as_u64(), row.kept);
            EXPECT_EQ(json["entries_dropped"].as_u64(), row.dropped);
            EXPECT_EQ(json["dry_run"].boolean, row.result == std::string("dry-run"));
        } else if (row.status == 0) {
            EXPECT_EQ(json["restored"].text, kBackup);
            EXPECT_EQ(json["entries"].as_u64(), 6u);
        }
        if (row.logged) ++lines;
        const std::string log = fs::exists(kVqbLogFile) ? read_file(kVqbLogFile) : "";
        EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), lines) << log;
        if (row.logged) {
            const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
            EXPECT_NE(last.find(std::string("\t") + row.args[0] + "\t" + row.result + "\t"),
                      std::string::npos)
                << last;
        }
    }
    // Kept out by another's lock: the JSON says busy, the log has no line of it.
    HeldLock lock(here());
    const Result busy = vuqboard({"clean", "--json"}, here());
    EXPECT_EQ(busy.status, kVqbExitBusy);
    EXPECT_EQ(parsed(busy)["result"].text, "busy");
    const std::string log = read_file(kVqbLogFile);
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), lines);
}

// A log that cannot be written is a warning after the run's own words: a refusal's reason
// stays the first line, and a clean still cleans.
TEST(VuqboardSwap, ALogThatCannotBeWrittenIsAWarningAfterTheRunsOwnWords) {
    E2eBoard board;
    make_small_board(board);
    fs::create_directory(kVqbLogFile);  // not a file: never written through
    fs::rename("PEVMHS.VIR", "aside.vir");
    const Result refused = vuqboard({"clean"}, here());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(first_line(refused.err).rfind("vuqboard: " + here() + ": missing PEVMHS.VIR; ", 0),
              0u)
        << refused.err;
    EXPECT_NE(refused.err.find("\nvuqboard: warning: VUQBOARD.LOG"), std::string::npos)
        << refused.err;
    fs::rename("aside.vir", "PEVMHS.VIR");
    const Result cleaned = vuqboard({"clean"}, here());
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    EXPECT_EQ(first_line(cleaned.err).rfind("vuqboard: warning: VUQBOARD.LOG", 0), 0u)
        << cleaned.err;
    EXPECT_EQ(records("PEVMHS.DAT"), kCleaned);
}

// vuqboard clean, the program run as a subprocess on boards built in code: what a clean
// leaves, the summary, and every way it stops before the swap with the board unchanged.
#include <functional>
#include <regex>

#include "operator/vuqboard_testing.h"

namespace {

using namespace vqbtest;

// The summary with its time line's figure replaced by T.
std::string summary(const std::string& out) {
    return std::regex_replace(out, std::regex(" +[0-9]+\\.[0-9]{2} s\n"), " T s\n");
}

std::string expected_summary(const std::string& dir, const char* backup, bool dry_run = false) {
    return std::string(dry_run ? "Dry run on the board in " + dir +
                                     ": its files read where they are; the board is unchanged.\n"
                               : "Cleaned the board in " + dir + ".\n") +
           "  PEVMHS.DAT entries read             6\n"
           "  kept                                3\n"
           "  dropped                             3\n"
           "    no message                        2\n"
           "    message not flagged               1\n"
           "  messages walked                     5\n"
           "    in PEVMSG.DAT                     4\n"
           "    in PEVMHSM.DAT                    1\n" +
           std::string(dry_run ? "  backup would be            "
                               : "  backup                     ") +
           backup +
           "\n"
           "  time taken T s\n";
}

TEST(VuqboardClean, SwapsInTheEntriesGoKeepsAndKeepsTheOldFileAsABackup) {
    E2eBoard board;
    make_small_board(board);
    const Snapshot before = board_snapshot(here());
    const Result r = vuqboard({"clean"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // standard error is no terminal: no progress line
    EXPECT_EQ(summary(r.out), expected_summary(here(), "PEVMHS.DAT.2026-12-22-1200.bak"));
    EXPECT_EQ(
        records("PEVMHS.DAT"),
        (std::vector<std::string>{bytes(kEntries[0]), bytes(kEntries[2]), bytes(kEntries[3])}));
    Snapshot after = board_snapshot(here());
    EXPECT_EQ(after["PEVMHS.DAT.2026-12-22-1200.bak"], before.at("PEVMHS.DAT"));
    for (const char* unchanged : {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.VIR"})
        EXPECT_EQ(after[unchanged], before.at(unchanged)) << unchanged;
    EXPECT_EQ(after.size(), 5u);  // no VUQMHS.DAT, no side file, no CATASTRO.TXT left
}

// mkboard's demo board, cleaned by vuqboard in one directory and by the operator's steps
// (copy the template, /GO) in another: the same records in the order of each key.
TEST(VuqboardClean, OnADemoBoardLeavesWhatTheToolsGoBuilds) {
    ScratchDir by_hand, by_vuqboard;
    ASSERT_EQ(run(kMkboard, {by_hand.path(), "--messages", "400"}, "/").status, 0);
    copy_files(by_hand.path(), by_vuqboard.path());
    fs::copy_file(by_hand.path() + "/PEVMHS.VIR", by_hand.path() + "/VUQMHS.DAT");
    ASSERT_EQ(run(kTool, {"/GO"}, by_hand.path(), {"VUQ_SCREEN=none"}).status, 1);
    const std::string old_history = sha256(read_file(by_vuqboard.path() + "/PEVMHS.DAT"));

    const Result r = vuqboard({"clean", by_vuqboard.path()}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    for (int key : {0, 1}) {
        const std::vector<std::string> expected = records(by_hand.path() + "/VUQMHS.DAT", key);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(records(by_vuqboard.path() + "/PEVMHS.DAT", key), expected) << "key " << key;
    }
    EXPECT_EQ(sha256(read_file(by_vuqboard.path() + "/PEVMHS.DAT.2026-12-22-1200.bak")),
              old_history);
    const size_t kept = records(by_hand.path() + "/VUQMHS.DAT").size();
    EXPECT_NE(r.out.find("  kept                       " +
                         std::string(10 - std::to_string(kept).size(), ' ') + std::to_string(kept) +
                         "\n"),
              std::string::npos)
        << r.out;
}

TEST(VuqboardClean, DryRunReportsTheSameAndChangesNothing) {
    E2eBoard board;
    make_small_board(board);
    const Snapshot before = board_snapshot(here());
    const Result r = vuqboard({"clean", here(), "--dry-run"}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(summary(r.out), expected_summary(here(), "PEVMHS.DAT.2026-12-22-1200.bak", true));
    EXPECT_EQ(board_snapshot(here()), before);
}

// Names in any letter case are the board's own: the new file keeps PEVMHS.DAT's spelling,
// a leftover vuqmhs.dat is checked and replaced, and an existing backup is never touched.
TEST(VuqboardClean, KeepsTheBoardsSpellingReplacesALeftoverAndNeverOverwritesABackup) {
    E2eBoard board;
    make_small_board(board);
    fs::rename("PEVMHS.DAT", "pevmhs.dat");
    fs::rename("PEVMSG.DAT", "PevMsg.Dat");
    fs::copy_file("PEVMHS.VIR", "vuqmhs.dat");  // a leftover: an earlier /GO got one entry in
    board.add_history({kEntries[0]}, "vuqmhs.dat");
    const std::string old_history = sha256(read_file("pevmhs.dat"));
    std::ofstream("pevmhs.dat.2026-12-22-1200.bak") << "an older backup";

    const Result r = vuqboard({"clean"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "vuqmhs.dat: a leftover of an earlier run (1 entry, also in pevmhs.dat): replaced");
    EXPECT_NE(r.out.find("pevmhs.dat.2026-12-22-1200-2.bak\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("pevmhs.dat.2026-12-22-1200.bak"), "an older backup");
    EXPECT_EQ(sha256(read_file("pevmhs.dat.2026-12-22-1200-2.bak")), old_history);
    EXPECT_EQ(records("pevmhs.dat").size(), 3u);
    EXPECT_FALSE(fs::exists("PEVMHS.DAT") || fs::exists("vuqmhs.dat") || fs::exists("VUQMHS.DAT"));
}

// Where key 0 of the history allows duplicates, a leftover's entry may be any of the entries
// of its key: the check looks at each of them.
TEST(VuqboardClean, RecognisesALeftoverAmongEntriesThatShareAKey) {
    E2eBoard board;
    board.create(false, true);
    board.add_messages("PEVMSG.DAT", {e2e_message(1, "Alice", 1, kFlagHasHistory)});
    board.add_history({e2e_entry(1, "one"), e2e_entry(1, "uno"), e2e_entry(1, "eins")});
    fs::copy_file("PEVMHS.VIR", "VUQMHS.DAT");
    board.add_history({e2e_entry(1, "eins")}, "VUQMHS.DAT");
    const Result r = vuqboard({"clean"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "VUQMHS.DAT: a leftover of an earlier run (1 entry, also in PEVMHS.DAT): replaced");
    // /GO copies the first entry of the key; the other two share its key, so none is missing.
    EXPECT_EQ(records("PEVMHS.DAT"), std::vector<std::string>{bytes(e2e_entry(1, "one"))});
    EXPECT_NE(r.out.find("  kept                                3\n"), std::string::npos) << r.out;
}

// Every check that fails stops the run before the swap: exit 1, one message in plain words
// on standard error, and every file of the directory as it was (nothing added either), on a
// board of our own files and on one of native files.
TEST(VuqboardClean, StopsBeforeTheSwapWithEveryFileAsItWas) {
    auto shaped = [](const char* name, uint16_t record_length, bool duplicates) {
        std::vector<uint8_t> d = board_description(BoardFile::kHistory, duplicates);
        le_put16(d.data(), record_length);
        btv_create(name, d.data(), static_cast<uint16_t>(d.size()), 0);
        btv_pop();
    };
    struct Row {
        const char* what;
        std::function<void(E2eBoard&)> change;
        std::string message;  // one that starts with ": " follows the board's folder
        std::vector<std::string> env = {};
    } rows[] = {
        {"no PEVMSG.DAT", [](E2eBoard& b) { b.remove("PEVMSG.DAT"); }, ": missing PEVMSG.DAT\n"},
        {"no PEVMHSM.DAT", [](E2eBoard& b) { b.remove("PEVMHSM.DAT"); }, ": missing PEVMHSM.DAT\n"},
        {"no PEVMHS.DAT", [](E2eBoard& b) { b.remove("PEVMHS.DAT"); }, ": missing PEVMHS.DAT\n"},
        {"no template", [](E2eBoard& b) { b.remove("PEVMHS.VIR"); },
         ": missing PEVMHS.VIR; btrutil clone PEVMHS.VIR PEVMHS.DAT makes the empty "
         "template from the history\n"},
        {"three files missing",
         [](E2eBoard& b) {
             b.remove("PEVMSG.DAT");
             b.remove("PEVMHS.DAT");
             b.remove("PEVMHS.VIR");
         },
         ": missing PEVMSG.DAT, PEVMHS.DAT, PEVMHS.VIR\n"},
        {"every file missing",
         [](E2eBoard& b) {
             for (const char* f : {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR"})
                 b.remove(f);
         },
         ": missing PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT, PEVMHS.VIR; is this the "
         "board's folder?\n"},
        {"template of another record length", [&](E2eBoard&) { shaped("PEVMHS.VIR", 300, false); },
         "PEVMHS.VIR: record length 300 differs from PEVMHS.DAT's 338"},
        {"template with other keys", [&](E2eBoard&) { shaped("PEVMHS.VIR", kHeaderLength, true); },
         "PEVMHS.VIR: key 0 segment 1 (position 1, length 4, type 14, duplicates) differs from "
         "PEVMHS.DAT's (position 1, length 4, type 14)"},
        {"template holding an entry",
         [](E2eBoard& b) { b.add_history({kEntries[0]}, "PEVMHS.VIR"); },
         "PEVMHS.VIR: holds 1 record; the template must be empty"},
        {"template of no record manager",
         [](E2eBoard&) { std::ofstream("PEVMHS.VIR") << "copy pevmhs.vir"; },
         "PEVMHS.VIR: cannot be opened: not a record manager file (status 30)"},
        {"two names for the history", [](E2eBoard&) { fs::copy_file("PEVMHS.DAT", "pevmhs.dat"); },
         "differ only in letter case; keep one of them"},
        {"three names for the history",
         [](E2eBoard&) {
             fs::copy_file("PEVMHS.DAT", "pevmhs.dat");
             std::ofstream("PevMhs.Dat") << "";
         },
         "PEVMHS.DAT: PEVMHS.DAT, PevMhs.Dat and pevmhs.dat differ only in letter case; keep one "
         "of them"},
        {"two names for the template", [](E2eBoard&) { std::ofstream("pevMhs.vir") << ""; },
         "PEVMHS.VIR: PEVMHS.VIR and pevMhs.vir differ only in letter case; keep one of them"},
        {"a VUQMHS.DAT with an entry PEVMHS.DAT lacks",
         [](E2eBoard& b) {
             fs::copy_file("PEVMHS.VIR", "VUQMHS.DAT");
             b.add_history({e2e_entry(7, "only here")}, "VUQMHS.DAT");
         },
         "VUQMHS.DAT: exists and is not known to be a leftover of an earlier run (it holds an "
         "entry that "
         "PEVMHS.DAT lacks (\"only here\")); move it away and run again"},
        {"a VUQMHS.DAT of another shape", [&](E2eBoard&) { shaped("VUQMHS.DAT", 300, false); },
         "VUQMHS.DAT: exists and is not known to be a leftover of an earlier run (VUQMHS.DAT: "
         "record length "
         "300 differs from PEVMHS.DAT's 338)"},
        {"an incomplete copy",
         [](E2eBoard&) {},
         "VUQMHS.DAT lacks 1 of the entries that /GO keeps (the first: \"one\"): the copy is "
         "incomplete",
         {"VUQBOARD_TEST_DROP_ENTRY=1"}},
    };
    for (Format format : {Format::kOwn, Format::kNative})
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", " + format_name(format));
            E2eBoard board;
            make_small_board(board);
            row.change(board);
            if (format == Format::kNative) make_native();
            const Snapshot before = board_snapshot(here());
            const Result r = vuqboard({"clean"}, here(), row.env);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("vuqboard: "), std::string::npos);
            const std::string message =
                row.message.rfind(": ", 0) == 0 ? "vuqboard: " + here() + row.message : row.message;
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
            EXPECT_NE(
                r.err.find("vuqboard: stopped before the swap; nothing of the board was changed\n"),
                std::string::npos);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(board_snapshot(here()), before);
        }
}

// A refusal of the record manager inside /GO (here: two messages with one entry, which key 0
// of VUQMHS.DAT does not let in twice) comes back from the job as an error: the tool's log
// line in CATASTRO.TXT, the report on standard error, the board's files as they were.
TEST(VuqboardClean, AFailureInsideGoIsReportedAndTheBoardIsLeftAsItWas) {
    for (Format format : {Format::kOwn, Format::kNative}) {
        SCOPED_TRACE(format_name(format));
        E2eBoard board;
        make_small_board(board);
        board.add_messages("PEVMHSM.DAT", {e2e_message(1, "Dave", 1)});
        if (format == Format::kNative) make_native();
        const Snapshot before = board_snapshot(here());
        const Result r = vuqboard({"clean"}, here());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(
            r.err,
            "vuqboard: /GO stopped: BTRIEVE INSERT ERROR 5 ON FILE \"vuqmhs.dat\" (duplicate "
            "key value)\n"
            "vuqboard: stopped before the swap; nothing of the board was changed (the failure is "
            "also in CATASTRO.TXT)\n");
        EXPECT_EQ(board.log(),
                  "22-DEC-26 12:00:00 BTRIEVE INSERT ERROR 5 ON FILE \"vuqmhs.dat\"\r\n");
        Snapshot after = board_snapshot(here());
        after.erase("CATASTRO.TXT");
        EXPECT_EQ(after, before);
    }
}

// As root, chmod does not keep a program from writing: a read-only mount does. Without
// root, a directory without write permission does the same.
TEST(VuqboardClean, InAReadOnlyDirectoryStopsBeforeTheSwap) {
    for (Format format : {Format::kOwn, Format::kNative}) {
        SCOPED_TRACE(format_name(format));
        E2eBoard board;
        make_small_board(board);
        if (format == Format::kNative) make_native();
        Tmpfs mount(4096);
        ScratchDir plain;
        std::string dir;
        if (mount.mounted()) {
            copy_files(here(), mount.path());
            ASSERT_TRUE(mount.remount_read_only());
            dir = mount.path();
        } else if (geteuid() != 0) {
            copy_files(here(), plain.path());
            fs::permissions(plain.path(), fs::perms::owner_read | fs::perms::owner_exec);
            dir = plain.path();
        } else {
            GTEST_SKIP()
                << "as root without permission to mount, no directory can be made read-only";
        }
        const Snapshot before = board_snapshot(dir);
        const Result r = vuqboard({"clean", dir}, "/");
        EXPECT_EQ(r.status, 1);
        // The folder is named, with why no file can be made in it and what to do.
        EXPECT_NE(r.err.find("vuqboard: " + dir +
                             (mount.mounted() ? ": read-only file system: vuqboard makes its files "
                                                "beside the board's there; mount it read-write\n"
                                              : ": permission denied (owner ")),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("stopped before the swap"), std::string::npos);
        EXPECT_EQ(board_snapshot(dir), before);
    }
}

// A board whose clean copy cannot fit: a tmpfs just larger than the board's files where the
// test may mount one, and a file size limit (RLIMIT_FSIZE with SIGXFSZ ignored, so a write
// past it fails with EFBIG, as a full disk fails with ENOSPC).
TEST(VuqboardClean, OnAFullDiskStopsBeforeTheSwap) {
    for (Format format : {Format::kOwn, Format::kNative}) {
        SCOPED_TRACE(format_name(format));
        E2eBoard board;
        board.create(false);
        std::vector<BoardMessage> messages;
        std::vector<std::vector<uint8_t>> entries;
        for (uint32_t i = 1; i <= 3000; ++i) {
            messages.push_back(e2e_message(i, "Erin", 1, kFlagHasHistory));
            entries.push_back(e2e_entry(i, "entry " + std::to_string(i)));
        }
        board.add_messages("PEVMSG.DAT", messages);
        board.add_history(entries);
        if (format == Format::kNative) make_native();
        uintmax_t board_bytes = 0;
        for (const auto& e : fs::directory_iterator(here())) board_bytes += e.file_size();
        // A tmpfs with less room than the clean copy needs: refused up front, saying how much
        // it needs and how much is free.
        Tmpfs mount(
            static_cast<unsigned>((board_bytes + fs::file_size("PEVMHS.VIR")) / 1024 + 128));
        if (mount.mounted()) {
            copy_files(here(), mount.path());
            const Snapshot before = board_snapshot(mount.path());
            const Result r = vuqboard({"clean", mount.path()}, "/");
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("vuqboard: " + mount.path() +
                                 ": not enough free space: the clean needs about "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(" (twice the size of PEVMHS.DAT), "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(" is free; make room there and run again\n"), std::string::npos);
            EXPECT_NE(r.err.find("stopped before the swap"), std::string::npos);
            EXPECT_EQ(board_snapshot(mount.path()), before);
        }
        // A disk that fills up while /GO writes, where the free space looked enough: a file
        // size limit.
        const Snapshot before = board_snapshot(here());
        const Result r = vuqboard({"clean", here()}, "/", {}, -1, 64 * 1024);
        EXPECT_EQ(r.status, 1);
        // The record manager's words sit between the status and the advice.
        EXPECT_EQ(r.err.rfind("vuqboard: /GO stopped: BTRIEVE INSERT ERROR 18 ON FILE "
                              "\"vuqmhs.dat\" (disk full): ",
                              0),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find(" cannot reserve the room it needs: File too large (in changelog); " +
                             here() + " has "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" the clean needs: a quota or a limit on the size of files stands in "
                             "the way\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("stopped before the swap"), std::string::npos);
        Snapshot after = board_snapshot(here());
        after.erase("CATASTRO.TXT");  // the tool's log line, when there was room for it
        EXPECT_EQ(after, before);
    }
}

TEST(Vuqboard, CommandLineFollowsUnixConventions) {
    ScratchDir empty;
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // a part of standard error
        std::vector<std::string> env = {};
    } rows[] = {
        {{"--help"},
         0,
         "Usage: vuqboard clean   [DIR] [--dry-run] [--keep N] [--quiet] [--json]\n",
         ""},
        {{"report", "-h"}, 0, "Usage: vuqboard clean", ""},
        {{"--version"}, 0, "vuqboard 1.0\n", ""},
        {{}, 2, "", "vuqboard: no command given\nTry 'vuqboard --help'.\n"},
        {{"tidy"}, 2, "", "vuqboard: unknown command 'tidy'"},
        {{"clean", "--csv"}, 2, "", "vuqboard: unknown option '--csv' for clean"},
        {{"report", "--dry-run"}, 2, "", "unknown option '--dry-run' for report"},
        {{"clean", "a", "b"}, 2, "", "vuqboard: more than one directory given"},
        {{"clean", "no-such-dir"}, 1, "", "vuqboard: no-such-dir: No such file or directory\n"},
        {{"clean", "--keep"},
         2,
         "",
         "vuqboard: --keep takes a number: the backups to keep (1 or more)\n"},
        {{"clean", "--keep", "0"}, 2, "", "vuqboard: --keep 0: not a number of backups to keep"},
        {{"clean", "--keep=two"}, 2, "", "vuqboard: --keep two: not a number of backups to keep"},
        {{"clean", "--keep=3", "no-such-dir"}, 1, "", "vuqboard: no-such-dir: No such file"},
        {{"clean", "--quiet", "--", "-odd"}, 1, "", "vuqboard: -odd: No such file or directory\n"},
        {{"clean", "-odd"}, 2, "", "vuqboard: unknown option '-odd' for clean"},
        {{"restore", "--dry-run"}, 2, "", "vuqboard: unknown option '--dry-run' for restore"},
        {{"restore", "a", "b", "c"}, 2, "", "more than a directory and a backup's name given"},
        {{"restore", "--", "-odd", "x"}, 1, "", "vuqboard: -odd: No such file or directory\n"},
        {{"report"}, 1, "", "vuqboard: PEVMSG.DAT: file not found\n"},
        {{"report"}, 2, "", "vuqboard: VUQ_CLOCK", {"VUQ_CLOCK=yesterday"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty()
                         ? "(none)"
                         : row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
        const Result r = vuqboard(row.args, empty.path(), row.env);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out.substr(0, std::strlen(row.out)), row.out);
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        if (row.status == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace

namespace {

// A second spelling of the history made after the board's files were checked: the clean
// run stops before the swap (the record manager refuses the name), the history as it was.
TEST(VuqboardClean, ATwinMadeAfterTheCheckStopsTheRunBeforeTheSwap) {
    E2eBoard board;
    make_small_board(board);
    const std::string history = sha256(read_file("PEVMHS.DAT"));
    Child c =
        start(kVuqboard, {"clean"}, here(), with_env({"VUQBOARD_TEST_STOP_AT=files checked"}));
    ASSERT_TRUE(wait_stopped(c));
    std::ofstream("pevmhs.dat") << "";
    kill(c.pid, SIGCONT);
    const Result r = finish(c);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "vuqboard: /GO stopped: BTRIEVE OPEN ERROR 11 ON FILE \"pevmhs.dat\" (invalid file "
              "name): PEVMHS.DAT and pevmhs.dat differ only in letter case; rename or remove all "
              "but one of them (in Open)\n"
              "vuqboard: stopped before the swap; nothing of the board was changed (the failure is "
              "also in CATASTRO.TXT)\n");
    EXPECT_EQ(sha256(read_file("PEVMHS.DAT")), history);
    EXPECT_EQ(read_file("pevmhs.dat"), "");
}

}  // namespace

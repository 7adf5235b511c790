// vuqboard backups, run as a subprocess: the backups of PEVMHS.DAT newest first with their
// dates, entries and sizes, as text and as JSON; one that does not open, or that a program
// holds, shown with why; none; a folder that is no board; nothing of the board changed.
#include "operator/vuqboard.h"
#include "operator/vuqboard_json_testing.h"
#include "operator/vuqboard_testing.h"

namespace {

using namespace vqbtest;

constexpr const char* kNewest = "PEVMHS.DAT.2026-12-22-1200-2.bak";  // the template: 0 entries
constexpr const char* kDamaged = "PEVMHS.DAT.2026-12-22-1200.bak";   // not a data file
constexpr const char* kOldest = "PEVMHS.DAT.2026-12-20-0805.bak";    // PEVMHS.DAT: 6 entries

// The small board with three backups and files whose names are not a backup's.
void make_backups(E2eBoard& board, Format format) {
    make_small_board(board);
    if (format == Format::kNative) make_native();
    fs::copy_file("PEVMHS.DAT", kOldest);
    fs::copy_file("PEVMHS.VIR", kNewest);
    std::ofstream(kDamaged) << "not a data file\n";
    for (const char* other :
         {"PEVMHS.DAT.bak", "pevmhs.dat.2026-12-23-0000.bak", "PEVMHS.DAT.2026-12-23-0000-1.bak",
          "PEVMHSM.DAT.2026-12-23-0000.bak"})
        std::ofstream(other) << "x";
}

std::string size_of(const char* name) {
    return std::to_string(fs::file_size(name));
}

// "%12s" of a size.
std::string right(const std::string& s, size_t width) {
    return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

TEST(VuqboardBackups, ListsTheBackupsNewestFirstWithTheirEntriesAndSizes) {
    for (Format format : {Format::kOwn, Format::kNative}) {
        SCOPED_TRACE(format_name(format));
        E2eBoard board;
        make_backups(board, format);
        const Snapshot before = snapshot(here());
        const Result r = vuqboard({"backups"}, here());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out,
                  "Backups of PEVMHS.DAT in " + here() +
                      ", newest first:\n"
                      "  name                              date                 entries          "
                      "size\n"
                      "  PEVMHS.DAT.2026-12-22-1200-2.bak  2026-12-22 12:00           0  " +
                      right(size_of(kNewest), 12) +
                      "\n"
                      "  PEVMHS.DAT.2026-12-22-1200.bak    2026-12-22 12:00           ?  " +
                      right(size_of(kDamaged), 12) +
                      "  cannot be opened: not a record manager file (status 30): the file is "
                      "neither a data file of ours nor a native 5.x file (in store_open)\n"
                      "  PEVMHS.DAT.2026-12-20-0805.bak    2026-12-20 08:05           6  " +
                      right(size_of(kOldest), 12) + "\n");
        EXPECT_EQ(snapshot(here()), before);
    }
}

TEST(VuqboardBackups, JsonHoldsTheSameListInSchemaOne) {
    E2eBoard board;
    make_backups(board, Format::kOwn);
    const Result r = vuqboard({"backups", "--json", here()}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n"
              "  \"schema\": 1,\n"
              "  \"command\": \"backups\",\n"
              "  \"board\": \"" +
                  here() +
                  "\",\n"
                  "  \"history\": \"PEVMHS.DAT\",\n"
                  "  \"backups\": [\n"
                  "    {\"name\": \"PEVMHS.DAT.2026-12-22-1200-2.bak\", \"date\": \"2026-12-22 "
                  "12:00\", \"entries\": 0, \"size\": " +
                  size_of(kNewest) +
                  ", \"error\": null},\n"
                  "    {\"name\": \"PEVMHS.DAT.2026-12-22-1200.bak\", \"date\": \"2026-12-22 "
                  "12:00\", \"entries\": null, \"size\": " +
                  size_of(kDamaged) +
                  ", \"error\": \"cannot be opened: not a record manager file (status 30): the "
                  "file is neither a data file of ours nor a native 5.x file (in store_open)\"},\n"
                  "    {\"name\": \"PEVMHS.DAT.2026-12-20-0805.bak\", \"date\": \"2026-12-20 "
                  "08:05\", \"entries\": 6, \"size\": " +
                  size_of(kOldest) +
                  ", \"error\": null}\n"
                  "  ]\n"
                  "}\n");
    Json json;
    std::string error;
    ASSERT_TRUE(JsonReader::parse(r.out, json, error)) << error;
    ASSERT_EQ(json["backups"].items.size(), 3u);
    EXPECT_TRUE(json["backups"][2]["entries"].is_integer());
}

// The history in another letter case names its backups in that case.
TEST(VuqboardBackups, NoBackupsIsSaidInOneLine) {
    E2eBoard board;
    make_small_board(board);
    fs::rename("PEVMHS.DAT", "pevmhs.dat");
    std::ofstream("PEVMHS.DAT.2026-12-20-0805.bak") << "another spelling's backup";
    Result r = vuqboard({"backups"}, here());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "no backups of pevmhs.dat in " + here() + "\n");
    r = vuqboard({"backups", "--json"}, here());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"schema\": 1,\n  \"command\": \"backups\",\n  \"board\": \"" + here() +
                         "\",\n  \"history\": \"pevmhs.dat\",\n  \"backups\": []\n}\n");
}

TEST(VuqboardBackups, AFolderThatIsNoBoardIsRefused) {
    ScratchDir empty, odd;
    fs::create_directory(odd.path() + "/PEVMHS.DAT");
    struct Row {
        std::string dir;
        std::string err;
    } rows[] = {
        {empty.path(), "vuqboard: PEVMHS.DAT: file not found in " + empty.path() +
                           "; name the board's folder: vuqboard backups DIR\n"},
        {odd.path(), "vuqboard: PEVMHS.DAT: not an ordinary file\n"},
        {empty.path() + "/none",
         "vuqboard: " + empty.path() + "/none: No such file or directory\n"},
    };
    for (const Row& row : rows) {
        for (const char* json : {"", "--json"}) {
            SCOPED_TRACE(row.dir + " " + json);
            std::vector<std::string> args{"backups", row.dir};
            if (*json) args.push_back(json);
            const Result r = vuqboard(args, "/");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, row.err);
        }
    }
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

// A backup that is a second name of a file a program is changing (a restore that linked it
// back, the board's software at work) is not opened: an open by that name would read the
// file without the changes in its side files and leave SQLite's own beside the backup. Nor
// is one with side files beside its own name. One only read meanwhile (as a clean reads
// PEVMHS.DAT) is counted. The listing neither hangs nor fails, and adds no file.
TEST(VuqboardBackups, ABackupAProgramHoldsIsShownWithoutBeingOpened) {
    for (Format format : {Format::kOwn, Format::kNative}) {
        SCOPED_TRACE(format_name(format));
        E2eBoard board;
        make_small_board(board);
        if (format == Format::kNative) make_native();
        fs::copy_file("PEVMHS.DAT", "HISTORY.COPY");
        fs::create_hard_link("PEVMHS.DAT", "PEVMHS.DAT.2026-12-22-1200.bak");
        fs::create_hard_link("HISTORY.COPY", "PEVMHS.DAT.2026-12-21-1200.bak");
        fs::copy_file("PEVMHS.VIR", "PEVMHS.DAT.2026-12-20-1200.bak");
        std::ofstream("PEVMHS.DAT.2026-12-20-1200.bak-changes") << "left by a killed run";
        uint8_t writer[kPositionBlockSize] = {}, reader[kPositionBlockSize] = {};
        ASSERT_EQ(recmgr_open(writer, "PEVMHS.DAT"), 0);
        ASSERT_EQ(recmgr_open(reader, "HISTORY.COPY", kModeReadOnly), 0);
        std::vector<uint8_t> entry = e2e_entry(500, "written meanwhile");
        ASSERT_EQ(recmgr_insert(writer, entry.data(), static_cast<uint16_t>(entry.size())), 0);
        const Snapshot before = snapshot(here());
        ASSERT_EQ(
            before.count(format == Format::kNative ? "PEVMHS.DAT-shadow" : "PEVMHS.DAT-changes"),
            1u);

        const Result r = vuqboard({"backups"}, here());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::istringstream lines(r.out);
        std::vector<std::string> rows;
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        ASSERT_EQ(rows.size(), 5u) << r.out;
        EXPECT_NE(rows[2].find("  ?  "), std::string::npos) << rows[2];
        EXPECT_NE(rows[2].find("not opened: it is the same file as PEVMHS.DAT, and "),
                  std::string::npos)
            << rows[2];
        EXPECT_NE(rows[3].find("           6  "), std::string::npos) << rows[3];
        EXPECT_NE(rows[4].find("  not opened: PEVMHS.DAT.2026-12-20-1200.bak-changes is beside it "
                               "(a program is changing it, or was stopped while it did)"),
                  std::string::npos)
            << rows[4];

        EXPECT_EQ(snapshot(here()), before);
        EXPECT_EQ(recmgr_close(reader), 0);
        EXPECT_EQ(recmgr_close(writer), 0);
        EXPECT_EQ(records("PEVMHS.DAT").size(), kEntries.size() + 1);
    }
}

}  // namespace

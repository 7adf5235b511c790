// The run driver end to end: options, the four files opened whatever the command, and the
// reports when a file or the record manager is missing.
#include "tool/e2e.h"

namespace {

// On an empty board no walk prints a mark. /TIME and /INDEX still show a blank line, because
// "Starting:" ends its own line and "Done!" is preceded by another newline after the marks.
TEST(ToolDriver, OptionsInAnyCaseRunTheirJobAndFurtherArgumentsAreIgnored) {
    struct Row {
        const char* args;
        const char* out;
    } rows[] = {
        {"/compare", "Comparing:\nDone!\n"},
        {"/TIME /INDEX", "Starting:\n\nDone!\n"},
        {"/index /GO", "Starting:\n\nDone!\n"},
        {"/Go extra", "Processing:\nDone!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        // A fresh directory for each row, removed with the board, so no CATASTRO.TXT from one row
        // can reach the next.
        E2eBoard board;
        board.create();
        const ToolRun r = board.run(row.args);
        EXPECT_EQ(r.out, row.out);
        // A finished job exits with 1, not 0; a fatal report exits with 90.
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(board.exists("CATASTRO.TXT"));
    }
}

TEST(ToolDriver, EveryCommandOpensAllFourFilesAndAMissingOneIsReportedAtItsOpen) {
    // The missing file need not be one the job reads: /TIME scans only PEVMSG.DAT, yet stops
    // without VUQMHS.DAT.
    struct Row {
        const char* missing;
        const char* args;
        const char* name;  // as the report gives it
    } rows[] = {
        {"VUQMHS.DAT", "/GO", "vuqmhs.dat"},      {"VUQMHS.DAT", "/COMPARE", "vuqmhs.dat"},
        {"VUQMHS.DAT", "/TIME", "vuqmhs.dat"},    {"VUQMHS.DAT", "/INDEX", "vuqmhs.dat"},
        {"PEVMHSM.DAT", "/TIME", "pevmhsm.dat"},  {"PEVMSG.DAT", "/COMPARE", "pevmsg.dat"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.args) + " without " + row.missing);
        E2eBoard board;
        board.create();
        board.remove(row.missing);
        const ToolRun r = board.run(row.args);
        const std::string report = std::string("BTRIEVE OPEN ERROR 12 ON FILE \"") + row.name + "\"";
        EXPECT_EQ(r.out, e2e_fatal(report));  // before the job's first line
        EXPECT_EQ(r.status, 90);
        // The log puts stamp and report on one line ended by CR LF, while the transcript gives the
        // stamp its own line.
        EXPECT_EQ(board.log(), "22-DEC-26 12:00:00 " + report + "\r\n");
        EXPECT_FALSE(board.exists(row.missing));  // not created by the open
    }
}

TEST(ToolDriver, WithoutTheRecordManagerTheFirstCallReportsItAndNothingElseHappens) {
    E2eBoard board;
    board.create();
    const std::vector<std::string> before = board.records("VUQMHS.DAT");
    const char* message = "Run BTRIEVE /P:2048 first, before running this program!";
    // The setting precedes this one command only, so btrutil can still read the file afterwards.
    const ToolRun r = board.run("/GO", "VUQ_RECORD_MANAGER=off");
    EXPECT_EQ(r.out, e2e_fatal(message));
    EXPECT_EQ(r.status, 90);
    EXPECT_EQ(board.log(), std::string("22-DEC-26 12:00:00 ") + message + "\r\n");
    EXPECT_EQ(board.records("VUQMHS.DAT"), before);
}

}  // namespace

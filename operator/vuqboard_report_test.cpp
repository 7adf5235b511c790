// vuqboard report, run as a subprocess: the counts and /TIME's marks as a table and as CSV,
// the marks being exactly those the tool's /TIME prints, and nothing of the board changed.
#include "operator/vuqboard_testing.h"

namespace {

using namespace vqbtest;

// /Files keeps messages 60 days: 101 is marked, 102 is as old but has flag 0x0002, 103 is
// young (the walk goes on with the next name). The private name, which needs CSV quoting,
// has two messages past 30 days and one of exactly 30.
void make_report_board(E2eBoard& board) {
    board.create(false);
    const std::string smith = "Smith, \"Jo\"";
    board.add_messages("PEVMSG.DAT", {e2e_message(100, "/Files", 400, kFlagSettings, "message-lifetime: 60"),
                                      e2e_message(101, "/Files", 90), e2e_message(102, "/Files", 70, kFlagNoMark),
                                      e2e_message(103, "/Files", 10, kFlagHasHistory), e2e_message(104, smith, 31),
                                      e2e_message(105, smith, 40), e2e_message(106, smith, 30)});
    board.add_messages("PEVMHSM.DAT", {e2e_message(200, "Carol", 1)});
    board.add_history({e2e_entry(101, "not flagged"), e2e_entry(103, "kept"), e2e_entry(200, "kept too"),
                       e2e_entry(999, "no message")});
}

TEST(VuqboardReport, TableShowsTheCountsAndWhatTimeWouldMark) {
    E2eBoard board;
    make_report_board(board);
    const Snapshot before = snapshot(here());
    const Result r = vuqboard({"report"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Board in " + here() +
                         "\n"
                         "  messages                            7\n"
                         "    forum                             4\n"
                         "    private                           3\n"
                         "  messages in PEVMHSM.DAT             1\n"
                         "  header entries                      4\n"
                         "    without a message                 1\n"
                         "    message not flagged               1\n"
                         "/TIME would mark 3 messages (! a forum message past its forum's lifetime, * a private "
                         "message older than 30 days):\n"
                         "      number  mark     age  name\n"
                         "         101  !         90  /Files\n"
                         "         105  *         40  Smith, \"Jo\"\n"
                         "         104  *         31  Smith, \"Jo\"\n");
    EXPECT_EQ(snapshot(here()), before);
}

TEST(VuqboardReport, CsvHoldsTheSameWithRfc4180Quoting) {
    E2eBoard board;
    make_report_board(board);
    const Result r = vuqboard({"report", here(), "--csv"}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "kind,name,count,number,age,mark\r\n"
              "count,messages,7,,,\r\n"
              "count,forum messages,4,,,\r\n"
              "count,private messages,3,,,\r\n"
              "count,PEVMHSM.DAT messages,1,,,\r\n"
              "count,header entries,4,,,\r\n"
              "count,entries without a message,1,,,\r\n"
              "count,entries whose message is not flagged,1,,,\r\n"
              "mark,/Files,,101,90,!\r\n"
              "mark,\"Smith, \"\"Jo\"\"\",,105,40,*\r\n"
              "mark,\"Smith, \"\"Jo\"\"\",,104,31,*\r\n");
}

// On a demo board the marks, in order, are the ones the tool's /TIME prints.
TEST(VuqboardReport, MarksAreTheToolsTimeMarksInTheirOrder) {
    ScratchDir dir;
    ASSERT_EQ(run(kMkboard, {dir.path(), "--messages", "600"}, "/").status, 0);
    fs::copy_file(dir.path() + "/PEVMHS.VIR", dir.path() + "/VUQMHS.DAT");
    const Result time = run(kTool, {"/TIME"}, dir.path(), {"VUQ_SCREEN=transcript"});
    ASSERT_EQ(time.status, 1);
    std::string tool_marks;
    std::istringstream lines(time.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Starting:" || line == "Done!" || line.find(':') == std::string::npos) continue;
        for (char c : line.substr(line.rfind(':') + 1))
            if (c == '!' || c == '*') tool_marks += c;
    }
    const Result report = vuqboard({"report", "--csv"}, dir.path());
    ASSERT_EQ(report.status, 0) << report.err;
    std::string report_marks;
    std::istringstream rows(report.out);
    for (std::string row; std::getline(rows, row);)
        if (row.rfind("mark,", 0) == 0) report_marks += row[row.size() - 2];  // before the CR
    EXPECT_GT(tool_marks.size(), 50u);
    EXPECT_EQ(report_marks, tool_marks);
}

}  // namespace

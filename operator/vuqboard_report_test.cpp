// vuqboard report, run as a subprocess: the counts and /TIME's marks as a table, as CSV and
// as JSON, the marks being exactly those the tool's /TIME prints, the JSON's figures the
// table's; --quiet; a reader that goes away; and nothing of the board changed.
#include "operator/vuqboard_json_testing.h"
#include "operator/vuqboard_testing.h"
#include "tool/child.h"

namespace {

using namespace vqbtest;

// /Files keeps messages 60 days: 101 is marked, 102 is as old but has flag 0x0002, 103 is
// young (the walk goes on with the next name). The private name, which needs CSV quoting,
// has two messages past 30 days and one of exactly 30.
void make_report_board(E2eBoard& board) {
    board.create(false);
    const std::string smith = "Smith, \"Jo\"";
    board.add_messages(
        "PEVMSG.DAT", {e2e_message(100, "/Files", 400, kFlagSettings, "message-lifetime: 60"),
                       e2e_message(101, "/Files", 90), e2e_message(102, "/Files", 70, kFlagNoMark),
                       e2e_message(103, "/Files", 10, kFlagHasHistory), e2e_message(104, smith, 31),
                       e2e_message(105, smith, 40), e2e_message(106, smith, 30)});
    board.add_messages("PEVMHSM.DAT", {e2e_message(200, "Carol", 1)});
    board.add_history({e2e_entry(101, "not flagged"), e2e_entry(103, "kept"),
                       e2e_entry(200, "kept too"), e2e_entry(999, "no message")});
}

TEST(VuqboardReport, TableShowsTheCountsAndWhatTimeWouldMark) {
    E2eBoard board;
    make_report_board(board);
    const Snapshot before = snapshot(here());
    const Result r = vuqboard({"report"}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out,
        "Board in " + here() +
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

// The JSON's exact bytes: the stable schema, the marks' names quoted as JSON has it.
TEST(VuqboardReport, JsonHoldsTheSameAsOneObjectOfSchemaOne) {
    E2eBoard board;
    make_report_board(board);
    const std::string expected =
        "{\n"
        "  \"schema\": 1,\n"
        "  \"command\": \"report\",\n"
        "  \"board\": \"" +
        here() +
        "\",\n"
        "  \"date\": \"2026-12-22 12:00\",\n"
        "  \"messages\": 7,\n"
        "  \"forum_messages\": 4,\n"
        "  \"private_messages\": 3,\n"
        "  \"history_messages\": 1,\n"
        "  \"header_entries\": 4,\n"
        "  \"entries_without_message\": 1,\n"
        "  \"entries_not_flagged\": 1,\n"
        "  \"marks\": [\n"
        "    {\"number\": 101, \"mark\": \"!\", \"age_days\": 90, \"name\": \"/Files\"},\n"
        "    {\"number\": 105, \"mark\": \"*\", \"age_days\": 40, \"name\": \"Smith, "
        "\\\"Jo\\\"\"},\n"
        "    {\"number\": 104, \"mark\": \"*\", \"age_days\": 31, \"name\": \"Smith, "
        "\\\"Jo\\\"\"}\n"
        "  ],\n"
        "  \"private_past_30_days\": 2,\n"
        "  \"forums\": [\n"
        "    {\"name\": \"/Files\", \"messages\": 3, \"marked\": 1, \"lifetime_days\": 60, "
        "\"oldest\": \"2026-09-23\", \"newest\": \"2026-12-12\", \"oldest_age_days\": 90, "
        "\"newest_age_days\": 10}\n"
        "  ],\n"
        "  \"ages\": [\n"
        "    {\"days\": \"future\", \"from\": null, \"to\": -1, \"forum\": 0, \"private\": 0},\n"
        "    {\"days\": \"0-7\", \"from\": 0, \"to\": 7, \"forum\": 0, \"private\": 0},\n"
        "    {\"days\": \"8-30\", \"from\": 8, \"to\": 30, \"forum\": 1, \"private\": 1},\n"
        "    {\"days\": \"31-60\", \"from\": 31, \"to\": 60, \"forum\": 0, \"private\": 2},\n"
        "    {\"days\": \"61-90\", \"from\": 61, \"to\": 90, \"forum\": 2, \"private\": 0},\n"
        "    {\"days\": \"91-180\", \"from\": 91, \"to\": 180, \"forum\": 0, \"private\": 0},\n"
        "    {\"days\": \"181-365\", \"from\": 181, \"to\": 365, \"forum\": 0, \"private\": 0},\n"
        "    {\"days\": \"366-730\", \"from\": 366, \"to\": 730, \"forum\": 0, \"private\": 0},\n"
        "    {\"days\": \"over 730\", \"from\": 731, \"to\": null, \"forum\": 0, \"private\": "
        "0}\n"
        "  ],\n"
        "  \"cleans\": null\n"
        "}\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"report", "--json"}, {"report", "--quiet", "--json"}}) {
        SCOPED_TRACE(args.back());
        const Result r = vuqboard(args, here());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

// A table's figure row: "  <label> <number>".
uint64_t figure_of(const std::string& row) {
    return std::stoull(row.substr(row.find_last_of(' ') + 1));
}

// On a demo board, every figure and mark of the JSON, read back by a JSON parser, is the
// table's.
TEST(VuqboardReport, JsonReadBackGivesTheTablesFiguresAndMarks) {
    ScratchDir dir;
    ASSERT_EQ(run(kMkboard, {dir.path(), "--messages", "600"}, "/").status, 0);
    const Result table = vuqboard({"report"}, dir.path());
    const Result json_run = vuqboard({"report", "--json"}, dir.path());
    ASSERT_EQ(table.status, 0) << table.err;
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    Json json;
    std::string error;
    ASSERT_TRUE(JsonReader::parse(json_run.out, json, error)) << error << "\n" << json_run.out;
    ASSERT_EQ(json.kind, Json::kObject);
    ASSERT_GE(json.members.size(), 3u);
    EXPECT_EQ(json.members[0].first, "schema");
    EXPECT_EQ(json["schema"].text, "1");
    EXPECT_EQ(json["command"].text, "report");
    EXPECT_EQ(json["board"].text, dir.path());

    std::vector<std::string> rows;
    std::istringstream lines(table.out);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_GT(rows.size(), 10u);
    // The table's rows 1 to 7, in order, and the JSON members that give the same figure.
    const char* names[] = {"messages",           "forum_messages", "private_messages",
                           "history_messages",   "header_entries", "entries_without_message",
                           "entries_not_flagged"};
    for (size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(rows[i + 1]);
        ASSERT_TRUE(json[names[i]].is_integer()) << names[i];
        EXPECT_EQ(json[names[i]].as_u64(), figure_of(rows[i + 1]));
    }
    // The marks: "  <number>  <mark>  <age>  <name>" below the header row.
    const Json& marks = json["marks"];
    ASSERT_EQ(marks.kind, Json::kArray);
    ASSERT_EQ(rows.size(), 10 + marks.items.size());
    EXPECT_GT(marks.items.size(), 50u);
    for (size_t i = 0; i < marks.items.size(); ++i) {
        const Json& m = marks[i];
        char line[200];
        std::snprintf(line, sizeof line, "  %10s  %-4s  %6s  ", m["number"].text.c_str(),
                      m["mark"].text.c_str(), m["age_days"].text.c_str());
        EXPECT_EQ(rows[10 + i], line + m["name"].text);
    }
}

// --quiet: nothing on standard output; the exit status tells whether the board reads.
TEST(VuqboardReport, QuietSaysNothingButErrors) {
    E2eBoard board;
    make_report_board(board);
    const Snapshot before = snapshot(here());
    Result r = vuqboard({"report", "--quiet"}, here());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(here()), before);
    std::ofstream("PEVMHS.DAT", std::ios::trunc) << "damaged";
    r = vuqboard({"report", "--quiet"}, here());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vuqboard: PEVMHS.DAT: cannot be opened: not a record manager file (status 30)"
              ": the file is neither a data file of ours nor a native 5.x file (in store_open)\n");
}

// `report | head`: the reader goes away, and the program ends as a pipeline's writer does,
// by SIGPIPE and without a word; standard output that refuses a write for another reason
// is said, with status 1. The same for backups.
TEST(VuqboardReport, AReaderThatGoesAwayEndsItQuietly) {
    E2eBoard board;
    make_report_board(board);
    fs::copy_file("PEVMHS.DAT", "PEVMHS.DAT.2026-12-20-0805.bak");
    for (const char* command :
         {"report", "report --json", "report --csv", "backups", "backups --json"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{kVuqboard};
        std::istringstream words(command);
        for (std::string w; words >> w;) args.push_back(w);
        args.push_back(here());
        ChildSpec closed;
        closed.args = args;
        closed.out = ChildOut::kClosedPipe;
        const ChildRun gone = child_run(closed);
        EXPECT_EQ(gone.signal, SIGPIPE) << gone.status;
        EXPECT_EQ(gone.err, "");
        if (child_full_device().empty()) continue;  // the machine makes no devices by mknod
        ChildSpec full;
        full.args = args;
        full.out = ChildOut::kFile;
        full.out_file = child_full_device();
        const ChildRun refused = child_run(full);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(
            refused.err,
            "vuqboard: standard output: cannot be written (No space left on device); the output "
            "is incomplete, nothing of the board was changed\n");
    }
    // In a shell's pipeline.
    const Result piped = run("/bin/sh", {"-c", kVuqboard + " report | head -n 1"}, here());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "Board in " + here() + "\n");
    EXPECT_EQ(piped.err, "");
}

// The options of report and backups, and "--" before a DIR that begins with '-'.
TEST(VuqboardReport, CommandLineOfReportAndBackups) {
    ScratchDir parent;
    fs::create_directory(parent.path() + "/-board");
    {
        E2eBoard board;
        make_report_board(board);
        copy_files(here(), parent.path() + "/-board");
    }
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // a part of standard error
    } rows[] = {
        {{"report", "--", "-board"}, 0, "Board in ", ""},
        {{"report", "--json", "--", "-board"}, 0, "{\n  \"schema\": 1,", ""},
        {{"report", "-board"}, 2, "", "vuqboard: unknown option '-board' for report"},
        {{"report", "--csv", "--json"},
         2,
         "",
         "vuqboard: --csv and --json are two forms of the report: give one\n"},
        {{"report", "--quiet", "--csv"},
         2,
         "",
         "vuqboard: --quiet prints nothing but errors, --csv the report: give one of them\n"},
        {{"report", "--keep", "2"}, 2, "", "vuqboard: unknown option '--keep' for report"},
        {{"report", "--", "--json"}, 1, "", "vuqboard: --json: No such file or directory"},
        {{"backups", "--", "-board"}, 0, "no backups of PEVMHS.DAT in ", ""},
        {{"backups", "--json", "--", "-board"}, 0, "{\n  \"schema\": 1,", ""},
        {{"backups", "-board"}, 2, "", "vuqboard: unknown option '-board' for backups"},
        {{"backups", "--csv"}, 2, "", "vuqboard: unknown option '--csv' for backups"},
        {{"backups", "--quiet"}, 2, "", "vuqboard: unknown option '--quiet' for backups"},
        {{"backups", "a", "b"}, 2, "", "vuqboard: more than one directory given"},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& a : row.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const Result r = vuqboard(row.args, parent.path());
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out.substr(0, std::strlen(row.out)), row.out);
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
}

// The tests' JSON reader takes what RFC 8259 allows and refuses the rest, so a result it
// reads is one a script's parser reads.
TEST(VuqboardReport, TheTestsJsonReaderIsStrict) {
    struct Row {
        const char* text;
        bool valid;
    } rows[] = {
        {"{\"a\": [1, -2.5e3, true, false, null, \"\\u00fc\\n\"]}", true},
        {" [] ", true},
        {"\"\\ud83d\\udcac\"", true},
        {"{\"a\": 1,}", false},
        {"[1, 2", false},
        {"{\"a\" 1}", false},
        {"01", false},
        {"1.", false},
        {"\"a\tb\"", false},
        {"\"\\x\"", false},
        {"\"\\ud83d\"", false},
        {"\"\xc3\"", false},
        {"{} {}", false},
        {"nul", false},
    };
    for (const Row& row : rows) {
        Json json;
        std::string error;
        EXPECT_EQ(JsonReader::parse(row.text, json, error), row.valid) << row.text << ": " << error;
    }
    Json json;
    std::string error;
    ASSERT_TRUE(JsonReader::parse("{\"b\": \"\\u00fc\", \"a\": 12}", json, error));
    EXPECT_EQ(json.members[0].first, "b");
    EXPECT_EQ(json["b"].text, "\xc3\xbc");
    EXPECT_EQ(json["a"].as_u64(), 12u);
}

}  // namespace

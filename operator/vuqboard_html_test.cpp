// vuqboard report's forums, ages and cleans, run as a subprocess: the figures /TIME's walk
// gives each forum (its lifetime carried over from the forum before, as /TIME carries it),
// the ages' ranges, the log's cleans; the bars at a terminal; and --html FILE written as
// every file of ours is (aside and renamed, a replaced file's owner and mode kept, what is
// not a regular file never replaced), the page self-contained and its texts escaped.
#include <regex>

#include "operator/vuqboard_json_testing.h"
#include "operator/vuqboard_testing.h"
#include "tool/child.h"
#include "tool/pty.h"

namespace {

using namespace vqbtest;

// /Alpha lives 20 days (its settings record) and has a second spelling, /ALPHA; /Beta has
// no settings record and so lives 20 days too (the lifetime in force when /TIME reaches
// it); /Empty has only a settings record (5 days); /gamma never expires. Zed's private mail
// has a message from the future.
void make_forum_board(E2eBoard& board) {
    board.create(false);
    board.add_messages(
        "PEVMSG.DAT",
        {e2e_message(1, "/Alpha", 400, kFlagSettings, "Rules.\r\nmessage-lifetime: 20"),
         e2e_message(2, "/Alpha", 25), e2e_message(3, "/Alpha", 5), e2e_message(4, "/ALPHA", 3),
         e2e_message(5, "/Beta", 30), e2e_message(6, "/Beta", 10),
         e2e_message(7, "/Empty", 50, kFlagSettings, "message-lifetime: 5"),
         e2e_message(8, "/gamma", 900, kFlagSettings, "message lifetime: -1"),
         e2e_message(9, "/gamma", 800), e2e_message(10, "Zed", 45), e2e_message(11, "Zed", 31),
         e2e_message(12, "Zed", -2)});
    board.add_messages("PEVMHSM.DAT", {});
    board.add_history({e2e_entry(2, "kept")});
}

Json report_json(const std::string& dir) {
    const Result r = vuqboard({"report", "--json"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    Json json;
    std::string error;
    EXPECT_TRUE(JsonReader::parse(r.out, json, error)) << error << "\n" << r.out;
    return json;
}

std::string text_of(const Json& j) {
    return j.kind == Json::kNull ? "null" : j.text;
}

// Each forum as one line: name, messages, marked, lifetime, oldest, newest and their ages.
std::string forum_lines(const Json& json) {
    std::string o;
    for (const Json& f : json["forums"].items) {
        for (const char* m : {"name", "messages", "marked", "lifetime_days", "oldest", "newest",
                              "oldest_age_days", "newest_age_days"})
            o += text_of(f[m]) + " ";
        o += "\n";
    }
    return o;
}

std::string age_lines(const Json& json) {
    std::string o;
    for (const Json& a : json["ages"].items)
        o += a["days"].text + " " + text_of(a["from"]) + " " + text_of(a["to"]) + " " +
             a["forum"].text + " " + a["private"].text + "\n";
    return o;
}

TEST(VuqboardReportForums, EachForumHasTheLifetimeAndMarksOfTimesWalk) {
    E2eBoard board;
    make_forum_board(board);
    const Json json = report_json(here());
    EXPECT_EQ(forum_lines(json),
              "/Alpha 3 1 20 2026-11-27 2026-12-19 25 3 \n"
              "/Beta 2 1 20 2026-11-22 2026-12-12 30 10 \n"
              "/Empty 0 0 5 null null null null \n"
              "/gamma 1 0 -1 2024-10-13 2024-10-13 800 800 \n");
    // Each forum's marked messages are its '!' marks; private mail past 30 days is counted
    // whether or not /TIME's walk reaches it.
    std::map<std::string, uint64_t> marks;
    for (const Json& m : json["marks"].items) ++marks[m["mark"].text + m["name"].text];
    EXPECT_EQ(marks, (std::map<std::string, uint64_t>{{"!/Alpha", 1}, {"!/Beta", 1}, {"*Zed", 2}}));
    EXPECT_EQ(json["private_past_30_days"].text, "2");
    EXPECT_EQ(age_lines(json),
              "future null -1 0 1\n"
              "0-7 0 7 2 0\n"
              "8-30 8 30 3 0\n"
              "31-60 31 60 0 2\n"
              "61-90 61 90 0 0\n"
              "91-180 91 180 0 0\n"
              "181-365 181 365 0 0\n"
              "366-730 366 730 0 0\n"
              "over 730 731 null 1 0\n");
    EXPECT_EQ(json["cleans"].kind, Json::kNull);
    EXPECT_FALSE(json.has("log_lines_skipped"));
}

// The cleans of VUQBOARD.LOG, oldest first: only cleans that cleaned or found nothing to
// clean; a line that is not a log line is counted, never taken for one.
TEST(VuqboardReportForums, CleansComeFromTheLogLineByLine) {
    E2eBoard board;
    make_forum_board(board);
    std::ofstream("VUQBOARD.LOG")
        << "2026-12-01 "
           "03:00:00\tclean\tcleaned\t500\t450\t50\tPEVMHS.DAT.2026-12-01-0300.bak\t1.20\t-\n"
           "2026-12-02 03:00:00\tclean\tfailed\t0\t0\t0\t-\t0.10\tPEVMHS.DAT: file in use\n"
           "2026-12-03 03:00:00\trestore\trestored\t500\t500\t0\t-\t0.30\t-\n"
           "garbage\n"
           "2026-12-04 03:00:00\tclean\tcleaned\tmany\t1\t1\t-\t0.10\t-\n"
           "\n"
           "2026-12-05 03:00:00\tclean\tnothing-to-clean\t460\t460\t0\t-\t0.90\t-\n"
           "2026-12-06 "
           "03:00:00\tclean\tcleaned\t470\t461\t9\tPEVMHS.DAT.2026-12-06-0300.bak\t1.00\t-";
    const Json json = report_json(here());
    std::string cleans;
    for (const Json& c : json["cleans"].items)
        cleans += c["date"].text + " " + c["result"].text + " " + c["entries"].text + " " +
                  c["kept"].text + " " + c["dropped"].text + "\n";
    EXPECT_EQ(cleans,
              "2026-12-01 03:00:00 cleaned 500 450 50\n"
              "2026-12-05 03:00:00 nothing-to-clean 460 460 0\n"
              "2026-12-06 03:00:00 cleaned 470 461 9\n");
    EXPECT_EQ(json["log_lines_skipped"].text, "2");

    // A log that cannot be read stops the report with the reason, as any board file does.
    fs::remove("VUQBOARD.LOG");
    fs::create_directory("VUQBOARD.LOG");
    const Result r = vuqboard({"report", "--json"}, here());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vuqboard: VUQBOARD.LOG: not an ordinary file; move it away: vuqboard keeps its "
              "log of cleans under that name\n");
}

// At a terminal the counts are followed by one bar per forum, its marked part shaded;
// the same table through a pipe has none (the report's other tests read it).
TEST(VuqboardReportForums, ATerminalShowsEachForumAsABar) {
    E2eBoard board;
    make_forum_board(board);
    PtySpec spec;
    spec.args = {kVuqboard, "report"};
    spec.env = {std::string("VUQ_CLOCK=") + kE2eClock, "VUQ_SCREEN"};
    spec.columns = 60;
    const PtyRun r = pty_run(spec);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string shown = pty_shown(play(r.out));
    const std::string full = "\u2588", shade = "\u2592";
    auto bar = [&](int full_cells, int shaded) {
        std::string b;
        for (int i = 0; i < full_cells; ++i) b += full;
        for (int i = 0; i < shaded; ++i) b += shade;
        return b;
    };
    // 60 columns: the bars have 60 - (2 + 6 + 2 + 2 + 1 + 2 + 10) = 35 cells for 3 messages.
    const std::string expected =
        "    message not flagged               1\n"
        "Messages per forum (" +
        full + " not marked, " + shade +
        " /TIME would mark):\n"
        "  /Alpha  " +
        bar(23, 12) +
        "  3 (1 marked)\n"
        "  /Beta   " +
        bar(11, 12) + std::string(14, ' ') +
        "2 (1 marked)\n"
        "  /Empty  " +
        std::string(37, ' ') +
        "0\n"
        "  /gamma  " +
        bar(12, 0) + std::string(25, ' ') +
        "1\n"
        "/TIME would mark 4 messages";
    EXPECT_NE(shown.find(expected), std::string::npos) << shown;
}

// --- The page's file --------------------------------------------------------------------

std::string page_of(const std::string& dir) {
    const Result r = vuqboard({"report", "--html", "-"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The page asks for nothing from elsewhere and runs nothing: no script, no link to a
// style sheet, font or image, no URL but SVG's own namespace.
TEST(VuqboardReportHtml, ThePageNeedsNothingElseAndRunsNoScript) {
    E2eBoard board;
    make_forum_board(board);
    const std::string page = page_of(here());
    ASSERT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    std::string lower;
    for (char c : page) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* banned :
         {"<script", "<link", "<img", "<iframe", "<object", "<embed", "@import", "@font-face",
          "url(http", "url(//", "javascript:", "href=", "src="})
        EXPECT_EQ(lower.find(banned), std::string::npos) << banned;
    EXPECT_FALSE(std::regex_search(lower, std::regex(R"(<[^>]*\son[a-z]+\s*=)")));  // handlers
    size_t urls = 0;
    for (size_t at = 0; (at = lower.find("http", at)) != std::string::npos; ++at)
        EXPECT_EQ(lower.compare(at, 27, "http://www.w3.org/2000/svg\""), 0) << lower.substr(at, 60);
    for (size_t at = 0; (at = lower.find("<svg", at)) != std::string::npos; ++at) ++urls;
    EXPECT_GT(urls, 5u);  // the charts are there
    EXPECT_NE(page.find("<style>"), std::string::npos);
    EXPECT_NE(page.find("@media print"), std::string::npos);
}

// A forum's name is the board's CP437 text: on the page as UTF-8, with what HTML would
// read as markup escaped; the board's folder likewise (a host text, UTF-8 kept).
TEST(VuqboardReportHtml, TheBoardsTextsAreEscapedAndInUtf8) {
    ScratchDir parent;
    const std::string dir = parent.path() + "/b<o>&rd \xc3\xa9";
    fs::create_directory(dir);
    {
        E2eBoard board;
        board.create(false);
        board.add_messages("PEVMSG.DAT", {e2e_message(1, "/<b>M\x81ller & \"Co\"", 3),
                                          e2e_message(2, "/Caf\x82's", 4)});
        board.add_messages("PEVMHSM.DAT", {});
        board.add_history({});
        copy_files(here(), dir);
    }
    const std::string page = page_of(dir);
    EXPECT_EQ(page.find("<b>M"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;M\xc3\xbcller &amp; &quot;Co&quot;"), std::string::npos);
    EXPECT_NE(page.find("/Caf\xc3\xa9&#39;s"), std::string::npos);
    EXPECT_NE(page.find(">" + parent.path() + "/b&lt;o&gt;&amp;rd \xc3\xa9</b>"),
              std::string::npos);
    // Valid UTF-8 throughout: the tests' JSON reader refuses anything else in a string.
    std::string quoted = "\"";
    for (char c : page)
        quoted += c == '"' || c == '\\' ? std::string("\\") + c
                  : c == '\n'           ? std::string("\\n")
                                        : std::string(1, c);
    Json json;
    std::string error;
    EXPECT_TRUE(JsonReader::parse(quoted + "\"", json, error)) << error;
}

// FILE is written beside its name and renamed into place: a file replaced keeps its owner,
// group and mode; a FIFO gets the page in place; a folder, a symbolic link to nothing
// that would lead outside, and bad usage are refused and leave everything as it was.
TEST(VuqboardReportHtml, FileIsWrittenAsideAndReplacesOnlyARegularFile) {
    E2eBoard board;
    make_forum_board(board);
    const std::string page = page_of(here());
    ScratchDir out;
    const std::string file = out.path() + "/board.html";

    Result r = vuqboard({"report", "--html", file}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Report page written to " + file + " (" + vqb_size_text(page.size()) + ")\n");
    EXPECT_EQ(read_file(file), page);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));  // umask 022

    // A relative FILE is the caller's, from the folder it runs in, not the board's.
    r = vuqboard({"report", here(), "--html", "board.html"}, out.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Report page written to " + file + " (" + vqb_size_text(page.size()) + ")\n");
    EXPECT_FALSE(fs::exists(here() + "/board.html"));

    // Replaced: the owner, group and mode of the file there stay.
    std::ofstream(file, std::ios::trunc) << "old";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(::chown(file.c_str(), 12345, 54321), 0);
    r = vuqboard({"report", "--quiet", "--html=" + file}, here());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(file), page);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 54321u);
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);

    // A FIFO: the page goes through it, the FIFO stays.
    const std::string fifo = out.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there first (open without waiting), so the program's open never waits;
    // it reads until the program has closed its end, within a bound.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    Child c = start(kVuqboard, {"report", "--html", fifo}, here());
    std::string through;
    char buffer[4096];
    for (int waits = 0; waits < 600;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) through.append(buffer, static_cast<size_t>(n));
        if (n == 0 && !through.empty()) break;  // written and closed
        if (n <= 0) ++waits, ::poll(nullptr, 0, 50);
    }
    ::close(fd);
    r = finish(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(through, page);
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove(fifo);  // (a snapshot would wait on it for a writer)

    // Refused, nothing made or changed.
    const std::string folder = out.path() + "/folder";
    fs::create_directory(folder);
    const struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {{"report", "--html", folder},
         1,
         "vuqboard: \"" + folder +
             "\" is a directory; name a file, a FIFO or a device, or - for standard output; "
             "nothing of the board was changed\n"},
        {{"report", "--html", out.path() + "/none/board.html"},
         1,
         "vuqboard: cannot write \"" + out.path() +
             "/none/board.html\" (No such file or directory); nothing of the board was "
             "changed\n"},
        {{"report", "--html", file, "--json"},
         2,
         "vuqboard: --html writes the report as a page, --json prints it as data: give one of "
         "them\nTry 'vuqboard --help'.\n"},
        {{"report", "--csv", "--html", file},
         2,
         "vuqboard: --html writes the report as a page, --csv prints it as data: give one of "
         "them\nTry 'vuqboard --help'.\n"},
        {{"report", "--html"},
         2,
         "vuqboard: --html takes the page's file name (- for standard output)\nTry 'vuqboard "
         "--help'.\n"},
        {{"report", "--html="},
         2,
         "vuqboard: --html takes the page's file name (- for standard output)\nTry 'vuqboard "
         "--help'.\n"},
        {{"backups", "--html", file},
         2,
         "vuqboard: unknown option '--html' for backups\nTry 'vuqboard --help'.\n"},
    };
    const Snapshot before = snapshot(out.path());
    const Snapshot board_before = snapshot(here());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        r = vuqboard(row.args, here());
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_EQ(snapshot(out.path()), before);
    EXPECT_EQ(snapshot(here()), board_before);
}

// A page that cannot be stored whole leaves no file, and the file it was to replace as it
// was; standard output that refuses it is said as for the other forms.
TEST(VuqboardReportHtml, AFailedWriteLeavesNoPartOfThePage) {
    E2eBoard board;
    make_forum_board(board);
    ScratchDir out;
    const std::string file = out.path() + "/board.html";
    std::ofstream(file) << "yesterday's page";
    // A limit on the size of every file the program writes: the page's write fails (EFBIG).
    const Result r = vuqboard({"report", "--html", file}, here(), {}, -1, 1000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vuqboard: cannot write \"" + file +
                         "\" (File too large); it is left as it was; nothing of the board was "
                         "changed\n");
    EXPECT_EQ(read_file(file), "yesterday's page");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);

    if (child_full_device().empty()) GTEST_SKIP() << "the machine makes no devices by mknod";
    ChildSpec full;
    full.args = {kVuqboard, "report", here(), "--html", "-"};
    full.env = {std::string("VUQ_CLOCK=") + kE2eClock};
    full.out = ChildOut::kFile;
    full.out_file = child_full_device();
    const ChildRun refused = child_run(full);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "vuqboard: standard output: cannot be written (No space left on device); the "
              "output is incomplete, nothing of the board was changed\n");
}

}  // namespace

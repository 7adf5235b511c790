// The tool's output around its interface, in a subprocess: the fatal line on standard error,
// the line an ending signal adds, output that cannot be written, refused settings, and
// CATASTRO.TXT found in any letter case. The transcripts themselves are the other tests'.
#include <filesystem>

#include "tool/child.h"
#include "tool/e2e.h"
#include "util/text.h"

namespace {

const std::string kTool = VUQ_BINARY_DIR "/tool/vuqmhsfx";
const std::string kGoNote =
    "VUQMHS.DAT holds only the entries written so far; copy pevmhs.vir vuqmhs.dat again before the next /GO.";
const std::string kOpenReport = "BTRIEVE OPEN ERROR 12 ON FILE \"vuqmhs.dat\"";

ChildSpec tool(const std::string& option, std::vector<std::string> env = {}) {
    env.insert(env.begin(), {"VUQ_SCREEN=transcript", std::string("VUQ_CLOCK=") + kE2eClock});
    ChildSpec spec;
    spec.args = {kTool};
    if (!option.empty()) spec.args.push_back(option);
    spec.env = env;
    return spec;
}

// The names in the current directory that are `name` but for letter case.
std::vector<std::string> spellings(const char* name) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (text_same_nocase(e.path().filename().c_str(), name)) found.push_back(e.path().filename());
    return found;
}

TEST(ToolReport, TheFatalLineGoesToStandardErrorUnlessTheScreenShowsIt) {
    const std::string line = "vuqmhsfx: 22-DEC-26 12:00:00 " + kOpenReport + "\n";
    struct Row {
        const char* what;
        std::vector<std::string> env;
        ChildOut out;
        std::string want_out, want_err;
    } rows[] = {
        {"transcript to a pipe", {}, ChildOut::kPipe, e2e_fatal(kOpenReport), line},
        {"no screen at all", {"VUQ_SCREEN=none"}, ChildOut::kPipe, "", line},
        // 2>&1: the transcript has the report already; it is not repeated.
        {"standard error on the same pipe", {}, ChildOut::kSameAsErr, "", e2e_fatal(kOpenReport)},
        {"no screen, standard error on the same pipe", {"VUQ_SCREEN=none"}, ChildOut::kSameAsErr, "", line},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        E2eBoard board;
        board.create();
        board.remove("VUQMHS.DAT");
        ChildSpec spec = tool("/GO", row.env);
        spec.out = row.out;
        const ChildRun r = child_run(spec);
        EXPECT_EQ(r.status, 90);
        EXPECT_EQ(r.out, row.want_out);
        EXPECT_EQ(r.err, row.want_err);
        EXPECT_EQ(board.log(), "22-DEC-26 12:00:00 " + kOpenReport + "\r\n");
    }
}

// 150 messages of one name in number order, each with its history entry: the first progress
// dot comes before the 100th record is copied.
void make_go_board(E2eBoard& board) {
    board.create();
    std::vector<BoardMessage> messages;
    std::vector<std::vector<uint8_t>> entries;
    for (uint32_t n = 1; n <= 150; ++n) {
        messages.push_back(e2e_message(n, "Alice", 3, kFlagHasHistory));
        entries.push_back(e2e_entry(n, "entry " + std::to_string(n)));
    }
    board.add_messages("PEVMSG.DAT", messages);
    board.add_history(entries);
}

// VUQ_TEST_HOLD stops the run at its Nth cursor placement (with the transcript written) until
// the signal comes: /GO after its first dot, /INDEX after its first line.
TEST(ToolInterrupted, EachEndingSignalEndsTheTranscriptWithWhatTheRunLeft) {
    struct Row {
        const char* option;
        const char* hold;
        const char* shown;
        int signal;
        const char* name;
    } rows[] = {
        {"/GO", "2", "Processing:.", SIGINT, "SIGINT"},
        {"/GO", "2", "Processing:.", SIGTERM, "SIGTERM"},
        {"/GO", "2", "Processing:.", SIGHUP, "SIGHUP"},
        {"/INDEX", "1", "Starting:\n", SIGTERM, "SIGTERM"},  // already on a new line
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " " + row.name);
        E2eBoard board;
        make_go_board(board);
        ChildSpec spec = tool(row.option, {std::string("VUQ_TEST_HOLD=") + row.hold});
        spec.signal_when = row.shown;
        spec.signal = row.signal;
        const ChildRun r = child_run(spec);
        const bool go = std::string(row.option) == "/GO";
        const std::string line = std::string("Interrupted by ") + row.name + ": " + (go ? kGoNote : "nothing was changed.");
        EXPECT_EQ(r.signal, row.signal);  // the status the signal gives (128 + n in a shell)
        EXPECT_EQ(r.out, std::string(go ? "Processing:.\n" : "Starting:\n") + line + "\n");
        EXPECT_EQ(r.err, "vuqmhsfx: " + line + "\n");
        // Every entry inserted before the signal is there (99: the dot comes before the 100th).
        const std::vector<std::string> kept = board.records("VUQMHS.DAT");
        ASSERT_EQ(kept.size(), go ? 99u : 0u);
        for (size_t i = 0; i < kept.size(); ++i) {
            const std::vector<uint8_t> want = e2e_entry(static_cast<uint32_t>(i + 1), "entry " + std::to_string(i + 1));
            EXPECT_EQ(kept[i], std::string(want.begin(), want.end())) << i;
        }
    }
}

TEST(ToolOutput, OutputThatCannotBeWrittenStopsTheRunWithAMessageAndStatus74) {
    struct Row {
        const char* option;
        ChildOut out;
        std::string file;  // a full device made for the test (child_full_device)
        std::string err;
    } rows[] = {
        {"/GO", ChildOut::kClosedPipe, "",
         "vuqmhsfx: cannot write to standard output (Broken pipe); the run was stopped: " + kGoNote + "\n"},
        {"/GO", ChildOut::kFile, child_full_device(),
         "vuqmhsfx: cannot write to standard output (No space left on device); the run was stopped: " + kGoNote + "\n"},
        {"/COMPARE", ChildOut::kClosedPipe, "",
         "vuqmhsfx: cannot write to standard output (Broken pipe); the run was stopped: nothing was changed.\n"},
        {"", ChildOut::kFile, child_full_device(), "vuqmhsfx: cannot write to standard output (No space left on device)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.option) + " " + row.err);
        if (row.out == ChildOut::kFile && row.file.empty()) continue;  // no mknod: no full device
        E2eBoard board;
        make_go_board(board);
        ChildSpec spec = tool(row.option);
        spec.out = row.out;
        spec.out_file = row.file;
        const ChildRun r = child_run(spec);
        EXPECT_EQ(r.signal, 0);  // not a silent SIGPIPE
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(board.records("VUQMHS.DAT").empty());  // stopped at "Processing:", the file fine
        EXPECT_FALSE(board.exists("CATASTRO.TXT"));
    }
}

// A fatal report whose screen cannot be written still reaches its log and keeps its status.
TEST(ToolOutput, AReportWhoseOutputCannotBeWrittenStillReachesItsLog) {
    E2eBoard board;
    board.create();
    board.remove("VUQMHS.DAT");
    ChildSpec spec = tool("/GO");
    if (child_full_device().empty()) GTEST_SKIP() << "this machine does not let mknod make devices";
    spec.out = ChildOut::kFile;
    spec.out_file = child_full_device();
    const ChildRun r = child_run(spec);
    EXPECT_EQ(r.status, 90);
    EXPECT_EQ(r.err, "vuqmhsfx: cannot write to standard output (No space left on device)\n"
                     "vuqmhsfx: 22-DEC-26 12:00:00 " + kOpenReport + "\n");
    EXPECT_EQ(board.log(), "22-DEC-26 12:00:00 " + kOpenReport + "\r\n");
}

TEST(ToolSettings, BadScreenOrClockSettingsAreRefusedBeforeAnythingRuns) {
    const std::string clock_rule = "is not a date and time \"YYYY-MM-DD HH:MM:SS\" from 1980 to 2099";
    struct Row {
        std::string setting;
        std::string err;  // "": accepted
    } rows[] = {
        {"VUQ_SCREEN=tty", "VUQ_SCREEN=\"tty\" is not one of terminal, transcript, none"},
        {"VUQ_SCREEN=Terminal", "VUQ_SCREEN=\"Terminal\" is not one of terminal, transcript, none"},
        {"VUQ_CLOCK=2026-12-22", "VUQ_CLOCK=\"2026-12-22\" " + clock_rule},
        {"VUQ_CLOCK=2026-13-01 00:00:00", "VUQ_CLOCK=\"2026-13-01 00:00:00\" " + clock_rule},
        {"VUQ_CLOCK=2026-02-29 12:00:00", "VUQ_CLOCK=\"2026-02-29 12:00:00\" " + clock_rule},  // no leap year
        {"VUQ_CLOCK=1979-12-31 23:59:59", "VUQ_CLOCK=\"1979-12-31 23:59:59\" " + clock_rule},
        {"VUQ_CLOCK=2026-12-22 24:00:00", "VUQ_CLOCK=\"2026-12-22 24:00:00\" " + clock_rule},
        {"VUQ_CLOCK=2026-12-22 12:00:00 ", "VUQ_CLOCK=\"2026-12-22 12:00:00 \" " + clock_rule},
        {"VUQ_CLOCK=2026-12-22\t12:00:00", "VUQ_CLOCK=\"2026-12-22?12:00:00\" " + clock_rule},
        {"VUQ_CLOCK=" + std::string(80, '9'), "VUQ_CLOCK=\"" + std::string(60, '9') + "...\" " + clock_rule},
        {"VUQ_CLOCK=2024-02-29 23:59:59", ""},  // a leap day
        {"VUQ_SCREEN=", ""},                    // empty: the default
        {"VUQ_CLOCK=", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        E2eBoard board;
        board.create();
        board.remove("VUQMHS.DAT");  // a run would log the missing file
        ChildSpec spec = tool("/GO", {row.setting});
        const ChildRun r = child_run(spec);
        if (row.err.empty()) {
            EXPECT_EQ(r.status, 90);
            EXPECT_TRUE(board.exists("CATASTRO.TXT"));
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vuqmhsfx: " + row.err + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(board.exists("CATASTRO.TXT"));
    }
}

TEST(ToolFiles, ACatastroTxtInAnotherLetterCaseIsTheOneAppendedTo) {
    for (const char* name : {"catastro.txt", "Catastro.Txt"}) {
        SCOPED_TRACE(name);
        E2eBoard board;
        board.create();
        board.remove("VUQMHS.DAT");
        std::ofstream(name, std::ios::binary) << "earlier\r\n";
        EXPECT_EQ(board.run("/GO").status, 90);
        EXPECT_EQ(E2eBoard::read(name), "earlier\r\n22-DEC-26 12:00:00 " + kOpenReport + "\r\n");
        EXPECT_EQ(spellings("CATASTRO.TXT"), std::vector<std::string>{name});  // no second log
    }
}

}  // namespace

// The tool at a terminal (a pseudo-terminal, as under a shell): a small terminal, TERM=dumb,
// keys typed during the run, the fatal line and the interrupted line where the screen is seen.
#include "tool/e2e.h"
#include "tool/pty.h"

namespace {

const std::string kTool = VUQ_BINARY_DIR "/tool/vuqmhsfx";
const std::string kUsage =
    "VUQMHSFX : Usage VUQMHSFX /GO, generates a VUQMHS.DAT file that can be\n"
    "           used to replace PEVMHS.DAT.  This may take awhile on systems\n"
    "           with large PEVMSG.DAT files.\n"
    "\n"
    "           Requires PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT, and VUQMHS.DAT\n"
    "           available in the current directory.  Btrieve must already\n"
    "           be loaded.  (Create VUQMHS.DAT by 'copy pevmhs.vir vuqmhs.dat')\n";

// The caller's entries go in after the defaults: the dumb-terminal test passes TERM=dumb behind
// TERM=xterm and relies on the later one winning. The empty VUQ_SCREEN selects the default screen
// whatever the inherited environment says.
PtySpec at_terminal(const std::string& option, std::vector<std::string> env = {}) {
    env.insert(env.begin(), {"VUQ_SCREEN=", "TERM=xterm", std::string("VUQ_CLOCK=") + kE2eClock});
    PtySpec spec;
    spec.args = {kTool, option};
    spec.env = env;
    return spec;
}

// The search resumes one character past each hit, so overlapping hits count too: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ToolTerminal, ASmallTerminalIsToldOnceAndShowsWhatFits) {
    // The board is never created here, because without its slash "GO" is no option and the usage
    // path opens no file.
    E2eBoard board;
    PtySpec spec = at_terminal("GO");  // the usage text: lines of up to 72 columns
    spec.columns = 60;
    spec.rows = 20;
    const PtyRun r = pty_run(spec);
    EXPECT_EQ(r.status, 0);
    const std::string notice =
        "vuqmhsfx: the terminal has 60 columns and 20 rows, fewer than the screen's 80 x 25: only what fits is shown\r\n";
    ASSERT_EQ(count(r.out, notice), 1u) << r.out;
    EXPECT_EQ(r.out.find(notice), 0u);  // before the first frame
    std::string want;
    // Each usage line is cut at column 60 and then loses its trailing blanks, as pty_shown does
    // with the replayed rows. For the blank line find_last_not_of gives npos, and adding 1 wraps
    // to 0, which leaves an empty row.
    for (size_t at = 0, nl; (nl = kUsage.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = kUsage.substr(at, nl - at).substr(0, 60);
        want += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    // The notice is cut off first, since replaying it would add a row. The extra newline stands
    // for the empty row the cursor reaches after the seventh line.
    EXPECT_EQ(pty_shown(play(r.out.substr(notice.size()))), want + "\n") << r.out;
}

TEST(ToolTerminal, ADumbTerminalGetsTheTranscriptWithoutEscapeSequences) {
    E2eBoard board;
    const PtyRun r = pty_run(at_terminal("GO", {"TERM=dumb"}));
    EXPECT_EQ(r.status, 0);
    std::string text = r.out;
    std::erase(text, '\r');  // the terminal's own line ends
    EXPECT_EQ(text, kUsage);
}

TEST(ToolTerminal, KeysTypedDuringTheRunDoNotReachTheShell) {
    E2eBoard board;
    board.create();
    PtySpec spec = at_terminal("/INDEX");
    // pty_run writes these keys before it forks, so they are already waiting when the tool starts.
    // The newline matters: in line mode poll reports input only once a line is complete, so
    // leftover keys without it would go unnoticed.
    spec.typed = "ls -l\n";
    const PtyRun r = pty_run(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.typed_left);
}

TEST(ToolTerminal, WhereTheScreenIsSeenTheFatalLineStaysOffStandardError) {
    E2eBoard board;
    board.create();
    board.remove("VUQMHS.DAT");
    PtySpec spec = at_terminal("/GO");
    spec.err_pipe = true;
    const PtyRun r = pty_run(spec);
    EXPECT_EQ(r.status, 90);
    EXPECT_EQ(r.err, "");
    // The search runs on the replayed rows because escape sequences could split the text in the
    // raw bytes.
    EXPECT_NE(pty_shown(play(r.out)).find("BTRIEVE OPEN ERROR 12 ON FILE \"vuqmhs.dat\""), std::string::npos);
}

TEST(ToolTerminal, AnInterruptedRunSaysSoBelowItsScreen) {
    E2eBoard board;
    board.create();
    // The hold keeps the run at its first cursor placement until the signal arrives; otherwise it
    // could finish first.
    PtySpec spec = at_terminal("/COMPARE", {"VUQ_TEST_HOLD=1"});
    spec.err_pipe = true;
    spec.signal_when = "Comparing:";
    spec.signal = SIGINT;
    const PtyRun r = pty_run(spec);
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.err, "");  // the terminal shows it
    // The blank row is where the cursor stood after "Comparing:", and the last one follows the
    // message's own newline.
    EXPECT_EQ(pty_shown(play(r.out)), "Comparing:\n\nInterrupted by SIGINT: nothing was changed.\n\n") << r.out;
    const std::string reset = "\x1b[0m\x1b[?25h\x1b[0 q";
    ASSERT_NE(r.out.find(reset), std::string::npos) << r.out;
    EXPECT_LT(r.out.find(reset), r.out.find("Interrupted")) << r.out;  // colours and cursor back first
}

}  // namespace

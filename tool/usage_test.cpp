// The usage path: the tool run in a subprocess prints the seven usage lines and exits 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tool/child.h"
#include "tool/pty.h"

namespace {

const char kUsage[] =
    "VUQMHSFX : Usage VUQMHSFX /GO, generates a VUQMHS.DAT file that can be\n"
    "           used to replace PEVMHS.DAT.  This may take awhile on systems\n"
    "           with large PEVMSG.DAT files.\n"
    "\n"
    "           Requires PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT, and VUQMHS.DAT\n"
    "           available in the current directory.  Btrieve must already\n"
    "           be loaded.  (Create VUQMHS.DAT by 'copy pevmhs.vir vuqmhs.dat')\n";

// Runs the tool with `args` in a fresh empty directory, the transcript on its standard
// output; `files_left` gets the number of entries the directory holds afterwards.
ChildRun run_tool(const std::vector<std::string>& args, int* files_left) {
    char dir[] = "/tmp/vuq_usage_XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    ChildSpec spec;
    spec.args = {VUQ_BINARY_DIR "/tool/vuqmhsfx"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.cwd = dir;
    spec.env = {"VUQ_SCREEN=transcript"};
    const ChildRun run = child_run(spec);
    std::error_code ec;
    *files_left = static_cast<int>(std::distance(std::filesystem::directory_iterator(dir, ec),
                                                 std::filesystem::directory_iterator()));
    if (ec) *files_left = -1;
    rmdir(dir);
    return run;
}

TEST(ToolUsage, AnythingButAnOptionPrintsTheSevenLinesAndExitsZero) {
    const std::vector<std::string> cases[] = {{},         {"GO"},      {"/GO2"},      {"/go/"},
                                              {"-GO"},    {"/COMPAR"}, {"", "/GO"}};
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += "'" + a + "' ";
        int files = 0;
        const ChildRun r = run_tool(args, &files);
        EXPECT_EQ(r.out, kUsage) << "arguments: " << shown;
        EXPECT_EQ(r.status, 0) << "arguments: " << shown;
        EXPECT_EQ(files, 0) << "arguments: " << shown;  // no file touched or created
    }
}

// At a terminal (a pseudo-terminal here, VUQ_SCREEN unset) the frame shows the same seven
// lines, each row drawn and cleared to its end, and the terminal is reset at exit.
TEST(ToolUsage, AtATerminalTheLinesAreDrawnAndTheTerminalReset) {
    char dir[] = "/tmp/vuq_usage_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    PtySpec spec;
    spec.args = {VUQ_BINARY_DIR "/tool/vuqmhsfx", "GO"};
    spec.env = {"VUQ_SCREEN"};
    spec.cwd = dir;
    spec.columns = 100;
    spec.rows = 30;
    const PtyRun r = pty_run(spec);
    rmdir(dir);
    EXPECT_EQ(r.status, 0);
    const std::string& out = r.out;
    const Terminal screen = play(out);
    EXPECT_EQ(pty_shown(screen), std::string(kUsage) + "\n") << out;  // and the cursor's empty row 7
    EXPECT_EQ(screen.x, 0u);
    EXPECT_EQ(screen.y, 7u);
    const std::string reset = "\x1b[0m\x1b[?25h\x1b[0 q";
    ASSERT_GE(out.size(), reset.size());
    EXPECT_EQ(out.substr(out.size() - reset.size()), reset);
}

}  // namespace

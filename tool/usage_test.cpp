// The usage path: the tool run in a subprocess prints the seven usage lines and exits 0.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
    winsize ws{};
    ws.ws_col = 100;
    ws.ws_row = 30;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("VUQ_SCREEN");
        if (chdir(dir) == 0) execl(VUQ_BINARY_DIR "/tool/vuqmhsfx", "vuqmhsfx", "GO", nullptr);
        _exit(127);
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO: the child has closed the terminal
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    close(master);
    rmdir(dir);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    const Terminal screen = play(out);
    std::string shown;
    for (const std::string& row : screen.rows) shown += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
    EXPECT_EQ(shown, std::string(kUsage) + "\n") << out;  // and the cursor's empty row 7
    EXPECT_EQ(screen.x, 0u);
    EXPECT_EQ(screen.y, 7u);
    const std::string reset = "\x1b[0m\x1b[?25h\x1b[0 q";
    ASSERT_GE(out.size(), reset.size());
    EXPECT_EQ(out.substr(out.size() - reset.size()), reset);
}

}  // namespace

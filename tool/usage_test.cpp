// The usage path: the tool run in a subprocess prints the seven usage lines and exits 0.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kUsage[] =
    "VUQMHSFX : Usage VUQMHSFX /GO, generates a VUQMHS.DAT file that can be\n"
    "           used to replace PEVMHS.DAT.  This may take awhile on systems\n"
    "           with large PEVMSG.DAT files.\n"
    "\n"
    "           Requires PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT, and VUQMHS.DAT\n"
    "           available in the current directory.  Btrieve must already\n"
    "           be loaded.  (Create VUQMHS.DAT by 'copy pevmhs.vir vuqmhs.dat')\n";

struct ToolRun {
    std::string out;
    int status;
};

// Runs the tool with `args` in a fresh empty directory, the transcript on its standard
// output; `files_left` gets the number of entries the directory holds afterwards.
ToolRun run_tool(const std::string& args, int* files_left) {
    char dir[] = "/tmp/vuq_usage_XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string cmd = std::string("cd ") + dir + " && VUQ_SCREEN=transcript " +
                            VUQ_BINARY_DIR "/tool/vuqmhsfx " + args;
    ToolRun run{{}, -1};
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
    const int raw = pclose(p);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::string count = std::string("ls -A ") + dir + " | wc -l";
    FILE* c = popen(count.c_str(), "r");
    *files_left = -1;
    if (c && fscanf(c, "%d", files_left) != 1) *files_left = -1;
    if (c) pclose(c);
    rmdir(dir);
    return run;
}

TEST(ToolUsage, AnythingButAnOptionPrintsTheSevenLinesAndExitsZero) {
    const char* cases[] = {"", "GO", "/GO2", "/go/", "-GO", "/COMPAR", "'' /GO"};
    for (const char* args : cases) {
        int files = 0;
        const ToolRun r = run_tool(args, &files);
        EXPECT_EQ(r.out, kUsage) << "arguments: " << args;
        EXPECT_EQ(r.status, 0) << "arguments: " << args;
        EXPECT_EQ(files, 0) << "arguments: " << args;  // no file touched or created
    }
}

}  // namespace

// VUQBOARD.LOG: the bytes of the lines appended, the new log's mode and owner, and every
// log that cannot be written refused with the log as it was.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "fatal/test_dir.h"
#include "operator/vuqboard.h"
#include "operator/vuqboard_testing.h"

namespace {

namespace fs = std::filesystem;

class VuqboardLog : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("VUQ_CLOCK", "2026-12-22 12:00:07", 1);
    }
};

VqbLogEntry cleaned() {
    VqbLogEntry e;
    e.command = "clean";
    e.result = "cleaned";
    e.entries = 600, e.kept = 468, e.dropped = 132;
    e.backup = "PEVMHS.DAT.2026-12-22-1200.bak";
    e.seconds = 0.114;
    return e;
}

TEST_F(VuqboardLog, EachAppendAddsOneTabSeparatedLine) {
    std::string error;
    ASSERT_TRUE(vqb_log_append(cleaned(), error)) << error;
    VqbLogEntry failed;
    failed.command = "restore";
    failed.result = "failed";
    failed.seconds = 2;
    failed.reason = "PEVMHS.DAT.2026-12-22-1200.bak:\tcannot be opened\r\n(status 2)";
    setenv("VUQ_CLOCK", "2027-01-03 09:05:00", 1);
    ASSERT_TRUE(vqb_log_append(failed, error)) << error;
    EXPECT_EQ(read_file("VUQBOARD.LOG"),
              "2026-12-22 12:00:06\tclean\tcleaned\t600\t468\t132\t"
              "PEVMHS.DAT.2026-12-22-1200.bak\t0.11\t-\n"
              "2027-01-03 09:05:00\trestore\tfailed\t0\t0\t0\t-\t2.00\t"
              "PEVMHS.DAT.2026-12-22-1200.bak: cannot be opened  (status 2)\n");
}

TEST_F(VuqboardLog, AnExistingLogInAnyLetterCaseIsAppendedTo) {
    std::ofstream("vuqboard.log") << "an earlier line\n";
    std::string error;
    ASSERT_TRUE(vqb_log_append(cleaned(), error)) << error;
    EXPECT_EQ(read_file("vuqboard.log"), "an earlier line\n" + vqb_log_line(cleaned()));
    EXPECT_FALSE(fs::exists("VUQBOARD.LOG"));
}

// Root makes the log the board's user's, as the board's other files are, and 0644 whatever
// the umask.
TEST_F(VuqboardLog, ANewLogGetsTheFoldersOwnerAndMode0644) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder another owner";
    ASSERT_EQ(chown(".", 1234, 5678), 0);
    const mode_t old_mask = umask(077);
    std::string error;
    const bool ok = vqb_log_append(cleaned(), error);
    umask(old_mask);
    ASSERT_TRUE(ok) << error;
    struct stat st {};
    ASSERT_EQ(stat("VUQBOARD.LOG", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A log that is not an ordinary file is never written to or through.
TEST_F(VuqboardLog, ALogThatIsNoOrdinaryFileIsRefused) {
    std::ofstream("elsewhere") << "kept\n";
    struct Row {
        const char* what;
        void (*make)();
        const char* error;
    } rows[] = {
        {"a folder", [] { fs::create_directory("VUQBOARD.LOG"); },
         "VUQBOARD.LOG: not an ordinary file"},
        {"a symbolic link", [] { fs::create_symlink("elsewhere", "VUQBOARD.LOG"); },
         "VUQBOARD.LOG: is a symbolic link; the log is not written through one: put an ordinary "
         "file in its place"},
        {"a FIFO", [] { ASSERT_EQ(mkfifo("VUQBOARD.LOG", 0644), 0); },
         "VUQBOARD.LOG: not an ordinary file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.make();
        std::string error;
        EXPECT_FALSE(vqb_log_append(cleaned(), error));
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        EXPECT_EQ(read_file("elsewhere"), "kept\n");
        fs::remove_all("VUQBOARD.LOG");
    }
}

// A write that fails part of the way (here the file-size limit ends it after 10 bytes of
// the line) leaves the log as it was, without the part; in a child, where the limit holds.
TEST_F(VuqboardLog, ALineCutShortByTheDiskIsTakenBackWhole) {
    std::ofstream("VUQBOARD.LOG") << "an earlier line\n";
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 + 10, 16 + 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool ok = vqb_log_append(cleaned(), error);
        if (write(errors[1], error.data(), error.size()) < 0) _exit(3);
        _exit(ok ? 0 : 1);
    }
    close(errors[1]);
    std::string error;
    char buf[512];
    for (ssize_t n; (n = read(errors[0], buf, sizeof buf)) > 0;)
        error.append(buf, static_cast<size_t>(n));
    close(errors[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(error, "VUQBOARD.LOG: cannot be written: File too large");
    EXPECT_EQ(read_file("VUQBOARD.LOG"), "an earlier line\n");
}

// On a full disk and on a read-only one: the error, and no log left behind where there was
// none.
TEST_F(VuqboardLog, NoRoomOrAReadOnlyFolderIsAnErrorThatLeavesNoLog) {
    vqbtest::Tmpfs full(64);
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    {
        std::ofstream filler(full.path() + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i) filler << block;
    }
    fs::current_path(full.path());
    std::string error;
    EXPECT_FALSE(vqb_log_append(cleaned(), error));
    EXPECT_EQ(error, "VUQBOARD.LOG: cannot be written: No space left on device");
    EXPECT_FALSE(fs::exists("VUQBOARD.LOG"));

    fs::remove("filler");
    ASSERT_TRUE(full.remount_read_only());
    EXPECT_FALSE(vqb_log_append(cleaned(), error));
    EXPECT_EQ(error, "VUQBOARD.LOG: cannot be opened: Read-only file system");
    fs::current_path(dir_);
}

}  // namespace

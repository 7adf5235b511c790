// /GO on a full disk: the board's folder on a small file system filled up to a chosen amount
// of free space. Every run ends, with its fatal report naming status 18 or with its work
// done; the files it reads are left byte for byte as they were; VUQMHS.DAT opens again
// holding exactly the entries whose inserts returned, in the order of a run with room.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "platform/bytes.h"
#include "platform/machine.h"
#include "recmgr/store.h"
#include "tool/e2e.h"
#include "tool/tool.h"

namespace {

const char* const kSources[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR"};
constexpr uint32_t kMessages = 3000;  // its entries fill a change log past its first reserve
constexpr uint32_t kHistoryMessages = 40;

// Every message has the flag and an entry, so each one walked is one insert; the names
// make the walk along key 2 another order than the numbers'.
void make_board(E2eBoard& board) {
    board.create();
    std::vector<BoardMessage> messages, history_messages;
    std::vector<std::vector<uint8_t>> entries;
    for (uint32_t i = 1; i <= kMessages; ++i) {
        messages.push_back(e2e_message(i, "User " + std::to_string(i * 7919 % 97), 10,
                                       kFlagHasHistory, "text of the message"));
        entries.push_back(e2e_entry(i, "entry " + std::to_string(i)));
    }
    for (uint32_t i = 10000; i < 10000 + kHistoryMessages; ++i) {
        history_messages.push_back(e2e_message(i, "Old", 500));
        entries.push_back(e2e_entry(i, "kept " + std::to_string(i)));
    }
    board.add_messages("PEVMSG.DAT", messages);
    board.add_messages("PEVMHSM.DAT", history_messages);
    board.add_history(entries);
}

// Takes all but `free_kb` of the file system's free space with a ballast file.
bool leave_free(const char* ballast, uint64_t free_kb) {
    struct statvfs v {};
    if (statvfs(".", &v) != 0) return false;
    const uint64_t avail = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
    if (avail < free_kb * 1024) return false;
    const int fd = ::open(ballast, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const uint64_t take = avail - free_kb * 1024;
    const bool ok = take == 0 || posix_fallocate(fd, 0, static_cast<off_t>(take)) == 0;
    ::close(fd);
    return ok;
}

int g_acks = -1;  // the child's end of the pipe that hears of every entry copied

// /GO's hook: an entry was copied, so its insert into VUQMHS.DAT returned 0.
void tell_copied(void*, const uint8_t* record, int16_t, bool, bool copied) {
    if (!copied) return;
    const uint32_t number = le_get32(record);
    if (write(g_acks, &number, sizeof number) != sizeof number) _exit(5);
}

// The tool's process, forked: its transcript (and standard error) into `out`, the numbers
// of the entries it copied down the pipe.
[[noreturn]] void run_tool(int acks, const std::string& out, uint64_t fold_frames) {
    alarm(120);  // a run that no longer gets anywhere fails the case, not the whole test
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(6);
    setenv("VUQ_SCREEN", "transcript", 1);
    setenv("VUQ_CLOCK", kE2eClock, 1);
    if (fold_frames) store_test_set_fold_frames(fold_frames);
    g_acks = acks;
    tool_observer.rebuilt = tell_copied;
    char name[] = "vuqmhsfx", option[] = "/GO";
    char* argv[] = {name, option, nullptr};
    platform_exit(tool_main(2, argv));
}

struct GoRun {
    std::vector<uint32_t> copied;  // entries acknowledged, in order
    std::string out;               // transcript and standard error
    int status = -1;               // exit status; -1: a signal ended it
};

GoRun run_go(const std::string& out, uint64_t fold_frames = 0) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        run_tool(fds[1], out, fold_frames);
    }
    close(fds[1]);
    GoRun run;
    uint32_t number = 0;
    while (read(fds[0], &number, sizeof number) == sizeof number) run.copied.push_back(number);
    close(fds[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    run.out = E2eBoard::read(out);
    return run;
}

// The message number of each history entry, in the order given.
std::vector<uint32_t> numbers(const std::vector<std::string>& entries) {
    std::vector<uint32_t> out;
    for (const std::string& e : entries)
        out.push_back(le_get32(reinterpret_cast<const uint8_t*>(e.data())));
    return out;
}

// The small file system, mounted over `fs` in the board's folder and made the current
// directory; gone (and the board's folder current again) when this goes.
class SmallFs {
  public:
    SmallFs() {
        mounted_ = ::mkdir("fs", 0755) == 0 && mount("tmpfs", "fs", "tmpfs", 0, "size=65536k") == 0;
        if (mounted_) mounted_ = chdir("fs") == 0;
    }
    ~SmallFs() {
        if (!mounted_) return;
        EXPECT_EQ(chdir(".."), 0);
        umount2("fs", MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    bool mounted_ = false;
};

struct Case {
    uint64_t free_kb;
    uint64_t fold_frames;  // 0: the normal folding (at close, for this board)
};

// Some inserts fit from 256 KB on; the whole run (about 5 MB, the log's reserve for the
// fold at close included) with three times that much.
bool some_fit(const Case& c) {
    return c.free_kb >= 256;
}
bool all_fit(const Case& c) {
    return c.free_kb >= 16384;
}

// The operation the fatal report names ("INSERT", "CLOSE"), or "" when there is none.
std::string refused(const std::string& out) {
    const size_t at = out.find(" ERROR 18 ON FILE");
    const size_t from = out.rfind("BTRIEVE ", at);
    return at == std::string::npos || from == std::string::npos ? "" : out.substr(from + 8, at - from - 8);
}

// Around the change log's first reserve (4 MiB) and its growth past it, the fold at close
// (the WAL and the database's growth, held in the log's reserve until then), a fold
// mid-run, and room for the whole run.
const Case kCases[] = {
    {0, 0},          {8, 0},           {64, 0},          {256, 0},         {1024, 0},
    {2048, 0},       {4096 - 64, 0},   {4096, 0},        {4096 + 16, 0},   {4096 + 256, 0},
    {4608, 0},       {4864, 0},        {5120, 0},       {6144, 0},        {7168, 0},        {8192, 0},        {8192 + 256, 0},
    {10240, 0},      {12288, 0},       {16384, 0},       {2048, 500},      {4096 + 256, 500},
    {6144, 500},
};

TEST(ToolDiskFull, GoEndsWith18AndKeepsEveryAcknowledgedEntryAtAnyFreeSpace) {
    E2eBoard board;
    SmallFs fs;
    if (!fs.mounted()) GTEST_SKIP() << "this machine does not let the test mount a small file system";
    make_board(board);
    const std::string clean = E2eBoard::read("VUQMHS.DAT");
    std::map<std::string, std::string> sources;
    for (const char* f : kSources) sources[f] = E2eBoard::read(f);
    const std::string out = "../go.out";  // beside the small file system, never short of room
    const auto reset = [&] {
        std::ofstream("VUQMHS.DAT", std::ios::binary | std::ios::trunc) << clean;
        for (const char* side : {"-changes", "-wal", "-shm", "-journal"})
            board.remove((std::string("VUQMHS.DAT") + side).c_str());
        board.remove("CATASTRO.TXT");
    };

    // A run with room gives the order every other run's entries must be a prefix of.
    const GoRun full = run_go(out);
    ASSERT_EQ(full.status, 1) << full.out;
    const std::vector<uint32_t> order = numbers(board.records("VUQMHS.DAT", true));
    ASSERT_EQ(order.size(), kMessages + kHistoryMessages);
    ASSERT_EQ(full.copied, order);

    std::string table;
    for (const Case& c : kCases) {
        SCOPED_TRACE("free KB " + std::to_string(c.free_kb) + ", fold every " +
                     std::to_string(c.fold_frames));
        reset();
        ASSERT_TRUE(leave_free("ballast", c.free_kb));
        const GoRun r = run_go(out, c.fold_frames);
        board.remove("ballast");  // room again
        table += std::to_string(c.free_kb) + " KB, fold every " + std::to_string(c.fold_frames) +
                 ": exit " + std::to_string(r.status) + ", " + std::to_string(r.copied.size()) +
                 " copied" + (r.status == 90 ? ", " + refused(r.out) + " 18" : "") + "\n";
        ASSERT_TRUE(r.status == 1 || r.status == 90) << "the run did not end by itself\n" << r.out;
        if (r.status == 90) {
            EXPECT_NE(r.out.find(" ERROR 18 ON FILE \"vuqmhs.dat\""), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Unexpected exit, no recovery method supplied...\n"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.copied, order) << "a run that ends well has copied every entry";
        }
        if (some_fit(c)) {
            EXPECT_GT(r.copied.size(), 0u) << "an insert that fits is made";
        }
        if (all_fit(c)) {
            EXPECT_EQ(r.status, 1) << r.out;
        }
        for (const char* f : kSources) {
            EXPECT_TRUE(E2eBoard::read(f) == sources[f]) << f << " changed";
            for (const char* side : {"-changes", "-wal", "-shm", "-journal"})
                EXPECT_FALSE(board.exists((std::string(f) + side).c_str())) << f << side;
        }
        const std::vector<uint32_t> held = numbers(board.records("VUQMHS.DAT", true));
        ASSERT_LE(r.copied.size(), order.size());
        EXPECT_TRUE(std::equal(r.copied.begin(), r.copied.end(), order.begin()))
            << "the run copied in another order";
        EXPECT_EQ(held, r.copied) << "VUQMHS.DAT holds every acknowledged entry, and only those";
    }
    std::printf("%s", table.c_str());
}

}  // namespace

// The tool on a board of native 5.x files: every command prints what it prints on the same
// board in the record manager's own format, the sources stay byte for byte, VUQMHS.DAT is a
// native file holding what /GO wrote; a /GO killed at any moment leaves, at the next open, a
// sound native VUQMHS.DAT holding the first entries of the whole run and nothing else.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "recmgr/native/native.h"
#include "recmgr/shadow.h"
#include "tool/e2e.h"

namespace {

const char* const kSources[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT"};

// A board with forums (settings in several spellings), private mail, flags, a long text,
// and history entries for present and for gone messages.
void fill(E2eBoard& board, int messages) {
    std::vector<BoardMessage> m, hm;
    m.push_back(e2e_message(1, "/General", 200, kFlagSettings, "message-lifetime: 60"));
    m.push_back(e2e_message(2, "/Files", 300, kFlagSettings, "Message Lifetime: 120"));
    const char* names[] = {"/General", "/Files", "Alice", "bob", "Bob", "Carol"};
    for (int i = 0; i < messages; ++i) {
        const uint16_t flags = (i % 3 ? kFlagHasHistory : 0) | (i % 11 == 0 ? kFlagNoMark : 0);
        m.push_back(e2e_message(10 + i, names[i % 6], (i * 37) % 400, flags,
                                i % 97 == 0 ? std::string(17000, 'x') : "text " + std::to_string(i)));
    }
    for (int i = 0; i < messages / 10; ++i) hm.push_back(e2e_message(100000 + i, "Dave", i % 50, 0));
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < messages; ++i) entries.push_back(e2e_entry(10 + i, "entry " + std::to_string(i)));
    for (int i = 0; i < messages / 10; ++i) {
        entries.push_back(e2e_entry(100000 + i, "held"));
        entries.push_back(e2e_entry(900000 + i, "gone"));
    }
    board.add_messages("PEVMSG.DAT", m);
    board.add_messages("PEVMHSM.DAT", hm);
    board.add_history(entries);
}

// Every board file rewritten in native format, the clean copy made again from the template.
void go_native() {
    recmgr_stop();
    for (const char* name : {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR"}) {
        std::string why;
        ASSERT_EQ(recmgr_convert(name, "converted", RecmgrFormat::kNative, why), 0) << name << why;
        std::filesystem::rename("converted", name);
    }
    std::filesystem::copy_file("PEVMHS.VIR", "VUQMHS.DAT", std::filesystem::copy_options::overwrite_existing);
}

bool native(const char* name) {
    return shadow_kind((std::filesystem::current_path() / name).string()) == NativeKind::kNative;
}

int problems(const char* name) {
    return native_check(name, [](const std::string& line) { ADD_FAILURE() << line; });
}

TEST(ToolNative, EveryCommandPrintsWhatItPrintsOnTheSameBoardInOurFormat) {
    E2eBoard board;
    board.create();
    fill(board, 400);
    std::vector<std::string> ours;
    for (const char* c : {"/GO", "/COMPARE", "/TIME", "/INDEX"}) ours.push_back(board.run(c).out);
    const std::vector<std::string> kept = board.records("VUQMHS.DAT");
    ASSERT_FALSE(kept.empty());

    go_native();
    std::vector<std::string> before;
    for (const char* f : kSources) before.push_back(E2eBoard::read(f));
    int i = 0;
    for (const char* c : {"/GO", "/COMPARE", "/TIME", "/INDEX"}) {
        const ToolRun r = board.run(c);
        EXPECT_EQ(r.out, ours[i++]) << c;
        EXPECT_EQ(r.status, 1) << c;
    }
    for (size_t f = 0; f < 3; ++f) EXPECT_EQ(E2eBoard::read(kSources[f]), before[f]) << kSources[f];
    EXPECT_TRUE(native("VUQMHS.DAT"));
    EXPECT_EQ(problems("VUQMHS.DAT"), 0);
    EXPECT_EQ(board.records("VUQMHS.DAT"), kept);
    EXPECT_FALSE(board.exists("VUQMHS.DAT-shadow"));
    EXPECT_FALSE(board.exists("CATASTRO.TXT"));

    // A second /GO into the same copy stops at its first insert; the file keeps its entries.
    const ToolRun again = board.run("/GO");
    EXPECT_EQ(again.status, 90);
    EXPECT_TRUE(native("VUQMHS.DAT"));
    EXPECT_EQ(board.records("VUQMHS.DAT"), kept);
}

pid_t start_go() {
    const pid_t child = fork();
    if (child == 0) {
        setenv("VUQ_SCREEN", "none", 1);
        setenv("VUQ_CLOCK", kE2eClock, 1);
        execl(VUQ_BINARY_DIR "/tool/vuqmhsfx", "vuqmhsfx", "/GO", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST(ToolNative, AGoKilledAtAnyMomentLeavesTheFirstEntriesOfTheRunInASoundNativeFile) {
    E2eBoard board;
    board.create();
    fill(board, 3000);
    go_native();
    ASSERT_EQ(board.run("/GO").status, 1);
    const std::vector<std::string> whole = board.records("VUQMHS.DAT");  // key order
    const std::vector<std::string> whole_physical = board.records("VUQMHS.DAT", true);
    ASSERT_GT(whole.size(), 1000u);
    std::vector<std::string> before;
    for (const char* f : kSources) before.push_back(E2eBoard::read(f));
    std::mt19937 rng(20261225);
    int partial = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::copy_file("PEVMHS.VIR", "VUQMHS.DAT", std::filesystem::copy_options::overwrite_existing);
        const pid_t child = start_go();
        usleep(static_cast<useconds_t>(rng() % 1500000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        // The next open writes a killed run's shadow back. Entries go in in the order of the
        // walk, which is their physical order: what a killed run kept is the first entries
        // of the whole run's, none missing between them.
        const std::vector<std::string> now = board.records("VUQMHS.DAT", true);
        ASSERT_LE(now.size(), whole_physical.size());
        EXPECT_TRUE(std::equal(now.begin(), now.end(), whole_physical.begin()));
        if (now.size() < whole.size()) ++partial;
        EXPECT_TRUE(native("VUQMHS.DAT"));
        EXPECT_EQ(problems("VUQMHS.DAT"), 0);
        EXPECT_FALSE(board.exists("VUQMHS.DAT-shadow"));
        for (size_t f = 0; f < 3; ++f) EXPECT_EQ(E2eBoard::read(kSources[f]), before[f]) << kSources[f];
        // Every entry kept is one the whole run keeps: nothing invented, nothing doubled.
        std::vector<std::string> sorted = now;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        for (const std::string& e : now)
            EXPECT_TRUE(std::find(whole.begin(), whole.end(), e) != whole.end());
    }
    EXPECT_GT(partial, 0) << "no kill landed inside a run";
}

}  // namespace

// The tool on a board of 6.0 files (built byte by byte: nothing here writes one): the read-only
// commands print what they print on the same board in our format and change nothing; /GO into
// a 6.0 copy of the template stops at its first insert and leaves every file as it was.
#include <filesystem>

#include "recmgr/engine.h"
#include "recmgr/native/native.h"
#include "recmgr/native/native6_testing.h"
#include "tool/e2e.h"
#include "tool/tool.h"

namespace {

const char* const kFiles[] = {"PEVMSG.DAT", "PEVMHSM.DAT", "PEVMHS.DAT", "PEVMHS.VIR",
                              "VUQMHS.DAT"};

// A board small enough for one index page per key: forums with settings, private mail, flags,
// a long text over several fragments, history entries for present and for gone messages.
void fill(E2eBoard& board) {
    std::vector<BoardMessage> m, hm;
    m.push_back(e2e_message(1, "/General", 200, kFlagSettings, "message-lifetime: 60"));
    m.push_back(e2e_message(2, "/Files", 300, kFlagSettings, "Message Lifetime: 120"));
    const char* names[] = {"/General", "/Files", "Alice", "bob", "Bob"};
    for (int i = 0; i < 10; ++i)
        m.push_back(e2e_message(10 + i, names[i % 5], (i * 37) % 400, i % 3 ? kFlagHasHistory : 0,
                                i == 4 ? std::string(3000, 'x') : "text " + std::to_string(i)));
    hm.push_back(e2e_message(1000, "Dave", 20, 0));
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < 10; ++i) entries.push_back(e2e_entry(10 + i, "entry " + std::to_string(i)));
    entries.push_back(e2e_entry(1000, "held"));
    entries.push_back(e2e_entry(9000, "gone"));
    board.add_messages("PEVMSG.DAT", m);
    board.add_messages("PEVMHSM.DAT", hm);
    board.add_history(entries);
}

TEST(ToolNative6, ReadOnlyCommandsPrintWhatTheyPrintOnOurFormatAndGoStopsAtItsFirstInsert) {
    E2eBoard board;
    board.create();
    fill(board);
    std::vector<std::string> ours;
    for (const char* c : {"/COMPARE", "/TIME", "/INDEX"}) ours.push_back(board.run(c).out);
    recmgr_stop();
    for (const char* f : kFiles) ASSERT_EQ(native6_testing::rewrite_as_6x(f), "") << f;
    std::vector<std::string> before;
    for (const char* f : kFiles) before.push_back(E2eBoard::read(f));
    int i = 0;
    for (const char* c : {"/COMPARE", "/TIME", "/INDEX"}) {
        const ToolRun r = board.run(c);
        EXPECT_EQ(r.out, ours[i++]) << c;
        EXPECT_EQ(r.status, 1) << c;
    }
    const ToolRun go = board.run("/GO");
    EXPECT_EQ(go.status, 90) << go.out;
    EXPECT_NE(go.out.find("ERROR 46"), std::string::npos) << go.out;
    // The record manager's words say how to go on.
    EXPECT_NE(go.out.find("convert it: btrutil convert"), std::string::npos) << go.out;
    for (size_t f = 0; f < std::size(kFiles); ++f)
        EXPECT_EQ(E2eBoard::read(kFiles[f]), before[f]) << kFiles[f];
    EXPECT_FALSE(board.exists("VUQMHS.DAT-shadow"));
}

}  // namespace

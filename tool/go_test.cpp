// /GO end to end: the tool in a subprocess on small boards; what VUQMHS.DAT holds afterwards.
#include "tool/e2e.h"

namespace {

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(ToolGo, CopiesTheEntriesOfPresentMessagesByteForByte) {
    E2eBoard board;
    board.create();
    const std::string long_text(20000, 'x');  // arrives cut to 16,600 bytes
    board.add_messages("PEVMSG.DAT", {
                                         e2e_message(1, "/General", 5, kFlagHasHistory, long_text),
                                         e2e_message(2, "/General", 4, 0),  // entry, but no flag
                                         e2e_message(3, "Alice", 3, kFlagHasHistory),  // flag, no entry
                                     });
    board.add_messages("PEVMHSM.DAT", {
                                          e2e_message(10, "Bob", 2, 0),  // looked up whatever its flags
                                          e2e_message(11, "Bob", 1, kFlagHasHistory),  // no entry
                                      });
    const std::vector<std::vector<uint8_t>> entries = {e2e_entry(1, "one"), e2e_entry(2, "two"),
                                                       e2e_entry(10, "ten"), e2e_entry(99, "gone")};
    board.add_history(entries);
    const std::vector<std::string> history_before = board.records("PEVMHS.DAT");

    const ToolRun r = board.run("/GO");
    EXPECT_EQ(r.out, "Processing:\nDone!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(board.records("VUQMHS.DAT"), (std::vector<std::string>{bytes(entries[0]), bytes(entries[2])}));
    EXPECT_EQ(board.records("PEVMHS.DAT"), history_before);  // only VUQMHS.DAT is written
    EXPECT_FALSE(board.exists("CATASTRO.TXT"));
}

TEST(ToolGo, MarksEveryHundredRecordsOfEachWalkOnTheSameLine) {
    struct Row {
        int messages, history_messages;
        const char* out;
    } rows[] = {
        {250, 99, "Processing:..\nDone!\n"},
        {0, 0, "Processing:\nDone!\n"},
        {100, 200, "Processing:...\nDone!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.out);
        E2eBoard board;
        board.create();
        std::vector<BoardMessage> m, h;
        for (int i = 0; i < row.messages; ++i) m.push_back(e2e_message(1 + i, "Carol", 1, 0));
        for (int i = 0; i < row.history_messages; ++i) h.push_back(e2e_message(1000 + i, "Dave", 1, 0));
        board.add_messages("PEVMSG.DAT", m);
        board.add_messages("PEVMHSM.DAT", h);
        const ToolRun r = board.run("/go");
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(board.records("VUQMHS.DAT").empty());  // no history entries at all
    }
}

TEST(ToolGo, ASecondRunIntoTheSameCleanCopyStopsAtItsFirstInsert) {
    E2eBoard board;
    board.create();
    board.add_messages("PEVMSG.DAT", {e2e_message(1, "Alice", 1, kFlagHasHistory),
                                      e2e_message(2, "Alice", 0, kFlagHasHistory)});
    board.add_history({e2e_entry(1, "one"), e2e_entry(2, "two")});
    ASSERT_EQ(board.run("/GO").status, 1);
    const ToolRun again = board.run("/GO");
    const std::string report = "BTRIEVE INSERT ERROR 5 ON FILE \"vuqmhs.dat\"";
    EXPECT_EQ(again.out, "Processing:\n" + e2e_fatal(report));  // the alarm on a line of its own
    EXPECT_EQ(again.status, 90);
    EXPECT_EQ(board.log(), "22-DEC-26 12:00:00 " + report + "\r\n");
    EXPECT_EQ(board.records("VUQMHS.DAT").size(), 2u);  // nothing lost, nothing doubled
}

// A clean copy with records shorter than the history's refuses the Insert (status 22);
// that is a failure, reported, never an entry silently left out.
TEST(ToolGo, ACleanCopyThatRefusesTheEntriesLengthStopsTheRun) {
    E2eBoard board;
    board.create(false);
    std::vector<uint8_t> d = board_description(BoardFile::kHistory);
    le_put16(d.data(), 300);
    btv_create("VUQMHS.DAT", d.data(), static_cast<uint16_t>(d.size()), 0);
    btv_pop();
    board.add_messages("PEVMSG.DAT", {e2e_message(1, "Alice", 1, kFlagHasHistory)});
    board.add_history({e2e_entry(1, "one")});
    const ToolRun r = board.run("/GO");
    EXPECT_EQ(r.out, "Processing:\n" + e2e_fatal("BTRIEVE INSERT ERROR 22 ON FILE \"vuqmhs.dat\""));
    EXPECT_EQ(r.status, 90);
    EXPECT_TRUE(board.records("VUQMHS.DAT").empty());
}

}  // namespace

// The history in one spelling is found in any letter case; in two or more spellings none
// is opened: the run ends with its fatal report, the clean copy as it was.
TEST(ToolGo, AHistoryWithSeveralSpellingsEndsTheRunBeforeAnythingIsWritten) {
    struct Row {
        std::vector<const char*> twins;  // beside PEVMHS.DAT (renamed to the first when alone)
        bool rename;
        const char* spellings;  // the record manager's detail names them
    } rows[] = {
        {{"pevMhs.dat"}, true, ""},
        {{"pevMhs.dat"}, false, "PEVMHS.DAT and pevMhs.dat"},
        {{"pevMhs.dat", "PevMhs.Dat"}, false, "PEVMHS.DAT, PevMhs.Dat and pevMhs.dat"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.twins[0]) + (row.rename ? " alone" : " beside"));
        E2eBoard board;
        board.create();
        board.add_messages("PEVMSG.DAT", {e2e_message(1, "Alice", 1, kFlagHasHistory)});
        board.add_history({e2e_entry(1, "one")});
        const std::string history = E2eBoard::read("PEVMHS.DAT");
        if (row.rename) {
            std::filesystem::rename("PEVMHS.DAT", row.twins[0]);
        } else {
            for (const char* twin : row.twins) std::ofstream(twin) << "";
        }
        const ToolRun r = board.run("/GO");
        if (row.rename) {
            EXPECT_EQ(r.out, "Processing:\nDone!\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(board.records("VUQMHS.DAT").size(), 1u);
            continue;
        }
        const std::string report =
            "BTRIEVE OPEN ERROR 11 ON FILE \"pevmhs.dat\": " + std::string(row.spellings) +
            " differ only in letter case; rename or remove all but one "
            "of them (in Open)";
        EXPECT_EQ(r.out, e2e_fatal(report));  // at its first Open, before any walk
        EXPECT_EQ(r.status, 90);
        EXPECT_EQ(board.log(), "22-DEC-26 12:00:00 " + report + "\r\n");
        EXPECT_TRUE(board.records("VUQMHS.DAT").empty());
        EXPECT_EQ(E2eBoard::read("PEVMHS.DAT"), history);  // the board's own, untouched
    }
}

// /COMPARE end to end: the entries of PEVMHS.DAT that VUQMHS.DAT lacks, in key order.
#include "tool/e2e.h"

namespace {

// The percent sign shows that an entry's text is printed as an argument and not as a format; the
// empty text must still give a line of its own, hence the two newlines after "ten".
TEST(ToolCompare, ListsTheMissingEntriesInKeyOrder) {
    // Entries inserted out of key order; the texts carry a conversion and an empty one.
    const std::vector<std::vector<uint8_t>> history = {e2e_entry(30, "thirty 100% done"), e2e_entry(10, "ten"),
                                                       e2e_entry(20, "")};
    struct Row {
        const char* what;
        std::vector<std::vector<uint8_t>> clean;
        const char* out;
    } rows[] = {
        {"clean copy just made", {}, "Comparing:\nten\n\nthirty 100% done\nDone!\n"},
        {"clean copy holds all", history, "Comparing:\nDone!\n"},
        {"clean copy holds one", {e2e_entry(20, "")}, "Comparing:\nten\nthirty 100% done\nDone!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        E2eBoard board;
        board.create();
        board.add_history(history);
        if (!row.clean.empty()) board.add_history(row.clean, "VUQMHS.DAT");
        // Lower case here and upper case in the tests below: the option is accepted in both.
        const ToolRun r = board.run("/compare");
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(board.records("VUQMHS.DAT").size(), row.clean.size());  // read, never written
    }
}

// The first query finds nothing in an empty file, so the loop, which reads an entry before it
// tests for a next one, is never entered.
TEST(ToolCompare, EmptyHistoryPrintsNothingBetweenTheTwoLines) {
    E2eBoard board;
    board.create();
    const ToolRun r = board.run("/COMPARE");
    EXPECT_EQ(r.out, "Comparing:\nDone!\n");
    EXPECT_EQ(r.status, 1);
}

// Two entries have key 7, so a read by key could return the first one twice; the walk reads each
// by its position instead, and looks both up in a copy that holds only key 8.
TEST(ToolCompare, EntriesThatShareAKeyAreEachCheckedAndPrinted) {
    E2eBoard board;
    board.create(true, /*history_duplicates=*/true);
    board.add_history({e2e_entry(7, "first of seven"), e2e_entry(7, "second of seven"), e2e_entry(8, "eight")});
    board.add_history({e2e_entry(8, "eight")}, "VUQMHS.DAT");
    const ToolRun r = board.run("/COMPARE");
    EXPECT_EQ(r.out, "Comparing:\nfirst of seven\nsecond of seven\nDone!\n");
}

}  // namespace

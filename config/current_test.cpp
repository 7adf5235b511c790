// The current message file: push and pop, the ten-slot stack and the location text.
#include "config/current.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CurrentTest : ::testing::Test {
    void SetUp() override { msg_test_reset(); }
    void TearDown() override { msg_test_reset(); }
    static MessageFile named(char* name) {
        MessageFile f{};
        f.name = name;
        f.last_message = 7;
        return f;
    }
};

TEST_F(CurrentTest, LocationTextFollowsTheCurrentNamedFileAndOutlivesIt) {
    EXPECT_STREQ(msg_where(), "");
    char name[] = "A.MSG";
    MessageFile a = named(name);
    msg_push(&a);
    EXPECT_EQ(a.last_message, -1);  // a push resets the last message
    EXPECT_STREQ(msg_where(), "MSG:A.MSG/-1");
    a.last_message = 3;
    EXPECT_STREQ(msg_where(), "MSG:A.MSG/3");
    msg_pop();
    EXPECT_EQ(msg_current(), nullptr);
    EXPECT_STREQ(msg_where(), "MSG:A.MSG/3");  // the buffer as it stood

    MessageFile opening{};  // current but not yet named: the text stays
    msg_push(&opening);
    EXPECT_STREQ(msg_where(), "MSG:A.MSG/3");
}

TEST_F(CurrentTest, LongNamesAreCutToTheThirtyByteBuffer) {
    char name[] = "A-VERY-LONG-MESSAGE-FILE-NAME.MSG";
    MessageFile f = named(name);
    msg_push(&f);
    f.last_message = -32768;
    const std::string where = msg_where();
    EXPECT_EQ(where.size(), static_cast<size_t>(kMsgWhereBytes - 1));
    EXPECT_EQ(where, std::string("MSG:A-VERY-LONG-MESSAGE-FILE-NAME.MSG/-32768", 29));
}

TEST_F(CurrentTest, StackKeepsTheTenMostRecentAndTheOldestStaysAtTheBottom) {
    MessageFile files[11]{};
    for (MessageFile& f : files) msg_push(&f);
    EXPECT_EQ(msg_current(), &files[10]);
    for (int i = 9; i >= 1; --i) {
        msg_pop();
        EXPECT_EQ(msg_current(), &files[i]) << i;
    }
    msg_pop();  // files[0] was dropped by the eleventh push; files[1] stays at the bottom
    EXPECT_EQ(msg_current(), &files[1]);
    msg_pop();
    EXPECT_EQ(msg_current(), &files[1]);
}

TEST_F(CurrentTest, ReleasedFileIsNeverReachedAgain) {
    char na[] = "A.MSG", nb[] = "B.MSG", nc[] = "C.MSG";
    MessageFile a = named(na), b = named(nb), c = named(nc);
    msg_push(&a);
    msg_push(&b);
    msg_push(&c);
    msg_forget(&b);  // what the reader does when it releases B
    msg_pop();       // back to where B was: nothing is current, no dangling record
    EXPECT_EQ(msg_current(), nullptr);
    EXPECT_STREQ(msg_where(), "");
    msg_pop();
    EXPECT_EQ(msg_current(), &a);
    msg_forget(&a);  // the current file itself
    EXPECT_EQ(msg_current(), nullptr);
}

}  // namespace

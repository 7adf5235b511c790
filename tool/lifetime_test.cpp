// /TIME and /INDEX end to end: headings, marks, lifetimes and the skip to the next name.
#include "tool/e2e.h"
#include "tool/tool.h"

namespace {

constexpr uint16_t S = kFlagSettings, Q = kFlagNoMark;

struct M {
    const char* name;
    int age;
    uint16_t flags;
    const char* text = nullptr;
};

// Runs /TIME on PEVMSG.DAT holding `messages` (numbered in order, so records of one name
// and one day keep that order) and returns what came between the job's two lines.
std::string time_marks(const std::vector<M>& messages, int* status = nullptr) {
    E2eBoard board;
    board.create();
    std::vector<BoardMessage> records;
    uint32_t n = 1;
    for (const M& m : messages) records.push_back(e2e_message(n++, m.name, m.age, m.flags, m.text ? m.text : "hi"));
    board.add_messages("PEVMSG.DAT", records);
    const ToolRun r = board.run("/TIME");
    if (status) *status = r.status;
    const std::string head = "Starting:\n", tail = "\nDone!\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    if (r.out.size() < head.size() + tail.size() || r.out.substr(r.out.size() - tail.size()) != tail) {
        ADD_FAILURE() << "transcript: " << r.out;
        return r.out;
    }
    return r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
}

struct Case {
    const char* what;
    std::vector<M> messages;  // in key-2 order: by name, then oldest first
    const char* marks;
};

TEST(ToolTime, ForumLifetimesComeFromTheSettingsRecord) {
    const Case rows[] = {
        {"a blank and 60", {{"/F", 900, S, "message-lifetime: 60"}, {"/F", 61, 0}, {"/F", 61, Q}, {"/F", 60, 0}},
         "\n/F:!"},
        {"capitals, no blank", {{"/F", 900, S, "MESSAGE-LIFETIME:60"}, {"/F", 61, 0}, {"/F", 60, 0}}, "\n/F:!"},
        {"a blank for the hyphen", {{"/F", 900, S, "keep message lifetime: 60 days"}, {"/F", 61, 0}, {"/F", 60, 0}},
         "\n/F:!"},
        {"-1 never expires", {{"/F", 900, S, "message-lifetime: -1"}, {"/F", 800, 0}, {"/F", 700, 0}}, "\n/F:"},
        {"no key word: 90", {{"/F", 900, S, "welcome"}, {"/F", 91, 0}, {"/F", 90, 0}}, "\n/F:!"},
        {"no number: 0", {{"/F", 900, S, "message-lifetime: soon"}, {"/F", 1, 0}, {"/F", 0, 0}}, "\n/F:!"},
        {"dated after today", {{"/F", 900, S, "message-lifetime: 5"}, {"/F", -3, 0}}, "\n/F:"},
        {"the settings of one forum go on into the next",
         {{"/A", 900, S, "message-lifetime: 10"}, {"/A", 5, 0}, {"/B", 11, 0}, {"/B", 10, 0}}, "\n/A:\n/B:!"},
        {"a name of '/' alone is a forum", {{"/", 900, S, "message-lifetime: 3"}, {"/", 4, 0}, {"/", 2, 0}}, "\n/:!"},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(time_marks(row.messages), row.marks);
    }
}

TEST(ToolTime, AForumMetBeforeAnySettingsRecordLivesTheDefaultNinetyDays) {
    EXPECT_EQ(time_marks({{"/Early", 91, 0}, {"/Early", 90, 0}, {"/Late", 900, S, "message-lifetime: 1"}}),
              "\n/Early:!\n/Late:");
}

TEST(ToolTime, OtherNamesLiveThirtyDaysWhateverTheirFlags) {
    const Case rows[] = {
        {"31 days, flags ignored", {{"Bob", 31, Q}, {"Bob", 31, S}, {"Bob", 30, 0}, {"Bob", 29, 0}}, "\nBob:**"},
        {"dated after today", {{"Bob", -1, 0}}, "\nBob:"},
        {"case differences share a heading", {{"Alice", 40, 0}, {"ALICE", 35, 0}, {"alice", 1, 0}}, "\nAlice:**"},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(time_marks(row.messages), row.marks);
    }
}

// A name that fills all 30 bytes: its heading is cut to 29 characters (so each record
// prints one), and the skip past a young record must still land on the next name.
TEST(ToolTime, SkipPastAThirtyByteNameLandsOnTheNextName) {
    const char* full = "Maximilian Alexander Worthingt";
    ASSERT_EQ(std::strlen(full), 30u);
    const std::string heading = "\nMaximilian Alexander Worthing:";
    int status = 0;
    EXPECT_EQ(time_marks({{full, 40, 0}, {full, 35, 0}, {full, 10, 0}, {full, 5, 0}, {"Zed", 31, 0}}, &status),
              heading + "*" + heading + "*" + heading + "\nZed:*");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(time_marks({{"/Regional Networking Discussio", 900, S, "message-lifetime: 2"},
                          {"/Regional Networking Discussio", 1, 0},
                          {"/Regional Networking Discussio", 0, 0},
                          {"/Z", 3, 0}}),
              "\n/Regional Networking Discussi:\n/Regional Networking Discussi:\n/Z:!");
}

TEST(ToolTime, AHundredRecordsGiveAPointBeforeTheHundredthMark) {
    std::vector<M> messages(150, M{"Bob", 100, 0, nullptr});
    EXPECT_EQ(time_marks(messages), "\nBob:" + std::string(99, '*') + ".*" + std::string(50, '*'));
}

// Settings texts at the very end of what a read delivers: a record of exactly 16,600
// bytes without a NUL, and a longer one that arrives cut with its last byte set to zero.
TEST(ToolTime, ALifetimeAtTheEndOfAFullOrCutRecordIsReadUpToTheBuffersEnd) {
    const std::string key = "message-lifetime:";
    const size_t room = kMessageLength - kMessageText;  // text bytes a read delivers
    struct Row {
        const char* what;
        std::string text;
        bool drop_nul;
        int lifetime;
    } rows[] = {
        {"16,600 bytes, no NUL", std::string(room - key.size() - 1, 'x') + key + "7", true, 7},
        {"20,000 bytes, cut inside the number",
         std::string(room - key.size() - 3, 'x') + key + " 45" + std::string(20000 - kMessageLength, 'y'), false, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        E2eBoard board;
        board.create();
        std::vector<uint8_t> settings = board_message_record(e2e_message(1, "/F", 900, S, row.text));
        if (row.drop_nul) settings.pop_back();
        board.add_records("PEVMSG.DAT", {settings, board_message_record(e2e_message(2, "/F", row.lifetime + 1, 0)),
                                         board_message_record(e2e_message(3, "/F", row.lifetime, 0))});
        const ToolRun r = board.run("/TIME");
        EXPECT_EQ(r.out, "Starting:\n\n/F:!\nDone!\n");
        EXPECT_EQ(r.status, 1);
    }
}

// The number after the key word is read as a 32-bit long would be (out of range: the
// nearest end of that range) and keeps its low 16 bits.
TEST(ToolReadLifetime, TheNumberIsALongOf32BitsCutToItsLow16) {
    struct Row {
        const char* text;
        int16_t lifetime;
    } rows[] = {
        {"message-lifetime:\t+45 days", 45},
        {"message-lifetime: 70000", 4464},
        {"message-lifetime: 65535", -1},
        {"message-lifetime: 2147483647", -1},
        {"message-lifetime: 4294967386", -1},   // past 32 bits: 2,147,483,647
        {"message-lifetime: -4294967386", 0},   // past 32 bits: -2,147,483,648
        {"message-lifetime: 99999999999999999999999", -1},
        {"message-lifetime: -", 0},
        {"no key word here", 77},
    };
    std::vector<uint8_t> record(kMessageLength + 1, 0);
    uint8_t* const saved = tool_message_buffer;
    tool_message_buffer = record.data();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::fill(record.begin(), record.end(), 0);
        std::memcpy(record.data() + kMessageText, row.text, std::strlen(row.text));
        EXPECT_EQ(tool_read_lifetime("message-lifetime:", 77), row.lifetime);
    }
    tool_message_buffer = saved;
}

// PEVMSG.DAT whose key 2 is a plain string (every byte of the name field counts) and whose
// name fields hold bytes after their NUL, as a board that reuses a record buffer leaves them.
TEST(ToolTime, SkipPastANameWithBytesAfterItsNulLandsOnTheNextName) {
    E2eBoard board;
    board.create();
    std::vector<uint8_t> d = board_description(BoardFile::kMessages);
    d[16 + 16 * 2 + 10] = 0;  // key 2, first segment (the name): string
    btv_create("PEVMSG.DAT", d.data(), static_cast<uint16_t>(d.size()), 0);
    btv_pop();
    std::vector<std::vector<uint8_t>> records;
    const M rows[] = {{"Bob", 40, 0}, {"Bob", 5, 0}, {"Bob", 4, 0}, {"Zed", 31, 0}};
    uint32_t n = 1;
    for (const M& m : rows) {
        std::vector<uint8_t> r = board_message_record(e2e_message(n++, m.name, m.age, m.flags));
        std::memcpy(r.data() + kMessageName + 4, "junk", 4);
        records.push_back(r);
    }
    board.add_records("PEVMSG.DAT", records);
    const ToolRun r = board.run("/TIME", "", 10);
    EXPECT_EQ(r.out, "Starting:\n\nBob:*\nZed:*\nDone!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(ToolTime, EmptyFilePrintsNothing) { EXPECT_EQ(time_marks({}), ""); }

TEST(ToolIndex, CountsEveryRecordWithAMarkPerHundred) {
    struct Row {
        int records;
        const char* out;
    } rows[] = {{1234, "Starting:\n############\nDone!\n"}, {0, "Starting:\n\nDone!\n"}, {99, "Starting:\n\nDone!\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.records);
        E2eBoard board;
        board.create();
        std::vector<BoardMessage> m;
        for (int i = 0; i < row.records; ++i) m.push_back(e2e_message(1 + i, i % 2 ? "/F" : "Eve", i % 400, 0));
        board.add_messages("PEVMSG.DAT", m);
        const ToolRun r = board.run("/Index");
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace

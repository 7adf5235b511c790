// Tests of the message-file reader: layouts with one and several languages, the language map
// and fallback, truncation, the location text, and every refusal of a damaged file.
#include "config/msgfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "config/current.h"
#include "config/msgfile_writer.h"
#include "config/test_support.h"
#include "fatal/fatal.h"
#include "fatal/mem.h"
#include "util/text.h"

namespace {

class MsgFile : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        reset();
    }
    void TearDown() override {
        for (MessageFile* f : opened_) msg_close(f);
        reset();
        ScratchDirTest::TearDown();
    }
    static void reset() {
        msg_file_test_reset();
        msg_test_reset();
        cfg_test_reset();
        fatal_test_reset();
    }

    // The language table as cfg_read_languages leaves it for these names.
    static void configure(const std::vector<std::string>& names) {
        cfg_language_count = static_cast<int16_t>(names.size());
        cfg_languages = static_cast<LanguageRecord**>(
            mem_alloc_zero(names.size() * sizeof(LanguageRecord*)));
        for (size_t i = 0; i < names.size(); ++i) {
            cfg_languages[i] = static_cast<LanguageRecord*>(mem_alloc_zero(sizeof(LanguageRecord)));
            text_copy_bounded(cfg_languages[i]->name, names[i].c_str(), 16);
        }
    }

    MessageFile* open(const std::string& name, const std::string& bytes) {
        write_file(name, bytes);
        MessageFile* f = msg_open(name.c_str());
        opened_.push_back(f);
        return f;
    }

    std::vector<MessageFile*> opened_;
};

// Three languages, as the board configures them and as a file holds them (in another order).
const std::vector<std::string> kConfigured = {"English", "Francais/ASCII", "Francais/ANSI"};
MsgFileImage three_language_file() {
    MsgFileImage image;
    image.names = {"English", "Francais/ANSI", "Francais/ASCII"};
    image.texts = {
        {stored("zero"), stored("zero ansi"), stored("zero ascii")},
        {stored("one"), stored("one ansi"), ""},  // no ASCII text: falls back to ANSI
        {stored("two"), "", ""},                  // French missing: English
        {"", stored("three ansi"), ""},           // language 0 empty, French ANSI only
        {"", "", ""},                             // nothing at all: language 0 is final
    };
    return image;
}

TEST_F(MsgFile, OneLanguageTakesLengthsFromNeighbouringOffsets) {
    for (int16_t languages : {1, 0}) {
        SCOPED_TRACE(languages);
        configure(kConfigured);  // a file with L <= 1 ignores the configuration
        cfg_current_language = 2;
        MsgFileImage image;
        image.names = languages == 1 ? std::vector<std::string>{"Deutsch"} : std::vector<std::string>{};
        image.texts = {{stored("first")}, {stored("")}, {stored("third text")}};
        inimsg(100);
        open("A.MSG", image.bytes());
        EXPECT_STREQ(msg_get(2), "third text");
        EXPECT_STREQ(msg_get(0), "first");
        EXPECT_STREQ(msg_get(1), "");
        EXPECT_EQ(msg_file_language, 0);
        EXPECT_EQ(msg_truncated, 0);
        msg_close(opened_.back());
        opened_.pop_back();
        cfg_test_reset();
    }
}

TEST_F(MsgFile, SeveralLanguagesWithoutConfigurationReadLanguageZero) {
    inimsg(100);
    open("A.MSG", three_language_file().bytes());
    EXPECT_STREQ(msg_get(1), "one");
    EXPECT_STREQ(msg_get(0), "zero");
    EXPECT_EQ(msg_file_language, 0);
}

TEST_F(MsgFile, LanguageMapAndFallbackChooseTheText) {
    struct Row {
        int16_t current, message;
        const char* text;
        int16_t file_language;
    } rows[] = {
        {0, 0, "zero", 0},        {1, 0, "zero ascii", 2}, {2, 0, "zero ansi", 1},
        {1, 1, "one ansi", 1},    // ASCII missing: the ANSI variant, after language 0's text
        {2, 1, "one ansi", 1},    {1, 2, "two", 0},        // French missing: language 0
        {2, 3, "three ansi", 1},
    };
    configure(kConfigured);
    inimsg(100);
    open("A.MSG", three_language_file().bytes());
    EXPECT_EQ(msg_language_mismatch, 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("language ") + std::to_string(row.current) + " message " +
                     std::to_string(row.message));
        cfg_current_language = row.current;
        EXPECT_STREQ(msg_get(row.message), row.text);
        EXPECT_EQ(msg_file_language, row.file_language);
    }
}

TEST_F(MsgFile, LanguageZeroIsTheLastResortEvenWhenEmpty) {
    configure(kConfigured);
    inimsg(100);
    open("A.MSG", three_language_file().bytes());
    cfg_current_language = 1;  // message 4 has no French text and an empty English one
    EXPECT_FATAL(msg_get(4), "CANNOT READ MESSAGE NUMBER 4 (LANGUAGE 0) IN A.MSG");
}

TEST_F(MsgFile, NamesThatDoNotFitTheConfigurationMarkAMismatch) {
    struct Row {
        std::vector<std::string> names;
        int16_t current;
        const char* text;  // message 0 read in the current language
    } rows[] = {
        // File language 0 is not configured language 0: no entry for it.
        {{"Francais/ANSI", "English"}, 2, "t0"},
        // A later name that is configured language 0 is not taken.
        {{"English", "English", "Francais/ASCII"}, 1, "t2"},
        // An unknown name, and an abbreviation that fits two languages.
        {{"English", "Klingon", "Francais"}, 1, "t0"},
        // A name too long for 16 bytes: the next name is read from inside it.
        {{"English", "ABCDEFGHIJKLMNOPFrancais/ASCII"}, 1, "t2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names[1]);
        configure(kConfigured);
        msg_language_mismatch = 0;
        MsgFileImage image;
        image.names = row.names;
        image.languages = 3;
        image.texts = {{stored("t0"), stored("t1"), stored("t2")}};
        inimsg(100);
        open("A.MSG", image.bytes());
        EXPECT_EQ(msg_language_mismatch, 1);
        cfg_current_language = row.current;
        EXPECT_STREQ(msg_get(0), row.text);
        msg_close(opened_.back());
        opened_.pop_back();
        cfg_test_reset();
    }
}

TEST_F(MsgFile, LongTextIsCutAndEndsInAnAsterisk) {
    MsgFileImage image;
    image.names = {"English"};
    image.texts = {{stored("abcdefghijklmnopqrstuvwx")}, {stored("short")}};  // 25 bytes stored
    inimsg(10);
    open("A.MSG", image.bytes());
    EXPECT_EQ(std::string(msg_get(0), 10), std::string("abcdefgh*\0", 10));
    EXPECT_EQ(msg_truncated, 1);
    EXPECT_STREQ(msg_get(1), "short");
    EXPECT_EQ(msg_truncated, 0);
}

TEST_F(MsgFile, TextWithoutItsNulIsStillTerminated) {
    MsgFileImage image;
    image.texts = {{"abc"}, {"0123456789"}};  // damaged: no NUL stored
    inimsg(10);
    open("A.MSG", image.bytes());
    std::memset(msg_buffer, 'x', 10);
    EXPECT_STREQ(msg_get(0), "abc");
    EXPECT_STREQ(msg_get(1), "012345678");  // exactly the buffer's size: the last byte gives way
    EXPECT_EQ(msg_truncated, 0);
}

TEST_F(MsgFile, InimsgOnlyGrowsAndKeepsTheContents) {
    inimsg(0);
    EXPECT_EQ(msg_buffer, nullptr);
    inimsg(200);
    for (int i = 0; i < 200; ++i) msg_buffer[i] = static_cast<char>(i);
    inimsg(500);
    EXPECT_EQ(msg_buffer_size, 500);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(msg_buffer[i], static_cast<char>(i)) << i;
    char* before = msg_buffer;
    inimsg(200);
    EXPECT_EQ(msg_buffer, before);
    EXPECT_EQ(msg_buffer_size, 500);
}

TEST_F(MsgFile, WhereNamesTheCurrentFileAndTheLastMessage) {
    MsgFileImage image;
    image.texts = {{stored("a")}, {stored("b")}, {stored("c")}, {stored("d")}};
    inimsg(100);
    open("A.MSG", image.bytes());
    EXPECT_STREQ(msg_where(), "MSG:A.MSG/-1");
    msg_get(3);
    EXPECT_STREQ(msg_where(), "MSG:A.MSG/3");
    msg_pop();  // nothing current: the text stays as it was
    EXPECT_STREQ(msg_where(), "MSG:A.MSG/3");

    std::filesystem::create_directories("a-rather-long-folder");
    open("a-rather-long-folder/MESSAGES.MSG", image.bytes());
    msg_get(2);
    EXPECT_LT(std::strlen(msg_where()), 30u);
    EXPECT_EQ(std::string(msg_where()).substr(0, 10), "MSG:a-rath");
}

// The name is matched as DOS matched it: any letter case, '\\' between folders; the file keeps
// the name as given.
TEST_F(MsgFile, TheFileIsFoundInAnyLetterCase) {
    MsgFileImage image;
    image.texts = {{stored("first")}};
    inimsg(100);
    std::filesystem::create_directories("Lang");
    struct Row {
        const char* on_disk;
        const char* opened;
    } rows[] = {{"a.msg", "A.MSG"}, {"Bbs.Msg", "bbs.msg"}, {"Lang/Menu.msg", "LANG\\MENU.MSG"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.opened);
        write_file(row.on_disk, image.bytes());
        opened_.push_back(msg_open(row.opened));
        EXPECT_STREQ(msg_get(0), "first");
        EXPECT_EQ(std::string(msg_where()), std::string("MSG:") + row.opened + "/0");
    }
    EXPECT_FATAL(msg_open("LANG\\OTHER.MSG"), "CANNOT FIND \"LANG\\OTHER.MSG\"");
}

TEST_F(MsgFile, CloseTakesTheFileOutOfTheStack) {
    MsgFileImage image;
    image.texts = {{stored("a")}};
    inimsg(100);
    MessageFile* a = open("A.MSG", image.bytes());
    MessageFile* b = open("B.MSG", image.bytes());
    EXPECT_EQ(msg_current(), b);
    opened_.clear();
    msg_close(a);  // a waits in slot 1
    msg_pop();
    EXPECT_EQ(msg_current(), nullptr);
    EXPECT_FATAL(msg_get(0), "NO MESSAGE FILE IS CURRENT");
    msg_push(b);
    msg_close(b);  // closing the current file leaves nothing current
    EXPECT_EQ(msg_current(), nullptr);
    msg_close(nullptr);
}

// A good one-language file of 4 messages to damage.
std::string good_file() {
    MsgFileImage image;
    image.names = {"English"};
    image.texts = {{stored("a")}, {stored("bb")}, {""}, {stored("ddd")}};  // message 2: no text
    return image.bytes();
}

TEST_F(MsgFile, DamagedFilesAreRefusedAtOpen) {
    const std::string good = good_file();
    const size_t end = good.size();
    struct Row {
        const char* what;
        std::string bytes;
        std::string message;
    } rows[] = {
        {"shorter than the variables block", good.substr(0, 10), "CANNOT READ \"A.MSG\" VARIABLES"},
        {"negative language count", [&] { auto b = good; put_le16(b, end - kVarLanguages, 0xFFFF); return b; }(),
         "\"A.MSG\" HAS BAD COUNTS: -1 LANGUAGES, 4 MESSAGES"},
        {"negative message count", [&] { auto b = good; put_le16(b, end - kVarMessages, 0x8000); return b; }(),
         "\"A.MSG\" HAS BAD COUNTS: 1 LANGUAGES, -32768 MESSAGES"},
        {"too many messages", [&] { auto b = good; put_le16(b, end - kVarMessages, 16383); return b; }(),
         "\"A.MSG\" HAS BAD COUNTS: 1 LANGUAGES, 16383 MESSAGES"},
        {"pointer array cut by the end", [&] { auto b = good; put_le32(b, end - kVarOffsetsAt, end - 18); return b; }(),
         "CANNOT READ \"A.MSG\" POINTER ARRAY"},
        {"offset past the end", [&] { auto b = good; put_le32(b, end - 16 - 20 + 8, end + 1); return b; }(),
         "\"A.MSG\" POINTER ARRAY POINTS OUTSIDE THE FILE"},
        {"offsets going back", [&] { auto b = good; put_le32(b, end - 16 - 20 + 8, 4); return b; }(),
         "\"A.MSG\" POINTER ARRAY POINTS OUTSIDE THE FILE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        write_file("A.MSG", row.bytes);
        EXPECT_FATAL(msg_open("A.MSG"), row.message);
    }
    EXPECT_FATAL(msg_open("NONE.MSG"), "CANNOT FIND \"NONE.MSG\"");
}

TEST_F(MsgFile, DamagedLengthTablesAreRefusedAtOpen) {
    MsgFileImage image = three_language_file();
    std::string good = image.bytes();
    std::string cut = good;
    put_le32(cut, cut.size() - kVarLengthsAt, static_cast<uint32_t>(cut.size() - 20));
    std::string outside = good;
    put_le16(outside, image.lengths_at + 2 * (3 * 2 + 1), 60000);  // message 2, language 1
    write_file("A.MSG", cut);
    EXPECT_FATAL(msg_open("A.MSG"), "CANNOT READ \"A.MSG\" LENGTH TABLE");
    write_file("A.MSG", outside);
    EXPECT_FATAL(msg_open("A.MSG"), "\"A.MSG\" LENGTH TABLE POINTS OUTSIDE THE FILE");
}

// L x M must stay below 32,768: the length table is one block.
TEST_F(MsgFile, LanguagesTimesMessagesIsBounded) {
    MsgFileImage image;
    image.names = {"English", "B", "C", "D"};
    image.texts.assign(8192, std::vector<std::string>(4));
    image.texts[8190][0] = stored("last but one");
    write_file("A.MSG", image.bytes());
    EXPECT_FATAL(msg_open("A.MSG"), "TOO MANY LANGUAGES (4) & MESSAGES (8192) IN \"A.MSG\"");
    image.texts.resize(8191);
    inimsg(100);
    open("A.MSG", image.bytes());
    EXPECT_STREQ(msg_get(8190), "last but one");
}

TEST_F(MsgFile, ReadingWithoutBufferFileOrLanguageIsFatal) {
    write_file("A.MSG", three_language_file().bytes());
    EXPECT_FATAL(msg_get(0), "INIMSG NOT CALLED");
    inimsg(100);
    EXPECT_FATAL(msg_get(0), "NO MESSAGE FILE IS CURRENT");
    // A record left unnamed by a fatal stop during its open (resumed at a recovery point)
    // is current, but nothing is read through its half-made tables.
    write_file("BAD.MSG", "short");
    EXPECT_FATAL(
        {
            fatal_recover([] { msg_open("BAD.MSG"); });
            fatal_test_reset();
            msg_get(0);
        },
        "NO MESSAGE FILE IS CURRENT");
    configure(kConfigured);
    open("A.MSG", three_language_file().bytes());
    cfg_current_language = 3;
    EXPECT_FATAL(msg_get(0), "LANGUAGE 3 IS NOT CONFIGURED");
}

// Several languages and no message: there is no length table to make (it would be an empty
// block), and every number is out of range.
TEST_F(MsgFile, SeveralLanguagesWithoutMessagesOpen) {
    MsgFileImage image;
    image.names = {"English", "Deutsch"};
    inimsg(100);
    open("A.MSG", image.bytes());
    EXPECT_EQ(opened_.back()->lengths, nullptr);
    EXPECT_FATAL(msg_get(0), "MESSAGE NUMBER 0 OUT OF RANGE IN A.MSG");
}

TEST_F(MsgFile, MessageNumbersOutsideTheFileAreFatal) {
    inimsg(100);
    open("A.MSG", good_file());
    EXPECT_FATAL(msg_get(4), "MESSAGE NUMBER 4 OUT OF RANGE IN A.MSG");
    EXPECT_FATAL(msg_get(-1), "MESSAGE NUMBER -1 OUT OF RANGE IN A.MSG");
    EXPECT_FATAL(msg_get(2), "CANNOT READ MESSAGE NUMBER 2 (LANGUAGE 0) IN A.MSG");
    EXPECT_STREQ(msg_get(3), "ddd");
}

// A fatal stop names the message file in the context line after the message.
TEST_F(MsgFile, FatalReportCarriesTheLocation) {
    inimsg(100);
    open("A.MSG", good_file());
    msg_get(1);
    EXPECT_FATAL(msg_get(9), "MESSAGE NUMBER 9 OUT OF RANGE IN A.MSG");
    EXPECT_NE(catastro().find("A.MSG\r\n,MSG:A.MSG/1\r\n"), std::string::npos) << catastro();
}

}  // namespace

// Tests of the TELQAN.CFG reader: the language records it makes and the files it refuses.
#include "config/cfg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/test_support.h"
#include "fatal/fatal.h"

namespace {

// Gives each test its own directory and an unread configuration. The reset matters because
// cfg_read_languages returns at once while cfg_languages is set, so a table left by another test
// would hide the file written here.
class CfgRead : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        cfg_test_reset();
    }
    // Undoes SetUp in reverse order, so the records are released before the base class cleans up.
    void TearDown() override {
        cfg_test_reset();
        ScratchDirTest::TearDown();
    }
    static void write_cfg(const std::string& text, const char* name = "TELQAN.CFG") {
        // Binary mode keeps "\r\n" and Ctrl-Z exactly as the rows spell them. The stream is a
        // temporary, so the file is complete and closed when the statement ends; an existing file
        // of that name is replaced.
        std::ofstream(name, std::ios::binary) << text;
    }
    // Does no range check, so a test asserts the count before calling it.
    static const LanguageRecord& record(int i) { return *cfg_languages[i]; }
};

struct Expected {
    const char* name;
    const char* dsc;
    std::vector<const char*> ext;  // empty: all three empty
    const char* edt;
    const char* yes;
    const char* no;
};

// The two assertions protect the loop from a missing table or a wrong count. They leave only this
// function, so the calling test carries on after a failure.
void expect_records(const std::vector<Expected>& want) {
    ASSERT_NE(cfg_languages, nullptr);
    ASSERT_EQ(cfg_language_count, static_cast<int16_t>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const LanguageRecord& r = *cfg_languages[i];
        EXPECT_STREQ(r.name, want[i].name);
        EXPECT_STREQ(r.dsc, want[i].dsc);
        for (int k = 0; k < 3; ++k) EXPECT_STREQ(r.ext[k], want[i].ext.empty() ? "" : want[i].ext[k]);
        EXPECT_STREQ(r.edt, want[i].edt);
        EXPECT_STREQ(r.yes, want[i].yes);
        EXPECT_STREQ(r.no, want[i].no);
    }
}

// Covers the accepted forms of the section. A name of 20 letters is cut to 15, "ans,rip" becomes
// ans, rip, ans, and 65537 is read as 1 because 65536 drops out of the low 16 bits.
TEST_F(CfgRead, LanguageSectionsMakeTheirRecords) {
    // The 60 characters of the long DSC row are cut to 50, one less than the array. The string
    // must outlive the rows, which keep a pointer into it.
    const std::string fifty(50, 'd');
    struct Row {
        const char* what;
        std::string file;
        std::vector<Expected> records;
    } rows[] = {
        {"two records, the first with a DSC text",
         "NLingo=2\nLNG=English/ANSI\nLNGDSC=English\nLNG=English/ASCII\n",
         {{"English/ANSI", "English", {}, "", "", ""}, {"English/ASCII", "", {}, "", "", ""}}},
        {"keys ignore case; lines before NLingo are ignored",
         "LNG=Early\r\nlngdsc=early\r\nnlingo=1\r\nlng=English\r\nLnGyEs=Yes\r\n",
         {{"English", "", {}, "", "Yes", ""}}},
        {"blanks after LNG, none inside the rest",
         "NLingo=1\nLNG = Deutsch\nLNG DSC=Deutsch\nLNGDSC =nothing\nLNG  NO=Nein\n",
         {{"Deutsch", "Deutsch", {}, "", "", "Nein"}}},
        {"every field, the later value kept, an empty one ignored",
         "NLingo=1\nLNG=Francais\nLNGDSC=first\nLNGDSC=second\nLNGDSC=\nLNGEXT=ans,rip\n"
         "LNGEDT=edit.exe /f\nLNGYES=Oui\nLNGNO=Non\nLNGFOO=1\nother=1\n",
         {{"Francais", "second", {"ans", "rip", "ans"}, "edit.exe /f", "Oui", "Non"}}},
        {"long values are cut to their arrays",
         "NLingo=1\nLNG=ABCDEFGHIJKLMNOPQRST\nLNGYES=0123456789abcdef\nLNGEXT=a b c d\n"
         "LNGDSC=" + std::string(60, 'd') + "\n",
         {{"ABCDEFGHIJKLMNO", fifty.c_str(), {"a", "b", "c"}, "", "0123456789ab", ""}}},
        {"the count with blanks and a sign, trailing blanks and Ctrl-Z cut",
         "NLingo=  +2 \t\nLNG=One  \x1a\nLNG=Two\n",
         {{"One", "", {}, "", "", ""}, {"Two", "", {}, "", "", ""}}},
        {"only the low 16 bits of the count", "NLingo=65537\nLNG=One\n", {{"One", "", {}, "", "", ""}}},
        {"a second NLingo line is just another line",
         "NLingo=1\nNLingo=5\nLNG=One\n", {{"One", "", {}, "", "", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // SetUp runs once per test, not per row; without this reset the second row would still see
        // the first row's records.
        cfg_test_reset();
        write_cfg(row.file);
        cfg_read_languages();
        expect_records(row.records);
    }
}

// The second call finds the table already made and returns without opening the file, so the
// rewritten contents have no effect.
TEST_F(CfgRead, TheFileIsReadOncePerRun) {
    write_cfg("NLingo=1\nLNG=English\n");
    cfg_read_languages();
    write_cfg("NLingo=2\nLNG=Deutsch\nLNG=Francais\n");
    cfg_read_languages();
    expect_records({{"English", "", {}, "", "", ""}});
}

TEST_F(CfgRead, ReadLanguagesAreFoundByAbbreviation) {
    write_cfg("NLingo=4\nLNG=English/ANSI\nLNG=English/ASCII\nLNG=Francais/ANSI\nLNG=Francais/ASCII\n");
    cfg_read_languages();
    // "fr" begins two names, and an abbreviation that fits several is refused.
    EXPECT_EQ(cfg_find_language("fr"), -1);
    EXPECT_EQ(cfg_find_language("francais/asc"), 3);
    // From Francais/ASCII the sequence tries Francais/ANSI at 2, then English/ASCII at 1, and then
    // ends at 0.
    cfg_fallback_start(3);
    EXPECT_EQ(cfg_fallback_next(), 2);
    EXPECT_EQ(cfg_fallback_next(), 1);
    EXPECT_EQ(cfg_fallback_next(), 0);
}

// The messages are compared with their numbers: 40000 does not fit in 16 signed bits and appears
// as 40000 - 65536 = -25536. An "LNG=" without a value does not count as a language, so it gives
// the text for a wrong first option.
TEST_F(CfgRead, BadFilesAreFatal) {
    const std::string missing = "TELQAN.CFG IS MISSING THE \"NLingo=\" LINE";
    struct Row {
        std::string file;
        std::string message;
    } rows[] = {
        {"LNG=English\n", missing},
        {" NLingo=2\nLNG=A\nLNG=B\n", missing},  // a leading blank: no key line
        {"NLingo=\nLNG=A\n", missing},            // no value
        {"NLingo=0\n", "\"NLingo=\" COUNT 0 IN TELQAN.CFG IS NOT BETWEEN 1 AND 8191"},
        {"NLingo=-3\n", "\"NLingo=\" COUNT -3 IN TELQAN.CFG IS NOT BETWEEN 1 AND 8191"},
        {"NLingo=abc\n", "\"NLingo=\" COUNT 0 IN TELQAN.CFG IS NOT BETWEEN 1 AND 8191"},
        {"NLingo=8192\n", "\"NLingo=\" COUNT 8192 IN TELQAN.CFG IS NOT BETWEEN 1 AND 8191"},
        {"NLingo=40000\n", "\"NLingo=\" COUNT -25536 IN TELQAN.CFG IS NOT BETWEEN 1 AND 8191"},
        {"NLingo=1\nLNG=A\nLNG=B\n", "MORE THAN NLINGO \"LNG=\" LINES IN TELQAN.CFG"},
        {"NLingo=3\nLNG=A\nLNG=B\n", "LESS THAN NLINGO \"LNG=\" LINES IN TELQAN.CFG"},
        {"NLingo=1\nLNGDSC=x\nLNG=A\n", "FIRST LNGXXX= OPTION IN TELQAN.CFG MUST BE LNG="},
        {"NLingo=1\nLNGFOO=1\nLNG=A\n", "FIRST LNGXXX= OPTION IN TELQAN.CFG MUST BE LNG="},
        {"NLingo=1\nLNG=\nLNG=A\n", "FIRST LNGXXX= OPTION IN TELQAN.CFG MUST BE LNG="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        write_cfg(row.file);
        // The loop does no reset, so it relies on cfg_languages still being null here after each
        // fatal row; otherwise the next read would return without looking at the file.
        EXPECT_FATAL(cfg_read_languages(), row.message);
    }
    std::filesystem::remove("TELQAN.CFG");
    EXPECT_FATAL(cfg_read_languages(), "CANNOT FIND TELQAN.CFG");
    write_cfg("NLingo=1\nLNG=A\n");
    // Needs a file system that tells letter case apart; elsewhere this would overwrite the first
    // file and leave a single match.
    write_cfg("NLingo=1\nLNG=B\n", "telqan.cfg");  // two files match the name
    EXPECT_FATAL(cfg_read_languages(), "CANNOT FIND TELQAN.CFG");
}

TEST_F(CfgRead, TheFileIsFoundInAnyLetterCase) {
    for (const char* name : {"telqan.cfg", "Telqan.Cfg"}) {
        SCOPED_TRACE(name);
        cfg_test_reset();
        write_cfg("NLingo=1\nLNG=English\n", name);
        cfg_read_languages();
        ASSERT_EQ(cfg_language_count, 1);
        EXPECT_STREQ(record(0).name, "English");
        // Without this the next name would make a second matching file, and the read would be
        // fatal.
        std::filesystem::remove(name);
    }
}

// Fills the table to its last slot, index 8190. L4711 also shows that a lookup deep in the table
// returns the right index.
TEST_F(CfgRead, TheLargestCountIsAccepted) {
    std::string file = "NLingo=8191\n";
    for (int i = 0; i < 8191; ++i) file += "LNG=L" + std::to_string(i) + "\n";
    write_cfg(file);
    cfg_read_languages();
    ASSERT_EQ(cfg_language_count, 8191);
    EXPECT_STREQ(record(8190).name, "L8190");
    EXPECT_EQ(cfg_find_language("L4711"), 4711);
}

}  // namespace

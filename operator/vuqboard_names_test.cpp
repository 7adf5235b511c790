// The backup-name rule: what is a backup of a history, and the order of a folder's backups.
#include <gtest/gtest.h>

#include <fstream>

#include "fatal/test_dir.h"
#include "operator/vuqboard.h"

namespace {

TEST(VuqboardNames, ABackupNameIsReadBackAndOtherNamesAreNot) {
    const std::string h = "PEVMHS.DAT";
    EXPECT_EQ(vqb_backup_name(h, "2027-01-03-2200", 1), "PEVMHS.DAT.2027-01-03-2200.bak");
    EXPECT_EQ(vqb_backup_name(h, "2027-01-03-2200", 12), "PEVMHS.DAT.2027-01-03-2200-12.bak");
    struct Case {
        const char* name;
        bool backup;
        int n;
    } cases[] = {
        {"PEVMHS.DAT.2027-01-03-2200.bak", true, 1},
        {"PEVMHS.DAT.2027-01-03-2200-2.bak", true, 2},
        {"PEVMHS.DAT.2027-01-03-2200-99.bak", true, 99},
        {"PEVMHS.DAT.2027-01-03-2200-1.bak", false, 0},    // the first has no number
        {"PEVMHS.DAT.2027-01-03-2200-100.bak", false, 0},  // past the last of a minute
        {"PEVMHS.DAT.2027-01-03-2200-02.bak", false, 0},
        {"pevmhs.dat.2027-01-03-2200.bak", false, 0},  // another spelling's backup
        {"PEVMHS.DAT.2027-01-03-22x0.bak", false, 0},
        {"PEVMHS.DAT.2027-01-03-2200.bak~", false, 0},
        {"PEVMHS.DAT.2027-01-03.bak", false, 0},
        {"PEVMHS.DAT", false, 0},
        {"PEVMHS.DATX2027-01-03-2200.bak", false, 0},
    };
    for (const Case& c : cases) {
        std::string stamp;
        int n = 0;
        EXPECT_EQ(vqb_parse_backup_name(h, c.name, stamp, n), c.backup) << c.name;
        if (c.backup) {
            EXPECT_EQ(stamp, "2027-01-03-2200") << c.name;
            EXPECT_EQ(n, c.n) << c.name;
        }
    }
}

class VuqboardNamesDir : public TempDirTest {};

TEST_F(VuqboardNamesDir, AFoldersBackupsComeNewestFirst) {
    for (const char* name :
         {"PEVMHS.DAT.2026-12-31-2359.bak", "PEVMHS.DAT.2027-01-02-0100-10.bak",
          "PEVMHS.DAT.2027-01-02-0100.bak", "PEVMHS.DAT.2027-01-02-0100-2.bak", "PEVMHS.DAT",
          "OTHER.DAT.2027-01-05-0000.bak"})
        std::ofstream(name) << "x";
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(vqb_backup_names("PEVMHS.DAT", names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"PEVMHS.DAT.2027-01-02-0100-10.bak",
                                               "PEVMHS.DAT.2027-01-02-0100-2.bak",
                                               "PEVMHS.DAT.2027-01-02-0100.bak",
                                               "PEVMHS.DAT.2026-12-31-2359.bak"}));
}

TEST(VuqboardNames, JsonStringsEscapeControlsAndShowBoardBytesAsTheirGlyphs) {
    EXPECT_EQ(vqb_json_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(vqb_json_quote(std::string("\n\x01\x7f", 3)), "\"\\n\\u0001\\u007f\"");
    EXPECT_EQ(vqb_json_quote("\x81"), "\"\xc3\xbc\"");  // CP437 0x81 is u with diaeresis
}

// The host's texts (a folder's path) keep their UTF-8; a byte that is no part of a valid
// sequence still comes out as a glyph, so the JSON stays valid UTF-8.
TEST(VuqboardNames, JsonStringsOfTheHostKeepTheirUtf8) {
    struct Row {
        const char* text;
        const char* quoted;
    } rows[] = {
        {"/srv/b\xc3\xb6rse", "\"/srv/b\xc3\xb6rse\""},                 // o with diaeresis
        {"\xe2\x82\xac \xf0\x9f\x93\xac", "\"\xe2\x82\xac \xf0\x9f\x93\xac\""},  // 3 and 4 bytes
        {"\x81", "\"\xc3\xbc\""},                                      // a lone byte: CP437
        {"\xc3", "\"\xe2\x94\x9c\""},                                  // cut short
        {"\xc0\xaf", "\"\xe2\x94\x94\xc2\xbb\""},                      // an overlong '/'
        {"\xed\xa0\x80", "\"\xcf\x86\xc3\xa1\xc3\x87\""},               // a surrogate
        {"\xf4\x90\x80\x80", "\"\xe2\x8c\xa0\xc3\x89\xc3\x87\xc3\x87\""},  // past U+10FFFF
        {"a\tb", "\"a\\tb\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(vqb_json_quote(row.text, VqbCharset::kUtf8), row.quoted) << row.text;
}

}  // namespace

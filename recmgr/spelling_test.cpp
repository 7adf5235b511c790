// Names in any letter case: one spelling in its folder is found in any case; two or more are
// refused by Open and Create (11, the detail naming them) through the interrupt and the C++
// interface alike, and by the whole-file operations, leaving every spelling as it was; a file
// already open stays the file its handle reads when a second spelling appears beside it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "recmgr/convert.h"
#include "recmgr/recmgr_testing.h"

namespace {

using namespace rmtest;
namespace fs = std::filesystem;

const Bytes kSpec = create_buffer(8, {{{1, 4, 0}}});

std::string bytes_of(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Spellings, ANameWithSeveralSpellingsIsRefusedAndEachIsLeftAsItWas) {
    TempDir dir;
    ASSERT_EQ(create("BOARD.DAT", kSpec), 0);
    fs::create_directory("sub");
    struct Row {
        std::vector<const char*> others;  // made beside BOARD.DAT
        const char* name;                 // opened and created
        const char* detail;               // "" : the one spelling opens
    } rows[] = {
        {{}, "board.dat", ""},
        {{}, "BOARD.DAT", ""},
        {{"board.dat"},
         "BOARD.DAT",
         "BOARD.DAT and board.dat differ only in letter case; rename or remove all but one of "
         "them"},
        {{"board.dat", "Board.Dat"},
         "bOARD.dAT",
         "BOARD.DAT, Board.Dat and board.dat differ only in letter case; rename or remove all "
         "but one of them"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* other : row.others) std::ofstream(other) << "by hand";
        const std::string before = bytes_of("BOARD.DAT");
        Btr b;
        if (!*row.detail) {
            EXPECT_EQ(b.open(row.name), 0);
            EXPECT_EQ(b.close(), 0);
            continue;
        }
        const std::string dos = std::string("SUB\\..\\") + row.name;  // a DOS path reaches it too
        for (const char* name : {row.name, dos.c_str()}) {
            EXPECT_EQ(b.open(name), kStatusBadFileName);
            EXPECT_EQ(recmgr_detail(), row.detail);
            for (int8_t mode : {kCreateNew, kCreateOverwrite}) {
                EXPECT_EQ(create(name, kSpec, mode), kStatusBadFileName);
                EXPECT_EQ(recmgr_detail(), row.detail);
            }
        }
        uint8_t pb[kPositionBlockSize] = {};
        EXPECT_EQ(recmgr_open(pb, row.name, kModeReadOnly), kStatusBadFileName);
        EXPECT_EQ(recmgr_detail(), row.detail);
        EXPECT_EQ(recmgr_create(row.name, kSpec.data(), static_cast<uint16_t>(kSpec.size()),
                                kCreateOverwrite),
                  kStatusBadFileName);
        // The whole-file operations refuse it the same way, in their own words.
        const std::string why_expected = std::string(row.name) + ": " + row.detail;
        std::string why;
        RecmgrFormat format;
        EXPECT_EQ(recmgr_format_of(row.name, format, why), kStatusBadFileName);
        EXPECT_EQ(why, why_expected);
        why.clear();
        EXPECT_EQ(recmgr_create_native(row.name, kSpec.data(), static_cast<uint16_t>(kSpec.size()),
                                       true, why),
                  kStatusBadFileName);
        EXPECT_EQ(why, why_expected);
        why.clear();
        EXPECT_EQ(recmgr_convert(row.name, "OUT.DAT", RecmgrFormat::kNative, why),
                  kStatusBadFileName);
        EXPECT_EQ(why, why_expected);
        EXPECT_FALSE(fs::exists("OUT.DAT"));
        EXPECT_EQ(bytes_of("BOARD.DAT"), before);
        for (const char* other : row.others) EXPECT_EQ(bytes_of(other), "by hand");
    }
    // A new name is made as given; a second spelling of it is then refused, never made.
    EXPECT_EQ(create("New.Dat", kSpec), 0);
    EXPECT_EQ(create("NEW.DAT", kSpec, kCreateOverwrite), 0) << "its one spelling, replaced";
    EXPECT_TRUE(fs::exists("New.Dat"));
    EXPECT_FALSE(fs::exists("NEW.DAT"));
}

// Only the parts a name gives are matched: a current directory with a twin of its own
// opens its files; a path through the twin folders is refused.
TEST(Spellings, TheCurrentDirectorysOwnSpellingIsNotMatched) {
    TempDir dir;
    fs::create_directory("Board");
    fs::create_directory("board");
    const fs::path top = fs::current_path();
    fs::current_path("Board");
    EXPECT_EQ(create("X.DAT", kSpec), 0);
    Btr b;
    EXPECT_EQ(b.open("x.dat"), 0);
    EXPECT_EQ(b.close(), 0);
    fs::current_path(top);
    EXPECT_EQ(b.open("Board/X.DAT"), kStatusBadFileName);
    EXPECT_EQ(recmgr_detail(),
              "Board and board differ only in letter case; rename or remove all but one of them");
}

TEST(Spellings, AnOpenFileStaysItsHandlesFileWhenATwinAppears) {
    TempDir dir;
    ASSERT_EQ(create("BOARD.DAT", kSpec), 0);
    Btr b;
    ASSERT_EQ(b.open("board.dat"), 0);
    Bytes rec = record("AAAAxxxx", 8);
    ASSERT_EQ(b.insert(rec), 0);
    std::ofstream("board.dat") << "";  // made after the open
    Bytes more = record("BBBBxxxx", 8);
    EXPECT_EQ(b.insert(more), 0);
    Bytes out(8);
    EXPECT_EQ(b.get(kOpGetFirst, 0, out, 8), 0);
    EXPECT_EQ(text(out, 0, 8), "AAAAxxxx");
    EXPECT_EQ(b.close(), 0);
    EXPECT_EQ(bytes_of("board.dat"), "") << "the twin was not written";
    Btr again;
    EXPECT_EQ(again.open("BOARD.DAT"), kStatusBadFileName);
    fs::remove("board.dat");
    ASSERT_EQ(again.open("BOARD.DAT"), 0);
    EXPECT_EQ(stored_records("BOARD.DAT", 8).size(), 2u);
    EXPECT_EQ(again.close(), 0);
}

}  // namespace

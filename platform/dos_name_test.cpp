// File names matched as DOS matched them: which entry a name in another letter case finds,
// and a name with several spellings finding none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/case_name.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;

class DosName : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/vuq_name_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        old_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directories("Sub/deep");
        for (const char* f : {"exact.TXT", "EXACT.txt", "Sub/deep/Log.Txt", "one.dat", "Two.dat", "two.DAT"})
            std::fclose(std::fopen(f, "wb"));
    }
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static std::string resolve(const char* name) {
        char out[256];
        EXPECT_TRUE(platform_dos_name(name, out, sizeof out)) << name;
        return out;
    }
    fs::path dir_, old_;
};

TEST_F(DosName, ANameFindsItsFileInAnyLetterCase) {
    struct Row {
        const char* name;
        const char* found;
    } rows[] = {
        {"ONE.DAT", "one.dat"},
        {"one.dat", "one.dat"},                       // the name as written
        {"SUB\\DEEP\\LOG.TXT", "Sub/deep/Log.Txt"},   // each folder too, '\\' as DOS wrote it
        {"sub/NEW.TXT", "Sub/NEW.TXT"},               // a new file keeps the name as given
        {"NONE/SUB/LOG.TXT", "NONE/SUB/LOG.TXT"},     // nothing matches below a missing folder
        {"./sub/../ONE.DAT", "./Sub/../one.dat"},
    };
    for (const Row& row : rows) EXPECT_EQ(resolve(row.name), row.found) << row.name;
    const std::string absolute = fs::current_path().string() + "/SUB/Deep/log.txt";
    EXPECT_EQ(resolve(absolute.c_str()), fs::current_path().string() + "/Sub/deep/Log.Txt");
}

// A name with two spellings finds neither, even the one written exactly; the resolver names
// every spelling, in byte order, with the folder as given.
TEST_F(DosName, ANameWithSeveralSpellingsFindsNone) {
    std::fclose(std::fopen("Sub/deep/LOG.TXT", "wb"));
    std::fclose(std::fopen("Sub/deep/log.txt", "wb"));
    struct Row {
        const char* name;
        std::vector<std::string> spellings;
    } rows[] = {
        {"exact.TXT", {"EXACT.txt", "exact.TXT"}},
        {"TWO.DAT", {"Two.dat", "two.DAT"}},
        {"Sub/deep/Log.Txt", {"Sub/deep/LOG.TXT", "Sub/deep/Log.Txt", "Sub/deep/log.txt"}},
    };
    for (const Row& row : rows) {
        char out[256] = "x";
        EXPECT_FALSE(platform_dos_name(row.name, out, sizeof out)) << row.name;
        EXPECT_STREQ(out, "") << row.name;
        EXPECT_EQ(platform_case_match(row.name).spellings, row.spellings) << row.name;
    }
    EXPECT_EQ(platform_case_list({"A", "B", "C"}), "A, B and C");
    EXPECT_TRUE(platform_case_match("one.dat").spellings.empty());
}

TEST_F(DosName, AResultThatDoesNotFitIsRefused) {
    char out[8] = "x";
    EXPECT_FALSE(platform_dos_name("SUB\\DEEP\\LOG.TXT", out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(platform_dos_name("ONE.DAT", out, sizeof out));  // 7 bytes and the NUL
    EXPECT_STREQ(out, "one.dat");
    EXPECT_FALSE(platform_dos_name(nullptr, out, sizeof out));
}

}  // namespace

// File names matched as DOS matched them: which entry a name in another letter case finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
        {"exact.TXT", "exact.TXT"},                   // the name as written wins
        {"Exact.Txt", "EXACT.txt"},                   // else the first in byte order
        {"TWO.DAT", "Two.dat"},
        {"SUB\\DEEP\\LOG.TXT", "Sub/deep/Log.Txt"},   // each folder too, '\\' as DOS wrote it
        {"sub/NEW.TXT", "Sub/NEW.TXT"},               // a new file keeps the name as given
        {"NONE/SUB/LOG.TXT", "NONE/SUB/LOG.TXT"},     // nothing matches below a missing folder
        {"./sub/../ONE.DAT", "./Sub/../one.dat"},
    };
    for (const Row& row : rows) EXPECT_EQ(resolve(row.name), row.found) << row.name;
    const std::string absolute = fs::current_path().string() + "/SUB/Deep/log.txt";
    EXPECT_EQ(resolve(absolute.c_str()), fs::current_path().string() + "/Sub/deep/Log.Txt");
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

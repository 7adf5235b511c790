// Tests only: a fresh scratch directory per test and a check of the fatal report a child logged.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing.h"

// Each test runs in its own new directory under the system's temporary folder (tests run in
// parallel); the fatal handler's waits are skipped.
class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vuq-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        platform_test_set_delay_hook([](unsigned) {});
    }
    void TearDown() override {
        platform_test_set_delay_hook(nullptr);
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    // CATASTRO.TXT as the fatal handler left it ("" when there is none).
    static std::string catastro() {
        std::ifstream in("CATASTRO.TXT", std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::filesystem::path dir_, old_;
};

// Runs `statement` in a death-test child that must end with the fatal exit status 90 and
// leave `message` as the text of a CATASTRO.TXT line (after its date and time).
#define EXPECT_FATAL(statement, message)                                                  \
    do {                                                                                  \
        std::filesystem::remove("CATASTRO.TXT");                                          \
        EXPECT_EXIT(statement, ::testing::ExitedWithCode(90), "");                        \
        EXPECT_NE(catastro().find(std::string(" ") + (message) + "\r\n"), std::string::npos) \
            << "CATASTRO.TXT holds: " << catastro();                                      \
    } while (0)

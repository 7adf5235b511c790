// Tests only: a fresh scratch directory per test and a check of the fatal report a child logged.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fatal/test_dir.h"
#include "platform/testing.h"

// Each test runs in its own new directory under the system's temporary folder (tests run in
// parallel); the fatal handler's waits are skipped.
class ScratchDirTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        platform_test_set_delay_hook([](unsigned) {});
    }
    void TearDown() override {
        platform_test_set_delay_hook(nullptr);
        TempDirTest::TearDown();
    }

    // CATASTRO.TXT as the fatal handler left it ("" when there is none).
    static std::string catastro() { return read_file("CATASTRO.TXT"); }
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

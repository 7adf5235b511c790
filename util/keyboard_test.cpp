// Keyboard input: extended keys in two calls or one, the ready test, the end of input.
#include "util/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"

namespace {

constexpr uint16_t kF1 = 0x3B00, kA = 0x1E41, kB = 0x3042, kEnter = 0x1C0D;

struct KeyboardTest : ::testing::Test {
    void SetUp() override { kbd_test_reset(); }
    void TearDown() override {
        platform_test_clear_keys();
        kbd_test_reset();
    }
    static void keys(std::vector<uint16_t> k) { platform_test_set_keys(k.data(), k.size()); }
};

TEST_F(KeyboardTest, ExtendedKeyComesInTwoCallsOfGetKeyAndOneOfWaitKey) {
    keys({kF1, kA, kF1});
    EXPECT_EQ(kbd_get_key(), 0);
    EXPECT_EQ(kbd_last_scan_code(), 0x3B);
    EXPECT_EQ(kbd_key_ready(), 1);  // the owed scan code
    EXPECT_EQ(kbd_get_key(), 0x3B);
    EXPECT_EQ(kbd_last_scan_code(), 0x3B);
    EXPECT_EQ(kbd_get_key(), 'A');
    EXPECT_EQ(kbd_last_scan_code(), 0x1E);
    EXPECT_EQ(kbd_wait_key(), 0x3B00);
    EXPECT_EQ(kbd_last_scan_code(), 0x3B);
}

TEST_F(KeyboardTest, WaitKeyBetweenTheHalvesTakesANewKeyAndLeavesTheScanCodeOwed) {
    keys({kF1, kA, kB});
    EXPECT_EQ(kbd_get_key(), 0);
    EXPECT_EQ(kbd_wait_key(), 'A');
    EXPECT_EQ(kbd_last_scan_code(), 0x1E);
    EXPECT_EQ(kbd_get_key(), 0x3B);  // still owed, delivered without touching the keyboard
    EXPECT_EQ(kbd_last_scan_code(), 0x3B);
    EXPECT_EQ(kbd_get_key(), 'B');
}

TEST_F(KeyboardTest, ReadyTestTakesNothingAndEndOfInputAlwaysHasEnterWaiting) {
    keys({kA});
    EXPECT_EQ(kbd_key_ready(), 1);
    EXPECT_EQ(kbd_key_ready(), 1);
    EXPECT_EQ(kbd_wait_key(), 'A');
    for (int i = 0; i < 3; ++i) {  // no hang once input has ended
        EXPECT_EQ(kbd_key_ready(), 1);
        EXPECT_EQ(kbd_wait_key(), '\r');
        EXPECT_EQ(kbd_last_scan_code(), kEnter >> 8);
    }
}

// Keys read through INT 16h from bytes as a terminal or a redirected input gives them.
std::vector<int> read_keys(const std::string& bytes, bool terminal, int count) {
    platform_test_set_key_bytes(bytes.data(), bytes.size(), terminal);
    std::vector<int> got;
    for (int i = 0; i < count; ++i) got.push_back(kbd_wait_key());
    return got;
}

TEST_F(KeyboardTest, TerminalAndRedirectedBytesBecomeKeys) {
    EXPECT_EQ(read_keys("a\x1b[A\x1bOP\x1b", true, 5),
              (std::vector<int>{'a', 0x4800, 0x3B00, 0x1B, '\r'}));
    // Redirected input: no escape decoding; CR LF, LF and CR are each one Enter.
    EXPECT_EQ(read_keys("y\r\nn\n\r\x1b[A", false, 8),
              (std::vector<int>{'y', '\r', 'n', '\r', '\r', 0x1B, '[', 'A'}));
    EXPECT_EQ(kbd_last_scan_code(), 0x1E);
    EXPECT_EQ(read_keys("", false, 1), (std::vector<int>{'\r'}));  // nothing at all: Enter
}

TEST_F(KeyboardTest, ReadyTestOnTerminalBytesKeepsTheDecodedKey) {
    platform_test_set_key_bytes("\x1b[15~x", 6, true);
    EXPECT_EQ(kbd_key_ready(), 1);
    EXPECT_EQ(kbd_get_key(), 0);
    EXPECT_EQ(kbd_get_key(), 0x3F);  // F5
    EXPECT_EQ(kbd_get_key(), 'x');
}

}  // namespace

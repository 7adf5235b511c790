// Key codes: bytes and terminal escape sequences decoded into BIOS keys.
#include "platform/keycodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every key decoded from `bytes` when no more bytes follow.
std::vector<uint16_t> decode_all(const std::string& bytes) {
    std::vector<uint16_t> keys;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t at = 0;
    while (at < bytes.size()) {
        uint16_t key = 0;
        const size_t used = keycode_decode_terminal(b + at, bytes.size() - at, true, &key);
        EXPECT_GT(used, 0u) << "stuck at byte " << at;
        if (used == 0) break;
        if (key) keys.push_back(key);
        at += used;
    }
    return keys;
}

TEST(KeyCodes, BytesBecomeAsciiWithTheirScanCodes) {
    struct Row {
        uint8_t byte;
        uint16_t key;
    } rows[] = {
        {'A', 0x1E41}, {'a', 0x1E61}, {'1', 0x0231}, {'!', 0x0221}, {' ', 0x3920},
        {'/', 0x352F}, {'~', 0x297E}, {'\r', 0x1C0D}, {'\t', 0x0F09}, {0x08, 0x0E08},
        {0x7F, 0x0E08}, {0x1B, 0x011B}, {0x01, 0x1E01}, {0x1A, 0x2C1A}, {0x82, 0x0082},
    };
    for (const Row& r : rows) EXPECT_EQ(keycode_from_byte(r.byte), r.key) << int(r.byte);
}

TEST(KeyCodes, TerminalSequencesBecomeExtendedKeys) {
    struct Row {
        const char* bytes;
        std::vector<uint16_t> keys;
    } rows[] = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
        {"\x1bOH\x1bOF\x1b[H\x1b[F", {0x4700, 0x4F00, 0x4700, 0x4F00}},
        {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
         {0x4700, 0x5200, 0x5300, 0x4F00, 0x4900, 0x5100}},
        {"\x1bOP\x1bOS\x1b[15~\x1b[21~\x1b[24~", {0x3B00, 0x3E00, 0x3F00, 0x4400, 0x8600}},
        {"\x1b[[A\x1b[[E", {0x3B00, 0x3F00}},                // Linux console F1, F5
        {"\x1b[1;2P\x1b[15;5~\x1b[1;3S", {0x5400, 0x6200, 0x6B00}},  // Shift-F1 Ctrl-F5 Alt-F4
        {"\x1b[1;5D\x1b[1;5C\x1b[5;5~", {0x7300, 0x7400, 0x8400}},   // Ctrl-Left/Right/PgUp
        {"\x1b[1;5A", {0x4800}},  // no Ctrl-Up in the BIOS: plain Up
        {"\x1b[Z", {0x0F00}},     // Shift-Tab
        {"\x1bx\x1b" "5", {0x2D00, 0x7C00}},  // Alt-X, Alt-5
        {"\x1b", {0x011B}},       // a lone ESC is the Escape key
        {"\x1b\x1b[A", {0x011B, 0x4800}},
        {"\x1b[99~q", {0x1071}},  // an unknown sequence is dropped
        {"\x1b[1", {}},           // so is one cut short
    };
    for (const Row& r : rows) EXPECT_EQ(decode_all(r.bytes), r.keys) << r.bytes + 1;
}

TEST(KeyCodes, UnfinishedSequenceWaitsForMoreBytes) {
    for (const char* part : {"\x1b", "\x1b[", "\x1b[1", "\x1b[15;", "\x1bO", "\x1b[["}) {
        uint16_t key = 0xFFFF;
        const auto* b = reinterpret_cast<const uint8_t*>(part);
        EXPECT_EQ(keycode_decode_terminal(b, std::char_traits<char>::length(part), false, &key),
                  0u)
            << part + 1;
        EXPECT_EQ(key, 0xFFFF);
    }
}

}  // namespace

// Tests of the speaker ports: channel 2's count and its reload, and the tone.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/testing.h"

namespace {

unsigned read_count() {
    const unsigned low = platform_in(0x42);
    return (platform_in(0x42) << 8) | low;
}

void load(unsigned divisor) {
    platform_out(0x43, 0xB6);  // channel 2, low then high byte, square wave
    platform_out(0x42, static_cast<uint8_t>(divisor & 0xFF));
    platform_out(0x42, static_cast<uint8_t>(divisor >> 8));
}

TEST(Speaker, ChannelTwoCountsDownWithinItsDivisorAndReloads) {
    load(100);  // a period of about 84 microseconds
    unsigned previous = read_count();
    bool reloaded = false;
    for (int i = 0; i < 1000000 && !reloaded; ++i) {
        const unsigned count = read_count();
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, 100u);
        reloaded = count > previous;
        previous = count;
    }
    EXPECT_TRUE(reloaded);
}

TEST(Speaker, ToneStartsWhenGateAndSpeakerBitsAreBothSet) {
    const unsigned before = platform_test_tone_count();
    platform_out(0x61, 0x01);  // gate only
    platform_out(0x61, 0x03);  // tone on
    platform_out(0x61, 0x03);  // still the same tone
    platform_out(0x61, 0x01);
    EXPECT_EQ(platform_test_tone_count(), before + 1);
    EXPECT_EQ(platform_in(0x61), 0x01);
}

}  // namespace

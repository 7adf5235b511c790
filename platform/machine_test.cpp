// The machine's core: vectors, far addresses, the DOS clock and the exit.
#include "platform/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/testing.h"

namespace {

// Packs AH into the high byte of AX and AL into the low one, so regs_ah(0x35, 0x7B) gives AX =
// 0x357B; the other registers start at zero.
Registers regs_ah(uint8_t ah, uint8_t al = 0) {
    Registers r{};
    r.ax = static_cast<uint16_t>((ah << 8) | al);
    return r;
}

// A global because InterruptHandler is a plain function pointer and cannot carry captured state.
int g_calls = 0;
void count_call(Registers& r) {
    ++g_calls;
    r.ax = 0x1234;
}

TEST(Machine, SetVectorIsReadBackByGetVectorAndRuns) {
    // The vector table lasts for the whole process, so the test restores the defaults before and
    // after itself.
    platform_test_reset_vectors();
    Registers r = regs_ah(0x35, 0x7B);
    platform_interrupt(0x21, r);
    EXPECT_EQ(r.es, 0);
    EXPECT_EQ(r.bx, 0);
    Registers none{};
    platform_interrupt(0x7B, none);  // no handler: nothing happens
    EXPECT_EQ(none.ax, 0);

    platform_set_vector(0x7B, platform_make_far(0x0D00, 0x0033), count_call);
    r = regs_ah(0x35, 0x7B);
    platform_interrupt(0x21, r);
    EXPECT_EQ(r.es, 0x0D00);
    EXPECT_EQ(r.bx, 0x0033);
    Registers call{};
    g_calls = 0;
    platform_interrupt(0x7B, call);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(call.ax, 0x1234);
    platform_test_reset_vectors();
}

TEST(Machine, FarAddressesRoundTripAndUnknownOnesResolveToNothing) {
    int a = 0, b = 0;
    EXPECT_EQ(platform_far(nullptr), 0u);
    EXPECT_EQ(platform_near(0), nullptr);
    FarAddress fa = platform_far(&a);
    FarAddress fb = platform_far(&b);
    EXPECT_NE(fa, fb);
    EXPECT_EQ(platform_far(&a), fa);  // same memory, same address
    EXPECT_EQ(platform_near(fa), &a);
    EXPECT_EQ(platform_near(fb), &b);
    // 0x9FFF is the registry's last segment, but too few bases are registered to reach it; 0xC000
    // lies outside both the registry and the video segments.
    EXPECT_EQ(platform_near(platform_make_far(0x9FFF, 0)), nullptr);
    EXPECT_EQ(platform_near(platform_make_far(0xC000, 0)), nullptr);
}

TEST(Machine, VideoSegmentsAreTheCellGridsAndEndAtTheirSize) {
    uint8_t* colour = static_cast<uint8_t*>(platform_near(platform_make_far(0xB800, 0)));
    uint8_t* mono = static_cast<uint8_t*>(platform_near(platform_make_far(0xB000, 0)));
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(mono, nullptr);
    EXPECT_NE(colour, mono);
    EXPECT_EQ(platform_near(platform_make_far(0xB800, 3999)), colour + 3999);
    // 80 x 25 cells of two bytes make 4000, so offset 3999 is the last valid one.
    EXPECT_EQ(platform_near(platform_make_far(0xB800, 4000)), nullptr);
    // Grids are checked before the registry, so a pointer inside one keeps its offset: 160 bytes,
    // the start of the second row.
    EXPECT_EQ(platform_far(colour + 160), platform_make_far(0xB800, 160));
}

TEST(Machine, FixedClockGivesDateAndTime) {
    setenv("VUQ_CLOCK", "2026-12-22 09:05:07", 1);
    Registers d = regs_ah(0x2A);
    platform_interrupt(0x21, d);
    EXPECT_EQ(d.cx, 2026);
    EXPECT_EQ(d.dx, (12 << 8) | 22);
    EXPECT_EQ(d.ax & 0xFF, 2);  // a Tuesday
    Registers t = regs_ah(0x2C);
    platform_interrupt(0x21, t);
    EXPECT_EQ(t.cx, (9 << 8) | 5);
    // Seconds sit in DH; DL, the hundredths, is zero.
    EXPECT_EQ(t.dx, 7 << 8);
    unsetenv("VUQ_CLOCK");
}

void quiet_exit() { platform_exit(42); }

TEST(MachineDeathTest, ExitEndsTheProcessWithTheStatus) {
    // The exit runs in a child process, so the test runner survives it.
    EXPECT_EXIT(quiet_exit(), ::testing::ExitedWithCode(42), "");
}

}  // namespace

// The machine: the one interface through which the library reaches what DOS and the PC gave it.
//
// Software interrupts with a register set, the interrupt vector table, far addresses,
// port input and output, a millisecond wait and the process exit. Everything behind
// these calls (BIOS video and keyboard, DOS services, the speaker, the clock) is
// emulated in process; see platform/internal.h for how the services plug in.
#pragma once

#include <cstdint>

struct Registers {
    uint16_t ax, bx, cx, dx, si, di, ds, es, flags;  // flags bit 0: carry
};

using FarAddress = uint32_t;  // offset in the low 16 bits, segment in the high 16
using InterruptHandler = void (*)(Registers&);

// Runs the handler behind vector `number`; a vector without a handler does nothing.
void platform_interrupt(uint8_t number, Registers& regs);
// Sets vector `number` to the far address `vector`, served by `handler` (nullptr: none).
void platform_set_vector(uint8_t number, FarAddress vector, InterruptHandler handler);

// Far address of host memory: 0 for nullptr; the video grids keep their segments
// 0xB800 and 0xB000, other memory gets a segment from a small registry.
FarAddress platform_far(const void* p);
// Host memory behind a far address: nullptr for 0 and for addresses never handed out.
void* platform_near(FarAddress a);

uint8_t platform_in(uint16_t port);
void platform_out(uint16_t port, uint8_t value);

void platform_delay_ms(unsigned ms);

// Ends the process with `status`: the presenter draws its last frame, the terminal is
// restored, keys typed at it and not read are discarded, open C streams are flushed (and the
// record manager's files closed by its exit hook). A status of 0 or 1 becomes
// kPlatformOutputFailed (platform/host.h) when standard output refused a write. Never returns.
[[noreturn]] void platform_exit(int status);

// The screen writer's tap: each character written into the visible grid, in order, as
// the program printed it (control characters included), for the transcript presenter.
// An append to a buffer; nothing is written to the host until the cursor is placed or
// the process ends.
void platform_video_tap(uint8_t ch);
// The tap's other event: what follows stands apart from what was printed before (a window
// image was drawn over the screen), so the transcript starts it on a new line.
void platform_video_tap_break();

constexpr FarAddress platform_make_far(uint16_t segment, uint16_t offset) {
    return (static_cast<FarAddress>(segment) << 16) | offset;
}
constexpr uint16_t platform_far_segment(FarAddress a) { return static_cast<uint16_t>(a >> 16); }
constexpr uint16_t platform_far_offset(FarAddress a) { return static_cast<uint16_t>(a & 0xFFFF); }

constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;

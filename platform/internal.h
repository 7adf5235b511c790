// How the machine's services plug into its core: shared by the files of platform/ only.
//
// machine.cpp owns the vector table, the far-address registry, ports and exit. Each
// service lives in a file of its own and is reached through the functions below; the
// default vectors (0x10 video, 0x16 keyboard, 0x21 DOS) point at these handlers.
#pragma once

#include <cstdint>

#include "platform/machine.h"

// Default interrupt handlers, installed in the vector table at first use.
void bios_video_service(Registers& regs);     // INT 10h (video.cpp)
void bios_keyboard_service(Registers& regs);  // INT 16h (keyboard.cpp)
void dos_service(Registers& regs);            // INT 21h (dos.cpp)

// DOS directory services (dos_find.cpp), called by dos_service.
void dos_set_dta(Registers& regs);   // AH = 1Ah
void dos_get_dta(Registers& regs);   // AH = 2Fh
void dos_find_first(Registers& regs);  // AH = 4Eh
void dos_find_next(Registers& regs);   // AH = 4Fh

// Ports of the speaker and the interval timer (speaker.cpp).
bool speaker_port_in(uint16_t port, uint8_t& value);  // false: not a speaker port
bool speaker_port_out(uint16_t port, uint8_t value);

// The two 80x25 cell grids (video.cpp): 4,000 bytes each, character then attribute.
uint8_t* video_grid(uint16_t segment);  // kColourSegment or kMonoSegment, else nullptr
constexpr unsigned kGridBytes = 80 * 25 * 2;

// The far address stored in vector `number` (INT 21h AH=35h).
FarAddress platform_vector_address(uint8_t number);

// Registers a function that platform_exit runs before the process ends, latest first.
void platform_on_exit(void (*hook)());
// True once platform_exit has begun ending the process.
bool platform_exiting();

// The environment's settings (settings.cpp); unset and empty mean the default.
enum class ScreenSetting { kAuto, kTerminal, kTranscript, kNone, kBad };
ScreenSetting settings_screen();  // VUQ_SCREEN
struct ClockSetting {
    int year, month, day, hour, minute, second;
};
bool settings_clock(ClockSetting* clock);  // VUQ_CLOCK: true when set and valid

// A run ended from outside (stop.cpp). In a handler of an ending signal: the screen's output
// ends on a new line with the "Interrupted by ..." line of the stop note (and standard error
// gets it when the screen is not on view); nothing without a note. Async-signal-safe.
void stop_signal_note(int sig);
// Standard output refused a write (errno `error`): standard error says so with the stop
// note, and the process ends with kPlatformOutputFailed (at once; or, when it is ending
// already or inside a fatal report, at its end in place of a status of 0 or 1).
void stop_output_failed(int error);
bool stop_output_has_failed();
// The program's name for lines on standard error.
const char* stop_program_name();

// Carry flag helpers.
inline void set_carry(Registers& r, bool on) {
    r.flags = static_cast<uint16_t>(on ? (r.flags | 1u) : (r.flags & ~1u));
}
inline uint8_t reg_hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
inline uint8_t reg_lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
inline uint16_t reg_make(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }

// Hooks that let tests fake the machine's host services: the wait and the exit.
// Never used by the program itself.
#pragma once

#include <string>
#include <vector>

// Replaces the millisecond wait: every platform_delay_ms(ms) calls `hook(ms)` instead of
// sleeping (nullptr restores the real wait).
void platform_test_set_delay_hook(void (*hook)(unsigned ms));

// Restores the vector table to its start-up state (DOS, BIOS video and keyboard only).
void platform_test_reset_vectors();

// Starts tones counted since the start of the process: each time port 0x61 got both its
// gate and speaker bits set.
unsigned platform_test_tone_count();

// Chooses the presenter ("terminal", "transcript", "none"; nullptr: decide afresh from
// VUQ_SCREEN and standard output) with its output going to *sink instead of standard
// output (nullptr: standard output), and forgets every frame and buffered character.
void platform_test_present(const char* presenter, std::string* sink);
// Runs what the presenter does at exit (the last frame or the transcript flush) without
// ending the process.
void platform_test_present_exit();

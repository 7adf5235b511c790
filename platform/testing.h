// Hooks that let tests fake the machine's host services: the wait and the exit.
// Never used by the program itself.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Tests and fuzz targets only: platform_report_line writes nothing (a fuzzer's thousands of
// fatal reports would flood standard error).
void platform_test_quiet_reports(bool quiet);

// Runs `hook` when platform_exit ends the process, before the presenter's last frame (in a
// death-test child: to examine the grid or files just before the exit).
void platform_test_on_exit(void (*hook)());

// Keys for INT 16h from a script instead of standard input: each word is a BIOS key (scan
// code << 8 | character). Once they are used up, input has ended (Enter is always waiting).
void platform_test_set_keys(const uint16_t* keys, size_t count);
// Bytes for INT 16h as if typed at a terminal (`terminal`: escape sequences decoded) or read
// from redirected input; once they are used up, input has ended.
void platform_test_set_key_bytes(const char* bytes, size_t count, bool terminal);
// Standard input again, with nothing buffered.
void platform_test_clear_keys();

// Hooks that let tests fake the machine's host services: the wait and the exit.
// Never used by the program itself.
#pragma once

#include <vector>

// Replaces the millisecond wait: every platform_delay_ms(ms) calls `hook(ms)` instead of
// sleeping (nullptr restores the real wait).
void platform_test_set_delay_hook(void (*hook)(unsigned ms));

// Restores the vector table to its start-up state (DOS, BIOS video and keyboard only).
void platform_test_reset_vectors();

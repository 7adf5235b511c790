// Keyboard input through the BIOS keyboard service (INT 16h).
//
// Two ways of reading: kbd_get_key hands an extended key (a function, cursor or editing key,
// which has no character code) over in two calls, first 0 and then its scan code, as the
// console key read does; kbd_wait_key returns any key in one call, an extended key as its
// scan code times 256. The two do not share the owed scan code: a kbd_wait_key between the
// halves of an extended key takes a new key and leaves the scan code owed.
#pragma once

#include <cstdint>

// 1 when a key can be read without waiting (an owed scan code, or a key in the BIOS buffer),
// else 0; takes nothing.
int16_t kbd_key_ready();
// Waits if needed: a character code 1-255, or 0 for an extended key whose scan code the next
// call returns.
int16_t kbd_get_key();
// The scan code of the last key taken (or of the owed scan code when kbd_get_key delivered
// it), 0-255.
int16_t kbd_last_scan_code();
// Waits: the character code 1-255, or scan code x 256 for an extended key.
int16_t kbd_wait_key();

// Tests only: nothing owed, last scan code 0.
void kbd_test_reset();

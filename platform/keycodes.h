// Key codes: host input bytes and terminal escape sequences as BIOS keys.
//
// A BIOS key is a 16-bit word: the scan code in the high byte, the character code in the low
// byte (0 for a function, cursor or editing key). Scan codes are those of the US layout.
#pragma once

#include <cstddef>
#include <cstdint>

// The BIOS key for one byte typed or read: ASCII with the scan code of its key (control codes
// as Ctrl with the letter's key, CR as Enter, DEL as Backspace); bytes 0x80-0xFF carry scan
// code 0, as keys entered by number do.
uint16_t keycode_from_byte(uint8_t byte);

// Decodes the first key from `n` bytes read from a terminal into `*key`: plain bytes as
// keycode_from_byte, ESC sequences of cursor, editing and function keys (xterm, VT and Linux
// console forms, with Shift, Alt and Ctrl where the BIOS has a code for them), ESC followed
// by a letter or digit as Alt with it. Returns the bytes used, or 0 when the bytes begin a
// sequence that may still go on; with `complete` (no more bytes are coming) it always uses at
// least one byte of a non-empty input: a lone ESC is the Escape key. A sequence with no BIOS
// key is used up and gives no key: then it returns the bytes used and *key is 0.
size_t keycode_decode_terminal(const uint8_t* bytes, size_t n, bool complete, uint16_t* key);

// Code page 437 shown as Unicode: the glyph of each byte as the PC's screen drew it, in UTF-8,
// for the presenters and for programs that print the board's texts (vuqboard's report).
#pragma once

#include <cstdint>

// The UTF-8 bytes of CP437 code `code` shown as a glyph, into out (room for 3); returns
// their count. Code 0 shows as a blank; 0x01-0x1F and 0x7F show as their glyphs, so no
// byte of a text ever reaches a terminal as a control character.
int present_cp437_utf8(uint8_t code, char* out);

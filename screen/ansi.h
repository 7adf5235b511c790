// The escape-sequence interpreter in the screen writer: its switch, its hooks, its steps.
//
// While interpretation is on, every character the writer gets passes through the
// interpreter first: ESC "[" parameters final (SGR m, cursor A B C D H f, s u, J K, margins
// r) and ESC "D" / ESC "M" are carried out and written as nothing; what is no known sequence
// is echoed as plain cells. The writer (screen/screen.cpp) calls the two hooks; the
// interpreter's state lives in ScreenState (escape state, parameters, saved position,
// margins, SGR masks). Interpretation starts off (escape state bit 0 set), and while it is
// off ESC is an ordinary glyph.
#pragma once

#include <cstdint>

#include "screen/screen.h"

// Called by scr_put_char for every character while interpretation is on (escape state
// bit 0 clear), before anything is written. Returns true when the interpreter consumed c
// (it may have moved pos or written cells itself); false hands c on to the writer.
bool scr_ansi_consume(uint8_t c, ScreenPos& pos);

// Called by scr_scroll_region after it has set scroll top and bottom to the window's rows:
// while interpretation is on, narrows them to the scroll margins; while off, nothing.
void scr_ansi_narrow_region();

// The interpreter's own writing steps (inside a writing pass, the target selected):
// reverse line puts pos in the window's left column on the scroll region's top row and, when
// the window scrolls, moves the region's rows down one and blanks its top row; erase below
// blanks pos's row from its column and every following row of the region, within the
// window's columns, in the current attribute (pos does not move).
void scr_reverse_line(ScreenPos& pos);
void scr_erase_below(ScreenPos pos);

// Switches interpretation on (nonzero: the attribute saved at the last switch-off comes back
// and the scroll margins are narrowed into the window) or off (0: the attribute is saved).
// Each call does its steps whatever the current setting.
void scr_set_ansi(int16_t on);

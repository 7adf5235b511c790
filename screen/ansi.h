// The escape-sequence interpreter's hooks into the screen writer.
//
// The writer (screen/screen.cpp) calls these two hooks; the interpreter's state lives in
// ScreenState (escape state, parameters, saved position, margins, SGR masks).
// Interpretation starts off (escape state bit 0 set).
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

// Switches interpretation on (nonzero: the attribute saved at the last switch-off comes back
// and the scroll margins are narrowed into the window) or off (0: the attribute is saved).
// Each call does its steps whatever the current setting.
void scr_set_ansi(int16_t on);

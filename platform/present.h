// The presenters: how the visible cell grid reaches the host (platform/ only).
//
// One presenter is chosen at the first video event: VUQ_SCREEN=terminal|transcript|none,
// or else the terminal presenter when standard output is a terminal (whose TERM is not
// "dumb") and the transcript when it is not. The terminal presenter draws the 80 x 25 screen in place (CP437 glyphs
// as Unicode, attributes as colours) when the program places the cursor, at most about
// 30 times a second, and always at exit. The transcript writes every character the
// program printed to the visible screen, in order, as UTF-8, buffered until the cursor is
// placed or the process ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cp437.h"

// Events from the machine's services.
void present_tap(uint8_t ch);     // the writer put ch into the visible grid
void present_cursor_placed();     // INT 10h 02
void present_cursor_type();       // INT 10h 01
void present_bell();              // the speaker started a tone
// The text that follows stands apart from what came before (a window image was drawn): the
// transcript starts it on a new line.
void present_break();
// The program is about to wait (a delay, a key): whatever changed since the last frame
// is drawn now, whatever the rate. The keyboard calls it before it blocks.
void present_wait();

// Chooses the presenter now if it is not chosen yet.
void present_decide();
// A presenter writes the screen to standard output (not VUQ_SCREEN=none).
bool present_shows();
// The screen is on view: a presenter shows it and standard output is a terminal.
bool present_on_view();
// In a handler of an ending signal: the screen's output ends on a new line, then `line` and a
// line feed (below the last frame at a terminal). Async-signal-safe.
void present_signal_end(const char* line);
// The presenters' one way to standard output: false once a write was refused (the refusal
// is reported and ends the process, see stop_output_failed), and nothing is written after.
bool present_write(const char* data, size_t n);

// What the presenters show (video.cpp).
const uint8_t* video_visible_grid();  // 4,000 bytes of the current mode's grid
uint8_t video_cursor_column();
uint8_t video_cursor_row();
uint16_t video_cursor_type();         // CH start line (bit 5: hidden), CL end line
bool video_monochrome();              // mode 7

// present_cp437_utf8, the glyphs as UTF-8, is in platform/cp437.h.

// The presenters, called by the choice in present.cpp. `sink` is where output goes:
// nullptr for standard output (tests pass a string).
void transcript_tap(uint8_t ch, std::string* sink);
void transcript_flush(std::string* sink);
void transcript_reset();
void transcript_break(std::string* sink);
void transcript_signal_end(const char* line);
// Draws the frame when forced or when the last one is old enough, and only when the grid
// or the cursor changed since the last; true when drawn.
bool terminal_draw(std::string* sink, bool force);
void terminal_bell(std::string* sink);
void terminal_finish(std::string* sink);  // the last frame, cursor below it, modes reset
void terminal_reset();
void terminal_signal_end(const char* line);

// The screen state and the direct-video writer: window, cursor, scrolling, bell.
//
// Everything the system shows lands in an 80 x 25 grid of cells (character, then
// attribute). This module owns the one ScreenState of the process, statically
// initialised so that nothing has to be called before the first output, and writes
// characters straight into the cell grid: line feed, carriage return, backspace, form
// feed and bell are interpreted here, every other code is written as its glyph.
//
// Positions are absolute screen coordinates (column 0-79, row 0-24) in 8 bits each;
// window bounds are absolute and inclusive. Nothing is validated, but no cell outside
// the 80 x 25 grid is ever written: output, erasing and scrolling that would fall outside
// it are clipped to it and otherwise dropped. With an off-screen grid set, no row below
// the window's bottom row is written either (the grid's owner need not hold more).
//
// The hardware cursor, the video mode and the speaker are reached through the machine
// (INT 10h, ports 0x61 and 0x42). Each character written into the visible grid is also
// handed to platform_video_tap for the transcript presenter.
#pragma once

#include <cstdint>

// One place of the text screen: the CP437 character, then the attribute (bits 0-3
// foreground, bits 4-6 background, bit 7 blink). Two bytes, as in video memory.
struct ScreenCell {
    uint8_t ch;
    uint8_t attr;
};
static_assert(sizeof(ScreenCell) == 2);

// A screen position: absolute column and row.
struct ScreenPos {
    uint8_t col;
    uint8_t row;
};
inline bool operator==(ScreenPos a, ScreenPos b) { return a.col == b.col && a.row == b.row; }

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenCells = kScreenColumns * kScreenRows;

constexpr int kAnsiParameters = 20;  // parameters kept per escape sequence
constexpr int kSgrEntries = 50;      // SGR parameters 0-49 have a mask pair

// Escape-state bits (the interpreter's own, in screen/ansi.cpp).
constexpr uint8_t kEscapeOff = 0x01;  // interpretation off

// The screen state: the fields in their documented order.
struct ScreenState {
    uint8_t attribute;  // of every cell written and every blank made

    // The escape-sequence interpreter (screen/ansi.cpp).
    uint8_t escape_state;               // bit 0 off, bit 1 ESC seen, bit 2 "[" seen, bit 3 number
    uint16_t parameter_count;           // parameters completed; index of the one being read
    uint8_t parameters[kAnsiParameters];  // numbers of the running sequence, modulo 256
    ScreenPos saved_position;           // set by "s", used by "u"
    uint8_t final_character;            // as received
    uint8_t attribute_at_switch_off;    // restored when interpretation is switched on

    ScreenPos position_before_goto;     // cursor just before the last scr_goto
    ScreenCell* offscreen;              // grid taking the output; nullptr = the screen
    ScreenCell* previous_offscreen;     // for scr_restore_window
    uint8_t tracking;                   // nonzero: cursor is the hardware cursor
    ScreenPos stored_position;          // the cursor while tracking is off
    ScreenPos position_at_switch_off;   // stored position when tracking went off
    uint16_t beep_divisor;              // timer divisor of the bell; 0 = silent
    uint8_t window_left, window_top, window_right, window_bottom;
    uint8_t scroll;                     // nonzero: a new line past the bottom scrolls
    uint8_t region_top, region_bottom;  // scroll margins of the interpreter
    uint8_t previous_left, previous_top, previous_right, previous_bottom, previous_scroll;
    uint8_t scroll_top, scroll_bottom;  // worked out afresh by scr_scroll_region

    // The print formatter (screen/print.cpp).
    char number_buffer[8];              // sign, five digits, NUL
    uint8_t width_before_point;         // width of the last specification with a "."

    uint16_t character_delay;           // busy-wait steps before each character; 0 = 65,536
    ScreenCell* target;                 // grid of the running writing pass
    uint8_t target_rows;                // rows of the target that may be written (grid guard)
    ScreenCell* video_base;             // the screen's grid; nullptr until first found
    uint8_t edge_scrolling;             // interpreter: index / reverse index running
    uint16_t colour_base, monochrome_base;  // segments of the colour and mono grids
    uint8_t sgr_and[kSgrEntries];       // SGR parameter p: attribute AND sgr_and[p]
    uint8_t sgr_or[kSgrEntries];        //                  then OR sgr_or[p]
    int16_t colour_display;             // scr_colour_display: nonzero, colours are shown
};

// The one screen state of the process.
extern ScreenState scr_state;

// ---- Operations for the other subsystems (16-bit arguments; low 8 bits used) ----

// Keeps the current cursor as the position before goto, then places the cursor at
// (col, row): absolute, not clamped.
void scr_goto(int16_t col, int16_t row);
// Places the cursor at the position before goto, which stays unchanged.
void scr_goto_back();
int16_t scr_cursor_col();  // absolute column of the cursor, 0-255
int16_t scr_cursor_row();  // absolute row of the cursor, 0-255
// Exchanges grid (nullptr = the screen), bounds and scroll with the current ones; the
// displaced values become the previous window (one level). Nothing is drawn or moved.
void scr_set_window(ScreenCell* grid, int16_t left, int16_t top, int16_t right,
                    int16_t bottom, int16_t scroll);
// Copies the previous window back into the current one; the previous stays as it is.
void scr_restore_window();
void scr_set_attribute(int16_t attribute);  // unmapped
// Blanks from the cursor's column to the window's right column; the cursor stays.
void scr_clear_eol();
void scr_set_delay(uint16_t count);
void scr_set_beep(uint16_t divisor);
// Attaches (nonzero) or detaches (0) the cursor from the hardware cursor.
void scr_track_cursor(int16_t on);
// The screen's grid: colour or monochrome, decided by the video mode at the first call
// and remembered.
ScreenCell* scr_video_base();
// The other grid: asked afresh every time, the opposite of the current mode's.
ScreenCell* scr_other_video_base();

// ---- Operations inside the screen subsystem: a writing pass ----
// scr_select_target; pos = scr_read_cursor(); scr_put_char/scr_put_cell...;
// scr_place_cursor(pos).

void scr_select_target();         // target = off-screen grid, else the screen's grid
ScreenPos scr_read_cursor();      // hardware cursor while tracking, else the stored one
void scr_place_cursor(ScreenPos pos);
// Writes c at pos with control handling (and escape interpretation when it is on).
void scr_put_char(uint8_t c, ScreenPos& pos);
// Writes c as a plain cell at pos, whatever its code, and moves pos on.
void scr_put_cell(uint8_t c, ScreenPos& pos);
// Left column; one row down, or at scroll bottom the region scrolls (when scroll is set).
void scr_new_line(ScreenPos& pos);
// Blanks the scroll region in the window's columns; pos goes to its top-left cell.
void scr_clear_region(ScreenPos& pos);
// Blanks pos's row from pos's column to the window's right column.
void scr_erase_eol(ScreenPos pos);
// Works out scroll top and bottom: the window's rows, narrowed by the interpreter.
void scr_scroll_region();
// Sounds the bell through the speaker for the beep divisor's periods (0: silent).
void scr_beep();

// Tests only: the state back to its initial values, both grids blank (space, 0x07) and
// the hardware cursor at (0, 0).
void scr_test_reset();

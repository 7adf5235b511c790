// Cursor shape and window images: cursor kinds with a save stack, black-and-white colour
// mapping, rectangles of a saved screen picture grown out of their centre with a shadow, and
// the origin that scr_print_at measures from.
//
// Images are shown straight into the visible grid (scr_video_base), never into an off-screen
// grid; the current attribute, the window and the cursor are neither used nor changed. A
// rectangle that does not fit on the 80 x 25 screen at the place given is clipped to it: no
// cell outside the grid is written, and no image cell outside the rectangle is read.
#pragma once

#include <cstdint>

#include "screen/screen.h"

// Cursor kinds.
constexpr int16_t kCursorHidden = 0;
constexpr int16_t kCursorUnderline = 1;  // the normal cursor
constexpr int16_t kCursorHalfBlock = 2;
constexpr int kCursorSaved = 9;  // depth of the save stack

// Makes `kind` current, saving the current one (the ninth saved kind is dropped), and sets
// the cursor type for the display in use (asked at every call). A kind other than 0-2 is
// kept and saved like any other but leaves the cursor type as it is.
void scr_cursor_shape(int16_t kind);
// Brings back the most recently saved kind and sets its shape; the deepest saved kind stays,
// so extra restores keep giving the oldest kind left (1 at start).
void scr_cursor_restore();
int16_t scr_cursor_kind();

// The display shows colours (nonzero; 1 at start). Nothing in the program changes it.
int16_t scr_colour_display();
void scr_set_colour_display(int16_t on);
// Images grow out of their centre (nonzero; 1 at start). Nothing in the program changes it.
int16_t scr_explode();
void scr_set_explode(int16_t on);

// The attribute to use for `attribute`: unchanged on a colour display; otherwise black on
// light grey for a light grey background, else light grey (or white) on black, blink kept.
int16_t scr_map_colour(int16_t attribute);
// scr_set_attribute of scr_map_colour(attribute).
void scr_set_colour(int16_t attribute);

// A saved screen picture: cells laid out like the screen, 80 to a row. It need hold only the
// rows and columns of the rectangles shown from it.
using ScreenImage = ScreenCell;
constexpr int kImagePitch = 80;  // cells from one image row to the next

// Shows the rectangle left..right, top..bottom (inclusive) of `image` with its top-left cell
// at (column, row), growing it out of its centre (a 10 ms wait after each frame) and casting
// a shadow one row below and two columns right of it. Sets the origin to (column, row).
void scr_show_image(const ScreenImage* image, int16_t left, int16_t top, int16_t right,
                    int16_t bottom, int16_t column, int16_t row);
// The same at (left, top) on the screen.
void scr_show_image_in_place(const ScreenImage* image, int16_t left, int16_t top,
                             int16_t right, int16_t bottom);
// The same without the shadow.
void scr_show_image_plain(const ScreenImage* image, int16_t left, int16_t top, int16_t right,
                          int16_t bottom, int16_t column, int16_t row);

// The corner that scr_print_at (screen/print.h) measures from; (0, 0) at start.
void scr_set_origin(int16_t column, int16_t row);
int16_t scr_origin_col();
int16_t scr_origin_row();

// Tests only: cursor kinds, settings and origin back to their start values (the screen
// state's own fields are reset by scr_test_reset).
void scr_window_test_reset();

// The escape-sequence interpreter: ESC "[" parameters final, and ESC "D" / ESC "M", in the writer.
//
// The whole parser position lives in ScreenState (escape state, parameter count and store,
// final character), so a sequence may arrive one character per writing pass, and switching
// interpretation off in its middle and on again continues it. Decisions where the sequences
// themselves say nothing:
// - The store holds 20 parameters. Digits of a 21st or later parameter are dropped and the
//   count stops at 20, so nothing is written outside the store; SGR applies the first 20.
// - An SGR parameter of 50 or more has no mask pair and changes nothing.
// - Empty parameters keep what the store holds: every sequence starts with 1 in its first
//   two places (so ESC "[;m" is SGR 1 and ESC "[r" a one-row region at the window's top),
//   later places keep what the previous sequence left there.
#include "screen/ansi.h"

#include <algorithm>
#include <cstring>

namespace {

ScreenState& S = scr_state;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kSawEsc = 0x02;      // ESC seen
constexpr uint8_t kSawBracket = 0x04;  // "[" seen
constexpr uint8_t kInNumber = 0x08;    // inside a number

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Scrolls the scroll region down one row within the window's columns and blanks its top
// row; rows outside the target grid are neither read nor written.
void scroll_down() {
    const unsigned first = S.window_left;
    const unsigned last = std::min<unsigned>(S.window_right, kScreenColumns - 1);
    if (first > last || S.scroll_top >= S.target_rows) return;
    const unsigned bottom = std::min<unsigned>(S.scroll_bottom, S.target_rows - 1u);
    const size_t bytes = (last - first + 1) * sizeof(ScreenCell);
    for (unsigned r = bottom; r > S.scroll_top; --r)
        std::memmove(S.target + r * kScreenColumns + first,
                     S.target + (r - 1) * kScreenColumns + first, bytes);
    scr_erase_eol(ScreenPos{S.window_left, S.scroll_top});
}

// Brings a move's result, computed in full integers, into the scroll region's rows (with
// scrolling at the edges while index or reverse index runs) and the window's columns.
void clamp_move(int col, int row, ScreenPos& pos) {
    scr_scroll_region();
    pos.col = static_cast<uint8_t>(std::clamp(col, 0, 255));
    if (row < S.scroll_top) {
        pos.row = S.scroll_top;
        if (S.edge_scrolling) scr_reverse_line(pos);
    } else if (row > S.scroll_bottom) {
        pos.row = S.scroll_bottom;
        if (S.edge_scrolling) scr_new_line(pos);
    } else {
        pos.row = static_cast<uint8_t>(row);
    }
    if (pos.col < S.window_left) pos.col = S.window_left;
    if (pos.col > S.window_right) pos.col = S.window_right;
}

// Select Graphic Rendition over the parameters given (none: parameter 0).
void select_graphic_rendition() {
    const unsigned count = S.parameter_count == 0 ? 1 : S.parameter_count;
    for (unsigned i = 0; i < count && i < kAnsiParameters; ++i) {
        const uint8_t p = S.parameter_count == 0 ? 0 : S.parameters[i];
        if (p < kSgrEntries) S.attribute = static_cast<uint8_t>((S.attribute & S.sgr_and[p]) | S.sgr_or[p]);
    }
}

// Set Top and Bottom Margins, relative to the window; a region that is empty or leaves the
// window changes nothing.
void set_margins() {
    const int p0 = S.parameters[0], p1 = S.parameters[1];
    if (p0 == 0 || p1 == 0) return;
    const int top = S.window_top + p0 - 1, bottom = S.window_top + p1 - 1;
    if (bottom > S.window_bottom || bottom < top) return;
    S.region_top = static_cast<uint8_t>(top);
    S.region_bottom = static_cast<uint8_t>(bottom);
}

void echo_unknown(uint8_t f, ScreenPos& pos) {
    scr_put_cell(kEsc, pos);
    scr_put_cell('[', pos);
    scr_put_cell(f, pos);
}

// The final character of ESC "[" ... : one case per sequence.
void run_final(uint8_t f, ScreenPos& pos) {
    S.escape_state = 0;
    S.final_character = f;
    const int p0 = S.parameters[0], p1 = S.parameters[1];
    if (f == 'r') {  // DECSTBM, lower case only
        set_margins();
        return;
    }
    switch (fold(f)) {
        case 'm': select_graphic_rendition(); break;                    // SGR
        case 'a': clamp_move(pos.col, pos.row - p0, pos); break;        // CUU
        case 'b': clamp_move(pos.col, pos.row + p0, pos); break;        // CUD
        case 'c': clamp_move(pos.col + p0, pos.row, pos); break;        // CUF
        case 'd': clamp_move(pos.col - p0, pos.row, pos); break;        // CUB
        case 'h':                                                       // CUP
        case 'f': clamp_move(S.window_left + p1 - 1, S.window_top + p0 - 1, pos); break;  // HVP
        case 's': S.saved_position = pos; break;                        // save cursor
        case 'u': clamp_move(S.saved_position.col, S.saved_position.row, pos); break;  // restore
        case 'j':                                                       // ED
            if (S.parameter_count == 0 || p0 == 0) scr_erase_below(pos);
            else if (p0 == 2) scr_clear_region(pos);
            else echo_unknown(f, pos);
            break;
        case 'k': scr_erase_eol(pos); break;                            // EL
        default: echo_unknown(f, pos); break;
    }
}

// Index (ESC "D") and reverse index (ESC "M"): one row down or up, scrolling at the edge.
void run_index(bool down, ScreenPos& pos) {
    S.escape_state = 0;
    S.parameters[0] = 1;
    S.edge_scrolling = 1;
    run_final(down ? 'B' : 'A', pos);
    S.edge_scrolling = 0;
}

// ESC seen: "[" opens a control sequence, "D" and "M" are complete, anything else is no
// sequence at all and is written as it came.
void after_escape(uint8_t c, ScreenPos& pos) {
    if (c == '[') {
        S.escape_state |= kSawBracket;
    } else if (c == 'D' || c == 'M') {
        run_index(c == 'D', pos);
    } else {
        scr_put_cell(kEsc, pos);
        S.escape_state = 0;
        scr_put_char(c, pos);
    }
}

void store_digit(uint8_t c, bool continuing) {
    if (S.parameter_count >= kAnsiParameters) return;
    uint8_t& p = S.parameters[S.parameter_count];
    p = static_cast<uint8_t>((continuing ? p * 10 : 0) + (c - '0'));
}

void complete_parameter() {
    if (S.parameter_count < kAnsiParameters) ++S.parameter_count;
}

// Inside ESC "[": digits, ";" and the final character.
void in_sequence(uint8_t c, ScreenPos& pos) {
    const bool in_number = S.escape_state & kInNumber;
    if (is_digit(c)) {
        store_digit(c, in_number);
        S.escape_state |= kInNumber;
        return;
    }
    if (in_number) complete_parameter();
    if (c == ';') {
        if (!in_number) complete_parameter();
        S.escape_state &= static_cast<uint8_t>(~kInNumber);
        return;
    }
    run_final(c, pos);
}

}  // namespace

void scr_reverse_line(ScreenPos& pos) {
    scr_scroll_region();
    pos = ScreenPos{S.window_left, S.scroll_top};
    if (S.scroll) scroll_down();
}

void scr_erase_below(ScreenPos pos) {
    scr_scroll_region();
    scr_erase_eol(pos);
    for (unsigned r = pos.row + 1u; r <= S.scroll_bottom; ++r)
        scr_erase_eol(ScreenPos{S.window_left, static_cast<uint8_t>(r)});
}

bool scr_ansi_consume(uint8_t c, ScreenPos& pos) {
    if (!(S.escape_state & kSawEsc)) {
        if (c != kEsc) return false;
        S.escape_state |= kSawEsc;
        S.parameter_count = 0;
        S.parameters[0] = S.parameters[1] = 1;
        return true;
    }
    if (!(S.escape_state & kSawBracket)) {
        after_escape(c, pos);
    } else {
        in_sequence(c, pos);
    }
    return true;
}

void scr_ansi_narrow_region() {
    if (S.escape_state & kEscapeOff) return;
    S.scroll_top = std::max(S.window_top, S.region_top);
    S.scroll_bottom = std::min(S.window_bottom, S.region_bottom);
}

void scr_set_ansi(int16_t on) {
    if (on != 0) {
        S.escape_state &= static_cast<uint8_t>(~kEscapeOff);
        S.attribute = S.attribute_at_switch_off;
        if (S.region_top < S.window_top) S.region_top = S.window_top;
        if (S.region_bottom > S.window_bottom) S.region_bottom = S.window_bottom;
    } else {
        S.escape_state |= kEscapeOff;
        S.attribute_at_switch_off = S.attribute;
    }
}

// Directory search and line reader: find first / find next without disturbing the DTA, and
// the lines of every file that matches a pattern, one line per step, with key tests.
//
// The search layer (fnd1st, fndnxt) borrows the disk transfer area only for the DOS call:
// the area in force before a call is in force again after it. The line reader runs one
// pass at a time over the files of one search, in the order of the search:
//
//   state  meaning                                  next tfsrdl
//   0      no pass, or the pass is over             stays 0
//   1      a pass found files; nothing opened yet   2
//   2      a found file is to be opened             opens it, then as 3
//   3      a file is open; find_line() holds a line 3 with the next line, or 4 at its end
//   4      the file just ended and was closed       2 if another file is found, else 0
//
// Files are read as DOS text files: a carriage return and line feed pair ends a line as a
// line feed alone does.
#pragma once

#include <cstdint>

// The DOS find-first data block, filled by DOS:
//
//   OFFSET WIDTH    MEANING
//   0      21       reserved: DOS's search state, untouched between fnd1st and fndnxt
//   21     1        attribute of the file found
//   22     2        time of last change (PackedTime)
//   24     2        date of last change (PackedDate)
//   26     4        size in bytes
//   30     13       name of the file found, NUL-terminated (8.3 form, no directory part)
struct FindData {
    uint8_t raw[43];
};
static_assert(sizeof(FindData) == 43, "the find record is DOS's 43-byte block");

// Fields of a find record filled by a successful fnd1st or fndnxt.
uint8_t find_data_attribute(const FindData& d);
uint16_t find_data_time(const FindData& d);
uint16_t find_data_date(const FindData& d);
uint32_t find_data_size(const FindData& d);
const char* find_data_name(const FindData& d);  // always terminated

// 1 when a file matches `spec` (wildcards * and ?; letter case ignored) for the attribute
// mask (0: ordinary files only); `record` then describes it. 0 otherwise (no match or an
// invalid specification, not told apart).
int16_t fnd1st(FindData* record, const char* spec, uint8_t attributes);
// 1 when a further file of the search that filled `record` was found, else 0.
int16_t fndnxt(FindData* record);

// Remember the disk transfer area in force / make the remembered one current again.
void find_save_dta();
void find_restore_dta();

// Starts a pass over the files that match `spec` (ordinary files only) and returns how
// many there are; state 1, or 0 when nothing matches. A file left open by an earlier pass
// is closed first.
int16_t find_files_begin(const char* spec);
// One step of the pass; returns the new state (table above). Ends the process through
// fatal_error when a file that the search reported cannot be opened by its bare name in
// the current directory.
int16_t tfsrdl();
// 1 when find_line() begins with `key` (letter case ignored) and a non-empty value
// follows it after any blanks, else 0. When the key matched, find_value() points at that
// value (possibly the empty text); otherwise it is absent.
int16_t find_line_key(const char* key);
// find_line() becomes the text at find_value(). Does nothing when find_value() is absent.
void find_line_take_value();
// Ends the pass early (closing the open file in state 3); state 0.
void find_files_end();

int16_t find_state();     // the state of the pass
char* find_line();        // the current line: at most 128 characters, "" unless state 3
const char* find_value(); // the value after the last matched key; nullptr when absent

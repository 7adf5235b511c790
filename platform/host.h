// What the program asks of its host beyond the PC's services: its settings checked before a
// run, file names matched as DOS matched them, a plain line for whoever watches the process,
// and what a run that is stopped from outside tells.
#pragma once

#include <cstddef>

// The status of a process whose standard output refused a write (a closed pipe, a full
// disk): EX_IOERR of the BSD conventions.
constexpr int kPlatformOutputFailed = 74;

// nullptr when the machine's settings in the environment are usable (VUQ_SCREEN unset, empty,
// terminal, transcript or none; VUQ_CLOCK unset, empty or "YYYY-MM-DD HH:MM:SS" of a real day
// and time from 1980 to 2099); otherwise a message that names the setting, its value and what
// it takes (a static text, good until the next call).
const char* platform_settings_problem();

// The host's spelling of the file `name` as DOS would find it: relative to the current
// directory unless it starts with '/', with '\\' or '/' between folders. Each part that does
// not exist as written stands for the entry of its folder whose name differs from it only in
// letter case (platform/case_name.h); a part that matches nothing is kept as written, so a
// new file is created with the name as given. Writes the result and a NUL into out; false
// (out holding "") when it does not fit `size` bytes or a part has two or more spellings.
bool platform_dos_name(const char* name, char* out, size_t size);

// A plain line for whoever watches the process when the screen is not on view (standard
// output is not a terminal, or VUQ_SCREEN=none): "<program>: <text>" and a line feed on
// standard error, unless standard error is the same file as a standard output that carries
// the screen (which has the line already).
void platform_report_line(const char* text);

// The program has begun a report of a failure it cannot go on from and ends the process
// itself: from now on output that cannot be written is reported on standard error but does
// not stop the process first (the report must reach its log).
void platform_report_begins();

// What a run leaves behind when it is stopped from outside, as the end of a sentence
// ("nothing was changed."); the text must stay valid (a literal). nullptr: nothing to say.
// From then on SIGINT, SIGTERM, SIGHUP and SIGBUS end the process (with the status the
// signal gives) after the screen's output has ended on a new line and one more line,
// "Interrupted by SIGINT: <note>", also on standard error when the screen is not on view; a
// write that standard output refuses ends the process with kPlatformOutputFailed and
// "<program>: cannot write to standard output (<reason>); the run was stopped: <note>" on
// standard error (without the note when the process is ending anyway: then a status of 0
// or 1 becomes kPlatformOutputFailed and any other stays).
void platform_set_stop_note(const char* note);

// For a program without a stop note: a file read through a memory map that another program
// cuts short (SIGBUS) ends the process by that signal after the plain line "<program>:
// stopped: a file being read was cut short by another program (SIGBUS); run it again when
// no other program is changing the file" on standard error, not silently. With a stop note
// set, SIGBUS is one of the ending signals above ("Interrupted by SIGBUS (...)").
void platform_catch_bus_error();

// A program's own word when SIGINT, SIGTERM or SIGHUP ends a run, for one that must put things
// right first (remove files it made): called in the signal handler, before the line is said,
// so only async-signal-safe calls (unlink, rmdir, write). Returns the note to say in place of
// the one set (a text that stays valid; nullptr: the one set) and may point *lead at other
// words before the signal's name than "Interrupted by ". nullptr, the start value: no hook.
using PlatformStopHook = const char* (*)(int sig, const char** lead);
void platform_set_stop_hook(PlatformStopHook hook);

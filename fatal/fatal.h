// The fatal-error handler: the one way to report a condition the program cannot continue from.
//
// `fatal_error` shows an alarm box with the date, the time and the message, appends the same
// line to CATASTRO.TXT in the current directory (the existing file in any letter case; plus
// a context line naming the current message file, if any), gives that line to whoever
// watches the process when the screen is not on view (platform_report_line: standard error
// when standard output is redirected), and then ends the process with exit status 90, or resumes at a
// recovery point a program has supplied (see `fatal_recover`). A later entry into the handler
// (while a report is still running, or after a recovery) shows only a reboot banner and ends
// the process with 80. The handler takes no memory from mem_alloc and reports no error of its
// own.
//
// The format is printf-style with typed arguments: the screen gets it through scr_print (its
// own small formatter: 16-bit numbers, upper-case hexadecimal), the log through the C
// library's formatting, one conversion at a time with its own typed argument. A conversion
// without an argument, or with an argument of the wrong kind (a number for %s, a text for
// %d), writes nothing in the log; nothing reaches the C library untyped. A null text shows
// as nothing on the screen and as "(null)" in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "screen/print.h"

// One argument of a fatal message: the screen's typed argument (an integer of any width,
// kept whole, or a text), so one list serves the screen and the log.
using FatalArg = PrintArg;

template <typename T>
FatalArg fatal_arg(const T& v) {
    return scr_print_arg(v);
}

// The non-template engines behind the variadic fronts below.
[[noreturn]] void fatal_verror(const char* format, const FatalArg* args, size_t count);
void fatal_vlog(int blink, const char* format, const FatalArg* args, size_t count);

// Reports `format` with `args` and never returns (exit 90, or a resume with 70).
template <typename... A>
[[noreturn]] void fatal_error(const char* format, A... args) {
    const FatalArg list[sizeof...(A) + 1] = {fatal_arg(args)..., PrintArg{false, 0, nullptr}};
    fatal_verror(format, list, sizeof...(A));
}

// The out-of-memory report: box without blink, advice, a key press; never returns (exit 90,
// or a resume with 49). Only the checked allocator (fatal/mem.h) calls it.
[[noreturn]] void fatal_out_of_memory();

// The steps the two reports are made of, for programs that build their own report.
// Counts an entry; returns only on the first one, else shows the reboot banner and exits 80.
void fatal_enter();
// Shows the box, the date and time line and the message (blink: nonzero makes the outer
// frame blink), appends them to CATASTRO.TXT, and at a first fatal_error entry the context
// line.
template <typename... A>
void fatal_log(int blink, const char* format, A... args) {
    const FatalArg list[sizeof...(A) + 1] = {fatal_arg(args)..., PrintArg{false, 0, nullptr}};
    fatal_vlog(blink, format, list, sizeof...(A));
}
// Ends the report: exit 90 without a recovery point, else a resume with 70. Never returns.
[[noreturn]] void fatal_leave();
// Returns only when a recovery point is supplied; otherwise prints the unexpected-exit line
// and ends the process with 90.
void fatal_no_recovery();
// Draws the alarm box at columns 7-73, rows 8-16 and narrows the window to its inside.
void fatal_alarm_window(int blink);
// The first field of the log's context line: nothing in this program fills it (always "").
const char* fatal_context_text();

// A program's own record of every report (vuqboard repeats the message on standard error):
// called with the message's format and typed arguments each time a report is shown and
// logged, before the exit or the resume, in place of the plain line on standard error. The
// hook must not enter the handler. nullptr, the start value, calls nothing.
using FatalReportHook = void (*)(const char* format, const FatalArg* args, size_t count);
void fatal_set_report_hook(FatalReportHook hook);

// What the handler takes from the floors above it. fatal/ builds on screen/ and platform/ only;
// the clock's texts and the key wait are util/'s and the current message file is config/'s,
// so they reach the handler through these hooks: util_start() (util/start.h) registers the
// clock and the key wait at a program's start, and msg_push (config/current.h) the message
// file's name when a first message file becomes current. Until they are registered the date
// and the time are empty texts, the out-of-memory report waits for no key, and no message
// file is named. nullptr puts a hook back to that state.
// The clock: today as "DD-MMM-YY" and the time of day as "HH:MM:SS", each called once for
// the screen's line and once more for the log's (the clock is read again, as it always was).
using FatalTextHook = const char* (*)();
void fatal_set_clock_hook(FatalTextHook date, FatalTextHook time);
// The key press the out-of-memory report waits for.
using FatalWaitHook = void (*)();
void fatal_set_wait_hook(FatalWaitHook wait);
// The second field of the context line: the current message file ("" when none).
void fatal_set_where_hook(FatalTextHook where);

// Where the reports are appended: `path` (a text that stays valid) in place of CATASTRO.TXT in
// the current directory; nullptr, the start value, goes back to CATASTRO.TXT. For a program
// that runs the jobs as a rehearsal and must leave the board's folder as it was.
void fatal_set_log_name(const char* path);

// Entries into the handler so far (never lowered).
int16_t fatal_entry_count();

// The recovery point. Runs body(context) with a recovery point supplied and returns 0 when
// it returns normally; when a fatal report inside it resumes, the stack is unwound (every
// destructor on the way runs) and the result is 70 after fatal_error, 49 after
// fatal_out_of_memory. Recovery points nest: the innermost is the one supplied. A resume
// uses up fatal reporting for the rest of the process: any later entry ends it with 80.
// The resume is a C++ exception: report only from C++ code, never from a callback that C
// code (a library's) calls, and keep catch (...) blocks that swallow it out of the body.
int fatal_with_recovery(void (*body)(void* context), void* context);
// The body may be any callable, const or not (it is called through its own type).
template <typename F>
int fatal_recover(F&& body) {
    return fatal_with_recovery([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                               const_cast<void*>(static_cast<const void*>(&body)));
}

// Tests only: the entry count, the saved cursor position and the recovery stack back to
// their start values, so one process can take several reports.
void fatal_test_reset();

// The host terminal: is a stream a terminal, its size, full writes, and one restore.
//
// The terminal's settings are saved once (terminal_save) and put back by one idempotent
// restore (terminal_restore), which the exit hook and signal handlers both call: it uses
// only async-signal-safe calls (tcsetattr, write) and does its work once per change, so
// calling it again, or from a handler that interrupted it, does no harm. Whoever changes
// the terminal (raw mode for keys, cursor and colours for the presenter) records it here
// first, so the restore knows what to undo.
#pragma once

#include <cstddef>

// True when file descriptor fd is a terminal.
bool terminal_is_terminal(int fd);

// Columns and rows of the terminal on fd; false (and nothing stored) when unknown.
bool terminal_size(int fd, int* columns, int* rows);

// Writes all n bytes to fd, retrying interrupted and partial writes (and waiting while a
// non-blocking fd is full). False when fd refuses them (a closed pipe, a full disk): errno
// then says why. Async-signal-safe.
bool terminal_write(int fd, const char* data, size_t n);

// True when fds a and b are the same open file (a shell's 2>&1): one of them is enough
// for a line meant for whoever reads both. Async-signal-safe.
bool terminal_same_file(int a, int b);

// Saves the settings of fd (a terminal) once; later calls keep the first saved state.
// Returns false when fd is no terminal.
bool terminal_save(int fd);

// Records that the saved settings were changed (raw mode): the restore puts them back.
void terminal_note_settings_changed();

// Installs, once, handlers for SIGINT, SIGTERM and SIGHUP that restore the terminal, let
// the stop note say what the run left (platform/stop.cpp), discard the keys typed ahead,
// and then end the process by the same signal (a signal the process was started ignoring
// stays ignored). Both note_ functions call it, so whoever changes the terminal is covered.
void terminal_catch_signals();

// A write to a closed pipe fails with EPIPE instead of ending the process silently by
// SIGPIPE. Idempotent.
void terminal_ignore_broken_pipe();

// Records that the presenter changed the display's modes (colours, cursor visibility and
// shape) on fd: the restore resets them.
void terminal_note_display_changed(int fd);

// Puts back what was changed: the saved settings, then default colours, a visible cursor
// and the terminal's own cursor shape. Idempotent and async-signal-safe.
void terminal_restore();

// Throws away the keys typed at the terminal on standard input but not read, so that they
// do not reach the shell after the process; only while the process is in the terminal's
// foreground (a background process would be stopped for touching it). Async-signal-safe.
void terminal_discard_input();

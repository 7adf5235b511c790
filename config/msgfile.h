// The message-file reader: numbered texts in several languages, read from binary message files.
//
// A program sizes the one shared text buffer with `inimsg`, opens files with `msg_open` (the
// new file becomes current, config/current.h) and reads message n of the current file in
// the language in use (`cfg_current_language`, config/cfg.h) with `msg_get`, which falls
// back along the configured fallback sequence and finally to language 0. Every failure is
// fatal (fatal/fatal.h); a damaged file is refused at open, before any table is trusted.
//
// The file layout (little-endian; positions are 32-bit offsets from the start of the file;
// only the variables block has a fixed place, at the very end):
//
//   variables block, the last 16 bytes:
//     OFFSET  WIDTH  MEANING
//     0       32     position of the language-name list
//     4       32     position of the length table
//     8       32     position of the offset array
//     12      16     L, signed: languages the file holds texts for
//     14      16     M, signed: messages, numbered 0 to M-1
//   language-name list: L NUL-terminated names of at most 15 characters, file language 0 first
//   offset array: M+1 entries of 32 bits; entry n is where message n's block begins, entry M
//     is just after the last block
//   length table (only for L > 1): M x L entries of 16 bits, entry n*L+k the length of
//     message n in file language k (0: no such text)
//   message block n: for L > 1 the texts of languages 0..L-1 back to back; for L <= 1 the one
//     text from entry n to entry n+1. A text holds its own terminating NUL.
//
// Fatal texts, arguments in placeholder order:
//   "CANNOT FIND \"%s\""                                   name
//   "CANNOT READ \"%s\" VARIABLES"                         name
//   "\"%s\" HAS BAD COUNTS: %d LANGUAGES, %d MESSAGES"     name, L, M (L or M < 0, M > 16382)
//   "CANNOT READ \"%s\" POINTER ARRAY"                     name
//   "\"%s\" POINTER ARRAY POINTS OUTSIDE THE FILE"         name
//   "TOO MANY LANGUAGES (%d) & MESSAGES (%d) IN \"%s\""    L, M, name
//   "CANNOT READ \"%s\" LENGTH TABLE"                      name
//   "\"%s\" LENGTH TABLE POINTS OUTSIDE THE FILE"          name
//   "INIMSG NOT CALLED"
//   "NO MESSAGE FILE IS CURRENT"
//   "LANGUAGE %d IS NOT CONFIGURED"                        cfg_current_language
//   "MESSAGE NUMBER %d OUT OF RANGE IN %s"                 n, name
//   "CANNOT SEEK MESSAGE NUMBER %d (LANGUAGE %d) IN %s\nHANDLE=%d FLAGS=%04x ERRNO=%d"
//       n, f, name, -1 (a stream has no DOS handle here), the stream's error (0x10) and
//       end-of-file (0x20) flags, errno; positions are checked at open, so a regular file
//       never gets here
//   "CANNOT READ MESSAGE NUMBER %d (LANGUAGE %d) IN %s"    n, f, name
#pragma once

#include <cstdint>

#include "config/current.h"

// The module's published state (zero at start).
extern char* msg_buffer;              // the one text buffer, shared by all files; only grows
extern uint16_t msg_buffer_size;      // its size in bytes
extern int16_t msg_truncated;         // 1: the last located text was longer than the buffer
extern int16_t msg_file_language;     // the file language the last locate step chose
extern int16_t msg_language_mismatch; // 1 once a file's language name did not fit; never cleared

// Makes msg_buffer hold at least size bytes, keeping its contents; never shrinks it.
void inimsg(uint16_t size);

// Opens the message file `name` (found in any letter case, as DOS found files), makes it
// current (msg_push) and reads its tables. Returns the record, named `name` as given and only
// once the open is complete; any failure is fatal.
MessageFile* msg_open(const char* name);

// Message n of the current file in the language in use, in msg_buffer (valid until the
// next msg_get). A text longer than the buffer is cut and ends in "*". The buffer is
// always NUL-terminated within its size.
char* msg_get(int16_t n);

// Positions the current file's stream at message n's text in the language chosen, sets
// msg_file_language and msg_truncated, and returns the length to read (at most
// msg_buffer_size).
uint16_t msg_locate(int16_t n);

// Closes the file and releases its record (nothing for nullptr or an unnamed record). The
// record is also taken out of the current-file stack, so no pop can make it current again.
void msg_close(MessageFile* file);

// Tests only: releases the buffer and clears every flag.
void msg_file_test_reset();

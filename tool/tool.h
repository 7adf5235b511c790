// The tool's entry and what its jobs share: the command line, the run driver, the four
// open files, the message and header buffers, and the three jobs.
#pragma once

#include <cstdint>

#include "btrieve/btrieve.h"

// Runs the tool with the process's arguments; returns the exit status (0 after the
// usage text, 1 after a command). A fatal error ends the process instead.
int tool_main(int argc, char** argv);

// The command path for an option that tool_main recognised ("/GO", "/COMPARE", "/TIME" or
// "/INDEX", any letter case): allocates the message buffer, opens the four files, runs the
// job between its two lines, closes the files and returns 1.
int tool_run(const char* option);

// Shared by the jobs for the whole run.
extern uint8_t* tool_message_buffer;   // kMessageLength bytes + a NUL that no read reaches
extern uint8_t tool_header_buffer[];   // kHeaderLength bytes + a NUL that no read reaches
extern BtrieveFile* tool_messages;          // PEVMSG.DAT
extern BtrieveFile* tool_history_messages;  // PEVMHSM.DAT
extern BtrieveFile* tool_history;           // PEVMHS.DAT
extern BtrieveFile* tool_clean_history;     // VUQMHS.DAT

// /GO: walks `file` (selector 0: PEVMSG.DAT by key 2, only records with flag 0x0200;
// selector 1: PEVMHSM.DAT by key 0, every record) and copies each record's history entry
// found in PEVMHS.DAT into VUQMHS.DAT. A "." every 100 records.
void tool_rebuild(BtrieveFile* file, int16_t selector);

// /GO's rule: true when the entry of the message `record` (read from the file of
// `selector`) is looked up and copied: a PEVMSG.DAT record with flag 0x0200, or any
// PEVMHSM.DAT record. `record` holds at least kMessageFlags + 2 bytes.
bool tool_rebuild_selects(const uint8_t* record, int16_t selector);

// /COMPARE: prints the text of every PEVMHS.DAT entry that VUQMHS.DAT lacks, in key order.
void tool_compare();

// /TIME (count_only 0): walks PEVMSG.DAT name by name and marks the expired messages;
// /INDEX (count_only 1): walks it and prints a "#" every 100 records.
void tool_lifetime_scan(int16_t count_only);

// The number after `key_word` in the text of the record in tool_message_buffer, read as a
// 32-bit long (out of range: the nearest end), low 16 bits; `default_lifetime` when the
// key word is not there.
int16_t tool_read_lifetime(const char* key_word, int16_t default_lifetime);

// What the jobs tell a program built on them (the operator's vuqboard) as they go. Each
// hook is called between the job's own record-manager calls and makes none on the job's
// files, so the jobs' calls, screen output and results are the tool's whatever the hooks
// do; every hook is null in the tool.
struct ToolObserver {
    void* context;  // passed to every hook
    // /GO: a record of the walked file (selector 0: PEVMSG.DAT, 1: PEVMHSM.DAT) was read into
    // tool_message_buffer; `selected`: /GO's rule looked its entry up; `copied`: the entry
    // was found and inserted into VUQMHS.DAT.
    void (*rebuilt)(void* context, const uint8_t* record, int16_t selector, bool selected,
                    bool copied);
    // /COMPARE: the PEVMHS.DAT entry in tool_header_buffer was looked up in VUQMHS.DAT.
    void (*compared)(void* context, const uint8_t* entry, bool found);
    // /TIME: the record in tool_message_buffer, `age` days old, got `mark` ('!' or '*').
    void (*marked)(void* context, const uint8_t* record, char mark, int16_t age);
    // What a run stopped from outside leaves, said in place of the tool's own note (a
    // literal, see platform_set_stop_note); nullptr: the tool's.
    const char* stop_note;
    // The clean copy's name for /GO and /COMPARE (a rehearsal writes it elsewhere than the
    // board's folder); nullptr: "vuqmhs.dat" in the current directory, the tool's.
    const char* clean_path;
};
extern ToolObserver tool_observer;

// The lifetime in force before the first settings record of a /TIME walk: the default
// lifetime of a forum whose settings record says nothing.
constexpr int16_t kToolDefaultLifetime = 90;
constexpr int16_t kToolStartLifetime = kToolDefaultLifetime;
constexpr int16_t kToolAgeLimit = 30;  // lifetime of the records of names without '/'

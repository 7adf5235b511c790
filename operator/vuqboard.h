// vuqboard, the operator's safe clean-up of a board: what its modules share.
//
// vuqboard_dir.cpp      the board's directory: names in any letter case, synced copies, the swap
// vuqboard_files.cpp    the board's files through the record manager: shapes, walks, leftovers
// vuqboard_keys.cpp     key-0 values of messages and entries, and /GO's verdict on an entry
// vuqboard_jobs.cpp     the tool's jobs run in-process, a failure coming back as an error
// vuqboard_progress.cpp the progress line on a terminal
// vuqboard_clean.cpp    `vuqboard clean`
// vuqboard_report.cpp   `vuqboard report`
// vuqboard_backups.cpp  `vuqboard backups`
// vuqboard_log.cpp      VUQBOARD.LOG, one line per clean or restore
// vuqboard_output.cpp   what report and backups share: the folder, JSON's head, stdout
//
// Every failure is one message in plain words ("PEVMHS.DAT: file not found") that the
// caller prints on standard error; nothing here prints it itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "recmgr/keys.h"
#include "tool/tool.h"

// --- The board's directory (vuqboard_dir.cpp) -------------------------------------------

// The board's file names as DOS spelt them; on disk they may be in any letter case.
constexpr const char* kVqbMessages = "PEVMSG.DAT";
constexpr const char* kVqbHistoryMessages = "PEVMHSM.DAT";
constexpr const char* kVqbHistory = "PEVMHS.DAT";
constexpr const char* kVqbTemplate = "PEVMHS.VIR";
constexpr const char* kVqbClean = "VUQMHS.DAT";

// Finds `name` in the current directory without regard to letter case. Returns true with
// `found` set to the name on disk (or "" when there is none); false with `error` when two
// entries differ only in case or the entry is not an ordinary file.
bool vqb_find(const char* name, std::string& found, std::string& error);

// Copies `from` to a new `to` (replaced when it exists) and syncs it to the disk.
bool vqb_copy_synced(const std::string& from, const std::string& to, std::string& error);
// Syncs a file's data, or the current directory's entries (path "."), to the disk.
bool vqb_sync(const std::string& path, std::string& error);
// A second name `to` for `from` (link(2)); `exists` tells a refusal because `to` exists.
bool vqb_link(const std::string& from, const std::string& to, bool& exists, std::string& error);
// rename(2): `to` is replaced in one step.
bool vqb_rename(const std::string& from, const std::string& to, std::string& error);
// Removes a file; a missing one is no error.
void vqb_remove(const std::string& path);
// A fresh private directory under $TMPDIR (or /tmp); "" with `error` when none can be made.
std::string vqb_scratch_dir(std::string& error);
// Removes a directory and everything in it.
void vqb_remove_tree(const std::string& dir);
// The errno text of the last failed call, for messages.
std::string vqb_errno_text();

// --- Names beside the board (vuqboard_names.cpp) ----------------------------------------

// What vuqboard keeps in the board's folder beside the board's own files.
constexpr const char* kVqbLockFile = "VUQBOARD.LCK";  // the board's lock, holding the PID
constexpr const char* kVqbLogFile = "VUQBOARD.LOG";   // one line per clean or restore
// A backup's stamp: "YYYY-MM-DD-HHMM"; at most this many backups of one minute.
constexpr size_t kVqbStampLength = 15;
constexpr int kVqbBackupsPerMinute = 99;

// "HISTORY.STAMP.bak" for n = 1, "HISTORY.STAMP-n.bak" for n = 2 .. kVqbBackupsPerMinute.
std::string vqb_backup_name(const std::string& history, const std::string& stamp, int n);
// True when `name` is a backup name of `history` (as spelt on disk), with its stamp and n.
bool vqb_parse_backup_name(const std::string& history, const std::string& name,
                           std::string& stamp, int& n);
// The backups of `history` in the current directory, newest first (stamp, then n).
bool vqb_backup_names(const std::string& history, std::vector<std::string>& names,
                      std::string& error);
// What the bytes above 0x7F of a text are: the board's records hold CP437; the host's
// texts (paths, file names, the system's messages) are UTF-8.
enum class VqbCharset { kCp437, kUtf8 };
// `s` as a JSON string, quotes included; control characters escaped, bytes above 0x7F as
// their CP437 glyphs in UTF-8 (kUtf8: a valid UTF-8 sequence as it is, any other such byte
// as its CP437 glyph), so the result is always valid UTF-8.
std::string vqb_json_quote(const std::string& s, VqbCharset charset = VqbCharset::kCp437);

// --- The board's files through the record manager (vuqboard_files.cpp) ------------------

// A file's shape as Stat reports it.
struct VqbShape {
    FileSpec spec;         // record length, page size, flags, keys
    uint32_t records = 0;  // records at the time of the Stat
};

// Stat of `path` opened read-only. Returns true, or false with `error` ("PEVMHS.VIR: not
// a record manager file (status 30)").
bool vqb_shape(const std::string& path, VqbShape& shape, std::string& error);

// "" when `b` has `a`'s record length and keys; else the first difference, as a message
// about b ("PEVMHS.VIR: record length 300 differs from PEVMHS.DAT's 338").
std::string vqb_shape_difference(const std::string& a_name, const VqbShape& a,
                                 const std::string& b_name, const VqbShape& b);

// Calls `each` with every record of `path` (read-only, in physical order) and its length;
// `each` returns false to stop. Records of up to 65,535 bytes arrive whole. Returns true,
// or false with `error`.
bool vqb_each_record(const std::string& path,
                     const std::function<bool(const uint8_t*, uint16_t)>& each, std::string& error);

// True when every record of `clean` is also, byte for byte, in `history` (found by key 0).
// `entries` gets the number of records of `clean`. False with `error` when a file cannot
// be read or a record is not in `history` (then `why` says which).
bool vqb_is_subset(const std::string& clean, const std::string& history, uint32_t& entries,
                   std::string& why, std::string& error);

// Deletes the first record of `path` in key-0 order (tests: an incomplete copy).
bool vqb_drop_first(const std::string& path, std::string& error);

// --- Key-0 values and /GO's verdict on an entry (vuqboard_keys.cpp) ---------------------

// What becomes of a history entry under /GO's rule.
enum class VqbFate {
    kKept,        // a message that /GO's rule selects has its key
    kNotFlagged,  // only PEVMSG.DAT messages without flag 0x0200 have its key
    kNoMessage,   // no message of either file has its key
};

// The key-0 values of the board's messages, compared as key 0 of the history compares them
// (the record manager's key encoding: letter case folded where the key folds it, and so on).
struct VqbKeys {
    FileSpec history;                          // the history's file specification
    std::unordered_set<std::string> selected;  // encoded keys of the messages /GO selects
    std::unordered_set<std::string> others;    // of the messages it does not
};

// The history's key-0 length in bytes (0 for a file without keys).
uint16_t vqb_key_length(const VqbKeys& keys);
// Adds a message record of `selector`'s file (0: PEVMSG.DAT, 1: PEVMHSM.DAT); its first
// key-0-length bytes are the key, as /GO looks it up.
void vqb_keys_add(VqbKeys& keys, const uint8_t* record, int16_t selector);
// /GO's verdict on a history entry (its first key-0-length bytes).
VqbFate vqb_keys_fate(const VqbKeys& keys, const uint8_t* entry);

// --- The tool's jobs in-process (vuqboard_jobs.cpp) -------------------------------------

// The outcome of one job run.
struct VqbJob {
    bool ok = false;  // the job ran to its end
    std::string
        message;  // a failure: the fatal report's text ("BTRIEVE INSERT ERROR 18 ON FILE ...")
    int16_t status = 0;  // a failure: the record manager's last status
};

// Runs the tool's command `option` ("/GO", "/COMPARE") as the tool runs it (tool_run: the
// four files opened and closed, the job between them) in the current directory, with
// `observer`'s hooks. A fatal report comes back as a failure: every file is then closed
// through the record manager. The library can recover from one failure per process only,
// so after a failure the caller runs no further job.
VqbJob vqb_run_tool(const char* option, const ToolObserver& observer);

// Runs /TIME's scan on PEVMSG.DAT alone, opened read-only, with `observer`'s hooks.
VqbJob vqb_run_time_scan(const ToolObserver& observer);

// --- The progress line (vuqboard_progress.cpp) ------------------------------------------

// A line on standard error, redrawn in place (\r) with counts and a rate, when standard
// error is a terminal; nothing at all when it is not. First shown once a run has taken
// kVqbProgressDelayMs, then redrawn at most every kVqbProgressIntervalMs.
constexpr int64_t kVqbProgressDelayMs = 500;
constexpr int64_t kVqbProgressIntervalMs = 250;

struct VqbProgress {
    bool on = false;              // the line is shown at all
    int64_t start_ms = 0;         // when the phase began
    int64_t next_ms = 0;          // earliest time of the next redraw
    size_t shown = 0;             // characters of the line now on the terminal (0: none)
    std::string* sink = nullptr;  // tests: the output goes here instead of standard error
};

// Milliseconds of the monotonic clock.
int64_t vqb_now_ms();
// Starts a phase: `on` when standard error is a terminal (vqb_progress_terminal()).
void vqb_progress_start(VqbProgress& p, bool on, int64_t now_ms);
bool vqb_progress_terminal();
// Shows "<what>: <count> <unit>, <extra>, <rate> <unit>/s" when due. Cheap when not. With a
// `total` (0: not known) the line reads
//   "/GO: 12,345 of 100,000 messages (12 %), <extra>, 8,000 messages/s, 11 s left"
// (the share never above 100 %; no time left before the first count).
void vqb_progress_tick(VqbProgress& p, int64_t now_ms, const char* what, uint64_t count,
                       const char* unit, const std::string& extra = "", uint64_t total = 0);
// Clears the line, if one is shown.
void vqb_progress_end(VqbProgress& p);

// --- The report's model (vuqboard_report.cpp) -------------------------------------------

// A message /TIME would mark.
struct VqbMark {
    uint32_t number = 0;  // the 32-bit value at offset 0 of its record
    std::string name;     // its name, UTF-8
    int16_t age = 0;      // in days
    char mark = 0;        // '!' a forum message past its lifetime, '*' an old private one
};

// What `vuqboard report` tells of a board, gathered once; each form prints it whole.
struct VqbReport {
    std::string board;  // the board's folder, absolute
    std::string date;   // "YYYY-MM-DD HH:MM": the clock the ages are counted from
    uint64_t messages = 0;          // PEVMSG.DAT's records: forum + personal
    uint64_t forum = 0;             // those whose name begins with '/'
    uint64_t personal = 0;          // the others: private messages
    uint64_t history_messages = 0;  // PEVMHSM.DAT's records
    uint64_t entries = 0;           // PEVMHS.DAT's header entries
    uint64_t no_message = 0;        // entries no message has the key of
    uint64_t not_flagged = 0;       // entries whose only messages lack flag 0x0200
    std::vector<VqbMark> marks;     // in /TIME's order
};

// The report's figures in the order every form gives them, with their names in each.
struct VqbFigure {
    const char* json;    // the JSON member's name
    const char* csv;     // the CSV count row's name
    const char* label;   // the table's label (indented under the figure it is a part of)
    uint64_t VqbReport::*value;
};
inline constexpr VqbFigure kVqbFigures[] = {
    {"messages", "messages", "messages", &VqbReport::messages},
    {"forum_messages", "forum messages", "  forum", &VqbReport::forum},
    {"private_messages", "private messages", "  private", &VqbReport::personal},
    {"history_messages", "PEVMHSM.DAT messages", "messages in PEVMHSM.DAT",
     &VqbReport::history_messages},
    {"header_entries", "header entries", "header entries", &VqbReport::entries},
    {"entries_without_message", "entries without a message", "  without a message",
     &VqbReport::no_message},
    {"entries_not_flagged", "entries whose message is not flagged", "  message not flagged",
     &VqbReport::not_flagged},
};

// Fills `r`'s figures and marks from the board in the current directory (its files opened
// read-only; r.board and r.date are the caller's). False with `error`.
bool vqb_report_gather(VqbReport& r, std::string& error);
// The report as the table, as CSV (RFC 4180) and as JSON (schema 1), each a whole text.
std::string vqb_report_table(const VqbReport& r);
std::string vqb_report_csv(const VqbReport& r);
std::string vqb_report_json(const VqbReport& r);

// --- What the read-only commands share (vuqboard_output.cpp) ----------------------------

// Makes `dir` the current directory for report or backups (a stop by a signal says
// kVqbReportStopNote) and returns its absolute name; "" after the reason on `err`.
std::string vqb_enter_board(const std::string& dir, std::FILE* err);

// The version of the JSON results' layout: a change that could break a reader raises it.
constexpr int kVqbJsonSchema = 1;
// The first members of every JSON result, without the closing brace:
//   {\n  "schema": 1,\n  "command": "<command>",\n  "board": "<board>"
std::string vqb_json_head(const char* command, const std::string& board);
// Writes a read-only command's whole result to `out` (a stream on a file descriptor). Returns kVqbExitOk; when the reader
// has gone (a closed pipe: `report | head`), ends the process by SIGPIPE as a pipeline's
// writer ends, with no message; any other failure (a full disk) is said on `err` and
// returns kVqbExitFailed.
int vqb_write_result(std::FILE* out, const std::string& text, std::FILE* err);

// --- The log of cleans and restores (vuqboard_log.cpp) ---------------------------------

// One run of clean or restore, as its line in VUQBOARD.LOG tells it.
struct VqbLogEntry {
    std::string command;  // "clean", "restore"
    std::string result;   // "cleaned", "nothing-to-clean", "restored", "failed", "dry-run"
    uint64_t entries = 0, kept = 0, dropped = 0;  // PEVMHS.DAT entries read, kept, dropped
    std::string backup;   // the backup's file name; "" for none
    double seconds = 0;   // the time the run took
    std::string reason;   // a failure: why, on one line; "" otherwise
};

// The machine's clock (VUQ_CLOCK fixes it) as "YYYY-MM-DD HH:MM:SS".
std::string vqb_clock_text();
// The entry's line, line feed included: the clock's date and time, then the entry's fields
// in their order, separated by tabs; control characters in a text as blanks, "" as "-".
std::string vqb_log_line(const VqbLogEntry& e);
// Appends the entry's line to VUQBOARD.LOG in the current directory (in any letter case;
// made 0644, with the folder's owner and group when run as root) by one write(2) with
// O_APPEND, synced. False with `error` ("VUQBOARD.LOG: cannot be written: No space left on
// device") when it cannot be stored; then the log is as it was. Only under the board's lock.
bool vqb_log_append(const VqbLogEntry& e, std::string& error);

// --- The commands -----------------------------------------------------------------------

// What a clean stopped by SIGINT, SIGTERM or SIGHUP leaves, true at every moment of the run
// ("vuqboard: Interrupted by SIGINT: " and this, on standard error).
constexpr const char* kVqbCleanStopNote =
    "the board is as it was, or cleaned with the old PEVMHS.DAT kept as a backup beside it; "
    "vuqboard clean finishes the job when run again.";
constexpr const char* kVqbReportStopNote = "nothing was changed.";

// Exit statuses of the program.
constexpr int kVqbExitOk = 0;
constexpr int kVqbExitFailed = 1;
constexpr int kVqbExitUsage = 2;

// `vuqboard clean DIR [--dry-run]`: the summary on `out`, messages on `err`.
int vqb_clean(const std::string& dir, bool dry_run, std::FILE* out, std::FILE* err);
// How report prints its result: a table, CSV, JSON, or nothing (--quiet: the exit status
// alone tells whether the board can be read).
enum class VqbForm { kTable, kCsv, kJson, kNone };
// `vuqboard report DIR [--csv | --json] [--quiet]`.
int vqb_report(const std::string& dir, VqbForm form, std::FILE* out, std::FILE* err);
// `vuqboard backups DIR [--json]`: the backups of PEVMHS.DAT, newest first.
int vqb_backups(const std::string& dir, bool json, std::FILE* out, std::FILE* err);

// A step of clean at which a test may have the program kill itself: with the environment
// setting VUQBOARD_TEST_KILL_AT=N, the Nth step ends the process by SIGKILL. Tests only.
void vqb_step(const char* name);

// vuqboard, the operator's safe clean-up of a board: what its modules share.
//
// vuqboard_dir.cpp      the board's directory: names in any letter case, synced copies, owners
//                       and modes carried over, links and renames, free space
// vuqboard_lock.cpp     the board's lock: one vuqboard at a time
// vuqboard_stop.cpp     what a run stopped by a signal removes and says
// vuqboard_swap.cpp     the checks up front, the backup and the swap that clean and restore share
// vuqboard_files.cpp    the board's files through the record manager: shapes, walks, leftovers
// vuqboard_keys.cpp     key-0 values of messages and entries, and /GO's verdict on an entry
// vuqboard_jobs.cpp     the tool's jobs run in-process, a failure coming back as an error
// vuqboard_progress.cpp the progress line on a terminal
// vuqboard_clean.cpp    `vuqboard clean`
// vuqboard_restore.cpp  `vuqboard restore`
// vuqboard_report.cpp   `vuqboard report`
// vuqboard_html.cpp     `vuqboard report --html FILE`: the report as one page
// vuqboard_backups.cpp  `vuqboard backups`
// vuqboard_log.cpp      VUQBOARD.LOG, one line per clean or restore
// vuqboard_output.cpp   what report and backups share: the folder, JSON's head, stdout
//
// Every failure is one message in plain words ("PEVMHS.DAT: file not found") that the
// caller prints on standard error; nothing here prints it itself.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "recmgr/base/keys.h"
#include "tool/tool.h"
#include "util/date.h"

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
// True when the files `a` and `b` hold the same bytes.
bool vqb_same_bytes(const std::string& a, const std::string& b);
// Syncs a file's data, or the current directory's entries (path "."), to the disk.
bool vqb_sync(const std::string& path, std::string& error);
// A second name `to` for `from` (link(2)); `exists` tells a refusal because `to` exists.
// Tests: VUQBOARD_TEST_LINK_REFUSED=EPERM (EXDEV, EMLINK, ENOTSUP) refuses every link so.
bool vqb_link(const std::string& from, const std::string& to, bool& exists, std::string& error);
// True for the errors of a file system that makes no hard links (FAT, some shares).
bool vqb_links_refused(int error);
// Gives `from` the name `to`, never replacing a file: link(2) and unlink, or where the file
// system refuses links a rename that does not replace (renameat2 RENAME_NOREPLACE, else a
// look first: the board's lock keeps other vuqboards out). `exists`: `to` is taken.
bool vqb_place(const std::string& from, const std::string& to, bool& exists, std::string& error);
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
// "owner bbs:bbs, mode 0640" (numbers where a user or group has no name).
std::string vqb_owner_text(const struct stat& st);
// Gives the open file `fd` (`name` in messages) the owner, group, mode and extended
// attributes of `from` (its ACL, system.posix_acl_access, among them), exactly those: an
// attribute `from` lacks is removed. False with `error` naming what could not be set and why
// ("cannot be given PEVMHS.DAT's owner bbs:bbs (Operation not permitted); run vuqboard as
// root or as bbs").
bool vqb_copy_attributes(const std::string& from, int fd, const std::string& name,
                         std::string& error);
// The same for the file `to`, synced to the disk afterwards.
bool vqb_copy_attributes_to(const std::string& from, const std::string& to, std::string& error);
// Bytes this process may still write in the folder `dir` (statvfs; root's reserve counted).
bool vqb_free_space(const std::string& dir, uint64_t& bytes, std::string& error);
// "512 bytes", "12.0 KB", "521.3 MB", "1.1 GB".
std::string vqb_size_text(uint64_t bytes);
// 1234567 as "1,234,567".
std::string vqb_grouped(uint64_t n);
// Why no file can be made in the board's folder (the current directory, `board` in the
// message) after a call failed with `error` (errno): permission denied with the folder's owner
// and mode, a read-only file system, or the system's reason; with what to do.
std::string vqb_folder_refusal(const std::string& board, int error);

// --- The board's lock (vuqboard_lock.cpp) -----------------------------------------------

// Takes the lock of the board in the current directory (`board` in messages) for the rest of
// the process: flock(LOCK_EX | LOCK_NB) on VUQBOARD.LCK, made when missing, with the PID
// written into it. kVqbExitOk; kVqbExitBusy when another process holds it ("another vuqboard
// (PID n) is working on this board"); kVqbExitFailed when the file cannot be made or locked.
int vqb_lock_board(const std::string& board, std::string& error);
// Written into the lock file just before a swap's rename of `incoming` over `target` (the old
// one kept as `backup`), so that a run after a kill can tell whether the rename was made.
void vqb_lock_mark_swap(const std::string& incoming, const std::string& target,
                        const std::string& backup);
// The run has ended (done or refused): the lock file is emptied, telling the next run that
// this one was not stopped midway.
void vqb_lock_finished();
// What the lock file says of the run before this one, when it was stopped midway (killed, or
// ended by a signal): "an earlier vuqboard (PID n) was stopped before its swap", or "... after
// its swap: PEVMHS.DAT is the file it put in place, and the one it replaced is BACKUP"; ""
// when the last run finished. Only after vqb_lock_board, before this run changes anything.
std::string vqb_lock_earlier_note();
// Goes into the board's folder `dir` and takes its lock: kVqbExitOk with `board` the folder's
// absolute name; else the exit status with `error` (`entered` false when the folder itself
// cannot be entered).
int vqb_enter_board(const std::string& dir, std::string& board, bool& entered,
                    std::string& error);
// The exit status of a command that stopped before its change: `locked`'s when the lock was
// not had, kVqbExitBusy when a board file was held by another process (status 85), else
// kVqbExitFailed.
int vqb_failure_status(int locked, int16_t status);
// "another vuqboard (PID n) is working on this board; try again when it has finished"
// (pid 0: not known).
std::string vqb_busy_text(long pid);

// --- A run stopped by a signal (vuqboard_stop.cpp) --------------------------------------

// What a stopped run says when it has nothing more certain to say.
constexpr const char* kVqbStopNote = "the board is as it was.";

// From now on SIGINT, SIGTERM and SIGHUP remove the files named below and end the process
// after one line on standard error, "vuqboard: <lead><SIGNAL>: <note>" (lead: "Interrupted by "
// when nullptr), on a line of its own after a progress line. The note is copied.
void vqb_stop_start(const std::string& note, const char* lead = nullptr);
// The note from now on.
void vqb_stop_note(const std::string& note);
// A file this run made, removed at a signal from now on (until forgotten); a data file with
// every side file the record manager may make beside it.
void vqb_stop_remove(const std::string& path);
void vqb_stop_remove_data_file(const std::string& path);
void vqb_stop_forget(const std::string& path);
// A folder removed at a signal after the files (one at a time), or no longer.
void vqb_stop_remove_folder(const std::string& dir);
void vqb_stop_forget_folder();
// Nothing is removed at a signal any more (the files were handed over: the swap was made).
void vqb_stop_keep_all();
// The progress line is shown on standard error (the note then starts on a new line).
void vqb_stop_line_shown(bool shown);
// The ending signals wait (blocked) from hold to release: a step and the note that says it
// was made go together.
void vqb_stop_hold();
void vqb_stop_release();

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
// `s` as valid UTF-8 to show on a page: bytes as for vqb_json_quote, and control characters
// as their CP437 glyphs.
std::string vqb_utf8(const std::string& s, VqbCharset charset = VqbCharset::kCp437);

// --- The swap that clean and restore share (vuqboard_swap.cpp) ----------------------------

// After the history's name: the copy of a backup that restore puts in its place.
constexpr const char* kVqbRestoring = ".restoring";

// What the checks up front look for in the board's folder.
struct VqbRoom {
    std::string like;     // whose owner, mode and attributes the new file gets ("" none)
    std::string label;    // the new file in messages ("the new PEVMHS.DAT")
    uint64_t needed = 0;  // bytes the run writes in the folder
    uint64_t copy = 0;    // more when the backup must be a copy (the folder refuses links)
    std::string what;     // who needs the room, in messages ("the clean")
    std::string why;      // how `needed` is counted ("twice the size of PEVMHS.DAT")
};

// One swap of the history and what it did.
struct VqbSwap {
    std::string history;   // PEVMHS.DAT as spelt on disk; "" when the board has none (restore)
    std::string incoming;  // the file that takes its place
    std::string like;      // whose owner, mode and attributes it gets
    std::string stamp;     // the backups' stamp (vqb_stamp)
    std::string backup;    // the old history's backup; set beforehand to reuse an earlier link
    bool backup_made = false;    // this run made it (removed again when no swap follows)
    bool backup_copied = false;  // it is a copy: the file system refuses hard links
    bool swapped = false;        // the rename was made
    std::string after_note;      // what a signal after the rename says, before the backup's
                                 // name ("cleaned, the old history is ")
    std::vector<std::string> notes;     // for the summary
    std::vector<std::string> warnings;  // for standard error, after the swap
};

// "YYYY-MM-DD-HHMM" of the machine's clock (VUQ_CLOCK fixes it, as for the tool).
std::string vqb_stamp();
// Removes what a stopped run of vuqboard leaves beside `history` (the probe, a backup copy or
// a restore's copy being made); only under the board's lock.
void vqb_swap_clear_leftovers(const std::string& history);
// The checks up front, the same in a rehearsal: a probe file is made in the current
// directory, given room.like's owner, group, mode and attributes, linked once (`links`: the
// file system makes hard links) and removed; then room.needed (+ room.copy without links)
// bytes must be free. False with `error` ("/srv/board: not enough free space: the clean needs
// about 2.0 MB (...), 1.1 MB is free; make room there and run again").
bool vqb_swap_check(const std::string& board, const VqbRoom& room, bool& links,
                    std::string& error);
// A backup of `history` that is a second name for it (the same file), as a run stopped
// between its backup and its swap leaves; "" when none.
std::string vqb_linked_backup(const std::string& history);
// What a run stopped between its backup and its swap left as its backup: a second name of
// `history` (`linked`), or else the newest backup when it is a copy of the same bytes (a
// folder that refuses links); "" when none.
std::string vqb_earlier_backup(const std::string& history, bool& linked);
// The name a backup made now would get: the first free one of `stamp`; "" with `error` when
// every one is taken.
std::string vqb_next_backup(const std::string& history, const std::string& stamp,
                            std::string& error);
// The swap (see the file's header). False with `error` when it stopped before the rename.
bool vqb_swap(VqbSwap& s, std::string& error);
// Removes the backup this run made, when it stops before the rename.
void vqb_swap_undo(VqbSwap& s);
// Removes every backup of `history` but the newest `keep` (this run's backup `newest` always
// among them; a second name of the history itself is never removed); `removed` gets their
// names. False with `error` at the first that cannot be removed (the others are tried too).
bool vqb_keep_backups(const std::string& history, unsigned keep, const std::string& newest,
                      std::vector<std::string>& removed, std::string& error);

// --- The board's files through the record manager (vuqboard_files.cpp) ------------------

// A file's shape as Stat reports it.
struct VqbShape {
    FileSpec spec;         // record length, page size, flags, keys
    uint32_t records = 0;  // records at the time of the Stat
};

// A refusal of the record manager on `path` in words ("PEVMSG.DAT: cannot be opened: file in
// use (status 85)"), with what to do where there is something to do: 85 the board in use
// (stop its software or try later), 46 a permission with the file's owner and mode (or a
// network file system), 2 a damaged file (btrutil check, btrutil recover). `detail`, the
// record manager's own words on the failure (recmgr_failure_text), follows the status.
std::string vqb_refusal(const std::string& path, const std::string& what, int16_t status,
                        const std::string& detail = "");
// "PEVMHS.DAT may be damaged: btrutil check PEVMHS.DAT lists what is wrong, btrutil recover
// PEVMHS.DAT PEVMHS.SEQ saves its readable records".
std::string vqb_damage_advice(const std::string& path);
// The record manager's status behind the last failure this module reported, 0 when none
// since the clear: a caller tells a board in use (85) from other failures by it.
int16_t vqb_files_status();
void vqb_files_status_clear();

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

// The same along key `key` (in that key's order; records without a value for it left out).
bool vqb_each_record_by_key(const std::string& path, int8_t key,
                            const std::function<bool(const uint8_t*, uint16_t)>& each,
                            std::string& error);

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

// A forum: the records of one '/' name, as /TIME walks them (settings records apart).
struct VqbForum {
    std::string name;                   // UTF-8, as its first record spells it
    uint64_t messages = 0;              // its records but the settings records
    uint64_t marked = 0;                // of them, those /TIME would mark
    int16_t lifetime = 0;               // days /TIME lets its messages live (negative: for ever)
    PackedDate oldest = 0, newest = 0;  // its oldest and newest message's dates (0: none)
    int16_t oldest_age = 0, newest_age = 0;  // their ages in days
};

// A range of ages in days, and the messages whose age is in it.
struct VqbAgeRange {
    int16_t from, to;  // inclusive; INT16_MIN / INT16_MAX: open on that side
    const char* label;
};
// The histogram's ranges, young to old; a message dated after the report's day is "future".
inline constexpr VqbAgeRange kVqbAgeBins[] = {
    {INT16_MIN, -1, "future"}, {0, 7, "0-7"},         {8, 30, "8-30"},
    {31, 60, "31-60"},         {61, 90, "61-90"},     {91, 180, "91-180"},
    {181, 365, "181-365"},     {366, 730, "366-730"}, {731, INT16_MAX, "over 730"},
};
struct VqbAgeBin {
    uint64_t forum = 0;     // forum messages (settings records not counted)
    uint64_t personal = 0;  // private messages
};

// One clean as VUQBOARD.LOG tells it.
struct VqbLoggedClean {
    std::string date;    // "YYYY-MM-DD HH:MM:SS"
    std::string result;  // "cleaned", "nothing-to-clean"
    uint64_t entries = 0, kept = 0, dropped = 0;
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
    std::vector<VqbForum> forums;   // in /TIME's order (key 2 of PEVMSG.DAT)
    std::vector<VqbAgeBin> ages;    // kVqbAgeBins' ranges, in their order
    uint64_t private_past_limit = 0;     // private messages older than kToolAgeLimit days
    bool has_log = false;                // VUQBOARD.LOG is there
    std::vector<VqbLoggedClean> cleans;  // its cleans, oldest first
    uint64_t log_lines_skipped = 0;      // its lines that are not a log line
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
// `bars`: the table's width on a terminal, for the per-forum bars after the counts (0: no
// bars, the table as data).
std::string vqb_report_table(const VqbReport& r, unsigned bars = 0);
std::string vqb_report_csv(const VqbReport& r);
std::string vqb_report_json(const VqbReport& r);
// The report as one page of HTML that needs nothing else (vuqboard_html.cpp).
std::string vqb_report_html(const VqbReport& r);

// --- What the read-only commands share (vuqboard_output.cpp) ----------------------------

// Makes `dir` the current directory: true with `board` its absolute name, else false with
// `error` ("/srv/bbs: No such file or directory").
bool vqb_enter(const std::string& dir, std::string& board, std::string& error);
// The same for report or backups (a stop by a signal says kVqbReportStopNote): the absolute
// name, or "" after the reason on `err`.
std::string vqb_enter_read_only(const std::string& dir, std::FILE* err);

// The version of the JSON results' layout: a change that could break a reader raises it.
constexpr int kVqbJsonSchema = 1;
// The first members of every JSON result, without the closing brace:
//   {\n  "schema": 1,\n  "command": "<command>",\n  "board": "<board>"
std::string vqb_json_head(const char* command, const std::string& board);
// A JSON array of host texts (file names, notes): ["a", "b"].
std::string vqb_json_names(const std::vector<std::string>& names);
// One more member of a JSON result: ",\n  \"<name>\": <value>" (`value` already JSON).
std::string vqb_json_member(const char* name, const std::string& value);
// A host text as JSON, null when it is empty.
std::string vqb_json_text_or_null(const std::string& text);

// What the JSON result of a change (clean, restore) has around its own members.
struct VqbChangeJson {
    const char* command;
    const std::string& board;
    const char* result;  // vqb_clean_result, vqb_restore_result
    int status;          // the exit status
    const std::string& error;
    const std::string& history;
    const std::string& backup;  // "" none
    bool backup_reused, backup_copied;
    const std::vector<std::string>& notes;
    double seconds;
};
// The whole object: the head, result, exit_status, error, history, then `middle` (the
// command's own members, each from vqb_json_member), then backup, backup_reused,
// backup_copied, notes and seconds.
std::string vqb_change_json(const VqbChangeJson& c, const std::string& middle);
// Writes a read-only command's whole result to `out` (a stream on a file descriptor). Returns kVqbExitOk; when the reader
// has gone (a closed pipe: `report | head`), ends the process by SIGPIPE as a pipeline's
// writer ends, with no message; any other failure (a full disk) is said on `err` and
// returns kVqbExitFailed.
int vqb_write_result(std::FILE* out, const std::string& text, std::FILE* err);

// --- The log of cleans and restores (vuqboard_log.cpp) ---------------------------------

// One run of clean or restore, as its line in VUQBOARD.LOG tells it.
struct VqbLogEntry {
    std::string command;  // "clean", "restore"
    std::string result;   // "cleaned", "nothing-to-clean", "restored", "failed", "busy"
    uint64_t entries = 0, kept = 0, dropped = 0;  // PEVMHS.DAT entries read, kept, dropped
    std::string backup;   // the backup's file name; "" for none
    double seconds = 0;   // the time the run took
    std::string reason;   // a failure: why, on one line; "" otherwise
};

// The machine's clock (VUQ_CLOCK fixes it) as "YYYY-MM-DD HH:MM:SS".
std::string vqb_clock_text();
// A packed date as "YYYY-MM-DD".
std::string vqb_date_text(PackedDate d);
// The cleans VUQBOARD.LOG in the current directory tells of (any letter case), oldest first:
// the lines of command clean whose result is cleaned or nothing-to-clean. `present`: there
// is a log; `skipped` counts its lines that are not nine fields with numbers where numbers
// belong. False with `error` when it cannot be read.
bool vqb_log_cleans(std::vector<VqbLoggedClean>& cleans, bool& present, uint64_t& skipped,
                    std::string& error);
// The entry's line, line feed included: the clock's date and time, then the entry's fields
// in their order, separated by tabs; control characters in a text as blanks, "" as "-".
std::string vqb_log_line(const VqbLogEntry& e);
// Appends the entry's line to VUQBOARD.LOG in the current directory (in any letter case;
// made 0644, with the folder's owner and group when run as root) by one write(2) with
// O_APPEND, synced. False with `error` ("VUQBOARD.LOG: cannot be written: No space left on
// device") when it cannot be stored; then the log is as it was. Only under the board's lock.
bool vqb_log_append(const VqbLogEntry& e, std::string& error);
// The same, a failure said as a warning on `err`: a clean or restore does not fail for its log.
void vqb_log_or_warn(const VqbLogEntry& e, std::FILE* err);

// --- The commands -----------------------------------------------------------------------

constexpr const char* kVqbReportStopNote = "nothing was changed.";

// Exit statuses of the program.
constexpr int kVqbExitOk = 0;
constexpr int kVqbExitFailed = 1;      // the command failed; the board is as it was
constexpr int kVqbExitUsage = 2;       // a bad command line
constexpr int kVqbExitUnreported = 3;  // the board was changed, but its summary could not be
                                       // written (the change stands)
constexpr int kVqbExitBusy = 75;       // another vuqboard, or another program, holds the board

// `vuqboard clean [DIR] [--dry-run] [--keep N] [--quiet]`.
struct VqbCleanOptions {
    std::string dir = ".";  // the board's folder
    bool dry_run = false;   // a rehearsal: the board's files read where they are, nothing changed
    unsigned keep = 0;      // backups kept after a swap (0: none is removed)
    bool quiet = false;     // no progress line
};

// What a clean did, for its summary: the text below, and the JSON and the log line.
struct VqbCleanSummary {
    std::string board;    // the board's folder, absolute
    bool dry_run = false;
    std::string history, messages, history_messages;  // the files' names as spelt on disk
    uint64_t entries = 0;      // PEVMHS.DAT entries read (the check's walk)
    uint64_t kept = 0;         // of them in the clean copy
    uint64_t no_message = 0;   // dropped: no message has the entry's key
    uint64_t not_flagged = 0;  // dropped: only messages without flag 0x0200 have it
    uint64_t in_messages = 0, in_history_messages = 0;  // messages walked by /GO, per file
    bool nothing_to_clean = false;  // every entry has its message: no swap, no backup
    bool changed = false;           // the clean copy is PEVMHS.DAT now
    std::string backup;       // the old history's backup (a dry run: the name it would get)
    bool backup_reused = false;  // an earlier run's backup of this history (a second name for
                                 // it, or a copy of the same bytes), kept as this run's
    bool backup_copied = false;  // a copy: the folder's file system refuses hard links
    std::vector<std::string> removed_backups;  // by --keep
    std::vector<std::string> notes;            // decisions the summary tells first
    double seconds = 0;                        // the run's time
    std::string error;                         // a failure's message, as on standard error
    uint64_t dropped() const { return entries - kept; }
    uint64_t walked() const { return in_messages + in_history_messages; }
};

// The clean; messages on `err`, figures in `summary` (filled as far as the run got).
int vqb_clean(const VqbCleanOptions& options, VqbCleanSummary& summary, std::FILE* err);
// The summary as text.
void vqb_print_clean(const VqbCleanSummary& summary, std::FILE* out);
// What the clean came to, in one word, for its JSON and its log line: "cleaned",
// "nothing-to-clean", "dry-run", "failed" (the board as it was) or "busy" (75).
const char* vqb_clean_result(const VqbCleanSummary& summary, int status);
// The summary as one JSON object (schema 1), also for a failure (`status` its exit status).
std::string vqb_clean_json(const VqbCleanSummary& summary, int status);

// `vuqboard restore [DIR] [NAME] [--quiet]`.
struct VqbRestoreOptions {
    std::string dir = ".";  // the board's folder
    std::string name;       // the backup's file name; "" the newest
    bool quiet = false;
};

// What a restore did.
struct VqbRestoreSummary {
    std::string board;     // the board's folder, absolute
    std::string history;   // PEVMHS.DAT as spelt on disk
    std::string restored;  // the backup put back
    uint32_t entries = 0;  // its entries
    std::string backup;    // the replaced history's backup ("" when the board had none)
    bool backup_reused = false;
    bool backup_copied = false;
    bool changed = false;  // the restored copy is PEVMHS.DAT now
    std::vector<std::string> notes;
    double seconds = 0;
    std::string error;  // a failure's message, as on standard error
};

int vqb_restore(const VqbRestoreOptions& options, VqbRestoreSummary& summary, std::FILE* err);
void vqb_print_restore(const VqbRestoreSummary& summary, std::FILE* out);
// "restored", "failed" or "busy", as for clean.
const char* vqb_restore_result(const VqbRestoreSummary& summary, int status);
// The summary as one JSON object (schema 1), also for a failure.
std::string vqb_restore_json(const VqbRestoreSummary& summary, int status);

// How report prints its result: a table, CSV, JSON, or nothing (--quiet: the exit status
// alone tells whether the board can be read).
enum class VqbForm { kTable, kCsv, kJson, kNone };
// `vuqboard report DIR [--csv | --json] [--quiet] [--html FILE]`. With `html` the page is
// written to that file ("-": standard output) and `form` is kTable (a line saying where it
// went) or kNone.
int vqb_report(const std::string& dir, VqbForm form, std::FILE* out, std::FILE* err,
               const std::string& html = "");
// `vuqboard backups DIR [--json]`: the backups of PEVMHS.DAT, newest first.
int vqb_backups(const std::string& dir, bool json, std::FILE* out, std::FILE* err);

// A step of clean or restore at which a test may stop the program. Tests only:
// VUQBOARD_TEST_KILL_AT=N ends the process by SIGKILL at the Nth step;
// VUQBOARD_TEST_STOP_AT=NAME stops it (SIGSTOP) at the first step of that name, so a test can
// send it a signal at a known moment.
void vqb_step(const char* name);

// `vuqboard clean`: the whole clean-up of a board's header history, stopping before the swap,
// with the board as it was, at the first problem.
//
// The steps, in order:
//   1. the board's lock (vuqboard_lock.cpp), before anything else: one vuqboard at a time;
//   2. find PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT and PEVMHS.VIR (any letter case; every missing
//      one named at once);
//   3. check them through the record manager: each opens, the template has PEVMHS.DAT's
//      record length, keys and format and holds no records, and an existing VUQMHS.DAT is a
//      leftover (PEVMHS.DAT's shape, every entry also in PEVMHS.DAT: nothing is lost when
//      it is replaced, since /GO makes it again from PEVMHS.DAT);
//   4. the checks up front (vuqboard_swap.cpp): a file made in the folder takes PEVMHS.DAT's
//      owner, mode and attributes, and there is room for the clean copy;
//   5. VUQMHS.DAT from the template: copied to VUQMHS.DAT.part, synced, renamed into place;
//   6. /GO, the tool's own job, in-process (vuqboard_jobs.cpp);
//   7. /COMPARE's selection, the tool's own walk: every PEVMHS.DAT entry that VUQMHS.DAT
//      lacks must be one that /GO's rule drops (no message, or a message without 0x0200);
//   8. when /GO dropped nothing, VUQMHS.DAT goes and the board stays as it is; else the swap
//      (vuqboard_swap.cpp): VUQMHS.DAT gets PEVMHS.DAT's owner, mode and attributes, the old
//      history its backup, and VUQMHS.DAT is renamed over PEVMHS.DAT;
//   9. with --keep N, all but the newest N backups are removed.
// A kill at any moment leaves PEVMHS.DAT in place: before the rename it is the old file
// (perhaps with its backup beside it already), after it the new one with its backup. A
// failure before the swap removes what this run made (VUQMHS.DAT with its side files, the
// backup name); a /GO failure is also in CATASTRO.TXT, as the tool logs it. A signal removes
// the same and says which of the two boards is there (vuqboard_stop.cpp).
//
// A dry run makes every check the real run makes, in the board's folder (the lock, the files
// in use, the probe, the room), and reads the board's files where they are; only its clean
// copy (and a /GO failure's log) goes to a private folder under $TMPDIR, removed at the end
// and at a signal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fatal/fatal.h"
#include "operator/btrutil.h"
#include "operator/vuqboard.h"
#include "platform/host.h"
#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "recmgr/native/native.h"
#include "tool/records.h"

namespace {

constexpr const char* kDryRunLead = "dry run interrupted by ";
constexpr const char* kDryRunNote = "nothing of the board was changed.";

struct Names {  // the board's files as named on disk
    std::string messages, history_messages, history, tmpl, clean;
};

struct Tally {
    uint64_t copied = 0;                       // entries /GO inserted
    uint64_t missing = 0;                      // kept by /GO's rule, yet not in VUQMHS.DAT
    std::string first_missing;                 // the text of the first of those
};

struct CleanRun {
    const VqbCleanOptions* options = nullptr;
    VqbCleanSummary* summary = nullptr;
    std::string board;  // the board's directory, absolute
    Names names;
    VqbShape history;
    uint64_t history_bytes = 0;  // PEVMHS.DAT's size
    uint64_t messages = 0;       // PEVMSG.DAT's and PEVMHSM.DAT's records: /GO's walk, in all
    VqbKeys keys;
    Tally tally;
    VqbProgress progress;
    std::string scratch;  // a dry run's private folder
    std::string clean;    // where /GO writes the clean copy
    std::string log;      // a dry run's log of a /GO failure
    // What this run made, to be undone when it stops before the swap.
    std::string part;
    bool clean_made = false;
    VqbSwap swap;
    bool reused_link = false;  // the earlier run's backup is a second name of the history
    bool logged = false;  // a job's failure went to CATASTRO.TXT, as the tool logs it
    int16_t status = 0;   // the record manager's status behind the failure (85: busy)
};

std::string entry_text(const uint8_t* entry) {
    const char* text = reinterpret_cast<const char*>(entry) + kHeaderText;
    std::string s(text, strnlen(text, kHeaderLength - kHeaderText));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

std::string join(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
}

bool find_files(CleanRun& r, std::string& error) {
    Names& n = r.names;
    struct Want {
        const char* name;
        std::string* found;
        bool required;
    } wants[] = {{kVqbMessages, &n.messages, true},
                 {kVqbHistoryMessages, &n.history_messages, true},
                 {kVqbHistory, &n.history, true},
                 {kVqbTemplate, &n.tmpl, true},
                 {kVqbClean, &n.clean, false}};
    std::vector<std::string> missing;
    for (const Want& w : wants) {
        if (!vqb_find(w.name, *w.found, error)) return false;
        if (w.found->empty() && w.required) missing.push_back(w.name);
    }
    if (missing.empty()) return true;
    error = r.board + ": missing " + join(missing);
    if (missing.size() == 4)
        error += "; is this the board's folder?";
    else if (n.tmpl.empty() && !n.history.empty())
        error += std::string("; btrutil clone ") + kVqbTemplate + " " + n.history +
                 " makes the empty template from the history";
    return false;
}

// Status 85 behind a failure: another process holds a board file.
bool remember_status(CleanRun& r) {
    if (vqb_files_status() != 0) r.status = vqb_files_status();
    return false;
}

bool check_leftover(CleanRun& r, std::string& error) {
    const std::string& clean = r.names.clean;
    const std::string refusal =
        clean + ": exists and is not known to be a leftover of an earlier run (";
    const std::string advice = "); move it away and run again";
    VqbShape shape;
    std::string why;
    if (!vqb_shape(clean, shape, why)) {
        // A file another process holds is no leftover to move away: the board is in use.
        error = vqb_files_status() == kStatusFileInUse ? why : refusal + why + advice;
        return remember_status(r);
    }
    if (const std::string d = vqb_shape_difference(r.names.history, r.history, clean, shape);
        !d.empty()) {
        error = refusal + d + advice;
        return false;
    }
    uint32_t entries = 0;
    if (!vqb_is_subset(clean, r.names.history, entries, why, error)) {
        if (!why.empty()) error = refusal + why + advice;
        return remember_status(r);
    }
    r.summary->notes.push_back(
        clean + ": a leftover of an earlier run (" +
        (entries == 1 ? std::string("1 entry, also") : std::to_string(entries) + " entries, each also") +
        " in " + r.names.history + "): " + (r.options->dry_run ? "a real run replaces it" : "replaced"));
    return true;
}

const char* format_words(RecmgrFormat f) {
    return f == RecmgrFormat::kNative ? "a native 5.x file"
                                      : "a file of the record manager's own format";
}

// The new PEVMHS.DAT is a copy of the template: of another format than the old one, the
// board's own software (which reads native files only) would lose its history.
bool same_format(const std::string& history, const std::string& tmpl, std::string& error) {
    RecmgrFormat h = RecmgrFormat::kOwn, t = RecmgrFormat::kOwn;
    std::string why;
    if (recmgr_format_of(history, h, why) != 0 || recmgr_format_of(tmpl, t, why) != 0) {
        error = why;
        return false;
    }
    if (h == t) return true;
    const auto words = [](const std::string& file, RecmgrFormat f) -> std::string {
        return native6_is_later(file) ? "a native 6.0 file" : format_words(f);
    };
    error = tmpl + " is " + words(tmpl, t) + ", " + history + " " + words(history, h) +
            "; a clean would leave the board a history of the other format (btrutil convert makes "
            "a template of "
            "the board's format)";
    return false;
}

bool check_files(CleanRun& r, std::string& error) {
    VqbShape messages, history_messages;
    if (!vqb_shape(r.names.messages, messages, error) ||
        !vqb_shape(r.names.history_messages, history_messages, error) ||
        !vqb_shape(r.names.history, r.history, error))
        return remember_status(r);
    r.messages = uint64_t{messages.records} + history_messages.records;
    if (r.history.spec.keys.empty()) {
        error = r.names.history + ": has no key 0, by which /GO looks its entries up";
        return false;
    }
    VqbShape tmpl;
    if (!vqb_shape(r.names.tmpl, tmpl, error)) return remember_status(r);
    if (const std::string d = vqb_shape_difference(r.names.history, r.history, r.names.tmpl, tmpl);
        !d.empty()) {
        error = d;
        return false;
    }
    // A 6.0 template (it opened: a 6.0 file) is only read: /GO could not write its copy.
    if (native6_is_later(r.names.tmpl)) {
        error = r.names.tmpl + ": " + native6_read_only(r.names.tmpl);
        return false;
    }
    if (!same_format(r.names.history, r.names.tmpl, error)) return false;
    if (tmpl.records != 0) {
        error = r.names.tmpl + ": holds " + std::to_string(tmpl.records) +
                (tmpl.records == 1 ? " record" : " records") + "; the template must be empty";
        return false;
    }
    r.keys.history = r.history.spec;
    return r.names.clean.empty() || check_leftover(r, error);
}

// A backup that an earlier run made and was stopped before its swap: this run's backup.
void find_earlier_backup(CleanRun& r) {
    const std::string earlier = vqb_earlier_backup(r.names.history, r.reused_link);
    if (earlier.empty()) return;
    r.swap.backup = earlier;
    r.summary->backup_reused = true;
}

// The checks up front, the same for the dry run: the folder and the room. The clean copy
// is at most as large as the history, and the record manager's files beside it while /GO
// writes (its change log, or a native file's shadow) as much again.
bool check_room(CleanRun& r, std::string& error) {
    struct stat st {};
    if (::stat(r.names.history.c_str(), &st) != 0) {
        error = r.names.history + ": " + vqb_errno_text();
        return false;
    }
    r.history_bytes = static_cast<uint64_t>(st.st_size);
    VqbRoom room;
    room.like = r.names.history;
    room.label = "the new " + r.names.history;
    room.needed = 2 * r.history_bytes;  // a dry run checks the real run's figure
    room.copy = r.history_bytes;
    room.what = "the clean";
    room.why = "twice the size of " + r.names.history;
    bool links = true;
    if (!vqb_swap_check(r.board, room, links, error)) return false;
    vqb_step("folder checked");
    if (!r.options->dry_run) return true;
    if (!links)
        r.summary->notes.push_back(r.board + ": the file system refuses hard links: a real run "
                                             "makes the backup a synced copy");
    vqb_stop_hold();  // the folder is made and known to the signal handler together
    r.scratch = vqb_scratch_dir(error);
    if (!r.scratch.empty()) vqb_stop_remove_folder(r.scratch);
    vqb_stop_release();
    if (r.scratch.empty()) return false;
    uint64_t free = 0;
    if (!vqb_free_space(r.scratch, free, error)) return false;
    if (free < 2 * r.history_bytes) {
        error = r.scratch.substr(0, r.scratch.rfind('/')) +
                ": not enough free space for the dry run's clean copy: it needs about " +
                vqb_size_text(2 * r.history_bytes) + ", " + vqb_size_text(free) +
                " is free; set TMPDIR to a folder with room";
        return false;
    }
    return true;
}

bool make_clean_copy(CleanRun& r, std::string& error) {
    if (r.options->dry_run) {
        r.clean = r.scratch + "/" + kVqbClean;
        r.log = r.scratch + "/CATASTRO.TXT";
        vqb_stop_remove_data_file(r.clean);
        vqb_stop_remove(r.log);
        std::string why;
        if (!vqb_copy_synced(r.names.tmpl, r.clean, why)) {
            error = std::string("the dry run's ") + kVqbClean + ": cannot be made from " +
                    r.names.tmpl + ": " + why;
            return false;
        }
        fatal_set_log_name(r.log.c_str());
        return true;
    }
    const std::string name = r.names.clean.empty() ? kVqbClean : r.names.clean;
    r.part = name + ".part";
    vqb_stop_remove(r.part);
    std::string why;
    if (!vqb_copy_synced(r.names.tmpl, r.part, why)) {
        error = name + ": cannot be made from " + r.names.tmpl + ": " + why;
        return false;
    }
    vqb_step("template copied");
    vqb_stop_remove_data_file(name);
    if (!vqb_rename(r.part, name, error)) return false;
    vqb_stop_forget(r.part);
    r.part.clear();
    r.clean_made = true;
    r.clean = r.names.clean = name;
    vqb_step("copy in place");
    if (!vqb_sync(".", error)) return false;
    vqb_step("directory synced");
    return true;
}

void tick(CleanRun& r, const char* what, uint64_t count, const char* unit, const std::string& extra,
          uint64_t total) {
    vqb_progress_tick(r.progress, vqb_now_ms(), what, count, unit, extra, total);
    vqb_stop_line_shown(r.progress.shown > 0);
}

void on_rebuilt(void* context, const uint8_t* record, int16_t selector, bool, bool copied) {
    CleanRun& r = *static_cast<CleanRun*>(context);
    ++(selector == 0 ? r.summary->in_messages : r.summary->in_history_messages);
    if (copied) ++r.tally.copied;
    vqb_keys_add(r.keys, record, selector);
    tick(r, "/GO", r.summary->walked(), "messages",
         std::to_string(r.tally.copied) + " entries copied", r.messages);
    vqb_step("/GO record");
}

void on_compared(void* context, const uint8_t* entry, bool found) {
    CleanRun& r = *static_cast<CleanRun*>(context);
    VqbCleanSummary& s = *r.summary;
    ++s.entries;
    if (found) {
        ++s.kept;
    } else {
        switch (vqb_keys_fate(r.keys, entry)) {
            case VqbFate::kKept:
                if (r.tally.missing++ == 0) r.tally.first_missing = entry_text(entry);
                break;
            case VqbFate::kNotFlagged: ++s.not_flagged; break;
            case VqbFate::kNoMessage: ++s.no_message; break;
        }
    }
    tick(r, "checking", s.entries, "entries", "", r.history.records);
    vqb_step("/COMPARE entry");
}

void end_progress(CleanRun& r) {
    vqb_progress_end(r.progress);
    vqb_stop_line_shown(false);
}

// "/GO stopped: <the report>", with the status in words after the file's name when the
// report is a record manager's refusal ("... ERROR 18 ON FILE ..." gets "(disk full)", before
// the record manager's detail if the report has one), and what to do.
std::string job_failure(CleanRun& r, const char* option, const VqbJob& job) {
    r.logged = !r.options->dry_run;
    r.status = job.status;
    std::string message = job.message;
    // A dry run's clean copy is named as the real run's would be.
    const std::string quoted = "\"" + r.clean + "\"";
    if (const size_t at = message.find(quoted); !r.clean.empty() && at != std::string::npos)
        message.replace(at, quoted.size(), "\"vuqmhs.dat\"");
    std::string s = std::string(option) + " stopped: " + message;
    const char* words = btrutil_status_text(job.status);
    const std::string code = "ERROR " + std::to_string(job.status) + " ";
    if (!*words || message.find(code) == std::string::npos) return s;
    // The words go after the file's name, before the record manager's detail if it has one.
    const size_t named = s.find("ON FILE \"");
    const size_t quote = named == std::string::npos ? named : s.find('"', named + 9);
    const std::string said = std::string(" (") + words + ")";
    if (quote == std::string::npos)
        s += said;
    else
        s.insert(quote + 1, said);
    switch (job.status) {
        case kStatusFileInUse:
            s += "; the board is in use: stop the board's software or try again later";
            break;
        case kStatusDiskFull: {
            uint64_t free = 0;
            std::string ignored;
            const std::string where = r.options->dry_run ? r.scratch : std::string(".");
            const std::string folder =
                r.options->dry_run ? r.scratch.substr(0, r.scratch.rfind('/')) : r.board;
            const uint64_t needed = 2 * r.history_bytes;
            if (!vqb_free_space(where, free, ignored)) break;
            if (free < needed)
                s += "; the clean needs about " + vqb_size_text(needed) + " free in " + folder +
                     ", " + vqb_size_text(free) + " is free now; make room and run again";
            else
                s += "; " + folder + " has " + vqb_size_text(free) + " free, more than the " +
                     vqb_size_text(needed) + " the clean needs: a quota or a limit on the size of "
                     "files stands in the way";
            break;
        }
        case kStatusIoError: {
            // The file the report names, as spelt on disk.
            const std::string on = "ON FILE \"";
            const size_t from = message.find(on);
            const size_t to = from == std::string::npos ? from : message.find('"', from + on.size());
            std::string file = "FILE", found, ignored;
            if (to != std::string::npos) {
                file = message.substr(from + on.size(), to - from - on.size());
                if (vqb_find(file.c_str(), found, ignored) && !found.empty()) file = found;
            }
            s += "; " + vqb_damage_advice(file);
            break;
        }
        default: break;
    }
    return s;
}

bool run_jobs(CleanRun& r, std::string& error) {
    const bool on = vqb_progress_terminal() && !r.options->quiet;
    ToolObserver observer{};
    observer.context = &r;
    observer.rebuilt = on_rebuilt;
    observer.stop_note = kVqbStopNote;
    observer.clean_path = r.options->dry_run ? r.clean.c_str() : nullptr;
    vqb_progress_start(r.progress, on, vqb_now_ms());
    const VqbJob go = vqb_run_tool("/GO", observer);
    end_progress(r);
    if (!go.ok) {
        error = job_failure(r, "/GO", go);
        return false;
    }
    vqb_step("/GO done");
    // Tests only: an entry lost between /GO and the check, as an incomplete copy would lose it.
    if (std::getenv("VUQBOARD_TEST_DROP_ENTRY") && !vqb_drop_first(r.clean, error))
        return false;
    observer = ToolObserver{};
    observer.context = &r;
    observer.compared = on_compared;
    observer.stop_note = kVqbStopNote;
    observer.clean_path = r.options->dry_run ? r.clean.c_str() : nullptr;
    vqb_progress_start(r.progress, on, vqb_now_ms());
    const VqbJob compare = vqb_run_tool("/COMPARE", observer);
    end_progress(r);
    if (!compare.ok) {
        error = job_failure(r, "the check (/COMPARE)", compare);
        return false;
    }
    if (r.tally.missing > 0) {
        error = (r.options->dry_run ? std::string("the dry run's ") + kVqbClean : r.names.clean) +
                " lacks " + std::to_string(r.tally.missing) +
                " of the entries that /GO keeps (the first: \"" + r.tally.first_missing +
                "\"): the copy is incomplete";
        return false;
    }
    vqb_step("checked");
    return true;
}

// Removes the clean copy this run made, with every side file the record manager left.
void remove_clean_copy(CleanRun& r) {
    if (!r.clean_made && !r.options->dry_run) return;
    if (r.clean.empty()) return;
    vqb_remove(r.clean);
    for (const std::string& side : recmgr_side_files(r.clean)) vqb_remove(side);
    r.clean_made = false;
}

// Nothing dropped: the board stays as it is, without a swap or a backup.
void nothing_to_clean(CleanRun& r) {
    VqbCleanSummary& s = *r.summary;
    s.nothing_to_clean = true;
    remove_clean_copy(r);
    if (s.backup_reused && r.reused_link) {
        // A second name of the history that stays the history is no backup: it changes with it.
        if (!r.options->dry_run) vqb_remove(r.swap.backup);
        s.notes.push_back(r.swap.backup + ": " +
                          (r.options->dry_run ? "a real run removes it" : "removed") +
                          ": a second name of " + r.names.history +
                          " that changes with it is no backup");
    }
    s.backup.clear();
    s.backup_reused = false;
    std::string ignored;
    vqb_sync(".", ignored);
}

bool swap_in(CleanRun& r, std::string& error) {
    VqbCleanSummary& s = *r.summary;
    VqbSwap& w = r.swap;
    w.history = r.names.history;
    w.incoming = r.names.clean;
    w.like = r.names.history;
    w.stamp = vqb_stamp();
    if (s.backup_reused)
        s.notes.push_back(w.backup + ": " + (r.reused_link ? "a backup" : "a copy") + " of this " +
                          r.names.history +
                          " that an earlier run made and was stopped before its swap: " +
                          (r.options->dry_run ? "a real run keeps it as its backup"
                                              : "kept as this run's backup"));
    if (r.options->dry_run) {
        if (w.backup.empty()) w.backup = vqb_next_backup(r.names.history, w.stamp, error);
        s.backup = w.backup;
        return !w.backup.empty();
    }
    w.after_note = "cleaned, the old history is ";
    if (!vqb_swap(w, error)) return false;
    s.backup = w.backup;
    s.backup_copied = w.backup_copied;
    s.changed = true;
    for (const std::string& note : w.notes) s.notes.push_back(note);
    return true;
}

bool clean(CleanRun& r, std::string& error) {
    if (const std::string earlier = vqb_lock_earlier_note(); !earlier.empty())
        r.summary->notes.push_back(earlier);
    if (!find_files(r, error)) return false;
    r.summary->history = r.names.history;
    r.summary->messages = r.names.messages;
    r.summary->history_messages = r.names.history_messages;
    vqb_swap_clear_leftovers(r.names.history);
    if (!check_files(r, error)) return false;
    vqb_step("files checked");
    find_earlier_backup(r);
    if (!check_room(r, error) || !make_clean_copy(r, error) || !run_jobs(r, error)) return false;
    // Nothing dropped, and the copy as large as the history (entries that share a key of a
    // history with duplicates count as found by the check, but /GO copies one of them).
    if (r.summary->dropped() == 0 && r.tally.copied == r.summary->entries) {
        nothing_to_clean(r);
        return true;
    }
    return swap_in(r, error);
}

// Puts back what a run that stopped before the swap made.
void undo(CleanRun& r) {
    if (r.swap.swapped) return;
    if (!r.part.empty()) vqb_remove(r.part);
    remove_clean_copy(r);
    vqb_swap_undo(r.swap);
    std::string ignored;
    vqb_sync(".", ignored);
}

void keep_backups(CleanRun& r, std::FILE* err) {
    if (r.options->keep == 0 || !r.summary->changed) return;
    std::string error;
    if (!vqb_keep_backups(r.names.history, r.options->keep, r.summary->backup,
                          r.summary->removed_backups, error))
        std::fprintf(err, "vuqboard: warning: %s; the board is cleaned all the same\n", error.c_str());
}

// The run's line in VUQBOARD.LOG; a log that cannot be written is a warning, never a failure
// of the clean.
void log_clean(const VqbCleanSummary& s, int status, std::FILE* err) {
    VqbLogEntry e;
    e.command = "clean";
    e.result = vqb_clean_result(s, status);
    e.entries = s.entries;
    e.kept = s.kept;
    e.dropped = s.dropped();
    if (!s.nothing_to_clean && status == kVqbExitOk) e.backup = s.backup;
    e.seconds = s.seconds;
    e.reason = s.error;
    vqb_log_or_warn(e, err);
}

}  // namespace

int vqb_clean(const VqbCleanOptions& options, VqbCleanSummary& summary, std::FILE* err) {
    const int64_t start = vqb_now_ms();
    summary = VqbCleanSummary{};
    summary.dry_run = options.dry_run;
    vqb_stop_start(options.dry_run ? kDryRunNote : kVqbStopNote,
                   options.dry_run ? kDryRunLead : nullptr);
    CleanRun r;
    r.options = &options;
    r.summary = &summary;
    std::string error;
    bool entered = false;
    const int locked = vqb_enter_board(options.dir, r.board, entered, error);
    summary.board = r.board;
    if (!entered) {
        summary.error = error;
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        return locked;
    }
    const bool ok = locked == kVqbExitOk && clean(r, error);
    if (!ok) undo(r);
    if (options.dry_run) {
        fatal_set_log_name(nullptr);
        remove_clean_copy(r);
        if (!r.log.empty()) vqb_remove(r.log);
        if (!r.scratch.empty()) vqb_remove_tree(r.scratch);
        vqb_stop_keep_all();
    }
    summary.seconds = static_cast<double>(vqb_now_ms() - start) / 1000.0;
    if (!ok) summary.error = error;
    const int status = ok ? kVqbExitOk : vqb_failure_status(locked, r.status);
    if (!ok) {
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        if (options.dry_run)
            std::fprintf(err, "vuqboard: dry run: the real run would stop here before the swap; "
                              "nothing of the board was changed\n");
        else
            std::fprintf(err,
                         "vuqboard: stopped before the swap; nothing of the board was changed%s\n",
                         r.logged ? " (the failure is also in CATASTRO.TXT)" : "");
        // After the reason, so that a log that cannot be written either is not the first line.
        if (locked == kVqbExitOk && !options.dry_run) log_clean(summary, status, err);
        if (locked == kVqbExitOk) vqb_lock_finished();
        return status;
    }
    for (const std::string& warning : r.swap.warnings)
        std::fprintf(err, "vuqboard: warning: %s\n", warning.c_str());
    keep_backups(r, err);
    if (!options.dry_run) log_clean(summary, status, err);
    vqb_lock_finished();
    return kVqbExitOk;
}

const char* vqb_clean_result(const VqbCleanSummary& s, int status) {
    if (status == kVqbExitBusy) return "busy";
    if (status != kVqbExitOk) return "failed";
    if (s.nothing_to_clean) return "nothing-to-clean";
    return s.dry_run ? "dry-run" : "cleaned";
}

std::string vqb_clean_json(const VqbCleanSummary& s, int status) {
    auto n = [](uint64_t v) { return std::to_string(v); };
    const std::string middle =
        vqb_json_member("dry_run", s.dry_run ? "true" : "false") +
        vqb_json_member("entries_read", n(s.entries)) + vqb_json_member("entries_kept", n(s.kept)) +
        vqb_json_member("entries_dropped", n(s.dropped())) +
        vqb_json_member("dropped_no_message", n(s.no_message)) +
        vqb_json_member("dropped_not_flagged", n(s.not_flagged)) +
        vqb_json_member("messages_walked", n(s.walked())) +
        vqb_json_member("messages_in_pevmsg", n(s.in_messages)) +
        vqb_json_member("messages_in_pevmhsm", n(s.in_history_messages)) +
        vqb_json_member("backups_removed", vqb_json_names(s.removed_backups));
    const std::string none;
    return vqb_change_json({"clean", s.board, vqb_clean_result(s, status), status, s.error,
                            s.history, s.nothing_to_clean ? none : s.backup, s.backup_reused,
                            s.backup_copied, s.notes, s.seconds},
                           middle);
}

void vqb_print_clean(const VqbCleanSummary& s, std::FILE* o) {
    for (const std::string& note : s.notes) std::fprintf(o, "%s\n", note.c_str());
    if (s.nothing_to_clean)
        std::fprintf(o, "%s: nothing to clean: every entry has its message%s\n", s.board.c_str(),
                     s.dry_run ? " (dry run)" : "");
    else if (s.dry_run)
        std::fprintf(o, "Dry run on the board in %s: its files read where they are; the board is "
                        "unchanged.\n",
                     s.board.c_str());
    else
        std::fprintf(o, "Cleaned the board in %s.\n", s.board.c_str());
    auto row = [o](const std::string& label, uint64_t n) {
        std::fprintf(o, "  %-26s %10" PRIu64 "\n", label.c_str(), n);
    };
    row(s.history + " entries read", s.entries);
    row("kept", s.kept);
    row("dropped", s.dropped());
    row("  no message", s.no_message);
    row("  message not flagged", s.not_flagged);
    row("messages walked", s.walked());
    row("  in " + s.messages, s.in_messages);
    row("  in " + s.history_messages, s.in_history_messages);
    if (!s.nothing_to_clean)
        std::fprintf(o, "  %-26s %s\n", s.dry_run ? "backup would be" : "backup", s.backup.c_str());
    if (!s.removed_backups.empty()) {
        row("backups removed", s.removed_backups.size());
        for (const std::string& name : s.removed_backups) std::fprintf(o, "    %s\n", name.c_str());
    }
    std::fprintf(o, "  %-26s %10.2f s\n", "time taken", s.seconds);
}

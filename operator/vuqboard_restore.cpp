// `vuqboard restore`: puts a backup of PEVMHS.DAT back in its place, by the same safe swap as
// clean (vuqboard_swap.cpp), under the board's lock.
//
// The steps: the lock; the backup chosen (NAME, or the newest) among the folder's backups of
// PEVMHS.DAT; checked: it opens and has PEVMHS.DAT's record length, keys and format (the
// template's when PEVMHS.DAT itself cannot be read); the checks up front; a synced copy of the
// backup beside the history (PEVMHS.DAT.restoring), so that the backup stays as it is; then the
// swap: the copy gets PEVMHS.DAT's owner, mode and attributes, the current PEVMHS.DAT is kept
// as a backup itself, and the copy is renamed over it. A failure before the rename leaves the
// board as it was.
#include <sys/stat.h>
#include <unistd.h>

#include "operator/vuqboard.h"
#include "recmgr/convert.h"
#include "recmgr/engine.h"

namespace {

struct RestoreRun {
    const VqbRestoreOptions* options = nullptr;
    VqbRestoreSummary* summary = nullptr;
    std::string board;
    std::string history;  // PEVMHS.DAT as spelt on disk, "" when the board has none
    bool history_readable = false;
    VqbShape shape;       // PEVMHS.DAT's, or the template's
    std::string shape_of;  // which of them
    std::string incoming;  // the copy of the backup
    bool incoming_made = false;
    VqbSwap swap;
    int16_t status = 0;
};

bool choose(RestoreRun& r, std::string& error) {
    const std::string history = r.history.empty() ? kVqbHistory : r.history;
    std::vector<std::string> names;
    if (!vqb_backup_names(history, names, error)) return false;
    const std::string& wanted = r.options->name;
    if (wanted.empty()) {
        if (names.empty()) {
            error = r.board + ": no backup of " + history + " to restore (" + history +
                    ".YYYY-MM-DD-HHMM.bak)";
            return false;
        }
        r.summary->restored = names.front();
        return true;
    }
    for (const std::string& name : names)
        if (name == wanted) {
            r.summary->restored = name;
            return true;
        }
    error = wanted + ": not a backup of " + history + " in " + r.board +
            (names.empty() ? std::string(" (there is none)")
                           : "; vuqboard backups lists them (the newest: " + names.front() + ")");
    return false;
}

bool fail_with_status(RestoreRun& r) {
    if (vqb_files_status() != 0) r.status = vqb_files_status();
    return false;
}

// What the backup must match: PEVMHS.DAT's shape, or the template's when PEVMHS.DAT cannot
// be read (a damaged history is what a restore is for), or nothing when neither is there.
bool current_shape(RestoreRun& r, std::string& error) {
    if (!r.history.empty()) {
        std::string why;
        if (vqb_shape(r.history, r.shape, why)) {
            r.history_readable = true;
            r.shape_of = r.history;
            return true;
        }
        const int16_t status = vqb_files_status();
        if (status == kStatusFileInUse || status == kStatusAccessDenied) {
            error = why;
            return fail_with_status(r);
        }
        r.summary->notes.push_back(why + ": restored over all the same");
    }
    std::string tmpl;
    if (!vqb_find(kVqbTemplate, tmpl, error)) return false;
    std::string why;
    if (!tmpl.empty() && vqb_shape(tmpl, r.shape, why)) r.shape_of = tmpl;
    return true;
}

bool check_backup(RestoreRun& r, std::string& error) {
    const std::string& backup = r.summary->restored;
    VqbShape shape;
    if (!vqb_shape(backup, shape, error)) return fail_with_status(r);
    r.summary->entries = shape.records;
    if (r.shape_of.empty()) return true;
    if (const std::string d = vqb_shape_difference(r.shape_of, r.shape, backup, shape); !d.empty()) {
        error = d;
        return false;
    }
    RecmgrFormat want = RecmgrFormat::kOwn, have = RecmgrFormat::kOwn;
    std::string why;
    if (recmgr_format_of(r.shape_of, want, why) == 0 && recmgr_format_of(backup, have, why) == 0 &&
        want != have) {
        error = backup + " is " +
                (have == RecmgrFormat::kNative ? "a native 5.x file" : "a file of the record manager's own format") +
                ", " + r.shape_of + " is not; the board's software would lose its history";
        return false;
    }
    return true;
}

bool check_room(RestoreRun& r, std::string& error) {
    struct stat b {}, h {};
    if (::stat(r.summary->restored.c_str(), &b) != 0) {
        error = r.summary->restored + ": " + vqb_errno_text();
        return false;
    }
    const bool have = !r.history.empty() && ::stat(r.history.c_str(), &h) == 0;
    VqbRoom room;
    room.like = have ? r.history : r.summary->restored;
    room.label = "the restored " + (r.history.empty() ? std::string(kVqbHistory) : r.history);
    room.needed = static_cast<uint64_t>(b.st_size);
    room.copy = have ? static_cast<uint64_t>(h.st_size) : 0;
    room.what = "the restore";
    room.why = "a copy of " + r.summary->restored;
    bool links = true;
    return vqb_swap_check(r.board, room, links, error);
}

bool restore(RestoreRun& r, std::string& error) {
    if (const std::string earlier = vqb_lock_earlier_note(); !earlier.empty())
        r.summary->notes.push_back(earlier);
    if (!vqb_find(kVqbHistory, r.history, error)) return false;
    r.summary->history = r.history.empty() ? kVqbHistory : r.history;
    vqb_swap_clear_leftovers(r.summary->history);
    if (!choose(r, error) || !current_shape(r, error) || !check_backup(r, error)) return false;
    if (!r.history.empty()) {
        struct stat h {}, b {};
        if (::stat(r.history.c_str(), &h) == 0 && ::stat(r.summary->restored.c_str(), &b) == 0 &&
            h.st_dev == b.st_dev && h.st_ino == b.st_ino) {
            error = r.summary->restored + ": a second name of " + r.history +
                    " itself (an earlier clean was stopped before its swap): nothing to restore";
            return false;
        }
    }
    if (!check_room(r, error)) return false;
    vqb_step("files checked");
    r.incoming = r.summary->history + kVqbRestoring;
    vqb_stop_remove_data_file(r.incoming);
    r.incoming_made = true;
    if (!vqb_copy_synced(r.summary->restored, r.incoming, error)) return false;
    vqb_step("backup copied");
    VqbSwap& w = r.swap;
    w.history = r.history;
    w.incoming = r.incoming;
    w.like = r.history.empty() ? r.summary->restored : r.history;
    w.stamp = vqb_stamp();
    w.backup = r.history.empty() ? "" : vqb_linked_backup(r.history);
    r.summary->backup_reused = !w.backup.empty();
    w.after_note = "restored " + r.summary->restored +
                   (r.history.empty() ? "" : ", the replaced history is ");
    if (!vqb_swap(w, error)) return false;
    r.incoming_made = false;
    r.summary->backup = w.backup;
    r.summary->backup_copied = w.backup_copied;
    r.summary->changed = true;
    for (const std::string& note : w.notes) r.summary->notes.push_back(note);
    return true;
}

void undo(RestoreRun& r) {
    if (r.swap.swapped) return;
    if (r.incoming_made) {
        vqb_remove(r.incoming);
        for (const std::string& side : recmgr_side_files(r.incoming)) vqb_remove(side);
    }
    vqb_swap_undo(r.swap);
    std::string ignored;
    vqb_sync(".", ignored);
}

// The run's line in VUQBOARD.LOG (the restored backup's entries as read and kept); a log
// that cannot be written is a warning.
void log_restore(const VqbRestoreSummary& s, int status, std::FILE* err) {
    VqbLogEntry e;
    e.command = "restore";
    e.result = vqb_restore_result(s, status);
    e.entries = e.kept = status == kVqbExitOk ? s.entries : 0;
    if (status == kVqbExitOk) e.backup = s.backup;
    e.seconds = s.seconds;
    e.reason = status == kVqbExitOk && !s.restored.empty() ? "from " + s.restored : s.error;
    vqb_log_or_warn(e, err);
}

}  // namespace

int vqb_restore(const VqbRestoreOptions& options, VqbRestoreSummary& summary, std::FILE* err) {
    const int64_t start = vqb_now_ms();
    summary = VqbRestoreSummary{};
    vqb_stop_start(kVqbStopNote);
    RestoreRun r;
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
    const bool ok = locked == kVqbExitOk && restore(r, error);
    if (!ok) undo(r);
    summary.seconds = static_cast<double>(vqb_now_ms() - start) / 1000.0;
    const int status = ok ? kVqbExitOk : vqb_failure_status(locked, r.status);
    if (!ok) summary.error = error;
    if (!ok) {
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        std::fprintf(err, "vuqboard: stopped before the swap; nothing of the board was changed\n");
        // After the reason, so that a log that cannot be written either is not the first line.
        if (locked == kVqbExitOk) {
            log_restore(summary, status, err);
            vqb_lock_finished();
        }
        return status;
    }
    for (const std::string& warning : r.swap.warnings)
        std::fprintf(err, "vuqboard: warning: %s\n", warning.c_str());
    log_restore(summary, status, err);
    vqb_lock_finished();
    return kVqbExitOk;
}

const char* vqb_restore_result(const VqbRestoreSummary&, int status) {
    if (status == kVqbExitBusy) return "busy";
    return status == kVqbExitOk ? "restored" : "failed";
}

std::string vqb_restore_json(const VqbRestoreSummary& s, int status) {
    const std::string middle = vqb_json_member("restored", vqb_json_text_or_null(s.restored)) +
                               vqb_json_member("entries", std::to_string(s.entries));
    return vqb_change_json({"restore", s.board, vqb_restore_result(s, status), status, s.error,
                            s.history, s.backup, s.backup_reused, s.backup_copied, s.notes,
                            s.seconds},
                           middle);
}

void vqb_print_restore(const VqbRestoreSummary& s, std::FILE* o) {
    for (const std::string& note : s.notes) std::fprintf(o, "%s\n", note.c_str());
    std::fprintf(o, "Restored %s as %s in %s.\n", s.restored.c_str(), s.history.c_str(),
                 s.board.c_str());
    std::fprintf(o, "  %-26s %10u\n", "entries", static_cast<unsigned>(s.entries));
    std::fprintf(o, "  %-26s %s\n", "replaced history kept as",
                 s.backup.empty() ? "(the board had none)" : s.backup.c_str());
    std::fprintf(o, "  %-26s %10.2f s\n", "time taken", s.seconds);
}

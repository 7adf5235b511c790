// `vuqboard clean`: the whole clean-up of a board's header history, stopping before the swap,
// with the board as it was, at the first problem.
//
// The steps, in order:
//   1. find PEVMSG.DAT, PEVMHSM.DAT, PEVMHS.DAT and PEVMHS.VIR (any letter case);
//   2. check them through the record manager: each opens, the template has PEVMHS.DAT's
//      record length, keys and format and holds no records, and an existing VUQMHS.DAT is a
//      leftover (PEVMHS.DAT's shape, every entry also in PEVMHS.DAT: nothing is lost when
//      it is replaced, since /GO makes it again from PEVMHS.DAT);
//   3. VUQMHS.DAT from the template: copied to VUQMHS.DAT.part, synced, renamed into place;
//   4. /GO, the tool's own job, in-process (vuqboard_jobs.cpp);
//   5. /COMPARE's selection, the tool's own walk: every PEVMHS.DAT entry that VUQMHS.DAT
//      lacks must be one that /GO's rule drops (no message, or a message without 0x0200);
//   6. the swap: VUQMHS.DAT synced; PEVMHS.DAT linked to its dated backup name (never over
//      an existing file); the directory synced; VUQMHS.DAT renamed over PEVMHS.DAT; the
//      directory synced.
// A kill at any moment leaves PEVMHS.DAT in place: before the rename it is the old file
// (perhaps with its backup beside it already), after it the new one with its backup. A
// failure before the swap removes what this run made (VUQMHS.DAT, the backup name); a /GO
// failure is also in CATASTRO.TXT, as the tool logs it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "operator/btrutil.h"
#include "operator/vuqboard.h"
#include "platform/host.h"
#include "recmgr/convert.h"
#include "tool/records.h"
#include "util/date.h"

namespace {

struct Names {  // the board's files as named on disk
    std::string messages, history_messages, history, tmpl, clean;
};

struct Tally {
    uint64_t messages = 0, history_messages = 0;  // records walked by /GO
    uint64_t copied = 0;                          // entries /GO inserted
    uint64_t entries = 0, kept = 0;               // PEVMHS.DAT entries checked, found in VUQMHS.DAT
    uint64_t no_message = 0, not_flagged = 0;     // dropped, and why
    uint64_t missing = 0;                         // kept by /GO's rule, yet not in VUQMHS.DAT
    std::string first_missing;                    // the text of the first of those
};

struct CleanRun {
    std::FILE* out = nullptr;
    bool dry_run = false;
    std::string board;  // the board's directory, absolute
    Names names;
    VqbShape history;
    VqbKeys keys;
    Tally tally;
    VqbProgress progress;
    std::vector<std::string> notes;  // decisions the summary tells
    // What this run made, to be undone when it stops before the swap.
    std::string part, clean_made, backup;
    bool swapped = false;
    bool logged = false;  // a job's failure went to CATASTRO.TXT, as the tool logs it
};

std::string entry_text(const uint8_t* entry) {
    const char* text = reinterpret_cast<const char*>(entry) + kHeaderText;
    std::string s(text, strnlen(text, kHeaderLength - kHeaderText));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

bool find_files(Names& n, std::string& error) {
    struct Want {
        const char* name;
        std::string* found;
        bool required;
    } wants[] = {{kVqbMessages, &n.messages, true},
                 {kVqbHistoryMessages, &n.history_messages, true},
                 {kVqbHistory, &n.history, true},
                 {kVqbTemplate, &n.tmpl, true},
                 {kVqbClean, &n.clean, false}};
    for (const Want& w : wants) {
        if (!vqb_find(w.name, *w.found, error)) return false;
        if (w.found->empty() && w.required) {
            error = std::string(w.name) + ": file not found";
            return false;
        }
    }
    return true;
}

bool check_leftover(CleanRun& r, std::string& error) {
    const std::string& clean = r.names.clean;
    const std::string refusal =
        clean + ": exists and is not known to be a leftover of an earlier run (";
    const std::string advice = "); move it away and run again";
    VqbShape shape;
    std::string why;
    if (!vqb_shape(clean, shape, why)) {
        error = refusal + why + advice;
        return false;
    }
    if (const std::string d = vqb_shape_difference(r.names.history, r.history, clean, shape);
        !d.empty()) {
        error = refusal + d + advice;
        return false;
    }
    uint32_t entries = 0;
    if (!vqb_is_subset(clean, r.names.history, entries, why, error)) {
        if (!why.empty()) error = refusal + why + advice;
        return false;
    }
    r.notes.push_back(clean + ": a leftover of an earlier run (" +
                      (entries == 1 ? std::string("1 entry, also")
                                    : std::to_string(entries) + " entries, each also") +
                      " in " + r.names.history + "): replaced");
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
    error = tmpl + " is " + format_words(t) + ", " + history + " " + format_words(h) +
            "; a clean would leave the board a history of the other format (btrutil convert makes "
            "a template of "
            "the board's format)";
    return false;
}

bool check_files(CleanRun& r, std::string& error) {
    VqbShape shape;
    if (!vqb_shape(r.names.messages, shape, error) ||
        !vqb_shape(r.names.history_messages, shape, error) ||
        !vqb_shape(r.names.history, r.history, error))
        return false;
    if (r.history.spec.keys.empty()) {
        error = r.names.history + ": has no key 0, by which /GO looks its entries up";
        return false;
    }
    VqbShape tmpl;
    if (!vqb_shape(r.names.tmpl, tmpl, error)) return false;
    if (const std::string d = vqb_shape_difference(r.names.history, r.history, r.names.tmpl, tmpl);
        !d.empty()) {
        error = d;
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

bool make_clean_copy(CleanRun& r, std::string& error) {
    const std::string name = r.names.clean.empty() ? kVqbClean : r.names.clean;
    r.part = name + ".part";
    std::string why;
    if (!vqb_copy_synced(r.names.tmpl, r.part, why)) {
        error = name + ": cannot be made from " + r.names.tmpl + ": " + why;
        return false;
    }
    vqb_step("template copied");
    if (!vqb_rename(r.part, name, error)) return false;
    r.part.clear();
    r.clean_made = r.names.clean = name;
    vqb_step("copy in place");
    if (!vqb_sync(".", error)) return false;
    vqb_step("directory synced");
    return true;
}

void on_rebuilt(void* context, const uint8_t* record, int16_t selector, bool, bool copied) {
    CleanRun& r = *static_cast<CleanRun*>(context);
    ++(selector == 0 ? r.tally.messages : r.tally.history_messages);
    if (copied) ++r.tally.copied;
    vqb_keys_add(r.keys, record, selector);
    const uint64_t walked = r.tally.messages + r.tally.history_messages;
    vqb_progress_tick(r.progress, vqb_now_ms(), "/GO", walked, "messages",
                      std::to_string(r.tally.copied) + " entries copied");
    vqb_step("/GO record");
}

void on_compared(void* context, const uint8_t* entry, bool found) {
    CleanRun& r = *static_cast<CleanRun*>(context);
    Tally& t = r.tally;
    ++t.entries;
    if (found) {
        ++t.kept;
    } else {
        switch (vqb_keys_fate(r.keys, entry)) {
            case VqbFate::kKept:
                if (t.missing++ == 0) t.first_missing = entry_text(entry);
                break;
            case VqbFate::kNotFlagged: ++t.not_flagged; break;
            case VqbFate::kNoMessage: ++t.no_message; break;
        }
    }
    vqb_progress_tick(r.progress, vqb_now_ms(), "checking", t.entries, "entries");
    vqb_step("/COMPARE entry");
}

// "/GO stopped: <the report>", with the status in words when the report is a record
// manager's refusal ("... ERROR 18 ON FILE ..." gets "(disk full)").
std::string job_failure(CleanRun& r, const char* option, const VqbJob& job) {
    r.logged = true;
    std::string s = std::string(option) + " stopped: " + job.message;
    const char* words = btrutil_status_text(job.status);
    const std::string code = "ERROR " + std::to_string(job.status) + " ";
    if (*words && job.message.find(code) != std::string::npos)
        s.append(" (").append(words).append(")");
    return s;
}

bool run_jobs(CleanRun& r, std::string& error) {
    ToolObserver observer{};
    observer.context = &r;
    observer.rebuilt = on_rebuilt;
    observer.stop_note = kVqbCleanStopNote;
    vqb_progress_start(r.progress, vqb_progress_terminal(), vqb_now_ms());
    const VqbJob go = vqb_run_tool("/GO", observer);
    vqb_progress_end(r.progress);
    if (!go.ok) {
        error = job_failure(r, "/GO", go);
        return false;
    }
    vqb_step("/GO done");
    // Tests only: an entry lost between /GO and the check, as an incomplete copy would lose it.
    if (std::getenv("VUQBOARD_TEST_DROP_ENTRY") && !vqb_drop_first(r.names.clean, error))
        return false;
    observer = ToolObserver{};
    observer.context = &r;
    observer.compared = on_compared;
    observer.stop_note = kVqbCleanStopNote;
    vqb_progress_start(r.progress, vqb_progress_terminal(), vqb_now_ms());
    const VqbJob compare = vqb_run_tool("/COMPARE", observer);
    vqb_progress_end(r.progress);
    if (!compare.ok) {
        error = job_failure(r, "the check (/COMPARE)", compare);
        return false;
    }
    if (r.tally.missing > 0) {
        error = r.names.clean + " lacks " + std::to_string(r.tally.missing) +
                " of the entries that /GO keeps (the first: \"" + r.tally.first_missing +
                "\"): the copy is incomplete";
        return false;
    }
    vqb_step("checked");
    return true;
}

// "YYYY-MM-DD-HHMM" of the machine's clock (VUQ_CLOCK fixes it, as for the tool).
std::string stamp() {
    const PackedDate d = date_today();
    const PackedTime t = time_now();
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d-%02d%02d", (d >> 9) + 1980, (d >> 5) & 15, d & 31,
                  t >> 11, (t >> 5) & 63);
    return s;
}

// The backup: a second name for PEVMHS.DAT, the first free one of NAME.STAMP.bak,
// NAME.STAMP-2.bak, ...; link(2) never replaces an existing file. A dry run starts at the
// first name that is free in the board's own directory, so it names the backup a real run
// would make.
bool link_backup(CleanRun& r, std::string& error) {
    const std::string now = stamp();
    auto name_of = [&](int i) { return vqb_backup_name(r.names.history, now, i); };
    int first = 1;
    while (r.dry_run && first < kVqbBackupsPerMinute &&
           ::access((r.board + "/" + name_of(first)).c_str(), F_OK) == 0)
        ++first;
    for (int i = first; i <= kVqbBackupsPerMinute; ++i) {
        const std::string name = name_of(i);
        bool exists = false;
        if (vqb_link(r.names.history, name, exists, error)) {
            r.backup = name;
            return true;
        }
        if (!exists) return false;
    }
    error = name_of(1) + ": that name and " + std::to_string(kVqbBackupsPerMinute - 1) +
            " more are taken; move old backups away";
    return false;
}

bool swap(CleanRun& r, std::string& error) {
    if (!vqb_sync(r.names.clean, error)) return false;
    vqb_step("copy synced");
    if (!link_backup(r, error)) return false;
    vqb_step("backup linked");
    if (!vqb_sync(".", error)) return false;
    vqb_step("backup synced");
    if (!vqb_rename(r.names.clean, r.names.history, error)) return false;
    r.swapped = true;
    vqb_step("swapped");
    if (!vqb_sync(".", error)) {
        r.notes.push_back("warning: " + error + "; the new " + r.names.history + " is in place");
        error.clear();
    }
    vqb_step("swap synced");
    return true;
}

// Puts back what a run that stopped before the swap made.
void undo(CleanRun& r) {
    if (r.swapped) return;
    if (!r.part.empty()) vqb_remove(r.part);
    if (!r.clean_made.empty()) vqb_remove(r.clean_made);
    if (!r.backup.empty()) vqb_remove(r.backup);
    std::string ignored;
    vqb_sync(".", ignored);
}

void print_summary(const CleanRun& r, int64_t ms) {
    const Tally& t = r.tally;
    std::FILE* o = r.out;
    for (const std::string& note : r.notes) std::fprintf(o, "%s\n", note.c_str());
    if (r.dry_run)
        std::fprintf(o, "Dry run on a scratch copy of the board in %s; the board is unchanged.\n",
                     r.board.c_str());
    else
        std::fprintf(o, "Cleaned the board in %s.\n", r.board.c_str());
    auto row = [o](const std::string& label, uint64_t n) {
        std::fprintf(o, "  %-26s %10" PRIu64 "\n", label.c_str(), n);
    };
    row(r.names.history + " entries read", t.entries);
    row("kept", t.kept);
    row("dropped", t.entries - t.kept);
    row("  no message", t.no_message);
    row("  message not flagged", t.not_flagged);
    row("messages walked", t.messages + t.history_messages);
    row("  in " + r.names.messages, t.messages);
    row("  in " + r.names.history_messages, t.history_messages);
    std::fprintf(o, "  %-26s %s\n", r.dry_run ? "backup would be" : "backup", r.backup.c_str());
    std::fprintf(o, "  %-26s %10.2f s\n", "time taken", static_cast<double>(ms) / 1000.0);
}

// Copies the board's files into a fresh scratch directory and makes it the current one.
bool enter_scratch(CleanRun& r, std::string& scratch, std::string& error) {
    scratch = vqb_scratch_dir(error);
    if (scratch.empty()) return false;
    for (const std::string* name : {&r.names.messages, &r.names.history_messages, &r.names.history,
                                    &r.names.tmpl, &r.names.clean})
        if (!name->empty() && !vqb_copy_synced(*name, scratch + "/" + *name, error)) return false;
    if (::chdir(scratch.c_str()) != 0) {
        error = scratch + ": " + vqb_errno_text();
        return false;
    }
    return true;
}

// Back in the board's directory (or at the root, when it is gone), so the scratch copy can go.
void leave_scratch(const std::string& where) {
    if (::chdir(where.c_str()) != 0 && ::chdir("/") != 0) std::perror("vuqboard: chdir");
}

bool clean(CleanRun& r, std::string& error) {
    if (!check_files(r, error)) return false;
    vqb_step("files checked");
    return make_clean_copy(r, error) && run_jobs(r, error) && swap(r, error);
}

}  // namespace

int vqb_clean(const std::string& dir, bool dry_run, std::FILE* out, std::FILE* err) {
    const int64_t start = vqb_now_ms();
    platform_set_stop_note(kVqbCleanStopNote);
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(err, "vuqboard: %s: %s\n", dir.c_str(), vqb_errno_text().c_str());
        return kVqbExitFailed;
    }
    char here[PATH_MAX];
    const std::string where = ::getcwd(here, sizeof here) ? here : dir;
    CleanRun r;
    r.out = out;
    r.dry_run = dry_run;
    r.board = where;
    std::string error, scratch;
    bool ok = find_files(r.names, error) && (!dry_run || enter_scratch(r, scratch, error)) &&
              clean(r, error);
    if (!ok) undo(r);
    if (!scratch.empty()) {
        leave_scratch(where);
        vqb_remove_tree(scratch);
    }
    if (!ok) {
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        std::fprintf(err, "vuqboard: stopped before the swap; nothing of the board was changed%s\n",
                     r.logged ? " (the failure is also in CATASTRO.TXT)" : "");
        return kVqbExitFailed;
    }
    print_summary(r, vqb_now_ms() - start);
    return kVqbExitOk;
}

void vqb_step(const char* name) {
    static const long kill_at = [] {
        const char* v = std::getenv("VUQBOARD_TEST_KILL_AT");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    static long steps = 0;
    if (kill_at <= 0 || ++steps != kill_at) return;
    std::fprintf(stderr, "vuqboard: killed at step %ld (%s)\n", steps, name);
    ::kill(::getpid(), SIGKILL);
}

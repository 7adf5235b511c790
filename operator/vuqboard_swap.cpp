// The change of a board's history that clean and restore share, made so that PEVMHS.DAT is
// always there, the old one or the new one, and never without a backup of the old:
//   - the checks up front, the same in a rehearsal: a file can be made in the board's folder
//     and given the history's owner, group, mode and extended attributes (a probe, made and
//     removed), and there is room for what the run writes;
//   - the swap: the new file gets the history's owner, mode and attributes and is synced; the
//     old one gets its backup name (a second name, link(2); where the file system refuses
//     links, a synced copy given its name without replacing any file); the folder is synced;
//     the new file is renamed over PEVMHS.DAT, with the ending signals held so that the line
//     a signal prints says which of the two it is; the folder is synced again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "operator/vuqboard.h"
#include "util/date.h"

namespace {

constexpr const char* kProbe = "VUQBOARD.TMP";       // the folder's check: made, then removed
constexpr const char* kProbeLink = "VUQBOARD.TMP2";  // its second name, where links are made
constexpr const char* kCopying = ".copying";         // after the history's name: a backup copy

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The probe: made, given `like`'s owner, mode and attributes, linked once; removed again.
bool probe(const std::string& board, const std::string& like, const std::string& label, bool& links,
           std::string& error) {
    vqb_stop_remove(kProbe);
    vqb_stop_remove(kProbeLink);
    vqb_remove(kProbeLink);
    int fd = ::open(kProbe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {  // an earlier run's, stopped: this run holds the lock
        vqb_remove(kProbe);
        fd = ::open(kProbe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        error = vqb_folder_refusal(board, errno);
        return false;
    }
    bool ok = like.empty() || vqb_copy_attributes(like, fd, label, error);
    ::close(fd);
    bool exists = false;
    std::string why;
    links = vqb_link(kProbe, kProbeLink, exists, why) || !vqb_links_refused(errno);
    vqb_remove(kProbeLink);
    vqb_remove(kProbe);
    vqb_stop_forget(kProbeLink);
    vqb_stop_forget(kProbe);
    return ok;
}

// The first free backup name of `stamp`; "" when all are taken.
std::string free_backup_name(const std::string& history, const std::string& stamp) {
    for (int i = 1; i <= kVqbBackupsPerMinute; ++i) {
        const std::string name = vqb_backup_name(history, stamp, i);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return "";
}

std::string all_taken(const std::string& history, const std::string& stamp) {
    return vqb_backup_name(history, stamp, 1) + ": that name and " +
           std::to_string(kVqbBackupsPerMinute - 1) +
           " more are taken; move old backups away (vuqboard clean --keep N keeps the newest N)";
}

// The backup as a synced copy with the history's owner, mode and attributes, written beside
// and then given the first free backup name without replacing any file.
bool copy_backup(VqbSwap& s, std::string& error) {
    const std::string temp = s.history + kCopying;
    vqb_stop_remove(temp);
    if (!vqb_copy_synced(s.history, temp, error) ||
        !vqb_copy_attributes_to(s.history, temp, error)) {
        vqb_remove(temp);
        return false;
    }
    vqb_step("backup copied");
    for (int i = 1; i <= kVqbBackupsPerMinute; ++i) {
        const std::string name = vqb_backup_name(s.history, s.stamp, i);
        bool exists = false;
        if (vqb_place(temp, name, exists, error)) {
            vqb_stop_remove(name);
            vqb_stop_forget(temp);
            s.backup = name;
            s.backup_made = s.backup_copied = true;
            return true;
        }
        if (!exists) break;
        if (i == kVqbBackupsPerMinute) error = all_taken(s.history, s.stamp);
    }
    vqb_remove(temp);
    return false;
}

// The backup: a second name for the history, the first free one of NAME.STAMP.bak,
// NAME.STAMP-2.bak, ...; link(2) never replaces an existing file. Where the file system
// refuses links, a copy.
bool make_backup(VqbSwap& s, std::string& error) {
    for (int i = 1; i <= kVqbBackupsPerMinute; ++i) {
        const std::string name = vqb_backup_name(s.history, s.stamp, i);
        bool exists = false;
        if (vqb_link(s.history, name, exists, error)) {
            vqb_stop_remove(name);
            s.backup = name;
            s.backup_made = true;
            return true;
        }
        if (exists) continue;
        if (!vqb_links_refused(errno)) return false;
        const std::string refusal = vqb_errno_text();
        if (!copy_backup(s, error)) {
            error = s.history + ": no backup can be made: the file system refuses hard links (" +
                    refusal + ") and a copy failed: " + error;
            return false;
        }
        s.notes.push_back(s.history + ": the file system refuses hard links (" + refusal +
                          "): the backup " + s.backup + " is a synced copy");
        return true;
    }
    error = all_taken(s.history, s.stamp);
    return false;
}

}  // namespace

std::string vqb_stamp() {
    const PackedDate d = date_today();
    const PackedTime t = time_now();
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d-%02d%02d", (d >> 9) + 1980, (d >> 5) & 15, d & 31,
                  t >> 11, (t >> 5) & 63);
    return s;
}

void vqb_swap_clear_leftovers(const std::string& history) {
    vqb_remove(kProbe);
    vqb_remove(kProbeLink);
    vqb_remove(history + kCopying);
    vqb_remove(history + kVqbRestoring);
}

bool vqb_swap_check(const std::string& board, const VqbRoom& room, bool& links,
                    std::string& error) {
    if (!probe(board, room.like, room.label, links, error)) return false;
    const uint64_t needed = room.needed + (links ? 0 : room.copy);
    uint64_t free = 0;
    if (!vqb_free_space(".", free, error)) return false;
    if (free >= needed) return true;
    error = board + ": not enough free space: " + room.what + " needs about " +
            vqb_size_text(needed) + " (" + room.why + (links ? "" : ", and a copy for the backup") +
            "), " + vqb_size_text(free) + " is free; make room there and run again";
    return false;
}

std::string vqb_linked_backup(const std::string& history) {
    struct stat h {};
    if (history.empty() || ::stat(history.c_str(), &h) != 0) return "";
    std::vector<std::string> names;
    std::string ignored;
    if (!vqb_backup_names(history, names, ignored)) return "";
    for (const std::string& name : names) {
        struct stat b {};
        if (::lstat(name.c_str(), &b) == 0 && S_ISREG(b.st_mode) && same_file(h, b)) return name;
    }
    return "";
}

std::string vqb_earlier_backup(const std::string& history, bool& linked) {
    linked = true;
    const std::string link = vqb_linked_backup(history);
    if (!link.empty()) return link;
    linked = false;
    std::vector<std::string> names;
    std::string ignored;
    if (!vqb_backup_names(history, names, ignored) || names.empty()) return "";
    struct stat h {}, b {};
    const std::string& newest = names.front();
    if (::stat(history.c_str(), &h) != 0 || ::lstat(newest.c_str(), &b) != 0 ||
        !S_ISREG(b.st_mode) || b.st_size != h.st_size)
        return "";
    return vqb_same_bytes(history, newest) ? newest : "";
}

std::string vqb_next_backup(const std::string& history, const std::string& stamp,
                            std::string& error) {
    const std::string name = free_backup_name(history, stamp);
    if (name.empty()) error = all_taken(history, stamp);
    return name;
}

bool vqb_swap(VqbSwap& s, std::string& error) {
    if (!vqb_sync(s.incoming, error)) return false;
    vqb_step("copy synced");
    if (!vqb_copy_attributes_to(s.like, s.incoming, error)) return false;
    vqb_step("owner and mode set");
    if (!s.history.empty() && s.backup.empty() && !make_backup(s, error)) return false;
    vqb_step("backup linked");
    if (!vqb_sync(".", error)) return false;
    vqb_step("backup synced");
    const std::string target = s.history.empty() ? kVqbHistory : s.history;
    vqb_lock_mark_swap(s.incoming, target, s.backup);
    vqb_stop_hold();
    const bool renamed = vqb_rename(s.incoming, target, error);
    if (renamed) {
        s.swapped = true;
        vqb_stop_keep_all();
        vqb_stop_note(s.after_note + s.backup + ".");
    }
    vqb_stop_release();
    if (!renamed) return false;
    vqb_step("swapped");
    std::string why;
    if (!vqb_sync(".", why))
        s.warnings.push_back(why + "; the new " + target + " is in place all the same");
    vqb_step("swap synced");
    return true;
}

void vqb_swap_undo(VqbSwap& s) {
    if (s.swapped || !s.backup_made) return;
    vqb_remove(s.backup);
    vqb_stop_forget(s.backup);
    s.backup.clear();
    s.backup_made = s.backup_copied = false;
}

bool vqb_keep_backups(const std::string& history, unsigned keep, const std::string& newest,
                      std::vector<std::string>& removed, std::string& error) {
    std::vector<std::string> names;
    if (!vqb_backup_names(history, names, error)) return false;
    struct stat h {};
    const bool have_history = ::stat(history.c_str(), &h) == 0;
    unsigned kept = newest.empty() ? 0 : 1;  // this run's backup is always among those kept
    bool ok = true;
    for (const std::string& name : names) {
        if (name == newest) continue;
        struct stat b {};
        if (::lstat(name.c_str(), &b) != 0 || !S_ISREG(b.st_mode) ||
            (have_history && same_file(h, b)))
            continue;
        if (kept < keep) {
            ++kept;
            continue;
        }
        if (::unlink(name.c_str()) == 0) {
            removed.push_back(name);
        } else if (ok) {
            error = name + ": cannot be removed: " + vqb_errno_text();
            ok = false;
        }
    }
    std::string ignored;
    if (!removed.empty()) vqb_sync(".", ignored);
    return ok;
}

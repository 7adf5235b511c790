// `vuqboard backups`: the backups of PEVMHS.DAT that clean and restore keep beside it,
// newest first, each with the date and time of its name's stamp, its entries (the record
// count Stat gives, the file opened read-only through the record manager) and its size.
//
// Nothing is changed, so no lock is taken. A backup that does not open shows "?" and why,
// and the listing goes on. A file with the record manager's side files beside its name
// ("NAME-changes", "NAME-wal", "NAME-shadow" ...) is in a program's hands, or was when that
// program was stopped; it is not opened: an open would replay or settle them. Nor is a
// backup that is a second name (a hard link) of such a file: the record manager finds side
// files by the name it is given, so an open by the other name would read the file as it was
// before the changes still in them, and leave SQLite's own side files beside that name.
//
// JSON (schema 1): the head every result has (vqb_json_head), "history" (PEVMHS.DAT as spelt
// on disk), then "backups", one object per backup with the same members in each:
//   {"name": "...", "date": "YYYY-MM-DD HH:MM", "entries": 600, "size": 160768, "error": null}
// with "entries": null and "error": "<why>" for a backup that does not open.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>

#include "operator/vuqboard.h"

namespace {

struct Backup {
    std::string name;
    std::string date;      // "YYYY-MM-DD HH:MM", from the name's stamp
    bool counted = false;  // `entries` holds its record count
    uint64_t entries = 0;
    uint64_t size = 0;  // in bytes
    std::string why;    // not counted: why
};

// "YYYY-MM-DD-HHMM" as "YYYY-MM-DD HH:MM".
std::string date_of(const std::string& stamp) {
    return stamp.substr(0, 10) + " " + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

bool folder_entries(std::vector<std::string>& names, std::string& error) {
    DIR* d = ::opendir(".");
    if (!d) {
        error = std::string("the directory cannot be read: ") + vqb_errno_text();
        return false;
    }
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return true;
}

// The first entry of the folder that is a side file of `name` ("NAME-..."), or "".
std::string side_file(const std::string& name, const std::vector<std::string>& entries) {
    const std::string prefix = name + "-";
    for (const std::string& e : entries)
        if (e.size() > prefix.size() && e.compare(0, prefix.size(), prefix) == 0) return e;
    return "";
}

// Why the file `b` names must not be opened now; "" when it may be.
std::string in_hands(const Backup& b, const struct stat& st,
                     const std::vector<std::string>& entries) {
    constexpr const char* kWhy = " (a program is changing it, or was stopped while it did)";
    if (const std::string side = side_file(b.name, entries); !side.empty())
        return "not opened: " + side + " is beside it" + kWhy;
    if (st.st_nlink < 2) return "";
    for (const std::string& other : entries) {
        struct stat o {};
        if (other == b.name || ::lstat(other.c_str(), &o) != 0 || o.st_dev != st.st_dev ||
            o.st_ino != st.st_ino)
            continue;
        if (const std::string side = side_file(other, entries); !side.empty())
            return "not opened: it is the same file as " + other + ", and " + side +
                   " is beside that" + kWhy;
    }
    return "";
}

void count(Backup& b, const std::vector<std::string>& entries) {
    struct stat st {};
    if (::lstat(b.name.c_str(), &st) != 0) {
        b.why = vqb_errno_text();
        return;
    }
    b.size = static_cast<uint64_t>(st.st_size);
    if (!S_ISREG(st.st_mode)) {
        b.why = "not an ordinary file";
        return;
    }
    b.why = in_hands(b, st, entries);
    if (!b.why.empty()) return;
    VqbShape shape;
    std::string error;
    if (!vqb_shape(b.name, shape, error)) {
        // The message names the file first; the listing has named it already.
        const std::string named = b.name + ": ";
        b.why = error.compare(0, named.size(), named) == 0 ? error.substr(named.size()) : error;
        return;
    }
    b.counted = true;
    b.entries = shape.records;
}

std::string as_text(const std::string& board, const std::string& history,
                    const std::vector<Backup>& backups) {
    if (backups.empty()) return "no backups of " + history + " in " + board + "\n";
    size_t width = 4;
    for (const Backup& b : backups) width = std::max(width, b.name.size());
    std::string o = "Backups of " + history + " in " + board + ", newest first:\n";
    char line[PATH_MAX + 128];
    std::snprintf(line, sizeof line, "  %-*s  %-16s  %10s  %12s\n", static_cast<int>(width), "name",
                  "date", "entries", "size");
    o += line;
    for (const Backup& b : backups) {
        const std::string entries = b.counted ? std::to_string(b.entries) : "?";
        std::snprintf(line, sizeof line, "  %-*s  %-16s  %10s  %12" PRIu64, static_cast<int>(width),
                      b.name.c_str(), b.date.c_str(), entries.c_str(), b.size);
        o += line;
        o += b.counted ? "\n" : "  " + b.why + "\n";
    }
    return o;
}

std::string as_json(const std::string& board, const std::string& history,
                    const std::vector<Backup>& backups) {
    std::string o = vqb_json_head("backups", board);
    o += ",\n  \"history\": " + vqb_json_quote(history, VqbCharset::kUtf8) + ",\n  \"backups\": [";
    for (size_t i = 0; i < backups.size(); ++i) {
        const Backup& b = backups[i];
        o += std::string(i ? "," : "") +
             "\n    {\"name\": " + vqb_json_quote(b.name, VqbCharset::kUtf8) +
             ", \"date\": " + vqb_json_quote(b.date) +
             ", \"entries\": " + (b.counted ? std::to_string(b.entries) : "null") +
             ", \"size\": " + std::to_string(b.size) +
             ", \"error\": " + (b.counted ? "null" : vqb_json_quote(b.why, VqbCharset::kUtf8)) +
             "}";
    }
    return o + (backups.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

bool gather(const std::string& board, std::string& history, std::vector<Backup>& backups,
            std::string& error) {
    if (!vqb_find(kVqbHistory, history, error)) return false;
    if (history.empty()) {
        error = std::string(kVqbHistory) + ": file not found in " + board +
                "; name the board's folder: vuqboard backups DIR";
        return false;
    }
    std::vector<std::string> names, entries;
    if (!vqb_backup_names(history, names, error) || !folder_entries(entries, error)) return false;
    for (const std::string& name : names) {
        std::string stamp;
        int n = 0;
        vqb_parse_backup_name(history, name, stamp, n);
        Backup b;
        b.name = name;
        b.date = date_of(stamp);
        count(b, entries);
        backups.push_back(std::move(b));
    }
    return true;
}

}  // namespace

int vqb_backups(const std::string& dir, bool json, std::FILE* out, std::FILE* err) {
    const std::string board = vqb_enter_read_only(dir, err);
    if (board.empty()) return kVqbExitFailed;
    std::string history, error;
    std::vector<Backup> backups;
    if (!gather(board, history, backups, error)) {
        std::fprintf(err, "vuqboard: %s\n", error.c_str());
        return kVqbExitFailed;
    }
    return vqb_write_result(
        out, json ? as_json(board, history, backups) : as_text(board, history, backups), err);
}

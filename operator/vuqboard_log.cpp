// VUQBOARD.LOG, the board's own record of every clean and restore: one line appended per
// run, in the board's folder (the current directory).
//
// A line is nine fields, each separated from the next by one tab, ended by a line feed:
//   1 date and time   "YYYY-MM-DD HH:MM:SS", the machine's clock (VUQ_CLOCK fixes it)
//   2 command         clean, restore
//   3 result          cleaned, nothing-to-clean, restored, failed, dry-run
//   4 entries         PEVMHS.DAT entries read
//   5 kept            entries kept
//   6 dropped         entries dropped
//   7 backup          the backup's file name
//   8 seconds         the time taken, two decimals
//   9 reason          why a run failed, on one line
// A field holds no control character (a tab or a line end in a text becomes a blank); an
// empty text field is written "-".
//
// The line is written by one write(2) on a descriptor opened with O_APPEND, so it lands
// whole at the end of the file. The log is appended to only under the board's lock, so a
// write that comes back short (a full disk) is undone by cutting the file back to its size
// before the write: no partial line stays. A new log is made 0644 and, when root makes it,
// given the owner and group of the board's folder, like the board's other files. A symbolic
// link, a FIFO or anything else but an ordinary file is refused, never written through.
//
// The report reads the log's cleans back (vqb_log_cleans): a line that is not nine fields
// with numbers where numbers belong is counted and left out, never taken for a clean.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "operator/vuqboard.h"
#include "util/date.h"

namespace {

// A text field: control characters as blanks, "-" for nothing.
std::string field(const std::string& text) {
    if (text.empty()) return "-";
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// The log, opened for appending (made when there is none: `made`), as `name` spells it on
// disk; -1 with `error`.
int open_log(std::string& name, bool& made, std::string& error) {
    if (!vqb_find(kVqbLogFile, name, error)) return -1;
    made = name.empty();
    if (made) name = kVqbLogFile;
    const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(name.c_str(), made ? flags | O_CREAT | O_EXCL : flags, 0644);
    if (fd < 0) {
        error = name + (errno == ELOOP ? ": is a symbolic link; the log is not written through "
                                         "one: put an ordinary file in its place"
                                       : ": cannot be opened: " + vqb_errno_text());
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = name + ": not an ordinary file; the log is not written to it: move it away";
        ::close(fd);
        return -1;
    }
    if (!made) return fd;
    // The mode whatever the umask; as root, the folder's owner and group.
    struct stat folder {};
    if (::fchmod(fd, 0644) != 0 ||
        (::geteuid() == 0 &&
         (::stat(".", &folder) != 0 || ::fchown(fd, folder.st_uid, folder.st_gid) != 0))) {
        error = name + ": cannot be given its mode and owner: " + vqb_errno_text();
        ::close(fd);
        ::unlink(name.c_str());
        return -1;
    }
    return fd;
}

// Writes the whole line; false with errno set. `written` counts the bytes that went out.
bool write_line(int fd, const std::string& line, size_t& written) {
    written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string vqb_date_text(PackedDate d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", (d >> 9) + 1980, (d >> 5) & 15, d & 31);
    return text;
}

std::string vqb_clock_text() {
    const PackedDate d = date_today();
    const PackedTime t = time_now();
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", t >> 11, (t >> 5) & 63, (t & 31) * 2);
    return vqb_date_text(d) + text;
}

bool vqb_log_cleans(std::vector<VqbLoggedClean>& cleans, bool& present, uint64_t& skipped,
                    std::string& error) {
    cleans.clear();
    skipped = 0;
    std::string name;
    if (!vqb_find(kVqbLogFile, name, error)) {
        if (error.ends_with("not an ordinary file"))
            error += "; move it away: vuqboard keeps its log of cleans under that name";
        return false;
    }
    present = !name.empty();
    if (!present) return true;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = name + ": cannot be read: " +
                (fd < 0 ? vqb_errno_text() : std::string("not an ordinary file"));
        if (fd >= 0) ::close(fd);
        return false;
    }
    std::string text;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = name + ": cannot be read: " + vqb_errno_text();
            ::close(fd);
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    auto number = [](const std::string& f, uint64_t& n) {
        if (f.empty() || f.size() > 19 || f.find_first_not_of("0123456789") != std::string::npos)
            return false;
        n = std::stoull(f);
        return true;
    };
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> fields;
        for (size_t f = at;;) {
            const size_t tab = text.find('\t', f);
            if (tab == std::string::npos || tab > end) {
                fields.push_back(text.substr(f, end - f));
                break;
            }
            fields.push_back(text.substr(f, tab - f));
            f = tab + 1;
        }
        at = end + 1;
        VqbLoggedClean c;
        if (fields.size() != 9 || fields[0].size() != 19 || !number(fields[3], c.entries) ||
            !number(fields[4], c.kept) || !number(fields[5], c.dropped)) {
            if (!(fields.size() == 1 && fields[0].empty())) ++skipped;
            continue;
        }
        if (fields[1] != "clean" || (fields[2] != "cleaned" && fields[2] != "nothing-to-clean"))
            continue;
        c.date = fields[0];
        c.result = fields[2];
        cleans.push_back(c);
    }
    return true;
}

std::string vqb_log_line(const VqbLogEntry& e) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", e.seconds);
    std::string line = vqb_clock_text();
    for (const std::string& f :
         {field(e.command), field(e.result), std::to_string(e.entries), std::to_string(e.kept),
          std::to_string(e.dropped), field(e.backup), std::string(seconds), field(e.reason)})
        line.append("\t").append(f);
    return line + "\n";
}

bool vqb_log_append(const VqbLogEntry& e, std::string& error) {
    const std::string line = vqb_log_line(e);
    std::string name;
    bool made = false;
    const int fd = open_log(name, made, error);
    if (fd < 0) return false;
    struct stat before {};
    size_t written = 0;
    bool ok = ::fstat(fd, &before) == 0 && write_line(fd, line, written) && ::fsync(fd) == 0;
    if (!ok) {
        error = name + ": cannot be written: " + vqb_errno_text();
        // No partial line: the file back to its size before (only this run appends to it).
        if (written > 0 && written < line.size() && ::ftruncate(fd, before.st_size) != 0)
            error += " (a part of the line stays at its end)";
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = name + ": cannot be written: " + vqb_errno_text();
    }
    if (!ok && made) ::unlink(name.c_str());  // a log this run made holds nothing else
    return ok;
}

void vqb_log_or_warn(const VqbLogEntry& e, std::FILE* err) {
    std::string why;
    if (!vqb_log_append(e, why)) std::fprintf(err, "vuqboard: warning: %s\n", why.c_str());
}

// vuqboard's view of the board's directory: names in any letter case, synced copies, links
// and renames, each failure a message naming the file and the system's reason.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "operator/vuqboard.h"

namespace {

// Folds only the ASCII letters a to z, whatever the locale, so "PevMsg.dat" equals "PEVMSG.DAT"
// while any other byte must match exactly. The difference test comes before the end test: a
// shorter name fails where its terminating zero meets a letter, and neither pointer runs past its
// end.
bool same_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

// Writes all n bytes, retrying interrupted and partial writes.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too, since looping on it might never end. It need
        // not set errno, which copy_bytes allows for.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies every byte of `in` to `out`; false with errno set at the first failure.
bool copy_bytes(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t r = ::read(in, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        if (!write_all(out, buffer.data(), static_cast<size_t>(r))) {
            // vqb_copy_synced zeroes errno before the copy, so 0 here means a write that gave no
            // reason; EIO keeps the message from ending in "Success".
            if (errno == 0) errno = EIO;
            return false;
        }
    }
}

}  // namespace

std::string vqb_errno_text() { return std::strerror(errno); }

bool vqb_find(const char* name, std::string& found, std::string& error) {
    found.clear();
    DIR* d = ::opendir(".");
    if (!d) {
        error = std::string("the directory cannot be read: ") + vqb_errno_text();
        return false;
    }
    std::vector<std::string> matches;
    // The whole directory is read even after a match, because a second spelling of the name has to
    // be noticed.
    while (const dirent* e = ::readdir(d))
        if (same_nocase(e->d_name, name)) matches.emplace_back(e->d_name);
    ::closedir(d);
    if (matches.size() > 1) {
        error = std::string(name) + ": " + matches[0] + " and " + matches[1] +
                " differ only in letter case; keep one of them";
        return false;
    }
    // No match is a success with `found` empty; find_files decides which names are required.
    if (matches.empty()) return true;
    struct stat st {};
    // stat follows symbolic links, so a link to an ordinary file passes, while a directory or a
    // dangling link is refused.
    if (::stat(matches[0].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = matches[0] + ": not an ordinary file";
        return false;
    }
    found = matches[0];
    return true;
}

bool vqb_copy_synced(const std::string& from, const std::string& to, std::string& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = from + ": cannot be read: " + vqb_errno_text();
        return false;
    }
    struct stat st {};
    // A newly created copy gets the source's read and write bits, less the umask: 0640 stays 0640
    // under umask 022, and 0755 becomes 0644. An existing `to` keeps its own mode.
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0666) : 0644;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        error = to + ": cannot be created: " + vqb_errno_text();
        ::close(in);
        return false;
    }
    errno = 0;
    // The fsync comes before success is reported because make_clean_copy renames the copy into
    // place next, and the name must not reach the disk ahead of the data.
    bool ok = copy_bytes(in, out) && ::fsync(out) == 0;
    // The reason is saved now, as the close and unlink below may change errno.
    std::string why = ok ? "" : vqb_errno_text();
    // close can report a late write error. It counts only when nothing failed earlier, so the
    // first reason is the one told.
    if (::close(out) != 0 && ok) {
        ok = false;
        why = vqb_errno_text();
    }
    ::close(in);
    if (!ok) {
        error = to + ": cannot be written: " + why;
        ::unlink(to.c_str());
    }
    return ok;
}

bool vqb_sync(const std::string& path, std::string& error) {
    // A read-only descriptor is enough for fsync, and it is the only kind a directory can be
    // opened with.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        error = (path == "." ? std::string("the directory") : path) + ": cannot be synced: " + vqb_errno_text();
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool vqb_link(const std::string& from, const std::string& to, bool& exists, std::string& error) {
    exists = false;
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    // Read errno before the message is built. link_backup tries its next name when `exists` is set
    // and gives up on any other failure.
    exists = errno == EEXIST;
    error = to + ": cannot be made: " + vqb_errno_text();
    return false;
}

bool vqb_rename(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = from + ": cannot be renamed to " + to + ": " + vqb_errno_text();
    return false;
}

void vqb_remove(const std::string& path) { ::unlink(path.c_str()); }

std::string vqb_scratch_dir(std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/vuqboard-XXXXXX";
    // mkdtemp writes the final name over the six X's in `path` itself, so `path` is then the
    // directory's name.
    if (!::mkdtemp(path.data())) {
        error = "no scratch directory can be made in " + std::string(base && *base ? base : "/tmp") + ": " +
                vqb_errno_text();
        return "";
    }
    return path;
}

void vqb_remove_tree(const std::string& dir) {
    std::error_code ec;
    // The error_code overload reports trouble in `ec` instead of by a filesystem exception; what
    // cannot be removed stays, and the caller is not told.
    std::filesystem::remove_all(dir, ec);
}

// vuqboard's view of the board's directory: names in any letter case, synced copies, owners,
// modes and extended attributes carried over, links and renames that never replace, free
// space, each failure a message naming the file and the system's reason.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "operator/vuqboard.h"
#include "platform/case_name.h"

namespace {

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

// A user's or a group's name, or its number when it has none.
std::string user_name(uid_t uid) {
    const passwd* p = ::getpwuid(uid);
    return p ? p->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

// The names of the extended attributes of `fd` (or of `path` when fd < 0); none where the
// file system keeps none. False with errno at another failure.
bool xattr_names(const std::string& path, int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        std::vector<char> list(static_cast<size_t>(size) + 1);
        const ssize_t n = fd >= 0 ? ::flistxattr(fd, list.data(), list.size())
                                  : ::listxattr(path.c_str(), list.data(), list.size());
        if (n < 0 && errno == ERANGE) continue;  // it grew meanwhile
        if (n < 0) return false;
        for (ssize_t at = 0; at < n;) {
            const std::string name(list.data() + at);
            at += static_cast<ssize_t>(name.size()) + 1;
            if (!name.empty()) names.push_back(name);
        }
        return true;
    }
}

// The value of attribute `name` of `fd` (or of `path`); false with errno.
bool xattr_value(const std::string& path, int fd, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t size = fd >= 0 ? ::fgetxattr(fd, name.c_str(), nullptr, 0)
                                     : ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t n = fd >= 0 ? ::fgetxattr(fd, name.c_str(), value.data(), value.size())
                                  : ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (n < 0 && errno == ERANGE) continue;
        if (n < 0) return false;
        value.resize(static_cast<size_t>(n));
        return true;
    }
}

// Makes the extended attributes of `fd` those of `from`: each of from's set (unless it has
// the value already), each other one removed. False with `error`.
bool copy_xattrs(const std::string& from, int fd, const std::string& name, std::string& error) {
    std::vector<std::string> want, have;
    if (!xattr_names(from, -1, want)) {
        error = from + ": its extended attributes cannot be read: " + vqb_errno_text();
        return false;
    }
    if (!xattr_names("", fd, have)) {
        error = name + ": its extended attributes cannot be read: " + vqb_errno_text();
        return false;
    }
    for (const std::string& a : have)
        if (std::find(want.begin(), want.end(), a) == want.end() && ::fremovexattr(fd, a.c_str()) != 0 &&
            errno != ENODATA) {
            error = name + ": its extended attribute " + a + " cannot be removed: " + vqb_errno_text();
            return false;
        }
    for (const std::string& a : want) {
        std::string value, current;
        if (!xattr_value(from, -1, a, value)) {
            if (errno == ENODATA) continue;  // gone meanwhile
            error = from + ": its extended attribute " + a + " cannot be read: " + vqb_errno_text();
            return false;
        }
        if (xattr_value("", fd, a, current) && current == value) continue;
        if (::fsetxattr(fd, a.c_str(), value.data(), value.size(), 0) != 0) {
            error = name + ": cannot be given " + from + "'s extended attribute " + a + ": " +
                    vqb_errno_text();
            return false;
        }
    }
    return true;
}

// Tests only: VUQBOARD_TEST_LINK_REFUSED=EPERM (or EXDEV, EMLINK, ENOTSUP) makes every link(2)
// fail with that error, as on a file system without hard links. 0 when not set.
int link_refusal() {
    static const int refusal = [] {
        const char* v = std::getenv("VUQBOARD_TEST_LINK_REFUSED");
        if (!v) return 0;
        const struct {
            const char* name;
            int error;
        } names[] = {{"EPERM", EPERM}, {"EXDEV", EXDEV}, {"EMLINK", EMLINK}, {"ENOTSUP", ENOTSUP}};
        for (const auto& n : names)
            if (std::strcmp(v, n.name) == 0) return n.error;
        return EPERM;
    }();
    return refusal;
}

}  // namespace

std::string vqb_errno_text() {
    return std::strerror(errno);
}

bool vqb_find(const char* name, std::string& found, std::string& error) {
    found.clear();
    DIR* d = ::opendir(".");
    if (!d) {
        error = std::string("the directory cannot be read: ") + vqb_errno_text();
        return false;
    }
    ::closedir(d);
    const CaseMatch m = platform_case_match(name);
    if (!m.spellings.empty()) {
        error = std::string(name) + ": " + platform_case_list(m.spellings) +
                " differ only in letter case; keep one of them";
        return false;
    }
    struct stat st {};
    if (::lstat(m.path.c_str(), &st) != 0 && errno == ENOENT) return true;
    if (::stat(m.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = m.path + ": not an ordinary file";
        return false;
    }
    found = m.path;
    return true;
}

bool vqb_copy_synced(const std::string& from, const std::string& to, std::string& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = from + ": cannot be read: " + vqb_errno_text();
        return false;
    }
    struct stat st {};
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0666) : 0644;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out < 0) {
        error = to + ": cannot be created: " + vqb_errno_text();
        ::close(in);
        return false;
    }
    errno = 0;
    bool ok = copy_bytes(in, out) && ::fsync(out) == 0;
    std::string why = ok ? "" : vqb_errno_text();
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

bool vqb_same_bytes(const std::string& a, const std::string& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> x(1 << 16), y(1 << 16);
    while (same) {
        const ssize_t n = ::read(fa, x.data(), x.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The end of `a`: the same only at the end of `b` too.
            char one;
            same = n == 0 && ::read(fb, &one, 1) == 0;
            break;
        }
        size_t got = 0;
        while (got < static_cast<size_t>(n)) {
            const ssize_t m = ::read(fb, y.data() + got, static_cast<size_t>(n) - got);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) break;
            got += static_cast<size_t>(m);
        }
        same = got == static_cast<size_t>(n) && std::memcmp(x.data(), y.data(), got) == 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

bool vqb_sync(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        error = (path == "." ? std::string("the directory") : path) +
                ": cannot be synced: " + vqb_errno_text();
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool vqb_link(const std::string& from, const std::string& to, bool& exists, std::string& error) {
    exists = false;
    if (const int refusal = link_refusal()) {
        errno = ::access(to.c_str(), F_OK) == 0 ? EEXIST : refusal;
    } else if (::link(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    exists = errno == EEXIST;
    error = to + ": cannot be made: " + vqb_errno_text();
    return false;
}

bool vqb_links_refused(int error) {
    return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP ||
           error == EOPNOTSUPP || error == ENOSYS;
}

bool vqb_place(const std::string& from, const std::string& to, bool& exists, std::string& error) {
    if (vqb_link(from, to, exists, error)) {
        vqb_remove(from);
        return true;
    }
    if (exists || !vqb_links_refused(errno)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system that knows no such rename: the lock keeps every other vuqboard out
        // of the folder, so a name that is free now stays free until the rename.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0)
            errno = EEXIST;
        else if (errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0)
            return true;
    }
    exists = errno == EEXIST;
    error = from + ": cannot be renamed to " + to + ": " + vqb_errno_text();
    return false;
}

std::string vqb_owner_text(const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "owner " + user_name(st.st_uid) + ":" + group_name(st.st_gid) + ", mode " + mode;
}

bool vqb_copy_attributes(const std::string& from, int fd, const std::string& name,
                         std::string& error) {
    struct stat want {}, have {};
    if (::stat(from.c_str(), &want) != 0) {
        error = from + ": " + vqb_errno_text();
        return false;
    }
    if (::fstat(fd, &have) != 0) {
        error = name + ": " + vqb_errno_text();
        return false;
    }
    if ((want.st_uid != have.st_uid || want.st_gid != have.st_gid) &&
        ::fchown(fd, want.st_uid, want.st_gid) != 0) {
        const std::string why = vqb_errno_text();
        error = name + ": cannot be given " + from + "'s owner " + user_name(want.st_uid) + ":" +
                group_name(want.st_gid) + " (" + why + "); run vuqboard as root or as " +
                user_name(want.st_uid);
        return false;
    }
    // The ACL is an attribute too; the mode last, so that its group bits and the ACL's mask
    // agree as they do in `from`.
    if (!copy_xattrs(from, fd, name, error)) return false;
    if (::fchmod(fd, want.st_mode & 07777) != 0) {
        error = name + ": cannot be given " + from + "'s mode: " + vqb_errno_text();
        return false;
    }
    return true;
}

bool vqb_copy_attributes_to(const std::string& from, const std::string& to, std::string& error) {
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = to + ": " + vqb_errno_text();
        return false;
    }
    bool ok = vqb_copy_attributes(from, fd, to, error);
    if (ok && ::fsync(fd) != 0) {
        error = to + ": cannot be synced: " + vqb_errno_text();
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool vqb_free_space(const std::string& dir, uint64_t& bytes, std::string& error) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) {
        error = dir + ": its free space cannot be read: " + vqb_errno_text();
        return false;
    }
    // Root may fill the blocks the file system keeps back for it.
    const uint64_t blocks = ::geteuid() == 0 ? v.f_bfree : v.f_bavail;
    bytes = blocks * static_cast<uint64_t>(v.f_frsize);
    return true;
}

std::string vqb_size_text(uint64_t bytes) {
    constexpr uint64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
    auto in = [bytes](uint64_t unit, const char* name) {
        char s[32];
        std::snprintf(s, sizeof s, "%.1f %s", static_cast<double>(bytes) / static_cast<double>(unit), name);
        return std::string(s);
    };
    if (bytes < kKb) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes < kMb) return in(kKb, "KB");
    if (bytes < kGb) return in(kMb, "MB");
    return in(kGb, "GB");
}

std::string vqb_grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string vqb_folder_refusal(const std::string& board, int error) {
    struct stat st {};
    const bool known = ::stat(".", &st) == 0;
    if (error == EACCES || error == EPERM) {
        std::string s = board + ": permission denied";
        if (known) s += " (" + vqb_owner_text(st) + ")";
        const std::string owner = known ? user_name(st.st_uid) : "the folder's owner";
        return s + ": vuqboard makes its files beside the board's there; run it as " +
               (owner == "root" ? owner : owner + " or as root");
    }
    if (error == EROFS)
        return board + ": read-only file system: vuqboard makes its files beside the board's " +
               "there; mount it read-write";
    return board + ": no file can be made there: " + std::strerror(error);
}

bool vqb_rename(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = from + ": cannot be renamed to " + to + ": " + vqb_errno_text();
    return false;
}

void vqb_remove(const std::string& path) {
    ::unlink(path.c_str());
}

std::string vqb_scratch_dir(std::string& error) {
    const char* base = std::getenv("TMPDIR");
    const std::string folder = base && *base ? base : "/tmp";
    // The jobs hand the clean copy's path to the record manager as DOS did, where a name ends
    // at its first blank: a folder whose path holds one would name another file.
    if (folder.find_first_of(" \t") != std::string::npos) {
        error = "TMPDIR=" + folder +
                ": a folder whose path holds a blank cannot take the dry run's copy; set TMPDIR "
                "to one without (or unset it for /tmp)";
        return "";
    }
    std::string path = folder + "/vuqboard-XXXXXX";
    if (!::mkdtemp(path.data())) {
        error = "no scratch directory can be made in " +
                std::string(base && *base ? base : "/tmp") + ": " + vqb_errno_text();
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

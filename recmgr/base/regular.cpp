// Data files as regular files only: the kind of a file for messages, opens that never
// block, links followed to their targets, owners kept, SQLite's opens checked the same way.
#include "recmgr/base/regular.h"

#include "recmgr/base/filemap.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMaxLinks = 40;  // as the system's own limit for a path (ELOOP)

// True for what SQLite may open: regular files, folders (it syncs them), and the two devices
// it opens itself: /dev/urandom for its random seed, /dev/null to fill the descriptors 0 to
// 2 when one of them is closed, so that no database gets one.
bool sqlite_may_open(const char* path, const struct stat& st) {
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    return S_ISCHR(st.st_mode) &&
           (std::strcmp(path, "/dev/urandom") == 0 || std::strcmp(path, "/dev/null") == 0);
}

// SQLite's open (its unix VFS system call "open"), without blocking and checked.
int guarded_open(const char* path, int flags, int mode) {
    const int fd = ::open(path, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !sqlite_may_open(path, st)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    filemap_opened(fd);
    return fd;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

const char* regular_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    return "a file of an unknown type";
}

std::string regular_refusal(mode_t mode) {
    if (S_ISREG(mode)) return "";
    return std::string("not a regular file (") + regular_kind(mode) + ")";
}

int regular_open(const std::string& path, int flags, std::string* refusal) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (refusal) *refusal = regular_refusal(st.st_mode);
        errno = EINVAL;
        return -1;
    }
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string regular_target(const std::string& path) {
    std::string at = path;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) return at;
        to.resize(static_cast<size_t>(n));
        at = to[0] == '/' ? to : folder_of(at) + to;
    }
    return at;
}

bool regular_keep_owner(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    const bool owner = (now.st_uid == old.st_uid && now.st_gid == old.st_gid) ||
                       ::fchown(fd, old.st_uid, old.st_gid) == 0;
    const int e = errno;
    const bool mode = ::fchmod(fd, old.st_mode & 07777) == 0;
    if (!owner) errno = e;
    return owner && mode;
}

bool regular_keep_owner(const std::string& path, const struct stat& old) {
    const int fd = regular_open(path, O_RDONLY);
    if (fd < 0) return false;
    const bool kept = regular_keep_owner(fd, old);
    const int e = errno;
    ::close(fd);
    errno = e;
    return kept;
}

std::string regular_owner_refusal(int error) {
    return std::string(
               "the new file cannot be given the owner, group and mode of the one it "
               "replaces (") +
           std::strerror(error) + "); run as its owner or as root";
}

void regular_guard_sqlite() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
        if (unix_vfs && unix_vfs->iVersion >= 3 && unix_vfs->xSetSystemCall)
            unix_vfs->xSetSystemCall(unix_vfs, "open",
                                     reinterpret_cast<sqlite3_syscall_ptr>(guarded_open));
        filemap_install();
    });
}

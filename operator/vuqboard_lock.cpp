// The board's lock: one vuqboard at a time changes (or rehearses a change of) a board.
//
// VUQBOARD.LCK in the board's folder, flock(2)'d exclusively without waiting and held until
// the process ends (the kernel lets it go however the process ends, a SIGKILL too). Its
// text is the holder's PID and a line feed, for the refusal of the next one. The file is
// left in place: removing it would let a third run lock a new file while a second still
// waits on the old one.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "operator/vuqboard.h"
#include "recmgr/engine.h"

namespace {

int g_lock_fd = -1;  // the held lock, open until the process ends

constexpr int kHolderTries = 200;         // reads of the holder's PID, 1 ms apart at most
constexpr useconds_t kHolderPauseUs = 1000;

// The holder's PID as its file says, once the holder has written it: a live process other
// than this one. 0 when none shows up (a holder that cannot write the file).
long holder(int fd) {
    for (int i = 0; i < kHolderTries; ++i) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            return pid;
        ::usleep(kHolderPauseUs);
    }
    return 0;
}

// Opens the lock file, made when missing. A folder this process may not write still lets it
// lock an existing file (read-only, without its PID); -1 with `error` otherwise.
int open_lock(const std::string& board, bool& writable, std::string& error) {
    writable = true;
    int fd = ::open(kVqbLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int why = errno;
        writable = false;
        fd = ::open(kVqbLockFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            error = vqb_folder_refusal(board, why);
            return -1;
        }
    }
    if (fd < 0) {
        error = std::string(kVqbLockFile) + ": cannot be opened: " + vqb_errno_text();
        return -1;
    }
    // Only a file of its own: never one linked to another name, nor anything but a file.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        error = std::string(kVqbLockFile) +
                ": not an ordinary file of its own (a link or another kind); remove it and run again";
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int vqb_lock_board(const std::string& board, std::string& error) {
    if (g_lock_fd >= 0) return kVqbExitOk;
    bool writable = false;
    const int fd = open_lock(board, writable, error);
    if (fd < 0) return kVqbExitFailed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        error = busy ? board + ": " + vqb_busy_text(holder(fd))
                     : std::string(kVqbLockFile) + ": cannot be locked: " + vqb_errno_text();
        ::close(fd);
        return busy ? kVqbExitBusy : kVqbExitFailed;
    }
    if (writable) {
        // The folder's owner may lock it too when vuqboard runs as root first.
        struct stat folder {}, st {};
        if (::geteuid() == 0 && ::stat(".", &folder) == 0 && ::fstat(fd, &st) == 0 &&
            (st.st_uid != folder.st_uid || st.st_gid != folder.st_gid) && st.st_size == 0) {
            const int ignored = ::fchown(fd, folder.st_uid, folder.st_gid);
            (void)ignored;
        }
        const std::string text = std::to_string(::getpid()) + "\n";
        // The PID only helps the refusal of a second run: a lock that holds without it
        // still keeps that run out.
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
            (void)ignored;
        }
    }
    g_lock_fd = fd;
    vqb_step("locked");
    return kVqbExitOk;
}

int vqb_enter_board(const std::string& dir, std::string& board, bool& entered,
                    std::string& error) {
    entered = vqb_enter(dir, board, error);
    if (!entered) return kVqbExitFailed;
    vqb_files_status_clear();
    return vqb_lock_board(board, error);
}

int vqb_failure_status(int locked, int16_t status) {
    if (locked != kVqbExitOk) return locked;
    return status == kStatusFileInUse ? kVqbExitBusy : kVqbExitFailed;
}

std::string vqb_busy_text(long pid) {
    return "another vuqboard " + (pid > 0 ? "(PID " + std::to_string(pid) + ") " : std::string()) +
           "is working on this board; try again when it has finished";
}

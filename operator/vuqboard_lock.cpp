// The board's lock: one vuqboard at a time changes (or rehearses a change of) a board.
//
// VUQBOARD.LCK in the board's folder, flock(2)'d exclusively without waiting and held until
// the process ends (the kernel lets it go however the process ends, a SIGKILL too). Its
// text is the holder's PID and a line feed, for the refusal of the next one. The file is
// left in place: removing it would let a third run lock a new file while a second still
// waits on the old one.
//
// What the file holds also tells the next run how the last one ended:
//   empty                                  the last run finished (vqb_lock_finished)
//   PID "\n"                               it was stopped before its swap
//   PID "\n" "swap" TAB INCOMING TAB TARGET TAB BACKUP "\n"
//                                          it was about to rename INCOMING over TARGET, the
//                                          old TARGET kept as BACKUP (vqb_lock_mark_swap):
//                                          after the rename INCOMING is gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "operator/vuqboard.h"
#include "recmgr/engine.h"

namespace {

int g_lock_fd = -1;  // the held lock, open until the process ends
bool g_lock_writable = false;  // this run wrote its PID into the file
std::string g_earlier;         // what the file held when this run took it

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

// The lock file's text: this run's PID, and `more` lines after it.
void write_lock(const std::string& more) {
    if (g_lock_fd < 0 || !g_lock_writable) return;
    const std::string text = std::to_string(::getpid()) + "\n" + more;
    if (::ftruncate(g_lock_fd, 0) == 0) {
        const ssize_t ignored = ::pwrite(g_lock_fd, text.data(), text.size(), 0);
        (void)ignored;
    }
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
    char earlier[1024] = {};
    const ssize_t n = ::pread(fd, earlier, sizeof earlier - 1, 0);
    g_earlier = n > 0 ? std::string(earlier, static_cast<size_t>(n)) : "";
    g_lock_writable = writable;
    if (writable) {
        // The folder's owner may lock it too when vuqboard runs as root first.
        struct stat folder {}, st {};
        if (::geteuid() == 0 && ::stat(".", &folder) == 0 && ::fstat(fd, &st) == 0 &&
            (st.st_uid != folder.st_uid || st.st_gid != folder.st_gid) && st.st_size == 0) {
            const int ignored = ::fchown(fd, folder.st_uid, folder.st_gid);
            (void)ignored;
        }
    }
    g_lock_fd = fd;
    // The PID only helps the refusal of a second run: a lock that holds without it still
    // keeps that run out.
    write_lock("");
    vqb_step("locked");
    return kVqbExitOk;
}

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void vqb_lock_mark_swap(const std::string& incoming, const std::string& target,
                        const std::string& backup) {
    write_lock("swap\t" + incoming + "\t" + target + "\t" + backup + "\n");
}

void vqb_lock_finished() {
    if (g_lock_fd >= 0 && g_lock_writable) {
        const int ignored = ::ftruncate(g_lock_fd, 0);
        (void)ignored;
    }
}

std::string vqb_lock_earlier_note() {
    if (g_earlier.empty()) return "";
    const long pid = std::strtol(g_earlier.c_str(), nullptr, 10);
    const std::string who = "an earlier vuqboard" + (pid > 0 ? " (PID " + std::to_string(pid) + ")" : "");
    const size_t at = g_earlier.find("\nswap\t");
    if (at == std::string::npos) return who + " was stopped before its swap";
    std::vector<std::string> f;
    size_t from = at + 6;
    for (size_t tab; (tab = g_earlier.find_first_of("\t\n", from)) != std::string::npos; from = tab + 1)
        f.push_back(g_earlier.substr(from, tab - from));
    if (f.size() < 3) return who + " was stopped before its swap";
    const std::string& incoming = f[0];
    const std::string& target = f[1];
    const std::string& backup = f[2];
    if (exists(incoming) || !exists(target)) return who + " was stopped before its swap";
    return who + " was stopped after its swap: " + target + " is the file it put in place, " +
           (backup.empty() ? "and the board had no history before it"
                           : "and the one it replaced is " + backup);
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

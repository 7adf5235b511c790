// The files btrutil writes (sequential files, collating sequences), and its standard output:
// written in place, through a link, or beside and renamed, never replacing what is not a
// regular file, and every write checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "operator/btrutil.h"
#include "operator/btrutil_cli.h"
#include "recmgr/base/regular.h"

namespace {

constexpr size_t kFlushBytes = 1 << 20;  // a sequential file is written in pieces this large

constexpr size_t kStdoutBuffer = 1 << 16;  // standard output's buffer off a terminal

int g_stdout_error = 0;  // errno of the first flush of standard output that failed, or 0

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string errno_text(int error) {
    return std::string(" (") + std::strerror(error) + ")";
}

// The permission bits a new file gets from this process's umask.
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs the folder's entries, so that a rename in it survives a power loss; false with errno
// when that cannot be done.
bool sync_folder(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    errno = e;
    return synced;
}

}  // namespace

BtrutilOutput::~BtrutilOutput() {
    abandon();
}

void BtrutilOutput::abandon() {
    if (fd_ >= 0 && mode_ != Mode::kStdout) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool BtrutilOutput::open(const std::string& path, std::string& error) {
    abandon();
    path_ = path;
    error_ = 0;
    if (path == "-") {
        mode_ = Mode::kStdout;
        fd_ = STDOUT_FILENO;
        return true;
    }
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        // Nothing by that name, or a link to nothing: a new file, at the link's target.
        if (errno == ENOENT) return open_beside(regular_target(path), nullptr, error);
        return error = "cannot write " + quoted(path) + errno_text(errno), false;
    }
    if (S_ISFIFO(named.st_mode) || S_ISCHR(named.st_mode) || S_ISBLK(named.st_mode))
        return open_in_place(error);
    if (!S_ISREG(named.st_mode))
        return error = quoted(path) + " is " + regular_kind(named.st_mode) +
                       "; name a file, a FIFO or a device, or - for standard output",
               false;
    // A regular file, perhaps through links: the target must be the file the name reaches.
    const std::string target = regular_target(path);
    struct stat found {};
    if (::lstat(target.c_str(), &found) != 0 || !S_ISREG(found.st_mode) ||
        found.st_dev != named.st_dev || found.st_ino != named.st_ino)
        return error = "cannot tell which file " + quoted(path) +
                       " names, to replace it safely; give the file's own name",
               false;
    return open_beside(target, &named, error);
}

bool BtrutilOutput::open_in_place(std::string& error) {
    mode_ = Mode::kInPlace;
    // A FIFO's open waits for its reader, as a shell's redirection does.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return error = "cannot write " + quoted(path_) + errno_text(errno), abandon(), false;
    // A file or a folder put in the FIFO's or device's place since the look is not written.
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return error = quoted(path_) + " changed while it was opened; run again", abandon(), false;
    return true;
}

bool BtrutilOutput::open_beside(const std::string& target, const struct stat* old,
                                std::string& error) {
    mode_ = Mode::kReplace;
    target_ = target;
    std::string name = target + ".btrutil-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return error = "cannot write " + quoted(path_) + errno_text(errno), false;
    temporary_ = name;
    if (old ? !regular_keep_owner(fd_, *old) : ::fchmod(fd_, new_file_mode()) != 0) {
        error = "cannot write " + quoted(path_) +
                (old ? ": " + regular_owner_refusal(errno) : errno_text(errno));
        abandon();
        return false;
    }
    return true;
}

bool BtrutilOutput::write(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (error_ == 0 && n > 0) {
        const ssize_t put = ::write(fd_, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : EIO;
            break;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return error_ == 0;
}

std::string BtrutilOutput::failure() const {
    const int e = error_ ? error_ : EIO;
    switch (mode_) {
        case Mode::kStdout: return "cannot write to standard output" + errno_text(e);
        case Mode::kInPlace: return "cannot write " + quoted(path_) + errno_text(e);
        case Mode::kReplace: break;
    }
    const bool existed = ::access(target_.c_str(), F_OK) == 0;
    return "cannot write " + quoted(path_) + errno_text(e) +
           (existed ? "; it is left as it was" : "; no file was made");
}

bool BtrutilOutput::finish(std::string& error) {
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    if (error_ == 0 && mode_ == Mode::kReplace && ::fsync(fd_) != 0) error_ = errno;
    if (mode_ != Mode::kStdout && fd_ >= 0) {
        if (::close(fd_) != 0 && error_ == 0) error_ = errno;
        fd_ = -1;
    }
    if (error_ == 0 && mode_ == Mode::kReplace) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error_ = errno;
        } else {
            temporary_.clear();
            if (!sync_folder(target_)) {
                // In place, but not yet for certain: a power loss could still undo the rename.
                error = "wrote " + quoted(path_) + ", but its folder cannot be synced" +
                        errno_text(errno) + "; a power cut could still undo it: run again";
                return false;
            }
        }
    }
    if (error_ == 0) return true;
    error = failure();
    abandon();
    return false;
}

void BtrutilSequentialOut::add(const uint8_t* data, size_t length) {
    btrutil_append_record(buffer_, data, length);
    if (buffer_.size() >= kFlushBytes) flush();
}

void BtrutilSequentialOut::flush() {
    out_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

bool BtrutilSequentialOut::finish(std::string& error) {
    btrutil_append_end(buffer_);
    flush();
    return out_.finish(error);
}

bool btrutil_write_file(const std::string& path, const std::string& bytes, std::string& error) {
    BtrutilOutput out;
    if (!out.open(path, error)) return false;
    out.write(bytes.data(), bytes.size());
    return out.finish(error);
}

void btrutil_hold_standard_descriptors() {
    // Opened the other way round from their use, so that every read or write of them fails
    // (EBADF) as it would on the closed descriptor.
    const int flags[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", flags[fd]);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
    // Commands print little: held until the end, a failure shows its own error there.
    static char buffer[kStdoutBuffer];
    if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool btrutil_flush_stdout() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (g_stdout_error == 0) g_stdout_error = errno;
    return false;
}

int btrutil_finish_stdout(const char* command, int status) {
    if (btrutil_flush_stdout()) return status;
    const std::string why = g_stdout_error ? errno_text(g_stdout_error) : "";
    std::fprintf(stderr,
                 "btrutil: %s: cannot write to standard output%s; what it printed is incomplete\n",
                 command, why.c_str());
    return status == kBtrutilOk ? kBtrutilFailed : status;
}

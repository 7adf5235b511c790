// The durable-write funnel: fdatasync and fsync, or a test's hook in their place.
#include "recmgr/base/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"

namespace {

DurableSync g_hook = nullptr;  // durable_test_set_sync; null: the system call

}  // namespace

// fdatasync may leave out metadata that reading the data back does not need, such as timestamps;
// `whole` asks for that too.
int durable_system_sync(int fd, bool whole) {
    return whole ? ::fsync(fd) : ::fdatasync(fd);
}

// A hook that reports failure must also set errno, since durable_sync_folder reads it afterwards.
int durable_sync(int fd, bool whole) {
    return g_hook ? g_hook(fd, whole) : durable_system_sync(fd, whole);
}

void durable_test_set_sync(DurableSync hook) {
    g_hook = hook;
}

// A full disk, a used-up quota and a file over the size limit all count as disk full.
int durable_status(int e) {
    return e == ENOSPC || e == EDQUOT || e == EFBIG ? kStatusDiskFull : kStatusIoError;
}

// "a/b.dat" gives "a", "/b.dat" gives "/", and a bare "b.dat" gives ".".
std::string durable_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int durable_sync_folder(const std::string& path, const char* place) {
    const std::string folder = durable_folder_of(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int rc = durable_sync(fd, true);
    // Kept before close, which may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (rc == 0) return 0;
    return recmgr_fail(
        durable_status(e), place,
        "the folder " + folder + " cannot be synced to the disk: " + std::strerror(e));
}

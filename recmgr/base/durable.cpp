// The durable-write funnel: fdatasync and fsync, or a test's hook in their place.
#include "recmgr/base/durable.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

DurableSync g_hook = nullptr;  // durable_test_set_sync; null: the system call

}  // namespace

int durable_system_sync(int fd, bool whole) {
    return whole ? ::fsync(fd) : ::fdatasync(fd);
}

int durable_sync(int fd, bool whole) {
    return g_hook ? g_hook(fd, whole) : durable_system_sync(fd, whole);
}

void durable_test_set_sync(DurableSync hook) {
    g_hook = hook;
}

void durable_sync_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    durable_sync(fd, true);
    ::close(fd);
}

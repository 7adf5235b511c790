// A file read through a memory map and cut short by another program: the process says so on
// standard error and ends by SIGBUS, never silently.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/host.h"

namespace {

TEST(BusError, AMappedFileCutShortEndsTheProcessWithALineThatSaysSo) {
    char path[] = "/tmp/vuq-bus-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 65536), 0);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        platform_catch_bus_error();
        const auto* map = static_cast<const volatile unsigned char*>(
            ::mmap(nullptr, 65536, PROT_READ, MAP_SHARED, fd, 0));
        if (map == MAP_FAILED) _exit(3);
        if (::ftruncate(fd, 0) != 0) _exit(4);  // as another program would
        const unsigned char byte = map[40000];
        _exit(byte == 0 ? 5 : 6);  // not reached: the read ends the process
    }
    ::close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fd);
    ::unlink(path);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
    EXPECT_EQ(said, std::string(program_invocation_short_name) +
                        ": stopped: a file being read was cut short by another program (SIGBUS); "
                        "run it again when no other program is changing the file\n");
}

}  // namespace

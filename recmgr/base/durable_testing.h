// Tests only: the record manager's own syncs (durable.h) watched as they happen: each call
// with the name of the file it synced and whether the system call was made and succeeded;
// a chosen call can be failed with EIO (or another error) instead.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "recmgr/base/durable.h"

namespace rmtest {

struct SyncCall {
    std::string path;  // the file synced, by its name at the time of the call
    bool whole;        // fsync (else fdatasync)
    bool made;         // the system call was made and succeeded
};

// Watches every durable_sync while it lives.
class SyncWatch {
  public:
    SyncWatch() {
        state() = State{};
        durable_test_set_sync(&hook);
    }
    ~SyncWatch() { durable_test_set_sync(nullptr); }
    SyncWatch(const SyncWatch&) = delete;
    SyncWatch& operator=(const SyncWatch&) = delete;

    // The calls so far, in order.
    const std::vector<SyncCall>& calls() const { return state().calls; }
    // The syncs made of files whose name ends with `suffix`.
    int made(const std::string& suffix) const {
        int n = 0;
        for (const SyncCall& c : state().calls) n += c.made && ends_with(c.path, suffix);
        return n;
    }
    // The `nth` call from now (1, 2, ...) on a file whose name ends with `suffix` fails with
    // `error` (EIO, ENOSPC, ...) instead of syncing.
    void fail(const std::string& suffix, int nth, int error = EIO) {
        state().fail_suffix = suffix;
        state().fail_countdown = nth;
        state().fail_errno = error;
    }

  private:
    struct State {
        std::vector<SyncCall> calls;
        std::string fail_suffix;
        int fail_countdown = 0;
        int fail_errno = EIO;
    };
    static State& state() {
        static State s;
        return s;
    }
    static bool ends_with(const std::string& s, const std::string& suffix) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    static int hook(int fd, bool whole) {
        char name[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), name, sizeof name - 1);
        SyncCall call{n > 0 ? std::string(name, static_cast<size_t>(n)) : "", whole, false};
        State& s = state();
        if (s.fail_countdown > 0 && ends_with(call.path, s.fail_suffix) && --s.fail_countdown == 0) {
            s.calls.push_back(call);
            errno = s.fail_errno;
            return -1;
        }
        const int rc = durable_system_sync(fd, whole);
        const int e = errno;
        call.made = rc == 0;
        s.calls.push_back(call);
        errno = e;
        return rc;
    }
};

}  // namespace rmtest

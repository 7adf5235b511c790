// The syncs that make the record manager's own writes durable (the change log's, the native
// writer's new file, a folder after a rename or a creation): one funnel that each of them
// passes through, so that a test can see which calls really happened, or fail one.
// SQLite's own syncs go through its VFS (vfs_shim_testing.h), not through here.
#pragma once

#include <string>

// Puts the data of the open file `fd` on the disk: fdatasync, or with `whole` fsync (the
// metadata too: a new file's size and blocks, a folder's names). 0, or -1 with errno set.
int durable_sync(int fd, bool whole);
// The status of a write, a sync or a rename that failed with the system's error `e`: 18 when
// there is no room (a full disk, a quota, a file-size limit), else 2.
int durable_status(int e);
// Syncs the folder that holds `path` (after a rename or a creation in it), through
// durable_sync: 0, or the failed sync's status (durable_status) with its detail recorded
// under `place` (failure.h): the new name may not be on the disk, so the change it carries
// is not acknowledged. A folder that cannot be opened is left as it is (0).
[[nodiscard]] int durable_sync_folder(const std::string& path, const char* place);
// The folder a file of that name lies in, as a name to open: "." for a bare name, "/" at the
// root.
std::string durable_folder_of(const std::string& path);

// Tests only: `hook` takes the place of the system call (null: the system call again); it
// is handed what durable_sync was, and may call durable_system_sync to make the real call.
using DurableSync = int (*)(int fd, bool whole);
void durable_test_set_sync(DurableSync hook);
// The system call itself (fdatasync, or fsync with `whole`).
int durable_system_sync(int fd, bool whole);

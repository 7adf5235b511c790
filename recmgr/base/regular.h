// Data files are regular files. A name that stands for anything else (a FIFO, a device, a
// directory, a socket) is refused before anything opens it, and every open of a data file is
// made without blocking and checked again on the descriptor, so that a FIFO or a device put
// in its place between the look and the open cannot block either. SQLite's own opens go
// through the same check (regular_guard_sqlite). A symbolic link to a regular file is a
// regular file; a file written in the place of one (a Create, a write-back) is written
// beside the link's final target and takes the target's name, the link left as it is.
//
// Plain POSIX work: no SQLite statement, no engine state; the native reader uses it too.
#pragma once

#include <sys/stat.h>

#include <string>

// What a file of type `mode` is, for messages: "a FIFO", "a character device", "a block
// device", "a directory", "a socket", "a symbolic link", "a file of an unknown type".
const char* regular_kind(mode_t mode);

// "" for a regular file; else "not a regular file (a FIFO)".
std::string regular_refusal(mode_t mode);

// Opens `path` with `flags` (O_CLOEXEC added) without blocking: O_NONBLOCK at the open, then
// fstat on the descriptor; O_NONBLOCK is cleared again unless `flags` holds it. Returns the
// descriptor of a regular file, or -1: errno from the open (ENOENT, EACCES ...), or, when
// it is not a regular file, errno EINVAL and `refusal` (when given) set to
// regular_refusal's text.
int regular_open(const std::string& path, int flags, std::string* refusal = nullptr);

// The final target of `path` when its last part is a symbolic link (links followed one by
// one, a relative one from its link's folder, at most 40), else `path` itself. The target
// need not exist (a dangling link gives the name it points at).
std::string regular_target(const std::string& path);

// Gives the file `fd` (a new file about to take the place of one whose lstat or stat is
// `old`) the old file's owner, group and permission bits. Returns false (errno set) when the
// owner or group cannot be given (only root may give a file away); the mode is set first in
// any case.
bool regular_keep_owner(int fd, const struct stat& old);
// The same by name (a file that SQLite or the native writer made).
bool regular_keep_owner(const std::string& path, const struct stat& old);
// Why a file was not replaced when regular_keep_owner failed with `error` (an errno).
std::string regular_owner_refusal(int error);

// Makes every file SQLite opens go through the check above (once per process; cheap
// afterwards): SQLite's unix VFS gets an open that refuses FIFOs, sockets and devices other
// than the two it opens itself (/dev/urandom, /dev/null), and the database files are read
// through maps of the whole file where a connection maps (filemap.h). Called before every
// connection.
void regular_guard_sqlite();

// Database files read through one memory map of the whole file, and WAL files written in
// fewer, larger calls. SQLite maps at most SQLITE_MAX_MMAP_SIZE of a file (2 GB in the
// system's library), and reads the rest a page at a time, each read a copy into its small
// page cache; a board's PEVMSG.DAT of a million messages is 3.6 GB. filemap_install puts a
// VFS in front of the default one (the unix VFS, whose opens regular.h checks):
// - its database files answer SQLite's page fetches from a read-only shared map of the
//   whole file. The map is taken only while a connection asks for one (PRAGMA mmap_size
//   above 0; its size is a yes, not a length), and SQLite itself decides which pages it may
//   fetch: never one a write transaction changes, never one the WAL holds. A file that has
//   grown is mapped again once no fetched page is out; a fetch the map cannot give (a page
//   past its end while pages are out) is read as before.
// - its WAL files gather SQLite's appends (two calls a frame: its header, its page) and
//   write them by one call of up to 120 KB, at the latest when SQLite syncs, reads what
//   they hold back (served from them), asks the file's size or truncates it, or writes
//   elsewhere; and always once a commit frame is whole (another connection may read what
//   a commit names from then on, synced or not) and before the connection lets go of the
//   WAL's write lock (what a rollback left is then written, as it would have been, and
//   never later over another writer's frames). A kill loses only appends no commit names,
//   which SQLite's recovery ignores anyway.
//
// Another program cutting a mapped file short under a reader ends the reader by SIGBUS, as
// it would under SQLite's own map (platform/host.h says how a program ends then).
//
// Plain SQLite VFS work: no statement, no engine state.
#pragma once

// Installs the mapping VFS as the default once per process, when the default is still the
// unix VFS (a test's own VFS installed earlier stays the default, and then no file is mapped
// this way). regular_guard_sqlite calls it; cheap afterwards.
void filemap_install();
// The checked open (regular.cpp) names each descriptor it gives SQLite's unix VFS, so that
// the mapping VFS knows the descriptor of the file the unix VFS has just opened (the unix
// VFS keeps it, and its locks; the map never opens or closes one of its own, which would
// drop the process's locks on the file).
void filemap_opened(int fd);

// Tests only: how many page fetches the mapping VFS has answered from its maps on this
// thread, and how many it has declined (a file not mapped, a page past the map's end).
struct FilemapCounts {
    long long served = 0;
    long long declined = 0;
};
FilemapCounts filemap_counts();

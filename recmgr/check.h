// btrutil check: every inconsistency of a data file, one line each, found without changing it.
//
// A native 5.x file is checked by the native reader (native_check). A file of our own format
// is read through a read-only SQLite connection only: SQLite's own integrity check, the meta
// row and its Create buffer, every record reachable through every key's index (the entry's
// key, raw bytes and duplicate sequence number against the record's), no index entry without
// its record, no repeated value in a key without duplicates, and the record count Stat gives
// against the records the file holds (see store.h for the schema). Side files that hold
// changes not yet in the file (a program has it open, or a run was killed: our change log,
// SQLite's journal or write-ahead log, a native file's shadow) are reported instead: the
// file is checked only once it is closed.
#pragma once

#include <functional>
#include <string>

// Checks the file at `path` in whichever format it is. Each problem goes to `report` as one
// line; returns their number (0: the file is sound). A file that cannot be read, or that is
// in neither format, gives one line and returns 1.
int recmgr_check(const std::string& path, const std::function<void(const std::string&)>& report);

// The same for a file of our own format (recmgr_check calls it when the file is not native).
int recmgr_check_own(const std::string& path,
                     const std::function<void(const std::string&)>& report);

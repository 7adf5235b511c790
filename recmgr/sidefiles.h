// SQLite's side files beside a data file (NAME-wal, NAME-shm, NAME-journal) that cannot
// belong to it. The operator's routine after a killed run is to copy the empty template over
// the file; a write-ahead log or a hot journal the kill left would then be laid over the
// copy by SQLite, mixing the old file's pages into the new one. These are found (by the
// file's identity and change counter in the page images they hold) and removed before
// SQLite opens the file, only while this process holds the file's lock exclusively: the
// side files of a file another process has open are that process's, live.
#pragma once

#include <cstdint>
#include <string>

// True when `path` exists and holds at least one byte.
bool sidefile_has_content(const std::string& path);

// Removes the side files beside `path` that came with another file; `header` is the first
// 100 bytes of `path`. 0, or 46 / 2 when one cannot be removed (the file must not be opened).
int sidefiles_drop_foreign(const std::string& path, const uint8_t* header);

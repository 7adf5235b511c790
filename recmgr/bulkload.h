// A whole load into an empty data file of our format, for btrutil load: a new file written
// aside with the records exactly as inserts in their order would store them, then renamed
// over the file.
//
// What the new file holds is what one session of inserts into the empty file gives: record
// i (from 0) at position i + 1, every key's entries with the duplicate tie-breakers that
// session's inserts get (epoch << 32 | 1, 2, ..., one per entry of a key with duplicates,
// keys in order within a record), the file's epoch moved on by that session; the file's
// Create buffer kept. Its owner, group and mode are the old file's; a link is followed
// to its target. Until the rename nothing of the old file changes, and after a failure
// (or a kill) it is as it was; the file aside is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class RecmgrNext { kRecord, kEnd, kStop };
// The next record to load: kRecord with `data` and `length` set (valid until the next call),
// kEnd after the last one, kStop when the records cannot be read on.
using RecmgrNextRecord = std::function<RecmgrNext(const uint8_t*& data, size_t& length)>;

// Loads every record `next` gives into the file at `path` (found as the record manager
// finds names: recmgr_resolve): 0 with `loaded` the records loaded; a status (2, or 18 for
// no room) when the new file is in its place but its name could not be synced to the disk
// (the failure's detail says so: the load is not done until a sync succeeds).
// kRecmgrLoadDeclined when it did not load, with nothing changed: the file is not one it loads (not
// of our format, not empty, in use, changes or other side files beside it, other names (hard links)
// or extended attributes that a new file would not have, an autoincrement key, no records to load),
// a record is one an insert would refuse (its length, a unique value taken twice), the records
// stopped coming (kStop), or the file aside could not be written (no room, an owner that cannot be
// given). The caller then inserts the records one by one, which says why as inserts do; `next` must
// then start again from the first record.
constexpr int kRecmgrLoadDeclined = -1;
int recmgr_load_empty(const std::string& path, const RecmgrNextRecord& next, uint64_t& loaded);

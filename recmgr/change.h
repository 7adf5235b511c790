// Changes as the change log carries them: encoding one, and applying a frame of them to a
// file's tables (the live path and the replay after a kill share this).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recmgr/store.h"

enum ChangeKind : uint8_t { kChangeInsert = 1, kChangeUpdate = 2, kChangeDelete = 3 };

// Appends one change to `b`: for Insert and Update the record and, per key, the sequence
// number its entry takes; for Delete the position only.
void change_encode(std::vector<uint8_t>& b, ChangeKind kind, uint32_t pos, const uint8_t* data,
                   size_t n, const int64_t* seqs, size_t nkeys);
// Applies a frame body inside the open transaction; an SQLite result code: SQLITE_CORRUPT
// when the body does not parse or asks what no call could (a damaged log: a record of a
// length no call makes, a sequence number in a unique key, an epoch above
// kReplayEpochLimit). A sequence number whose epoch is above s.epoch moves s.epoch up to it,
// so that the next session's numbers follow it. An insert whose unique key value is taken
// gives SQLITE_CONSTRAINT and changes nothing: for a body of that one insert, the file is as
// before. With s.defer_entries, the entries of keys with duplicates go to s.pending instead
// of their tables.
int change_apply(Store& s, const uint8_t* body, size_t n);
// Inserts the deferred entries of s.pending into their tables in key order and empties it;
// an SQLite result code (on failure the entries stay, for the caller's recovery).
int change_apply_pending(Store& s);
// Applies the frames of the log beside s.path that come after s.applied, moving s.applied
// to the last one applied. Returns the number applied (0 without a log, or with one of
// another session); -1 when the log is there but cannot be read, when its first frame
// after s.applied is not the next one (frames are missing), or when a frame cannot be
// applied.
long change_replay(Store& s);

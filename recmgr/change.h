// Changes as the change log carries them: encoding one, and applying a frame of them to a
// file's tables (the live path and the replay after a kill share this). It holds no state
// of its own: a frame changes the parts it is given. Internal to the record manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recmgr/database.h"
#include "recmgr/base/keys.h"
#include "recmgr/records.h"
#include "recmgr/shadow.h"
#include "recmgr/waiting.h"

enum ChangeKind : uint8_t { kChangeInsert = 1, kChangeUpdate = 2, kChangeDelete = 3 };

// The parts a frame changes: the tables (through `data`'s statements), the waiting entries
// (with `defer`, an insert's entries that may wait go there), and the record last read;
// `refusal` gets the words of a frame refused as damaged (SQLITE_CORRUPT): what in it no
// call could make, or what of the file it finds missing.
struct ChangeTarget {
    StoreDb& data;
    Waiting& waiting;
    RecordRead& read;
    NativeShadow& shadow;
    const FileSpec& spec;
    bool defer;
    std::string refusal;
};
// What applying moves of the session's counters: given the file's epoch and next position,
// it returns them past every sequence number and position applied.
struct ChangeMoves {
    int64_t epoch;
    uint32_t next_pos;
};

// Appends one change to `b`: for Insert and Update the record and, per key, the sequence
// number its entry takes; for Delete the position only.
void change_encode(std::vector<uint8_t>& b, ChangeKind kind, uint32_t pos, const uint8_t* data,
                   size_t n, const int64_t* seqs, size_t nkeys);
// Applies a frame body inside the open transaction; an SQLite result code: SQLITE_CORRUPT
// when the body does not parse or asks what no call could (a damaged log: a record of a
// length no call makes, a sequence number in a unique key, an epoch above
// kReplayEpochLimit, database.h), with t.refusal saying which. A sequence number whose
// epoch is above moves.epoch moves it up to it, so that the next session's numbers follow it. An
// insert whose unique key value is taken gives SQLITE_CONSTRAINT and changes nothing: for a
// body of that one insert, the file is as before.
int change_apply(ChangeTarget& t, ChangeMoves& moves, const uint8_t* body, size_t n);

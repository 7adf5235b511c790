// An open position block: its file, its currency, and the statements it keeps stepping.
// Internal to the record manager (engine.cpp and cursor.cpp).
//
// Currency, per position block:
//   logical   the key path (-1: none), the entry the path stands on (its encoded key,
//             duplicate tie-breaker and position), kept even after that record is deleted
//             so that Get Next and Get Previous continue from its place; a pending 7 after
//             an Update or Delete made with another key number
//   current   the record that Update, Delete and Get Position act on; a Get Key leaves it
//             usable for Get Position only
//   physical  the position the Step operations continue from; 0 is before the first record
//             and a deleted record's position stays usable
// A failed operation changes none of them, except a read that ends in 22, which still
// sets the currency of the record it found.
//
// Stepping statements: a Get or Step leaves the statement that found the record "live", so
// the next Get Next (or Step Next) in the same direction is one sqlite3_step. Any change to
// the file resets every live statement (database_stop_steps) and bumps the file's generation;
// a cursor whose generation is old re-seeks from its entry.
//
// Walks are checked as they go (cursor.cpp): a Get Next (Previous) lands strictly after
// (before) the entry it starts from and on another record, a Step strictly after (before)
// the physical position, and, while the file is unchanged, the record of the entry a
// handle stands on has that entry's key. Anything else is a damaged file: 2, for the rest
// of the open.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/recmgr_contract.h"
#include "recmgr/call.h"
#include "recmgr/store.h"

struct IndexEntry {
    std::string ek;   // encoded key
    int64_t dup = 0;  // tie-breaker among duplicates
    uint32_t pos = 0;
};

// Statements a handle compiles once and keeps (the kinds of seek it can make).
enum SeekKind : int {
    kSeekFirst,
    kSeekLast,
    kSeekAfter,
    kSeekBefore,
    kSeekGe,
    kSeekGt,
    kSeekLe,
    kSeekLt,
    kSeekPhysicalAfter,
    kSeekPhysicalBefore,
    kSeekPhysicalLast,
};

struct Handle {
    bool in_use = false;
    uint16_t generation = 0;  // bumps when the slot is closed, so old blocks give 3
    Store* store = nullptr;
    bool read_only = false;  // opened with mode -2
    // logical currency
    int path = -1;
    bool has_entry = false;
    IndexEntry entry;
    uint64_t entry_generation = 0;  // the file's generation when `entry` was taken
    bool pending7 = false;
    // current record
    bool cur_valid = false;
    bool cur_keyonly = false;
    uint32_t cur = 0;
    // physical currency
    uint32_t ppos = 0;
    // The last record a Get or Step with the record transferred, while the file's
    // generation stays: a Get Direct of it (the walk "Get Next, Get Position, Get Direct")
    // needs no second lookup.
    std::vector<uint8_t> seen;
    uint32_t seen_pos = 0;  // 0: none
    uint64_t seen_generation = 0;
    // statements
    std::map<int, SqlStatement> statements;
    SqlStatement* live = nullptr;  // logical: its next step is the entry after `entry`
    int live_dir = 0;              // +1 forward, -1 backward
    int live_key = -1;
    bool live_has_record = false;  // the statement returns the record as column 4
    uint64_t live_generation = 0;
    // A native file read straight from its pages (shadow_direct): the place in its tree of
    // the entry a Get landed on last, good for the next step while it names the handle's
    // entry on that key of that file.
    NativePlace dplace;
    bool dlive = false;
    int dlive_key = -1;
    const NativeFile* dlive_file = nullptr;
    SqlStatement* plive = nullptr;  // physical: its next step follows `ppos`
    int plive_dir = 0;
    uint64_t plive_generation = 0;
};

// The operations on an open handle (cursor.cpp). `c` is the caller's call; `op` its base
// code; each returns a status and writes outputs only as the status allows.
int cursor_get(Handle& h, RecmgrCall& c, int op, bool key_only);
int cursor_step(Handle& h, RecmgrCall& c, int op);
int cursor_position(Handle& h, RecmgrCall& c);
int cursor_direct(Handle& h, RecmgrCall& c);
int cursor_insert(Handle& h, RecmgrCall& c);
int cursor_update(Handle& h, RecmgrCall& c);
int cursor_delete(Handle& h, RecmgrCall& c);
// Forgets the handle's statements (before its file closes).
void cursor_release(Handle& h);

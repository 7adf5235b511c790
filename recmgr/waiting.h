// The waiting entries part of one data file (Waiting): the index entries inserts made that
// have not joined their tables yet (PendingEntries), and each unique key's filter of what
// its index may hold (keyfilter.h). Only waiting.cpp writes a Waiting's fields.
// Internal to the record manager.
//
// An insert's entry in a key with duplicates cannot collide with another, nor one in a
// unique key whose value the session's filter rules out and no waiting entry has, so it can
// wait and go in with the others in key order, which touches each index page once instead
// of once per insert (inserts in random key order into an index larger than the page cache
// read and spill a page each). They are applied (store_settle) before any other operation on
// the file and at every fold and close; the change log holds them like every change, so a
// kill loses none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/database.h"
#include "recmgr/keyfilter.h"
#include "recmgr/base/keys.h"

// Leading bytes of an encoded key kept with a deferred entry.
constexpr size_t kPendingPrefix = 8;
// Bytes of deferred index entries (with their places and the unique values' table) that
// make the next change fold first. The larger, the fewer folds, each of which reads and
// writes the pages of the indexes its entries spread over. /GO on 1,000,000 messages: with
// 12 MB it folded every 100,000 inserts or so, with 18 MB every 131,072 changes (the
// frames' limit comes first), 2 % faster, peak anonymous memory 23.2 MB instead of 21.4.
constexpr size_t kPendingBytes = 18u << 20;
// The longest and the shortest deferred entry: the fixed part and the longest raw key, or
// one byte of it.
constexpr size_t kPendingEntryMax = 13 + kPendingPrefix + kMaxKeyLength;
constexpr size_t kPendingEntryMin = 13 + kPendingPrefix + 1;

// Entry layout in `bytes`:
//   OFFSET WIDTH MEANING
//   0      u8    key number k
//   1      i64   the entry's duplicate tie-breaker
//   9      u32   the record's position
//   13     8     the first bytes of the encoded key (zeros past its end)
//   21     n     the raw key, n = key k's length
struct PendingEntries {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> at;  // where each entry starts
    KeySet unique;             // the entries of unique keys among them, by value (keyfilter.h)
};

struct Waiting {
    PendingEntries pending;
    std::vector<KeyFilter> filters;  // per key, in a session: what its unique index may hold
    size_t filter_room = 0;          // bytes the filters' layers may still take
};

// Starts a session's filters: what each unique key's index holds as the session begins (its
// lowest and highest value). A key whose entries must go in at once (an autoincrement
// key's, which the next insert reads), or whose ends cannot be read, has no filter. A
// native file's shadow is like any file here: its session starts after every index is
// imported (the promotion before the first change).
void waiting_start(Waiting& w, StoreDb& d, const FileSpec& spec);
// Forgets the waiting entries (their buffers keep their room).
void waiting_forget(Waiting& w);
// At the session's end: no filter, and the entries' buffers given back.
void waiting_end(Waiting& w);
// True when no entry waits.
bool waiting_none(const Waiting& w);
// Memory the waiting entries take: their bytes, their places, the unique values' table.
size_t waiting_bytes(const Waiting& w);

// The session's filter of unique key k, when its entries may wait; else null.
const KeyFilter* waiting_filter(const Waiting& w, size_t k);
// True when an entry waiting in unique key k has the value `ek` (whose hash is `hash`).
bool waiting_has(const Waiting& w, const FileSpec& spec, size_t k, const std::string& ek,
                 uint64_t hash);
// Adds one entry to key k's index now (and its value to the key's filter: whatever enters a
// unique index, by any path, is what later inserts must not wait beside). An SQLite code.
int waiting_insert_now(Waiting& w, StoreDb& d, size_t k, std::string_view ek, int64_t dup,
                       uint32_t pos, std::string_view raw);
// Leaves one entry to wait: the raw key alone (the encoded one follows from it), with the
// encoded key's first bytes, which order most entries without encoding them again. A unique
// key's entry is also found by its value (`hash`).
void waiting_defer(Waiting& w, const FileSpec& spec, size_t k, const std::string& ek, int64_t dup,
                   uint32_t pos, const std::string& raw, uint64_t hash);
// Inserts the waiting entries into their tables in key order and forgets them; an SQLite
// result code (on failure the entries stay, for the caller's recovery).
int waiting_apply(Waiting& w, StoreDb& d, const FileSpec& spec);

// Tests only: breaks the order waiting_apply puts the entries in (the entries then go in
// out of key order), so that a test sees the invariant check that guards it fire.
void waiting_test_break_order(bool broken);

// What a unique key's index may already hold, answered in memory, so that an insert's entry
// in that key can wait with the others (waiting.h, PendingEntries) instead of being looked up
// in an index larger than the page cache, one page read per insert. Internal to the record
// manager (waiting.h holds both structures).
//
// KeyFilter: every value that lay in the index when the write session began is within the
// lowest and the highest entry it had then; every value that entered it since is in a Bloom
// filter of blocks of 512 bits, in layers of growing size (a new one when the last holds
// its share, the last one taking every value once the store's room is spent, its false
// answers growing from there). "Absent" is certain; "may hold" sends the insert to the
// index itself, which decides.
//
// KeySet: the values of the entries waiting now, exactly: an open hash table of their
// places in PendingEntries, so that a second insert of one value gets 5 at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Bytes of Bloom filter layers one store may hold, over all its unique keys.
constexpr size_t kFilterBytes = 3u << 19;  // 1.5 MB
// The first layer; each next one is four times larger.
constexpr size_t kFilterFirstBytes = 16u << 10;

struct FilterLayer {
    std::vector<uint64_t> words;  // the blocks, 8 words each
    size_t values = 0;            // values added
};

struct KeyFilter {
    bool used = false;       // the key's entries may wait (a unique key, no autoincrement)
    bool saturated = false;  // no layer could be had: every value may be there
    bool empty = true;       // the index was empty when the session began
    std::string low, high;   // else its lowest and highest encoded value then
    std::vector<FilterLayer> layers;
};

struct KeySet {
    std::vector<uint64_t> slots;  // (hash's high half << 32) | (place + 1); 0: free
    size_t used = 0;              // slots taken
};

// The hash both structures use: of key number `key` and an encoded value.
uint64_t keyfilter_hash(size_t key, std::string_view ek);

// Starts a session's filter: the index held nothing (`empty`), or values from low to high.
void keyfilter_reset(KeyFilter& f, bool empty, std::string low, std::string high);
// Notes a value that entered the index. A new layer is taken only while it fits in `room`
// (bytes the store's filters may still grow by), which shrinks by what it takes.
void keyfilter_add(KeyFilter& f, uint64_t hash, size_t& room);
// False only when the index certainly lacks the value (`ek`, whose hash is `hash`).
bool keyfilter_may_hold(const KeyFilter& f, std::string_view ek, uint64_t hash);
// Bytes the filter's layers take.
size_t keyfilter_bytes(const KeyFilter& f);

// True when a waiting entry with this hash satisfies `same(place)`.
template <class Same>
bool keyset_find(const KeySet& set, uint64_t hash, Same same) {
    if (set.slots.empty()) return false;
    const size_t mask = set.slots.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
        const uint64_t slot = set.slots[i];
        if (slot == 0) return false;
        if (static_cast<uint32_t>(slot >> 32) == tag && same(static_cast<uint32_t>(slot) - 1))
            return true;
    }
}
// Adds a waiting entry's place (below 2^32 - 1).
void keyset_add(KeySet& set, uint64_t hash, uint32_t place);
// Forgets every place (the table keeps its size for the next batch).
void keyset_clear(KeySet& set);
// Bytes the table takes.
size_t keyset_bytes(const KeySet& set);

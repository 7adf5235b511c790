// A unique key's values in memory: the session's Bloom filter and the waiting entries' set.
#include "recmgr/keyfilter.h"

#include <algorithm>
#include <cstring>

namespace {

// Bits of a layer per value it takes: about one false "may hold" in 60 when full.
constexpr size_t kBitsPerValue = 12;

// Each shift folds the high half into the low one and each multiplication carries low bits upward,
// so both halves of the result depend on the whole input. The filter picks blocks by the low half
// and KeySet takes its tag from the high half.
uint64_t mix(uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
}

size_t capacity(const FilterLayer& layer) {
    // The first layer has 16384 bytes, thus 2048 words, and takes 2048 * 64 / 12 = 10922 values.
    return layer.words.size() * 64 / kBitsPerValue;
}

// The block of 8 words a value falls in, and the one bit it sets in each.
const uint64_t* block(const FilterLayer& layer, uint64_t hash) {
    // The low 32 bits are scaled to a block number below `blocks` without a division: with 256
    // blocks, a low half of 0x80000000 gives block 128.
    const uint64_t blocks = layer.words.size() / 8;
    return layer.words.data() + 8 * (((hash & 0xFFFFFFFFu) * blocks) >> 32);
}
uint64_t bit(uint64_t hash, int i) {
    // The hash is mixed again so that the bits don't simply follow the block choice. Byte i of the
    // result, cut to six bits, picks one of 64 bits in word i.
    return uint64_t{1} << ((mix(hash ^ 0x9E3779B97F4A7C15ull) >> (8 * i)) & 63);
}

bool layer_has(const FilterLayer& layer, uint64_t hash) {
    const uint64_t* b = block(layer, hash);
    for (int i = 0; i < 8; ++i)
        if (!(b[i] & bit(hash, i))) return false;
    return true;
}

// A layer with room for another value, or null when none fits in `room`.
FilterLayer* open_layer(KeyFilter& f, size_t& room) {
    if (!f.layers.empty() && f.layers.back().values < capacity(f.layers.back()))
        return &f.layers.back();
    const size_t bytes =
        f.layers.empty() ? kFilterFirstBytes : 4 * f.layers.back().words.size() * 8;
    // When the next layer doesn't fit, the last one goes on filling past its capacity; null comes
    // back only when there is no layer at all.
    if (bytes > room) return f.layers.empty() ? nullptr : &f.layers.back();
    room -= bytes;
    f.layers.emplace_back();
    f.layers.back().words.assign(bytes / 8, 0);
    return &f.layers.back();
}

void keyset_grow(KeySet& set) {
    std::vector<uint64_t> old;
    old.swap(set.slots);
    // The size starts at 1024 and doubles, so it stays a power of two, which `mask` relies on.
    set.slots.assign(old.empty() ? 1024 : 2 * old.size(), 0);
    const size_t mask = set.slots.size() - 1;
    for (const uint64_t slot : old) {
        if (slot == 0) continue;
        // The tag kept in the slot gives the same starting index as in keyset_add, so the full
        // hash isn't needed to move an entry.
        size_t i = (slot >> 32) & mask;
        while (set.slots[i] != 0) i = (i + 1) & mask;
        set.slots[i] = slot;
    }
}

}  // namespace

uint64_t keyfilter_hash(size_t key, std::string_view ek) {
    // The size goes into the seed because the tail is padded with zeros: without it, "a" and "a"
    // followed by a zero byte would hash alike.
    uint64_t h = mix((key + 1) * 0x9E3779B97F4A7C15ull ^ ek.size());
    size_t i = 0;
    for (; i + 8 <= ek.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, ek.data() + i, 8);
        h = mix(h ^ w);
    }
    uint64_t w = 0;
    std::memcpy(&w, ek.data() + i, ek.size() - i);
    return mix(h ^ w ^ 0xA5);
}

void keyfilter_reset(KeyFilter& f, bool empty, std::string low, std::string high) {
    f.used = true;
    f.saturated = false;
    f.empty = empty;
    f.low = std::move(low);
    f.high = std::move(high);
    f.layers.clear();
}

void keyfilter_add(KeyFilter& f, uint64_t hash, size_t& room) {
    if (f.saturated) return;
    FilterLayer* layer = open_layer(f, room);
    if (!layer) {
        f.saturated = true;  // no room for even one layer: every value may be there
        return;
    }
    // block returns a const pointer, so its offset is applied to the layer's own writable words.
    uint64_t* b = layer->words.data() + (block(*layer, hash) - layer->words.data());
    for (int i = 0; i < 8; ++i) b[i] |= bit(hash, i);
    ++layer->values;
}

bool keyfilter_may_hold(const KeyFilter& f, std::string_view ek, uint64_t hash) {
    if (f.saturated) return true;
    // Both bounds are inclusive, and the comparison is by unsigned bytes. A value in the range
    // gets true even if it was never in the index.
    if (!f.empty && ek >= std::string_view(f.low) && ek <= std::string_view(f.high)) return true;
    for (const FilterLayer& layer : f.layers)
        if (layer_has(layer, hash)) return true;
    return false;
}

size_t keyfilter_bytes(const KeyFilter& f) {
    size_t n = 0;
    for (const FilterLayer& layer : f.layers) n += layer.words.size() * 8;
    return n;
}

void keyset_add(KeySet& set, uint64_t hash, uint32_t place) {
    // At most half the slots are ever taken, so a probe always meets a free one and ends. 1024
    // slots hold 512 entries; the 513th doubles the table first.
    if (2 * (set.used + 1) > set.slots.size()) keyset_grow(set);
    const size_t mask = set.slots.size() - 1;
    const uint64_t tag = hash >> 32;
    size_t i = tag & mask;
    while (set.slots[i] != 0) i = (i + 1) & mask;
    // Adding 1 to the place keeps a taken slot from being 0, the mark of a free one, even when tag
    // and place are both 0.
    set.slots[i] = (tag << 32) | (uint64_t{place} + 1);
    ++set.used;
}

void keyset_clear(KeySet& set) {
    std::fill(set.slots.begin(), set.slots.end(), 0);
    set.used = 0;
}

size_t keyset_bytes(const KeySet& set) {
    return set.slots.size() * 8;
}

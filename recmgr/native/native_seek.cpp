// Native files: reading along one key straight from its B-tree pages (native.h, NativePlace).
//
// The tree was walked whole with every check before (native_walk_key) and the file is not
// changed while it is read so; these calls still check what they rely on (page numbers
// within the file, index pages, entry counts, chains that end within the record count) so
// that no read leaves the file and no loop goes on for ever: anything else is 2.
//
// Order: a page reads child 0 (link B), entry 0, child 1 (entry 0's link), ..., entry n - 1,
// child n (link A); entries are in the order of their values' encodings (keys_encode).
#include <cstring>

#include "recmgr/base/failure.h"
#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"

using namespace native_format;

namespace {

struct Node {
    const uint8_t* b = nullptr;  // the page, valid until the next native_page
    uint32_t n = 0;
    bool leaf = true;
};

int fail(std::string& why, std::string what) {
    why = std::move(what);
    return recmgr_fail(kStatusIoError, "native key read", why);
}

int load(NativeFile& f, size_t k, uint32_t page, Node& out, std::string& why) {
    const NativeKey& key = f.h.keys[k];
    if (page == 0 || page >= f.h.pages)
        return fail(why, native_text("key %zu: a link to page %u, past the file's %u pages", k,
                                     page, f.h.pages));
    const uint8_t* b = native_page(f, page);
    if (b == nullptr) return fail(why, native_text("page %u: cannot be read", page));
    out.b = b;
    out.n = le_get16(b + kIndexCount);
    if (le_get16(b + 2) != (page & 0xFFFF) || (le_get16(b + kPageUsage) & kDataPageBit) ||
        kIndexEntries + uint64_t{out.n} * key.entry_size > f.h.page_size + 4u)
        return fail(
            why, native_text("page %u: key %zu: not the index page the key's walk found", page, k));
    out.leaf = out.n == 0 || hilo_get32(b + kIndexLinkB) == kNone;
    return kStatusOk;
}

const uint8_t* entry_at(const NativeKey& key, const Node& nd, uint32_t i) {
    return nd.b + kIndexEntries + size_t{i} * key.entry_size;
}

uint32_t child(const NativeKey& key, const Node& nd, uint32_t i) {
    if (i == 0) return hilo_get32(nd.b + kIndexLinkB);
    if (i == nd.n) return hilo_get32(nd.b + kIndexLinkA);
    return hilo_get32(nd.b + kIndexEntries + size_t{i} * key.entry_size - 4);
}

// The pair (back, next) of a duplicate key in the slot at `address`.
int pair_of(NativeFile& f, size_t k, uint32_t address, uint32_t& back, uint32_t& next,
            std::string& why) {
    const NativeKey& key = f.h.keys[k];
    const uint32_t p = f.h.page_size;
    uint32_t page = 0, slot = 0;
    if (!native_slot_of(f, address, page, slot) || address % p + key.pair_offset + 8u > p)
        return fail(why, native_text("key %zu: a duplicate chain leads to 0x%08X, not a record", k,
                                     address));
    const uint8_t* b = native_page(f, page);
    if (b == nullptr) return fail(why, native_text("page %u: cannot be read", page));
    back = hilo_get32(b + address % p + key.pair_offset);
    next = hilo_get32(b + address % p + key.pair_offset + 4);
    return kStatusOk;
}

// Sets the place's record to the first (or the last) of the entry it stands on.
int take_entry(NativeFile& f, size_t k, bool last, NativePlace& at, std::string& why) {
    const NativeKey& key = f.h.keys[k];
    Node nd;
    const NativePlace::Level top = at.path.back();
    int st = load(f, k, top.page, nd, why);
    if (st != kStatusOk) return st;
    if (top.i >= nd.n)
        return fail(why, native_text("page %u: key %zu: no entry %u", top.page, k, top.i));
    const uint8_t* e = entry_at(key, nd, top.i);
    at.raw.assign(e, e + key.key_length);
    at.address = hilo_get32(e + key.key_length);
    at.last = key.duplicates ? hilo_get32(e + key.key_length + 4) : at.address;
    at.ordinal = 1;
    if (!last || at.address == at.last) return kStatusOk;
    return native_chain_to(f, k, UINT32_MAX, 0, at, why);
}

// Descends from `page` to the first (dir > 0) or last entry below it, onto the path.
int descend(NativeFile& f, size_t k, uint32_t page, int dir, NativePlace& at, std::string& why) {
    const NativeKey& key = f.h.keys[k];
    while (true) {
        if (at.path.size() >= kMaxIndexDepth)
            return fail(why, native_text("page %u: key %zu: the index is deeper than %zu levels",
                                         page, k, kMaxIndexDepth));
        Node nd;
        const int st = load(f, k, page, nd, why);
        if (st != kStatusOk) return st;
        if (nd.n == 0)
            return fail(
                why, native_text("page %u: key %zu: an empty index page below the root", page, k));
        if (nd.leaf) {
            at.path.push_back({page, dir > 0 ? 0 : nd.n - 1});
            return kStatusOk;
        }
        const uint32_t c = dir > 0 ? 0 : nd.n;
        at.path.push_back({page, c});
        page = child(key, nd, c);
    }
}

}  // namespace

int native_seek(NativeFile& f, size_t k, NativeSeek how, const std::string& encoded,
                NativePlace& at, std::string& why) {
    at.path.clear();
    if (k >= f.h.keys.size() || f.v6) return fail(why, native_text("no key %zu", k));
    const NativeKey& key = f.h.keys[k];
    const KeySpec& spec = f.h.spec.keys[k];
    const uint8_t* acs = f.h.spec.has_acs ? f.h.spec.acs.data() : nullptr;
    if (key.root == 0) return kStatusEndOfFile;
    const bool forward =
        how == NativeSeek::kFirst || how == NativeSeek::kGe || how == NativeSeek::kGt;
    std::string ek(spec.encoded_length, '\0');
    // The entry at index i of a page against the searched value.
    auto order = [&](const Node& nd, uint32_t i) {
        keys_encode(spec, acs, entry_at(key, nd, i), reinterpret_cast<uint8_t*>(ek.data()));
        return ek.compare(encoded);
    };
    size_t found = SIZE_MAX;  // the depth of the best entry so far, and its index
    uint32_t found_i = 0;
    uint32_t page = key.root;
    while (true) {
        if (at.path.size() >= kMaxIndexDepth)
            return fail(why, native_text("page %u: key %zu: the index is deeper than %zu levels",
                                         page, k, kMaxIndexDepth));
        Node nd;
        const int st = load(f, k, page, nd, why);
        if (st != kStatusOk) return st;
        if (nd.n == 0) break;  // an empty root
        uint32_t j = 0;        // the child taken
        bool exact = false;
        switch (how) {
            case NativeSeek::kFirst: j = 0; break;
            case NativeSeek::kLast: j = nd.n; break;
            case NativeSeek::kGe:
            case NativeSeek::kGt: {
                // The first entry above (kGt) or at least (kGe) the value.
                uint32_t lo = 0, hi = nd.n;
                while (lo < hi) {
                    const uint32_t mid = lo + (hi - lo) / 2;
                    const int c = order(nd, mid);
                    if (how == NativeSeek::kGe ? c >= 0 : c > 0)
                        hi = mid;
                    else
                        lo = mid + 1;
                }
                j = lo;
                exact = how == NativeSeek::kGe && j < nd.n && order(nd, j) == 0;
                if (j < nd.n) found = at.path.size(), found_i = j;
                break;
            }
            default: {
                // The entries at most (kLe) or below (kLt) the value: the last of them.
                uint32_t lo = 0, hi = nd.n;
                while (lo < hi) {
                    const uint32_t mid = lo + (hi - lo) / 2;
                    const int c = order(nd, mid);
                    if (how == NativeSeek::kLe ? c <= 0 : c < 0)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                j = lo;
                exact = how == NativeSeek::kLe && j > 0 && order(nd, j - 1) == 0;
                if (j > 0) found = at.path.size(), found_i = j - 1;
                break;
            }
        }
        if (nd.leaf && how == NativeSeek::kFirst) found = at.path.size(), found_i = 0;
        if (nd.leaf && how == NativeSeek::kLast) found = at.path.size(), found_i = nd.n - 1;
        at.path.push_back({page, j});
        if (exact || nd.leaf) break;
        page = child(key, nd, j);
    }
    if (found == SIZE_MAX) {
        at.path.clear();
        return kStatusEndOfFile;
    }
    at.path.resize(found + 1);
    at.path.back().i = found_i;
    return take_entry(f, k, !forward, at, why);
}

int native_step(NativeFile& f, size_t k, int dir, bool whole_entry, NativePlace& at,
                std::string& why) {
    const NativeKey& key = f.h.keys[k];
    if (at.path.empty()) return fail(why, native_text("key %zu: a step from no place", k));
    if (!whole_entry && key.duplicates) {
        if (dir > 0 && at.address != at.last) {
            uint32_t back = 0, next = 0;
            int st = pair_of(f, k, at.address, back, next, why);
            if (st != kStatusOk) return st;
            if (next == kNone)
                return fail(why, native_text("key %zu: a duplicate chain ends at 0x%08X, its "
                                             "entry says 0x%08X",
                                             k, at.address, at.last));
            if (at.ordinal >= f.h.records || !native_is_live(f, next))
                return fail(why, native_text("key %zu: a duplicate chain links 0x%08X to 0x%08X, "
                                             "not a live record of the chain",
                                             k, at.address, next));
            uint32_t next_back = 0, next_next = 0;
            st = pair_of(f, k, next, next_back, next_next, why);
            if (st != kStatusOk) return st;
            if (next_back != at.address)
                return fail(why, native_text("key %zu: record 0x%08X links back to 0x%08X, not "
                                             "0x%08X",
                                             k, next, next_back, at.address));
            at.address = next;
            ++at.ordinal;
            return kStatusOk;
        }
        if (dir < 0 && at.ordinal > 1) {
            uint32_t back = 0, next = 0;
            const int st = pair_of(f, k, at.address, back, next, why);
            if (st != kStatusOk) return st;
            uint32_t back_back = 0, back_next = 0;
            if (back == kNone || !native_is_live(f, back) ||
                pair_of(f, k, back, back_back, back_next, why) != kStatusOk ||
                back_next != at.address)
                return fail(why, native_text("key %zu: record 0x%08X of a duplicate chain links "
                                             "back to 0x%08X, which does not lead to it",
                                             k, at.address, back));
            at.address = back;
            --at.ordinal;
            return kStatusOk;
        }
    }
    Node nd;
    int st = load(f, k, at.path.back().page, nd, why);
    if (st != kStatusOk) return st;
    NativePlace::Level& top = at.path.back();
    if (!nd.leaf) {
        // Below an interior entry: the first entry of the child after it, or the last of
        // the child before it.
        if (dir > 0) ++top.i;
        st = descend(f, k, child(key, nd, top.i), dir, at, why);
        if (st != kStatusOk) return st;
    } else if (dir > 0 && top.i + 1 < nd.n) {
        ++top.i;
    } else if (dir < 0 && top.i > 0) {
        --top.i;
    } else {
        // Up to the first page above whose entry follows (precedes) the child taken.
        at.path.pop_back();
        while (true) {
            if (at.path.empty()) return kStatusEndOfFile;
            NativePlace::Level& up = at.path.back();
            st = load(f, k, up.page, nd, why);
            if (st != kStatusOk) return st;
            if (dir > 0 && up.i < nd.n) break;  // entry i follows child i
            if (dir < 0 && up.i > 0) {
                --up.i;  // entry i - 1 precedes child i
                break;
            }
            at.path.pop_back();
        }
    }
    return take_entry(f, k, dir < 0, at, why);
}

int native_chain_to(NativeFile& f, size_t k, uint32_t ordinal, uint32_t address, NativePlace& at,
                    std::string& why) {
    if (at.path.empty()) return fail(why, native_text("key %zu: a chain of no place", k));
    const uint32_t last = at.last;
    // Back to the chain's first.
    if (at.ordinal != 1) {
        Node nd;
        const int st = load(f, k, at.path.back().page, nd, why);
        if (st != kStatusOk) return st;
        at.address =
            hilo_get32(entry_at(f.h.keys[k], nd, at.path.back().i) + f.h.keys[k].key_length);
        at.ordinal = 1;
    }
    while (address != 0 ? at.address != address : at.ordinal < ordinal) {
        if (at.address == last) return address != 0 ? kStatusEndOfFile : kStatusOk;
        const int st = native_step(f, k, +1, false, at, why);
        if (st != kStatusOk) return st;
    }
    return kStatusOk;
}

// Native files: the walk of one key's B-tree in key order, with its duplicate chains.
//
// A page reads child B, entry 0, the child of entry 0, entry 1, ..., entry n - 1, link A.
// The walk keeps a copy of each page on its path (at most kMaxIndexDepth pages), so the page
// cache may be reused below it, and marks every page and record it meets: a page or record
// met twice is damage, which also bounds the walk by the file's size.
#include <cstring>

#include "recmgr/base/failure.h"
#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"
#include "recmgr/native/reader6.h"

using namespace native_format;

namespace {

enum class Next { kGo, kSkip, kStop };

struct Frame {
    uint32_t page;
    std::vector<uint8_t> bytes;
    uint32_t n;  // entries
    bool leaf;
    uint32_t pos;  // leaf: next entry; interior: 2i = child i, 2i + 1 = entry i
    int depth;
};

struct Walk {
    NativeFile& f;
    size_t k;
    const NativeKey& key;
    const std::function<bool(const uint8_t*, uint32_t)>& each;
    NativeIssues& issues;
    const NativeWalkObserver* observer;
    std::vector<bool> pages_seen;
    std::vector<uint64_t> records_seen;
    int leaf_depth = -1;
    uint64_t entries = 0;
    bool stopped = false;
};

// A problem: go on past it when collecting (skipping what it concerns), else stop.
Next problem(Walk& w, const std::string& what) {
    return w.issues.add(what) ? Next::kSkip : Next::kStop;
}

const uint8_t* entry_at(const Frame& fr, const Walk& w, uint32_t i) {
    return fr.bytes.data() + kIndexEntries + size_t{i} * w.key.entry_size;
}

// The link of entry i: the child after it. A full page drops the last entry's link (0).
uint32_t entry_link(const Frame& fr, const Walk& w, uint32_t i) {
    const size_t at = kIndexEntries + size_t{i + 1} * w.key.entry_size - 4;
    return at + 4 <= fr.bytes.size() ? hilo_get32(fr.bytes.data() + at) : 0;
}

uint32_t child(const Frame& fr, const Walk& w, uint32_t i) {
    if (i == 0) return hilo_get32(fr.bytes.data() + kIndexLinkB);
    if (i == fr.n) return hilo_get32(fr.bytes.data() + kIndexLinkA);
    return entry_link(fr, w, i - 1);
}

// The link conventions native_check holds files to (the walk itself needs none of them).
void check_links(Walk& w, const Frame& fr) {
    if (fr.n == 0) return;  // an empty root's links: load() holds them to theirs
    const uint32_t a = hilo_get32(fr.bytes.data() + kIndexLinkA);
    const char* wrong = nullptr;
    if (entry_link(fr, w, fr.n - 1) != 0) {
        wrong = "its last entry's link is not 0";
    } else if (fr.leaf) {
        if (a != kNone) wrong = "a leaf with link A set";
        for (uint32_t i = 0; i + 1 < fr.n && !wrong; ++i)
            if (entry_link(fr, w, i) != kNone) wrong = "a leaf entry with a child link";
    }
    if (wrong) w.issues.add(native_text("page %u: key %zu: %s", fr.page, w.k, wrong));
}

// Reads index page `page` (reached from `from`) into a frame, with its checks.
Next load(Walk& w, uint32_t page, uint32_t from, int depth, Frame& out) {
    const NativeHeader& h = w.f.h;
    if (page == 0 || page >= h.pages)
        return problem(w, native_text("page %u: key %zu: a link to page %u, past the file's %u "
                                      "pages",
                                      from, w.k, page, h.pages));
    if (w.pages_seen[page])
        return problem(w, native_text("page %u: key %zu: index page met twice (from page %u)", page,
                                      w.k, from));
    w.pages_seen[page] = true;
    if (static_cast<size_t>(depth) >= kMaxIndexDepth)
        return problem(w, native_text("page %u: key %zu: the index is deeper than %zu levels", page,
                                      w.k, kMaxIndexDepth));
    const uint8_t* bytes = native_page(w.f, page);
    if (bytes == nullptr) return problem(w, native_text("page %u: cannot be read", page));
    if (le_get16(bytes + 2) != (page & 0xFFFF) || (le_get16(bytes + kPageUsage) & kDataPageBit))
        return problem(
            w, native_text("page %u: key %zu: not an index page (from page %u)", page, w.k, from));
    if (const std::string wrong = native_header_names(bytes, page, w.key.supplemental);
        !wrong.empty())
        return problem(w, wrong + native_text(" (an index page of key %zu)", w.k));
    if (w.observer && w.observer->index_page) w.observer->index_page(page);
    out.page = page;
    out.bytes.assign(bytes, bytes + h.page_size);
    out.n = le_get16(bytes + kIndexCount);
    out.pos = 0;
    out.depth = depth;
    if (kIndexEntries + uint64_t{out.n} * w.key.entry_size > h.page_size + 4u)
        return problem(w, native_text("page %u: key %zu: %u entries of %u bytes do not fit the "
                                      "page",
                                      page, w.k, out.n, w.key.entry_size));
    if (out.n == 0 && depth > 0)
        return problem(
            w, native_text("page %u: key %zu: an empty index page below the root", page, w.k));
    out.leaf = out.n == 0 || hilo_get32(bytes + kIndexLinkB) == kNone;
    // An empty root links nowhere: link A none, link B 0 (or none).
    if (out.n == 0 &&
        (hilo_get32(bytes + kIndexLinkA) != kNone ||
         (hilo_get32(bytes + kIndexLinkB) != 0 && hilo_get32(bytes + kIndexLinkB) != kNone)))
        return problem(w, native_text("page %u: key %zu: an empty root with links 0x%08X and "
                                      "0x%08X, not 0xFFFFFFFF and 0",
                                      page, w.k, hilo_get32(bytes + kIndexLinkA),
                                      hilo_get32(bytes + kIndexLinkB)));
    if (w.issues.collecting()) check_links(w, out);
    if (out.leaf && out.n > 0) {
        if (w.leaf_depth < 0) w.leaf_depth = depth;
        if (w.leaf_depth != depth)
            return problem(w, native_text("page %u: key %zu: a leaf at depth %d, others at %d",
                                          page, w.k, depth, w.leaf_depth));
    }
    return Next::kGo;
}

// One record of the key: a live slot, met once.
Next record(Walk& w, const uint8_t* raw, uint32_t address, uint32_t page) {
    uint32_t dp = 0, slot = 0;
    if (!native_slot_of(w.f, address, dp, slot) ||
        !native_bit(w.f.live, native_slot_index(w.f, dp, slot)))
        return problem(w, native_text("page %u: key %zu: an entry points at 0x%08X, not a live "
                                      "record",
                                      page, w.k, address));
    const uint64_t i = native_slot_index(w.f, dp, slot);
    if (native_bit(w.records_seen, i))
        return problem(w, native_text("page %u: key %zu: record 0x%08X is in the index twice", page,
                                      w.k, address));
    native_set_bit(w.records_seen, i, true);
    if (!w.each(raw, address)) {
        w.stopped = true;
        return Next::kStop;
    }
    return Next::kGo;
}

// A duplicate entry's chain, first to last, through the pairs in the slots.
Next chain(Walk& w, const uint8_t* raw, uint32_t first, uint32_t last, uint32_t page) {
    uint32_t prev = kNone;
    uint32_t at = first;
    const uint32_t p = w.f.h.page_size;
    while (true) {
        const Next r = record(w, raw, at, page);
        if (r != Next::kGo) return r;
        const uint8_t* bytes = native_page(w.f, at / p);
        if (bytes == nullptr) return problem(w, native_text("page %u: cannot be read", at / p));
        const uint8_t* pair = bytes + at % p + w.key.pair_offset;
        const uint32_t back = hilo_get32(pair);
        const uint32_t next = hilo_get32(pair + 4);
        if (back != prev)
            return problem(w, native_text("page %u: key %zu: record 0x%08X links back to 0x%08X, "
                                          "not 0x%08X",
                                          at / p, w.k, at, back, prev));
        if (next == kNone) {
            if (at != last)
                return problem(w, native_text("page %u: key %zu: a duplicate chain ends at "
                                              "0x%08X, its entry says 0x%08X",
                                              page, w.k, at, last));
            return Next::kGo;
        }
        prev = at;
        at = next;
    }
}

Next entry(Walk& w, const Frame& fr, uint32_t i) {
    const uint8_t* e = entry_at(fr, w, i);
    const uint32_t address = hilo_get32(e + w.key.key_length);
    ++w.entries;
    if (w.observer && w.observer->entry_start) w.observer->entry_start();
    if (!w.key.duplicates || (w.observer && w.observer->entries_only))
        return record(w, e, address, fr.page);
    return chain(w, e, address, hilo_get32(e + w.key.key_length + 4), fr.page);
}

// The in-order walk; kStop when it must end (damage when strict, or the caller's stop).
Next run(Walk& w, uint32_t root) {
    std::vector<Frame> stack(1);
    Next r = load(w, root, 0, 0, stack[0]);
    if (r != Next::kGo) return r;
    while (!stack.empty()) {
        Frame& fr = stack.back();
        if (fr.leaf) {
            if (fr.pos >= fr.n) {
                stack.pop_back();
                continue;
            }
            r = entry(w, fr, fr.pos++);
        } else {
            if (fr.pos > 2 * fr.n) {
                stack.pop_back();
                continue;
            }
            const uint32_t pos = fr.pos++;
            if (pos % 2 == 1) {
                r = entry(w, fr, pos / 2);
            } else {
                const uint32_t page = child(fr, w, pos / 2);
                const uint32_t from = fr.page;
                const int depth = fr.depth + 1;
                Frame next;
                r = load(w, page, from, depth, next);
                if (r == Next::kGo) stack.push_back(std::move(next));  // fr is stale from here
            }
        }
        if (r == Next::kStop) return r;
    }
    return Next::kGo;
}

}  // namespace

int native_walk(NativeFile& f, size_t k,
                const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                NativeIssues& issues, const NativeWalkObserver* observer) {
    if (f.v6) return native6_walk(f, k, each, issues, observer);
    if (k >= f.h.keys.size()) return kStatusIoError;
    const NativeKey& key = f.h.keys[k];
    Walk w{f, k, key, each, issues, observer, {}, {}, -1, 0, false};
    if (key.root == 0)  // an empty key has an empty root page of its own
        return issues.add(native_text("page 0: key %zu: its root is page 0, not an index page (%u "
                                      "entries)",
                                      k, key.entries))
                   ? kStatusOk
                   : kStatusIoError;
    w.pages_seen.assign(f.h.pages, false);
    w.records_seen.assign(f.live.size(), 0);
    const Next r = run(w, key.root);
    if (w.stopped) return kStatusOk;
    if (r == Next::kStop) return kStatusIoError;
    if (w.entries != key.entries &&
        !issues.add(native_text("page 0: key %zu: %llu index entries, the key block says %u", k,
                                static_cast<unsigned long long>(w.entries), key.entries)))
        return kStatusIoError;
    return kStatusOk;
}

int native_walk_key(NativeFile& f, size_t k,
                    const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                    std::string& why) {
    NativeIssues strict;
    const int st = native_walk(f, k, each, strict, nullptr);
    if (st == kStatusOk) return st;
    why = strict.first.empty() ? native_text("no key %zu", k) : strict.first;
    return recmgr_fail(st, f.v6 ? "native 6.0 key walk" : "native key walk", why);
}

int native_walk_entries(NativeFile& f, size_t k,
                        const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                        std::string& why) {
    NativeIssues strict;
    NativeWalkObserver entries;
    entries.entries_only = true;
    const int st = native_walk(f, k, each, strict, &entries);
    if (st == kStatusOk) return st;
    why = strict.first.empty() ? native_text("no key %zu", k) : strict.first;
    return recmgr_fail(st, "native key walk", why);
}

// Native 6.0 files: the walk of one key's B-tree in key order, with its duplicate chains.
//
// As in 5.x a page reads child B, entry 0, the child of entry 0, ..., entry n - 1, link A;
// the links name logical pages (00 tt pp pp). The walk keeps a copy of each page on its path
// (at most kMaxDepth pages) and marks every page and record it meets: a page or record met
// twice is damage, which also bounds the walk by the file's size.
#include "recmgr/native/format6.h"
#include "recmgr/native/reader6.h"

using namespace native6_format;

namespace {

// The root is at depth 0, so the deepest page allowed is at depth 31.
constexpr int kMaxDepth = 32;

// kGo: all went well. kSkip: a problem was noted, and the walk leaves out that entry or subtree
// and goes on. kStop: the whole walk ends.
enum class Next { kGo, kSkip, kStop };

struct Frame {
    uint32_t page;
    std::vector<uint8_t> bytes;
    uint32_t n;
    bool leaf;
    // For n = 2 an interior page runs through 0 child 0, 1 entry 0, 2 child 1, 3 entry 1, 4 child
    // 2, and is done at 5.
    uint32_t pos;  // leaf: next entry; interior: 2i = child i, 2i + 1 = entry i
    int depth;
};

// Filled by position in native6_walk, so the order of the fields matters.
struct Walk {
    NativeFile& f;
    size_t k;
    const NativeKey& key;
    uint8_t type;  // 0x80 + k
    const std::function<bool(const uint8_t*, uint32_t)>& each;
    NativeIssues& issues;
    const NativeWalkObserver* observer;
    // Indexed by logical page number.
    std::vector<bool> pages_seen;
    // One bit per slot, numbered and sized like the file's live bits.
    std::vector<uint64_t> records_seen;
    // -1 until the first leaf with entries sets it; every later leaf must be at the same depth.
    int leaf_depth = -1;
    // Counts index entries, not records: a chain of five duplicates adds one.
    uint64_t entries = 0;
    // Set when the callback asks to end, which tells that apart from a kStop caused by damage.
    bool stopped = false;
};

// Every damage report goes through here or issues.add; the receiver of the issues decides whether
// the walk may continue.
Next problem(Walk& w, const std::string& what) {
    return w.issues.add(what) ? Next::kSkip : Next::kStop;
}

std::string place(const Walk& w, uint32_t page) {
    return native6_place(w.f, page) + native_text(": key %zu: ", w.k);
}

const uint8_t* entry_at(const Frame& fr, const Walk& w, uint32_t i) {
    return fr.bytes.data() + kIndexEntries + size_t{i} * w.key.entry_size;
}

// Entry i's link (4 bytes), or nullptr when a full page leaves it out.
const uint8_t* entry_link(const Frame& fr, const Walk& w, uint32_t i) {
    // The link is the last 4 bytes of the entry: with 16-byte entries, entry 0's link is 12 bytes
    // after the entries' start.
    const size_t at = kIndexEntries + size_t{i + 1} * w.key.entry_size - 4;
    return at + 4 <= fr.bytes.size() ? fr.bytes.data() + at : nullptr;
}

// Child i of an interior page (0: link B, n: link A, else entry i - 1's link); false when the
// link does not have the form of a link to this key's pages.
bool child(const Frame& fr, const Walk& w, uint32_t i, uint32_t& page) {
    // Entry i - 1's link leads to the keys between entry i - 1 and entry i. The last entry's own
    // link is not used as a child, since child n comes from link A.
    const uint8_t* link = i == 0      ? fr.bytes.data() + kIndexLinkB
                          : i == fr.n ? fr.bytes.data() + kIndexLinkA
                                      : entry_link(fr, w, i - 1);
    return link != nullptr && get_index_link(link, w.type, page);
}

// The link conventions native6_check holds files to.
void check_links(Walk& w, const Frame& fr) {
    const char* wrong = nullptr;
    // Null when the page is empty or too full to hold that link; then there is nothing to check.
    const uint8_t* last = fr.n > 0 ? entry_link(fr, w, fr.n - 1) : nullptr;
    if (last != nullptr && hilo_get32(last) != 0) {
        wrong = "its last entry's link is not 0";
    } else if (fr.leaf) {
        if (hilo_get32(fr.bytes.data() + kIndexLinkA) != kNone) wrong = "a leaf with link A set";
        // The last entry is left out, its link having been checked above. The others' links are
        // within the page, because load lets at most the last one run over the end.
        for (uint32_t i = 0; i + 1 < fr.n && !wrong; ++i)
            if (hilo_get32(entry_link(fr, w, i)) != kNone) wrong = "a leaf entry with a child link";
    }
    if (wrong) w.issues.add(place(w, fr.page) + wrong);
}

// Fills out only as far as the tests pass; a frame is used only after kGo. from is the page
// holding the link, 0 for the root.
Next load(Walk& w, uint32_t page, uint32_t from, int depth, Frame& out) {
    const NativeHeader& h = w.f.h;
    if (page == 0 || page >= h.pages || w.f.v6->type[page] != w.type)
        return problem(w, place(w, from) + native_text("a link to logical page %u, not an index "
                                                       "page of this key",
                                                       page));
    if (w.pages_seen[page])
        return problem(w, place(w, page) + native_text("index page met twice (from logical page "
                                                       "%u)",
                                                       from));
    // Marked before the page is read or tested, so a second link to a damaged page is reported as
    // a repeat and not followed again.
    w.pages_seen[page] = true;
    if (depth >= kMaxDepth)
        return problem(
            w, place(w, page) + native_text("the index is deeper than %d levels", kMaxDepth));
    const uint8_t* bytes = native6_page(w.f, page);
    if (bytes == nullptr) return problem(w, native6_place(w.f, page) + ": cannot be read");
    if (w.observer && w.observer->index_page) w.observer->index_page(page);
    out.page = page;
    out.bytes.assign(bytes, bytes + h.page_size);
    out.n = le_get16(bytes + kIndexCount);
    out.pos = 0;
    out.depth = depth;
    // The 4 extra bytes stand for the last entry's link, which a full page may leave out: on a
    // 1024-byte page the entries may add up to 1028.
    if (kIndexEntries + uint64_t{out.n} * w.key.entry_size > h.page_size + 4u)
        return problem(w, place(w, page) + native_text("%u entries of %u bytes do not fit the page",
                                                       out.n, w.key.entry_size));
    // Only the root may be empty, which is how an index without entries looks.
    if (out.n == 0 && depth > 0)
        return problem(w, place(w, page) + "an empty index page below the root");
    // An empty root counts as a leaf whatever its link B says, so run drops it at once and never
    // follows its links.
    out.leaf = out.n == 0 || hilo_get32(bytes + kIndexLinkB) == kNone;
    if (w.issues.collecting()) check_links(w, out);
    if (out.leaf && out.n > 0) {
        if (w.leaf_depth < 0) w.leaf_depth = depth;
        if (w.leaf_depth != depth)
            return problem(w, place(w, page) + native_text("a leaf at depth %d, others at %d",
                                                           depth, w.leaf_depth));
    }
    return Next::kGo;
}

// Checks one record address and passes it on. raw points into the frame's copy of the page, so it
// is good only during the callback.
Next record(Walk& w, const uint8_t* raw, uint32_t address, uint32_t page) {
    uint32_t dp = 0, slot = 0;
    // The address must hit a slot before its live bit can be looked up.
    if (!native_slot_of(w.f, address, dp, slot) ||
        !native_bit(w.f.live, native_slot_index(w.f, dp, slot)))
        return problem(w, place(w, page) + native_text("an entry points at 0x%08X, not a live "
                                                       "record",
                                                       address));
    const uint64_t i = native_slot_index(w.f, dp, slot);
    if (native_bit(w.records_seen, i))
        return problem(
            w, place(w, page) + native_text("record 0x%08X is in the index twice", address));
    // Set before the callback, and for records reached through chains too, so no record is
    // delivered twice.
    native_set_bit(w.records_seen, i, true);
    if (!w.each(raw, address)) {
        w.stopped = true;
        return Next::kStop;
    }
    return Next::kGo;
}

// Follows the pair of addresses, previous and next, kept in each record's slot. For A, B, C the
// back links must read none, A, B, and C must be the last address in the entry. Each record is
// delivered before its own links are checked, so damage cuts off only the rest of the chain.
Next chain(Walk& w, const uint8_t* raw, uint32_t first, uint32_t last, uint32_t page) {
    uint32_t prev = kNone;
    uint32_t at = first;
    const uint32_t p = w.f.h.page_size;
    while (true) {
        const Next r = record(w, raw, at, page);  // a live slot met once: the chain is bounded
        if (r != Next::kGo) return r;
        const uint8_t* bytes = native6_page(w.f, at / p);
        if (bytes == nullptr) return problem(w, native6_place(w.f, at / p) + ": cannot be read");
        // The address is a file-like offset over logical pages: with p = 1024, 3078 is page 3,
        // offset 6, that page's first slot.
        const uint8_t* pair = bytes + at % p + w.key.pair_offset;
        const uint32_t back = hilo_get32(pair);
        const uint32_t next = hilo_get32(pair + 4);
        if (back != prev)
            return problem(w, place(w, at / p) + native_text("record 0x%08X links back to 0x%08X, "
                                                             "not 0x%08X",
                                                             at, back, prev));
        if (next == kNone) {
            if (at != last)
                return problem(w, place(w, page) + native_text("a duplicate chain ends at 0x%08X, "
                                                               "its entry says 0x%08X",
                                                               at, last));
            return Next::kGo;
        }
        prev = at;
        at = next;
    }
}

Next entry(Walk& w, const Frame& fr, uint32_t i) {
    const uint8_t* e = entry_at(fr, w, i);
    const uint32_t address = hilo_get32(e + w.key.key_length);
    // Counted even when its record turns out bad, since the key block's figure is compared with
    // entries met.
    ++w.entries;
    if (w.observer && w.observer->entry_start) w.observer->entry_start();
    if (!w.key.duplicates) return record(w, e, address, fr.page);
    // With duplicates an entry holds two addresses after the key: the first and the last record of
    // its chain.
    return chain(w, e, address, hilo_get32(e + w.key.key_length + 4), fr.page);
}

// Goes down with its own stack instead of recursion; the top frame's pos says where to resume when
// a child page is done.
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
            // pos moves on before the visit, so a skipped entry is not tried again.
            r = entry(w, fr, fr.pos++);
        } else {
            // n entries and n + 1 children take positions 0 to 2n.
            if (fr.pos > 2 * fr.n) {
                stack.pop_back();
                continue;
            }
            const uint32_t pos = fr.pos++;
            if (pos % 2 == 1) {
                r = entry(w, fr, pos / 2);
            } else {
                uint32_t page = 0;
                const uint32_t from = fr.page;
                const int depth = fr.depth + 1;
                if (!child(fr, w, pos / 2, page)) {
                    r = problem(w, place(w, from) + native_text("child link %u is not a link to "
                                                                "an index page of this key",
                                                                pos / 2));
                } else {
                    Frame next;
                    r = load(w, page, from, depth, next);
                    if (r == Next::kGo) stack.push_back(std::move(next));  // fr is stale now
                }
            }
        }
        // kSkip falls through here, and the loop carries on with the next position.
        if (r == Next::kStop) return r;
    }
    return Next::kGo;
}

}  // namespace

int native6_walk(NativeFile& f, size_t k,
                 const std::function<bool(const uint8_t* raw, uint32_t address)>& each,
                 NativeIssues& issues, const NativeWalkObserver* observer) {
    if (k >= f.h.keys.size() || !f.v6) return kStatusIoError;
    const NativeKey& key = f.h.keys[k];
    Walk w{f,  k, key,  static_cast<uint8_t>(kTypeIndex + k), each, issues, observer, {}, {},
           -1, 0, false};
    w.pages_seen.assign(f.h.pages, false);
    w.records_seen.assign(f.live.size(), 0);
    const Next r = run(w, key.root);
    // Tested before kStop, because a callback that ends the walk also yields kStop, yet that is
    // success. The entry count below is not compared then, the walk being incomplete.
    if (w.stopped) return kStatusOk;
    if (r == Next::kStop) return kStatusIoError;
    if (w.entries != key.entries &&
        !issues.add(native_text("page %u: key %zu: %llu index entries, the key block says %u",
                                f.v6->fcr_page, k, static_cast<unsigned long long>(w.entries),
                                key.entries)))
        return kStatusIoError;
    return kStatusOk;
}

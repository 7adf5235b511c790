// Native files: the writer's index trees and duplicate chains, built as the entries come.
//
// Index page, as written (format.h has the full table):
//   OFFSET WIDTH MEANING
//   0x00   6     page header, bit 15 clear; supplemental indexes: 0xFF00 as the number's
//                high word
//   0x06   2     entries n
//   0x08   4     hl link A: FFFFFFFF on leaves; the rightmost child on interior pages
//   0x0C   4     hl link B: FFFFFFFF on leaves, 0 on an empty root; the leftmost child
//   0x10   nE    entries: key | hl first record | hl last record (duplicate keys) | hl link
//                (leaves: FFFFFFFF, interior: the child after the entry; 0 on the last
//                entry, dropped when the page ends before it)
//
// The tree is a true B-tree (interior entries are records' entries too) built bottom-up in
// one pass. Each level keeps at most 2 * fill + 1 entries waiting; when one more comes, a
// page of `fill` entries ((P - 16) / E) is written and the entry after it goes up a level as
// the separator between that page and the next. At the end each level's rest (fill + 1 to
// 2 * fill + 1 entries, or fewer on a level that never wrote a page) becomes one page, or
// two around a separator, so that every page but the root holds from the minimum (+0x10)
// to the maximum (+0x0E) entries and every leaf is at the same depth. Pages are written as
// they are made; the root, the last page of its key, goes to the page reserved for it at
// begin (page 0 names it in 16 bits).
//
// Duplicate keys: consecutive entries with equal encodings (keys_encode) are one index entry
// holding the first and the last record; each record's pair (previous, next) is written into
// its slot when its successor is known.
#include <cstring>

#include "platform/recmgr_contract.h"
#include "recmgr/native/format.h"
#include "recmgr/native/writer.h"

using namespace native_format;

namespace {

constexpr size_t kMaxLevels = 32;

std::string key_text(size_t k) {
    return "key " + std::to_string(k) + ": ";
}

uint32_t body_size(const NativeKeyLayout& l) {
    return l.entry_size - 4u;
}

// Writes entries [from, from + n) of `lv` (with children [from, from + n] on interior
// levels) as a new index page, or as the key's root page when `root`; its number in `page`.
// 0 or a failure's status.
int write_page(NativeWriter& w, const NativeKeyLayout& l, const NativeTreeLevel& lv, bool leaf,
               uint32_t from, uint32_t n, uint32_t& page, bool root = false) {
    page = root ? w.first_root + static_cast<uint32_t>(w.build.key) : native_writer_page(w);
    if (page == 0) return w.failed;
    if (l.supplemental && page > 0xFFFF)
        return native_writer_fail(w, kStatusDiskFull, kPastSupplemental);
    std::vector<uint8_t>& b = w.build.page;
    b.assign(w.page_size, 0);
    native_writer_header(w, b.data(), page, false);
    if (l.supplemental) le_put16(b.data(), kSupplementalMark);  // in place of the high word
    le_put16(b.data() + kIndexCount, static_cast<uint16_t>(n));
    hilo_put32(b.data() + kIndexLinkA, leaf ? kNone : lv.children[from + n]);
    hilo_put32(b.data() + kIndexLinkB, leaf ? (n == 0 ? 0 : kNone) : lv.children[from]);
    const uint32_t body = body_size(l);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = kIndexEntries + size_t{i} * l.entry_size;
        std::memcpy(b.data() + at, lv.bodies.data() + size_t{from + i} * body, body);
        const uint32_t link = i + 1 == n ? 0 : leaf ? kNone : lv.children[from + i + 1];
        if (at + l.entry_size <= w.page_size) hilo_put32(b.data() + at + body, link);
    }
    return native_writer_put(w, b.data(), b.size(), uint64_t{page} * w.page_size);
}

int push(NativeWriter& w, size_t level, uint32_t child, const uint8_t* body);

// A level with 2 * fill + 2 entries: its first `fill` become a page, the next goes up.
int emit(NativeWriter& w, size_t level) {
    const NativeKeyLayout& l = w.keys[w.build.key];
    const uint32_t fill = l.fill;
    const uint32_t body = body_size(l);
    NativeTreeLevel& lv = w.build.levels[level];
    const bool leaf = level == 0;
    uint32_t page = 0;
    if (int st = write_page(w, l, lv, leaf, 0, fill, page)) return st;
    const std::vector<uint8_t> separator(lv.bodies.begin() + size_t{fill} * body,
                                         lv.bodies.begin() + size_t{fill + 1} * body);
    lv.bodies.erase(lv.bodies.begin(), lv.bodies.begin() + size_t{fill + 1} * body);
    if (!leaf) lv.children.erase(lv.children.begin(), lv.children.begin() + fill + 1);
    lv.n -= fill + 1;
    return push(w, level + 1, page, separator.data());
}

// Appends an entry to `level`, with the child page left of it on interior levels.
int push(NativeWriter& w, size_t level, uint32_t child, const uint8_t* body) {
    std::vector<NativeTreeLevel>& levels = w.build.levels;
    if (level >= kMaxLevels)
        return native_writer_fail(w, kStatusIoError, "an index deeper than 32 levels");
    if (level == levels.size()) levels.emplace_back();
    const NativeKeyLayout& l = w.keys[w.build.key];
    NativeTreeLevel& lv = levels[level];
    lv.bodies.insert(lv.bodies.end(), body, body + body_size(l));
    if (level > 0) lv.children.push_back(child);
    ++lv.n;
    if (lv.n == 2u * l.fill + 2) return emit(w, level);
    return kStatusOk;
}

// The end of `level`: its rest as one page or two, then the level above; the top level's
// single page is the root.
int flush(NativeWriter& w, size_t level, uint32_t last_child) {
    NativeKeyLayout& l = w.keys[w.build.key];
    std::vector<NativeTreeLevel>& levels = w.build.levels;
    const bool leaf = level == 0;
    if (!leaf) levels[level].children.push_back(last_child);
    const uint32_t r = levels[level].n;
    const bool top = level + 1 == levels.size();
    uint32_t page = 0;
    if (r <= l.fill || r - 1 < 2u * l.min_entries) {
        if (int st = write_page(w, l, levels[level], leaf, 0, r, page, top)) return st;
        if (top) {
            l.root = page;
            return kStatusOk;
        }
        return flush(w, level + 1, page);
    }
    const uint32_t a = r / 2;
    uint32_t left = 0;
    if (int st = write_page(w, l, levels[level], leaf, 0, a, left)) return st;
    if (int st = write_page(w, l, levels[level], leaf, a + 1, r - 1 - a, page)) return st;
    const uint32_t body = body_size(l);
    const std::vector<uint8_t> separator(levels[level].bodies.begin() + size_t{a} * body,
                                         levels[level].bodies.begin() + size_t{a + 1} * body);
    if (int st = push(w, level + 1, left, separator.data())) return st;
    return flush(w, level + 1, page);
}

// One index entry into the leaves: the key bytes, the first record, the last (duplicates).
int add_entry(NativeWriter& w, const uint8_t* raw, uint32_t first, uint32_t last) {
    const NativeKeyLayout& l = w.keys[w.build.key];
    uint8_t body[kMaxKeyLength + 8];
    std::memcpy(body, raw, l.key_length);
    hilo_put32(body + l.key_length, first);
    if (l.duplicates) hilo_put32(body + l.key_length + 4, last);
    ++w.build.entries;
    return push(w, 0, 0, body);
}

// A record's duplicate pair for the key being built.
int put_pair(NativeWriter& w, uint32_t address, uint32_t previous, uint32_t next) {
    uint8_t pair[kPairSize];
    hilo_put32(pair, previous);
    hilo_put32(pair + 4, next);
    return native_writer_pair(w, uint64_t{address} + w.keys[w.build.key].pair_offset, pair);
}

int close_group(NativeWriter& w) {
    NativeKeyBuild& b = w.build;
    if (int st = put_pair(w, b.group_last, b.group_before_last, kNone)) return st;
    return add_entry(w, b.group_raw.data(), b.group_first, b.group_last);
}

void open_key(NativeWriter& w, size_t k) {
    NativeKeyBuild& b = w.build;
    b.key = k;
    b.open = true;
    b.has_previous = false;
    b.previous.clear();
    b.entries = 0;
    b.levels.clear();
    b.levels.reserve(kMaxLevels);
}

// Ends the key being built (opening it first when it had no entries): its last group, its
// levels, and its root and entry count for page 0.
int close_key(NativeWriter& w) {
    if (!w.build.open) open_key(w, w.keys_done);
    NativeKeyBuild& b = w.build;
    if (w.keys[b.key].duplicates && b.has_previous)
        if (int st = close_group(w)) return st;
    if (b.levels.empty()) b.levels.emplace_back();
    if (int st = flush(w, 0, 0)) return st;
    w.keys[b.key].entries = b.entries;
    b.open = false;
    b.levels.clear();
    ++w.keys_done;
    return kStatusOk;
}

}  // namespace

int native_tree_entry(NativeWriter& w, size_t k, const uint8_t* raw, uint32_t record) {
    if (k >= w.keys.size())
        return native_writer_fail(w, kStatusIoError,
                                  "an entry for key " + std::to_string(k) + ", the file has " +
                                      std::to_string(w.keys.size()) + " keys");
    if (k < w.keys_done)
        return native_writer_fail(
            w, kStatusIoError,
            key_text(k) + "an entry after the entries of key " + std::to_string(w.keys_done));
    while (w.keys_done < k)
        if (int st = close_key(w)) return st;
    if (!w.build.open) open_key(w, k);
    const KeySpec& key = w.spec.keys[k];
    if (record >= w.count)
        return native_writer_fail(w, kStatusIoError,
                                  key_text(k) + "an entry for record " + std::to_string(record) +
                                      " of " + std::to_string(w.count));
    if (keys_is_null(key, raw))
        return native_writer_fail(
            w, kStatusIoError,
            key_text(k) + "an entry with a null key (record " + std::to_string(record) + ")");
    uint8_t enc[kMaxEncodedKey];
    keys_encode(key, w.spec.has_acs ? w.spec.acs.data() : nullptr, raw, enc);
    NativeKeyBuild& b = w.build;
    const int order = b.has_previous ? std::memcmp(enc, b.previous.data(), key.encoded_length) : 1;
    if (order < 0)
        return native_writer_fail(
            w, kStatusIoError,
            key_text(k) + "entries out of key order (record " + std::to_string(record) + ")");
    if (order == 0 && !key.duplicates)
        return native_writer_fail(
            w, kStatusIoError,
            key_text(k) + "a unique key's value twice (record " + std::to_string(record) + ")");
    const uint32_t address = native_writer_address(w, record);
    const bool group_open = b.has_previous;
    b.previous.assign(reinterpret_cast<const char*>(enc), key.encoded_length);
    b.has_previous = true;
    if (!key.duplicates) return add_entry(w, raw, address, 0);
    if (order == 0) {  // one more record in the chain
        if (int st = put_pair(w, b.group_last, b.group_before_last, address)) return st;
        b.group_before_last = b.group_last;
        b.group_last = address;
        return kStatusOk;
    }
    if (group_open)
        if (int st = close_group(w)) return st;
    b.group_raw.assign(raw, raw + key.length);
    b.group_first = b.group_last = address;
    b.group_before_last = kNone;
    return kStatusOk;
}

int native_tree_finish(NativeWriter& w) {
    if (w.build.open)
        if (int st = close_key(w)) return st;
    while (w.keys_done < w.keys.size())
        if (int st = close_key(w)) return st;
    return kStatusOk;
}

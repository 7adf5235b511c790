// Native writer tests: file specifications, written files, and a reading of the page format
// of the tests' own (independent of the reader module), for checking the bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"
#include "recmgr/recmgr_testing.h"

namespace nwtest {

using Bytes = std::vector<uint8_t>;
using rmtest::Key;
using rmtest::Segment;

inline uint16_t u16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t hl(const Bytes& b, size_t at) {
    return uint32_t{u16(b, at)} << 16 | u16(b, at + 2);
}

// A fresh folder for the test's files, removed at the end.
class Folder {
  public:
    Folder() {
        char tmpl[] = "/tmp/native-write-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        path_ = d ? d : "/tmp";
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The ACS block of a map that folds a-z onto A-Z.
inline Bytes upper_acs() {
    Bytes acs(kAcsSize, 0);
    acs[0] = 0xAC;
    std::memcpy(acs.data() + 1, "UPPER   ", 8);
    for (int b = 0; b < 256; ++b)
        acs[kAcsMapOffset + b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
    return acs;
}

inline FileSpec make_spec(uint16_t record_length, const std::vector<Key>& keys,
                          uint16_t file_flags = 0, uint16_t page_size = 1024,
                          const Bytes& acs = {}) {
    Bytes create = rmtest::create_buffer(record_length, keys, file_flags, page_size);
    create.insert(create.end(), acs.begin(), acs.end());
    FileSpec spec;
    EXPECT_EQ(keys_parse_create(create.data(), create.size(), spec), 0);
    return spec;
}

struct Entry {
    uint32_t record;
    Bytes raw;
};

// Key k's entries in key order, equal values in record order, null keys left out.
inline std::vector<Entry> key_order(const FileSpec& spec, const std::vector<Bytes>& records,
                                    size_t k) {
    const KeySpec& key = spec.keys[k];
    std::vector<std::pair<std::string, Entry>> all;
    for (uint32_t i = 0; i < records.size(); ++i) {
        Bytes raw(key.length);
        keys_extract(key, records[i].data(), records[i].size(), raw.data());
        if (keys_is_null(key, raw.data())) continue;
        all.push_back({keys_encode(spec, k, raw.data()), Entry{i, raw}});
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Entry> out;
    for (auto& e : all) out.push_back(std::move(e.second));
    return out;
}

// Writes `records` (and, per key, `orders[k]`, else key_order) into `path`. Returns the
// first status that is not 0, with `why`; the writer is aborted then.
inline int write_file(const std::string& path, const FileSpec& spec,
                      const std::vector<Bytes>& records, const NativeHeader* like = nullptr,
                      std::string* why_out = nullptr,
                      const std::vector<std::vector<Entry>>* orders = nullptr) {
    NativeWriterHandle w;
    std::string why;
    int st = native_write_begin(w, path, spec, static_cast<uint32_t>(records.size()), like, why);
    for (size_t i = 0; st == 0 && i < records.size(); ++i)
        st = native_write_record(w, records[i].data(), records[i].size());
    for (size_t k = 0; st == 0 && k < spec.keys.size(); ++k) {
        const std::vector<Entry> order = orders ? (*orders)[k] : key_order(spec, records, k);
        for (size_t i = 0; st == 0 && i < order.size(); ++i)
            st = native_write_entry(w, k, order[i].raw.data(), order[i].record);
    }
    if (st == 0) st = native_write_finish(w, why);
    if (st != 0 && w.w != nullptr && why.empty()) native_write_finish(w, why);  // its message
    if (st != 0) native_write_abort(w);
    if (why_out) *why_out = why;
    return st;
}

// The first `n` bytes of the file at `path` (fewer when it is shorter).
inline Bytes read_file_head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    Bytes b(n);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data pages of a written file (header bit 15), ascending.
inline std::vector<uint32_t> data_pages(const Bytes& f) {
    const uint32_t p = u16(f, 8);
    std::vector<uint32_t> out;
    for (uint32_t page = 1; size_t{page + 1} * p <= f.size(); ++page)
        if (u16(f, size_t{page} * p + 4) & 0x8000) out.push_back(page);
    return out;
}

// The slot address of record i of a written file: the first records on the partly filled
// page that page 0 names (0x20, its free bytes at 0x2A), the rest on the data pages after it.
inline uint32_t slot_address(const Bytes& f, uint32_t i) {
    const uint32_t p = u16(f, 8), l = u16(f, 0x18), first = u16(f, 0x20);
    const uint32_t per_page = (p - 6) / l, on_first = (p - 6 - u16(f, 0x2A)) / l;
    if (i < on_first) return first * p + 6 + i * l;
    std::vector<uint32_t> after;
    for (uint32_t page : data_pages(f))
        if (page > first) after.push_back(page);
    const uint32_t j = i - on_first;
    return after.at(j / per_page) * p + 6 + (j % per_page) * l;
}

// One key's block fields from page 0 (first block of key k).
struct KeyBlock {
    uint32_t root, entries;
    uint16_t flags, length, entry_size, max, min, pair;
};
inline KeyBlock key_block(const Bytes& f, size_t k) {
    size_t block = 0;
    for (size_t i = 0; i < k; ++i)
        while (u16(f, 0x110 + 30 * block++ + 8) & kKeySegmented) {
        }
    const size_t b = 0x110 + 30 * block;
    const uint32_t root = u16(f, b) == 0xFF00 ? u16(f, b + 2) : hl(f, b);  // 0xFF00: supplemental
    return {root,             hl(f, b + 4),     u16(f, b + 8),    u16(f, b + 0x0A),
            u16(f, b + 0x0C), u16(f, b + 0x0E), u16(f, b + 0x10), u16(f, b + 0x12)};
}

// What a walk of a key's tree found: entries in order, with the shape checked on the way.
struct TreeEntry {
    Bytes raw;
    uint32_t first, last;
};
struct TreeWalk {
    std::vector<TreeEntry> entries;
    int depth = -1;  // of the leaves, root = 0
    std::vector<std::string> faults;
    uint32_t pages = 0;
    std::vector<uint32_t> visited;  // the tree's pages
};

// Walks key k's tree by the format's rules alone, noting every rule a page breaks: link
// conventions, leaves at one depth, entries per page within the key block's bounds.
inline void walk_page(const Bytes& f, const KeyBlock& kb, uint32_t page, int depth, TreeWalk& out) {
    const uint32_t p = u16(f, 8);
    const size_t base = size_t{page} * p;
    ++out.pages;
    out.visited.push_back(page);
    if (base + p > f.size() || depth > 32) {
        out.faults.push_back("page " + std::to_string(page) + " out of the file");
        return;
    }
    const std::string where = "page " + std::to_string(page) + ": ";
    const uint16_t high = kb.flags & kKeyRepeatDuplicates ? 0xFF00 : 0;  // supplemental pages
    if (u16(f, base) != high || u16(f, base + 2) != page || (u16(f, base + 4) & 0x8000))
        out.faults.push_back(where + "header");
    const uint32_t n = u16(f, base + 6);
    const uint32_t a = hl(f, base + 8), b = hl(f, base + 12);
    const uint32_t e = kb.entry_size;
    if (16 + n * e > p + 4) out.faults.push_back(where + "entries past the page");
    if (depth > 0 && (n < kb.min || n > kb.max)) out.faults.push_back(where + "fill out of bounds");
    if (n == 0) {
        if (depth > 0 || a != 0xFFFFFFFF || b != 0)
            out.faults.push_back(where + "empty page links");
        return;
    }
    const bool leaf = b == 0xFFFFFFFF;
    const auto link = [&](uint32_t i) {
        const size_t at = base + 16 + size_t{i + 1} * e - 4;
        return at + 4 <= base + p ? hl(f, at) : 0u;
    };
    if (link(n - 1) != 0) out.faults.push_back(where + "last link not 0");
    if (leaf) {
        if (a != 0xFFFFFFFF) out.faults.push_back(where + "leaf link A");
        if (out.depth < 0) out.depth = depth;
        if (out.depth != depth) out.faults.push_back(where + "leaf depth");
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!leaf) walk_page(f, kb, i == 0 ? b : link(i - 1), depth + 1, out);
        if (leaf && i + 1 < n && link(i) != 0xFFFFFFFF) out.faults.push_back(where + "leaf link");
        const size_t at = base + 16 + size_t{i} * e;
        TreeEntry t;
        t.raw.assign(f.begin() + static_cast<long>(at),
                     f.begin() + static_cast<long>(at + kb.length));
        t.first = hl(f, at + kb.length);
        t.last = kb.entry_size == kb.length + 12 ? hl(f, at + kb.length + 4) : t.first;
        out.entries.push_back(t);
    }
    if (!leaf) walk_page(f, kb, a, depth + 1, out);
}

// The pages of a written file that are neither page 0, the ACS page, data pages nor a page
// of one of the `keys` trees: its variable pages.
inline std::vector<uint32_t> other_pages(const Bytes& f, size_t keys);

inline TreeWalk walk_tree(const Bytes& f, size_t k) {
    TreeWalk out;
    const KeyBlock kb = key_block(f, k);
    walk_page(f, kb, kb.root, 0, out);
    return out;
}

inline std::vector<uint32_t> other_pages(const Bytes& f, size_t keys) {
    const uint32_t p = u16(f, 8);
    std::vector<bool> taken(f.size() / p, false);
    taken[0] = true;
    if (u16(f, 0x10C) == 1) taken[1] = true;
    for (size_t k = 0; k < keys; ++k)
        for (uint32_t page : walk_tree(f, k).visited)
            if (page < taken.size()) taken[page] = true;
    std::vector<uint32_t> out;
    for (uint32_t page = 0; page < taken.size(); ++page)
        if (!taken[page] && !(u16(f, size_t{page} * p + 4) & 0x8000)) out.push_back(page);
    return out;
}

// What a variable page says of itself: fragments, end entry, free bytes, free-space link.
struct VarPage {
    uint32_t k;
    uint32_t end;
    uint32_t free_bytes;
    uint32_t link;
};
inline VarPage var_page(const Bytes& f, uint32_t page) {
    const uint32_t p = u16(f, 8);
    const size_t base = size_t{page} * p;
    VarPage v{};
    v.k = u16(f, base + 10);
    v.end = u16(f, base + p - 2 - 2 * v.k);
    v.free_bytes = p - 2 * (v.k + 1) - v.end;
    v.link = hl(f, base + 6);
    return v;
}

// Joins a fragment chain by the format's rules from the 4-byte pointer at `pointer`;
// `faults` gets what breaks them.
inline Bytes read_chain(const Bytes& f, const uint8_t* pointer, std::vector<std::string>& faults) {
    const uint32_t p = u16(f, 8);
    Bytes out;
    uint8_t next[4];
    std::memcpy(next, pointer, 4);
    for (int steps = 0; steps < 100000; ++steps) {
        const uint32_t page = uint32_t{next[0]} << 16 | uint32_t{next[2]} << 8 | next[1];
        const uint32_t fragment = next[3];
        const size_t base = size_t{page} * p;
        if (page == 0 || base + p > f.size()) {
            faults.push_back("pointer to page " + std::to_string(page));
            return out;
        }
        const uint32_t k = u16(f, base + 10);
        if (fragment >= k || (u16(f, base + 4) & 0x8000)) {
            faults.push_back("no fragment " + std::to_string(fragment) + " on page " +
                             std::to_string(page));
            return out;
        }
        const uint16_t e = u16(f, base + p - 2 - 2 * fragment);
        const uint32_t start = e & 0x7FFF;
        const uint32_t end = u16(f, base + p - 4 - 2 * fragment) & 0x7FFF;
        if (start < 12 || end < start || end > p - 2 * (k + 1)) {
            faults.push_back("fragment bounds on page " + std::to_string(page));
            return out;
        }
        if (e & 0x8000) {
            std::memcpy(next, f.data() + base + start, 4);
            out.insert(out.end(), f.begin() + static_cast<long>(base + start + 4),
                       f.begin() + static_cast<long>(base + end));
        } else {
            out.insert(out.end(), f.begin() + static_cast<long>(base + start),
                       f.begin() + static_cast<long>(base + end));
            return out;
        }
    }
    faults.push_back("chain without end");
    return out;
}

}  // namespace nwtest

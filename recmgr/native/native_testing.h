// Tests and fuzz seeds only: small native 5.x files built byte by byte, in every record layout.
//
// One key (4-byte string at the record's start, unique or with duplicates), one data page,
// one leaf index page, and the variable pages of variable-length or compressed records, whose
// variable parts (or images) are cut into fragments of at most 60 bytes, four to a page, so
// that every record of some length has a chain over several pages. The layout is the one the
// reader expects (format.h); the files pass native_check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "recmgr/native/format.h"

namespace native_testing {

using Bytes = std::vector<uint8_t>;

struct Layout {
    uint16_t page_size = 512;
    uint16_t fixed = 8;  // fixed part of each record (the key is its first 4 bytes)
    bool variable = false;
    bool truncating = false;  // blank truncation (variable files)
    bool compressed = false;
    bool duplicates = false;
    bool deleted_slot = false;  // one deleted slot after the records
};

// The compressed image of a record: literal and run tokens, a literal first, runs of 5 or more.
inline Bytes compress(const Bytes& r) {
    Bytes out;
    size_t i = 0, literal_start = 0;
    auto flush_literal = [&](size_t end) {
        out.resize(out.size() + 2);
        le_put16(out.data() + out.size() - 2, static_cast<uint16_t>(end - literal_start));
        out.insert(out.end(), r.begin() + static_cast<long>(literal_start),
                   r.begin() + static_cast<long>(end));
    };
    while (i < r.size()) {
        size_t run = 1;
        while (i + run < r.size() && r[i + run] == r[i]) ++run;
        if (run < 5) {
            i += run;
            continue;
        }
        flush_literal(i);
        out.resize(out.size() + 3);
        le_put16(out.data() + out.size() - 3, static_cast<uint16_t>(run));
        out.back() = r[i];
        i += run;
        literal_start = i;
    }
    if (literal_start < r.size() || out.empty()) flush_literal(r.size());
    return out;
}

// The records' stored variable parts with trailing blanks taken off (blank truncation).
inline size_t trailing_blanks(const Bytes& r, size_t fixed) {
    size_t n = 0;
    while (r.size() - n > fixed && r[r.size() - 1 - n] == ' ') ++n;
    return n;
}

// Builds the file. Records must be at least `fixed` bytes (exactly, for fixed files) and
// fit one data page's slots.
inline Bytes build(const Layout& l, const std::vector<Bytes>& records) {
    using namespace native_format;
    const uint32_t p = l.page_size;
    const bool var = l.variable || l.compressed;
    const uint32_t pairs =
        l.compressed ? 5u : l.fixed + (var ? 4u : 0u) + (l.variable && l.truncating ? 2u : 0u);
    const uint16_t slot = static_cast<uint16_t>(pairs + (l.duplicates ? 8 : 0));
    const uint32_t key_len = 4;
    const uint16_t entry = static_cast<uint16_t>(key_len + (l.duplicates ? 12 : 8));
    // The chains: what each record keeps in fragments.
    std::vector<Bytes> parts(records.size());
    std::vector<size_t> blanks(records.size(), 0);
    for (size_t i = 0; i < records.size(); ++i) {
        if (l.compressed) {
            parts[i] = compress(records[i]);
        } else if (l.variable) {
            blanks[i] = l.truncating ? trailing_blanks(records[i], l.fixed) : 0;
            parts[i].assign(records[i].begin() + l.fixed,
                            records[i].end() - static_cast<long>(blanks[i]));
        }
    }
    std::vector<std::vector<Bytes>> fragments(records.size());
    size_t total_fragments = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        for (size_t at = 0; at < parts[i].size(); at += 60)
            fragments[i].push_back(
                Bytes(parts[i].begin() + static_cast<long>(at),
                      parts[i].begin() + static_cast<long>(std::min(at + 60, parts[i].size()))));
        total_fragments += fragments[i].size();
    }
    const uint32_t var_pages = static_cast<uint32_t>((total_fragments + 3) / 4);
    const uint32_t pages = 3 + var_pages;
    Bytes f(size_t{pages} * p, 0);
    uint8_t* fcr = f.data();
    le_put16(fcr + kFcrFormat, l.compressed ? kFormatCompressed : kFormatPlain);
    le_put16(fcr + kFcrPageSize, static_cast<uint16_t>(p));
    hilo_put32(fcr + kFcrFreePages, kNone);
    le_put16(fcr + kFcrKeys, 1);
    le_put16(fcr + kFcrLogical, l.compressed ? 0 : l.fixed);
    le_put16(fcr + kFcrPhysical, slot);
    hilo_put32(fcr + kFcrRecords, static_cast<uint32_t>(records.size()));
    le_put16(fcr + kFcrLastDataPage, 2);
    le_put16(fcr + kFcrExtension, 1);
    hilo_put32(fcr + kFcrPages, pages);
    const uint32_t used = static_cast<uint32_t>(records.size() + (l.deleted_slot ? 1 : 0));
    le_put16(fcr + kFcrLastFree, static_cast<uint16_t>(p - 6 - used * slot));
    uint16_t flags = 0;
    if (var) {
        fcr[kFcrVariable] = l.truncating ? 0xFD : 0xFF;
        fcr[kFcrVarListEmpty] = 0xFF;
        le_put16(fcr + kFcrVarList, 0xFFFF);
        le_put16(fcr + kFcrThreshold, static_cast<uint16_t>(p / 20));
        flags = static_cast<uint16_t>(0x0001 | (l.truncating ? 0x0002 : 0) |
                                      (l.compressed ? 0x0008 : 0));
    }
    le_put16(fcr + kFcrFileFlags, flags);
    if (l.compressed) le_put16(fcr + kFcrFixedPart, l.fixed);
    uint8_t* kb = fcr + kFcrKeyTable;
    le_put16(kb + kKeyRoot, 1);
    le_put16(kb + kKeyFlags, l.duplicates ? 0x0001 : 0);
    le_put16(kb + kKeyLength, static_cast<uint16_t>(key_len));
    le_put16(kb + kKeyEntrySize, entry);
    le_put16(kb + kKeyMaxEntries, static_cast<uint16_t>((p - 12) / entry));
    le_put16(kb + kKeyMinEntries, static_cast<uint16_t>((p - 12) / entry / 2));
    le_put16(kb + kKeyPairOffset, l.duplicates ? static_cast<uint16_t>(pairs) : 0);
    le_put16(kb + kKeySegmentLength, static_cast<uint16_t>(key_len));
    // Page headers.
    for (uint32_t n = 1; n < pages; ++n) hilo_put32(f.data() + n * p, n);
    le_put16(f.data() + 2 * p + kPageUsage, kDataPageBit);
    // Fragments, four to a variable page from page 3.
    auto var_page = [&](size_t g) { return static_cast<uint32_t>(3 + g / 4); };
    size_t g = 0;
    std::vector<size_t> first_fragment(records.size(), 0);
    std::vector<uint32_t> page_fill(pages, kVarData);
    std::vector<uint16_t> page_count(pages, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        first_fragment[i] = g;
        for (size_t j = 0; j < fragments[i].size(); ++j, ++g) {
            const uint32_t vp = var_page(g);
            uint8_t* page = f.data() + vp * p;
            const bool chained = j + 1 < fragments[i].size();
            const uint32_t at = page_fill[vp];
            le_put16(page + p - 2 - 2 * (g % 4),
                     static_cast<uint16_t>(at | (chained ? kFragmentChained : 0)));
            uint32_t w = at;
            if (chained) {
                put_var_pointer(page + w, {var_page(g + 1), static_cast<uint8_t>((g + 1) % 4)});
                w += 4;
            }
            std::memcpy(page + w, fragments[i][j].data(), fragments[i][j].size());
            page_fill[vp] = w + static_cast<uint32_t>(fragments[i][j].size());
            page_count[vp] = static_cast<uint16_t>(g % 4 + 1);
        }
    }
    for (uint32_t vp = 3; vp < pages; ++vp) {
        uint8_t* page = f.data() + vp * p;
        hilo_put32(page + kVarNext, kNone);
        le_put16(page + kVarCount, page_count[vp]);
        le_put16(page + p - 2 - 2 * page_count[vp], static_cast<uint16_t>(page_fill[vp]));
    }
    // Slots.
    auto address = [&](size_t i) { return static_cast<uint32_t>(2 * p + 6 + i * slot); };
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t* s = f.data() + address(i);
        const bool chain = !fragments[i].empty();
        VarPointer v{var_page(first_fragment[i]), static_cast<uint8_t>(first_fragment[i] % 4)};
        if (l.compressed) {
            put_var_pointer(s, v);
            s[4] = kCompressedMarker;
        } else {
            std::memcpy(s, records[i].data(), l.fixed);
            if (var) {
                if (chain)
                    put_var_pointer(s + l.fixed, v);
                else
                    std::memset(s + l.fixed, 0xFF, 4);
                if (l.truncating) le_put16(s + l.fixed + 4, static_cast<uint16_t>(blanks[i]));
            }
        }
    }
    if (l.deleted_slot) {
        hilo_put32(fcr + kFcrDeleted, address(records.size()));
        hilo_put32(f.data() + address(records.size()), kNone);
    } else {
        hilo_put32(fcr + kFcrDeleted, kNone);
    }
    // The index: one leaf, entries in key order, one per distinct key with duplicates.
    std::map<std::string, std::vector<size_t>> by_key;
    for (size_t i = 0; i < records.size(); ++i)
        by_key[std::string(records[i].begin(), records[i].begin() + key_len)].push_back(i);
    uint8_t* leaf = f.data() + p;
    hilo_put32(leaf + kIndexLinkA, kNone);
    hilo_put32(leaf + kIndexLinkB, records.empty() ? 0 : kNone);
    uint16_t n = 0;
    for (const auto& [key, list] : by_key) {
        if (!l.duplicates) {
            for (size_t i : list) {
                uint8_t* e = leaf + kIndexEntries + n++ * entry;
                std::memcpy(e, key.data(), key_len);
                hilo_put32(e + key_len, address(i));
                hilo_put32(e + key_len + 4, kNone);
            }
            continue;
        }
        uint8_t* e = leaf + kIndexEntries + n++ * entry;
        std::memcpy(e, key.data(), key_len);
        hilo_put32(e + key_len, address(list.front()));
        hilo_put32(e + key_len + 4, address(list.back()));
        hilo_put32(e + key_len + 8, kNone);
        for (size_t j = 0; j < list.size(); ++j) {
            uint8_t* pair = f.data() + address(list[j]) + pairs;
            hilo_put32(pair, j ? address(list[j - 1]) : kNone);
            hilo_put32(pair + 4, j + 1 < list.size() ? address(list[j + 1]) : kNone);
        }
    }
    if (n) hilo_put32(leaf + kIndexEntries + n * entry - 4, 0);
    le_put16(leaf + kIndexCount, n);
    le_put16(kb + kKeyEntries, n);
    return f;
}

}  // namespace native_testing

// Tests only: 6.0 files built byte by byte (nothing in the project writes one), in the layout
// the 6.0 reader expects (format6.h), from a file description and records.
//
// Uncompressed records, fixed or variable (each variable part a chain of fragments of at most
// 200 bytes), any keys with or without duplicates (chains in physical order), one leaf index
// page per key, no ACS. Logical pages: data pages first, then one index page per key, then
// the variable pages; physical pages follow the header copies and skip every PAT pair's
// place. The current header copy is page 0 (counter 1); page 1 is a never-written copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/format6.h"

namespace native6_testing {

using Bytes = std::vector<uint8_t>;

// A whole 6.0 file with `records` (each at least spec.record_length bytes; the bytes past it
// are the variable part of a variable file) described by `spec`. `version`: 0x0600 or 0xFA00.
inline Bytes build(const FileSpec& spec, const std::vector<Bytes>& records,
                   uint16_t version = native6_format::kVersion) {
    using namespace native6_format;
    const uint32_t p = spec.page_size;
    const uint32_t n_pat = (p - kPatHeader) / kPatEntrySize;
    const uint16_t rl = spec.record_length;
    size_t dup_keys = 0;
    for (const KeySpec& k : spec.keys) dup_keys += k.duplicates;
    const uint32_t slot = kSlotRecord + rl + (spec.variable ? kPointerSize : 0) +
                          static_cast<uint32_t>(kPairSize * dup_keys);
    const uint32_t per_page = (p - 6) / slot;
    const uint32_t data_pages =
        std::max<uint32_t>(1, static_cast<uint32_t>((records.size() + per_page - 1) / per_page));
    // Variable pages: each variable part cut into fragments of at most kPiece bytes, packed
    // in record order; a record's first fragment is frags[first[i]].
    constexpr size_t kPiece = 200;
    struct Frag {
        uint32_t page;  // index among the variable pages
        uint8_t number;
        size_t record;
        size_t from, to;  // the piece of the variable part
    };
    std::vector<Frag> frags;
    std::vector<size_t> first(records.size(), 0);
    std::vector<std::vector<size_t>> var_pages;  // fragment indexes per page
    if (spec.variable) {
        size_t used = kVarData;
        for (size_t i = 0; i < records.size(); ++i) {
            const size_t length = records[i].size() - rl;
            first[i] = frags.size();
            for (size_t from = 0; from == 0 || from < length; from += kPiece) {
                const size_t to = std::min(length, from + kPiece);
                const size_t n = kPointerSize + (to - from);
                const size_t count = var_pages.empty() ? 0 : var_pages.back().size();
                if (var_pages.empty() || used + n + 2 * (count + 2) > p || count == 255) {
                    var_pages.emplace_back();
                    used = kVarData;
                }
                frags.push_back({static_cast<uint32_t>(var_pages.size() - 1),
                                 static_cast<uint8_t>(var_pages.back().size()), i, from, to});
                var_pages.back().push_back(frags.size() - 1);
                used += n;
                if (length == 0) break;
            }
        }
    }
    const auto put_pointer = [](uint8_t* ptr, uint32_t vp, uint8_t number) {
        native_format::put_var_pointer(ptr, {vp, number});
    };
    const uint32_t first_index = 1 + data_pages;
    const uint32_t first_var = first_index + static_cast<uint32_t>(spec.keys.size());
    const uint32_t logical = first_var + static_cast<uint32_t>(var_pages.size());
    const uint32_t pairs = (logical - 2) / n_pat + 1;
    // Physical places: PAT pairs at 2 + k(N + 2), pages after the header copies elsewhere.
    std::vector<uint32_t> phys(logical, 0);
    uint32_t next = 2;
    const auto is_pat = [&](uint32_t at) {
        return at >= kFirstPat && (at - kFirstPat) % (n_pat + 2) < 2 &&
               (at - kFirstPat) / (n_pat + 2) < pairs;
    };
    for (uint32_t l = 1; l < logical; ++l) {
        while (is_pat(next)) ++next;
        phys[l] = next++;
    }
    const uint32_t physical = std::max(next, kFirstPat + (pairs - 1) * (n_pat + 2) + 2);
    Bytes file(size_t{physical} * p, 0);
    const auto page = [&](uint32_t l) { return file.data() + size_t{phys[l]} * p; };
    const auto address = [&](size_t i) {
        return static_cast<uint32_t>((1 + i / per_page) * p + 6 + (i % per_page) * slot);
    };
    std::vector<uint8_t> type(logical, 0);
    // Data pages and their slots.
    for (uint32_t d = 0; d < data_pages; ++d) {
        uint8_t* pg = page(1 + d);
        pg[1] = kTypeData;
        le_put16(pg + 2, static_cast<uint16_t>(1 + d));
        le_put16(pg + 4, 0x8001);
        type[1 + d] = kTypeData;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t* s = page(1 + static_cast<uint32_t>(i / per_page)) + 6 + (i % per_page) * slot;
        le_put16(s + kSlotCounter, 1);
        std::copy(records[i].begin(), records[i].begin() + rl, s + kSlotRecord);
        if (spec.variable)
            put_pointer(s + kSlotRecord + rl, first_var + frags[first[i]].page,
                        frags[first[i]].number);
    }
    // The deleted chain: every free slot of the last data page, in order.
    uint32_t head = kNone;
    for (size_t i = records.size(); i < size_t{data_pages} * per_page; ++i) {
        const size_t at = size_t{phys[1 + i / per_page]} * p + 6 + (i % per_page) * slot;
        hilo_put32(file.data() + at + kSlotRecord,
                   i + 1 < size_t{data_pages} * per_page ? address(i + 1) : kNone);
        if (head == kNone) head = address(i);
    }
    // Keys: entries in key order (equal values in physical order), one leaf each.
    Bytes& fcr = file;  // page 0
    size_t block = 0, pair_at = kSlotRecord + rl + (spec.variable ? kPointerSize : 0);
    std::vector<uint16_t> first_block;
    for (size_t k = 0; k < spec.keys.size(); ++k) {
        const KeySpec& key = spec.keys[k];
        std::vector<std::pair<std::string, size_t>> order;
        Bytes raw(key.length);
        for (size_t i = 0; i < records.size(); ++i) {
            keys_extract(key, records[i].data(), records[i].size(), raw.data());
            if (!keys_is_null(key, raw.data()))
                order.emplace_back(keys_encode(spec, k, raw.data()), i);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        const uint32_t e = key.length + (key.duplicates ? 12u : 8u);
        uint32_t l = first_index + static_cast<uint32_t>(k);
        uint8_t* pg = page(l);
        type[l] = static_cast<uint8_t>(kTypeIndex + k);
        pg[1] = type[l];
        le_put16(pg + 2, static_cast<uint16_t>(l));
        hilo_put32(pg + kIndexLinkA, kNone);
        hilo_put32(pg + kIndexLinkB, kNone);
        uint32_t n = 0;
        for (size_t j = 0; j < order.size();) {
            size_t end = j + 1;
            while (key.duplicates && end < order.size() && order[end].first == order[j].first)
                ++end;
            if (kIndexEntries + (n + 1) * e > p) std::abort();  // one leaf is all this makes
            uint8_t* en = pg + kIndexEntries + n * e;
            const Bytes& r = records[order[j].second];
            keys_extract(key, r.data(), r.size(), en);
            hilo_put32(en + key.length, address(order[j].second));
            if (key.duplicates) {
                hilo_put32(en + key.length + 4, address(order[end - 1].second));
                for (size_t c = j; c < end; ++c) {
                    const size_t i = order[c].second;
                    uint8_t* s = page(1 + static_cast<uint32_t>(i / per_page)) + 6 +
                                 (i % per_page) * slot + pair_at;
                    hilo_put32(s, c == j ? kNone : address(order[c - 1].second));
                    hilo_put32(s + 4, c + 1 == end ? kNone : address(order[c + 1].second));
                }
            }
            hilo_put32(en + e - 4, kNone);
            ++n;
            j = end;
        }
        if (n > 0) hilo_put32(pg + kIndexEntries + (n - 1) * e + e - 4, 0);
        le_put16(pg + kIndexCount, static_cast<uint16_t>(n));
        // The key's segment blocks.
        first_block.push_back(static_cast<uint16_t>(kFcrKeyTable + kKeyBlockSize * block));
        for (size_t s = 0; s < key.segments.size(); ++s, ++block) {
            const KeySegment& seg = key.segments[s];
            uint8_t* b = fcr.data() + kFcrKeyTable + kKeyBlockSize * block;
            if (s == 0) {
                b[kKeyMark] = static_cast<uint8_t>(kKeyMarkBase + k);
                le_put16(b + kKeyRoot, static_cast<uint16_t>(l));
                hilo_put32(b + kKeyEntries, n);
                le_put16(b + kKeyLength, key.length);
                le_put16(b + kKeyEntrySize, static_cast<uint16_t>(e));
                le_put16(b + 0x0E, static_cast<uint16_t>((p - 12) / e));
                le_put16(b + 0x10, static_cast<uint16_t>((p - 12) / e / 2));
                if (key.duplicates) le_put16(b + kKeyPairOffset, static_cast<uint16_t>(pair_at));
                le_put16(b + kKeyNumber, static_cast<uint16_t>(kKeyMarkBase + k));
            }
            le_put16(b + kKeyFlags, seg.flags);
            le_put16(b + kKeyPosition, static_cast<uint16_t>(seg.position - 1 + kSlotRecord));
            le_put16(b + kKeySegmentLength, seg.length);
            b[kKeyType] = seg.extended_type;
            b[kKeyNull] = seg.null_value;
        }
        if (key.duplicates) pair_at += kPairSize;
    }
    // Variable pages.
    for (size_t v = 0; v < var_pages.size(); ++v) {
        const uint32_t l = first_var + static_cast<uint32_t>(v);
        uint8_t* pg = page(l);
        type[l] = kTypeVariable;
        pg[1] = kTypeVariable;
        le_put16(pg + 2, static_cast<uint16_t>(l));
        hilo_put32(pg + 0x06, kNone);
        le_put16(pg + kVarCount, static_cast<uint16_t>(var_pages[v].size()));
        uint32_t at = kVarData;
        for (size_t i = 0; i < var_pages[v].size(); ++i) {
            const size_t fi = var_pages[v][i];
            const Frag& fr = frags[fi];
            le_put16(pg + p - 2 - 2 * i, static_cast<uint16_t>(at));
            if (fi + 1 < frags.size() && frags[fi + 1].record == fr.record)
                put_pointer(pg + at, first_var + frags[fi + 1].page, frags[fi + 1].number);
            else
                hilo_put32(pg + at, kNone);
            const Bytes& r = records[fr.record];
            std::copy(r.begin() + rl + static_cast<long>(fr.from),
                      r.begin() + rl + static_cast<long>(fr.to), pg + at + kPointerSize);
            at += static_cast<uint32_t>(kPointerSize + fr.to - fr.from);
        }
        le_put16(pg + p - 2 - 2 * var_pages[v].size(), static_cast<uint16_t>(at));
    }
    // The page allocation table: pair k's first copy, the second never written.
    for (uint32_t k = 0; k < pairs; ++k) {
        uint8_t* pg = file.data() + size_t{kFirstPat + k * (n_pat + 2)} * p;
        pg[0] = 'P';
        pg[1] = 'P';
        le_put16(pg + kPatSequence, static_cast<uint16_t>(k + 1));
        le_put16(pg + kPatCounter, 1);
        for (uint32_t i = 0; i < n_pat; ++i) {
            const uint32_t l = k * n_pat + i + 1;
            if (l >= logical) break;
            pg[kPatHeader + kPatEntrySize * i + 1] = type[l];
            le_put16(pg + kPatHeader + kPatEntrySize * i + 2, static_cast<uint16_t>(phys[l]));
        }
    }
    // The header copies.
    uint8_t* h = fcr.data();
    h[0] = 'F';
    h[1] = 'C';
    le_put16(h + kFcrCounter, 1);
    le_put16(h + kFcrPageSize, static_cast<uint16_t>(p));
    hilo_put32(h + 0x0C, kNone);
    hilo_put32(h + 0x10, kNone);
    le_put16(h + kFcrKeys, static_cast<uint16_t>(spec.keys.size()));
    le_put16(h + kFcrLogical, rl);
    le_put16(h + kFcrSlot, static_cast<uint16_t>(slot));
    hilo_put32(h + kFcrRecords, static_cast<uint32_t>(records.size()));
    hilo_put32(h + kFcrPages, logical);
    le_put16(h + kFcrVersion, version);
    h[kFcrKeyCount] = static_cast<uint8_t>(spec.keys.size());
    h[kFcrBlockCount] = static_cast<uint8_t>(block);
    const size_t table = kFcrKeyTable + kKeyBlockSize * block;
    le_put16(h + kFcrKeyOffsets, static_cast<uint16_t>(table));
    for (size_t k = 0; k < first_block.size(); ++k) le_put16(h + table + 2 * k, first_block[k]);
    hilo_put32(h + kFcrEPage, kNone);
    hilo_put32(h + kFcrDeleted, head);
    le_put16(h + kFcrFileFlags, spec.variable ? kFileVariable : 0);
    uint8_t* blank = file.data() + p;
    blank[0] = 'F';
    blank[1] = 'C';
    le_put16(blank + kFcrPageSize, static_cast<uint16_t>(p));
    le_put16(blank + kFcrVersion, kVersion);
    return file;
}

// Rewrites the data file `name`, when it is of our own format, as a 6.0 file with the same
// description and records in the same physical order (through the record manager's calls).
// "" or what failed; a file of another format (or no data file) is left as it is.
inline std::string rewrite_as_6x(const std::string& name) {
    RecmgrFormat f = RecmgrFormat::kNative;
    std::string why;
    if (recmgr_format_of(name, f, why) != 0 || f != RecmgrFormat::kOwn) return "";
    uint8_t pb[kPositionBlockSize];
    if (recmgr_open(pb, name.c_str(), kModeReadOnly) != 0) return name + ": cannot be opened";
    std::vector<uint8_t> stat(4096), record(65535);
    uint16_t n = static_cast<uint16_t>(stat.size());
    FileSpec spec;
    if (recmgr_stat(pb, stat.data(), n) != 0 || keys_parse_create(stat.data(), n, spec) != 0) {
        recmgr_close(pb);
        return name + ": no description";
    }
    std::vector<Bytes> records;
    uint16_t len = static_cast<uint16_t>(record.size());
    for (int16_t st = recmgr_step(pb, kOpStepFirst, record.data(), len); st == 0;
         st = recmgr_step(pb, kOpStepNext, record.data(), len)) {
        records.emplace_back(record.begin(), record.begin() + len);
        len = static_cast<uint16_t>(record.size());
    }
    if (recmgr_close(pb) != 0) return name + ": close failed";
    const Bytes file = build(spec, records);
    std::ofstream(name + ".6x", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::filesystem::rename(name + ".6x", name);
    return "";
}

}  // namespace native6_testing

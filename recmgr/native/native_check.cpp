// Native files: btrutil check: every inconsistency of a file, one line each.
//
// The checks are the reader's own (page 0, page headers, the deleted chain, records, key
// trees) run in collecting mode, so they go on past what they find, plus what only a whole
// pass can see: each entry's key against its record's, key order, records missing from an
// index, the free-page list, the variable pages and their free-space list, and pages that
// nothing reaches or that two structures claim.
#include <algorithm>
#include <bitset>
#include <map>

#include "recmgr/native/format.h"
#include "recmgr/native/reader.h"
#include "recmgr/native/reader6.h"

using namespace native_format;

namespace {

// Records missing from an index listed one by one; the rest are counted on one line.
constexpr size_t kListed = 5;

// What a page was found to be, for the claims check.
enum class Owner : uint8_t { kNone, kData, kAcs, kIndex, kFree, kVariable };

const char* owner_name(Owner o) {
    switch (o) {
        case Owner::kData: return "a data page";
        case Owner::kAcs: return "the collating-sequence page";
        case Owner::kIndex: return "an index page";
        case Owner::kFree: return "a free page";
        case Owner::kVariable: return "a variable page";
        case Owner::kNone: break;
    }
    return "nothing";
}

struct Check {
    NativeFile f;
    NativeIssues issues;
    std::vector<Owner> owner;
    std::vector<int> index_key;  // the key an index page belongs to
    // Per variable page, the fragments records use.
    std::map<uint32_t, std::bitset<256>> used;
    // Live records in slot order with the keys they belong in (bit k: key k not null).
    std::vector<std::pair<uint32_t, uint32_t>> records;
    bool keys_ok = false;
};

void problem(Check& c, const std::string& what) {
    c.issues.add(what);
}

// Claims page `page` for `o` (index pages for key `k`); a second claim is a problem.
void claim(Check& c, uint32_t page, Owner o, int k = -1) {
    if (page >= c.owner.size()) return;
    Owner& cur = c.owner[page];
    if (cur == Owner::kNone) {
        cur = o;
        c.index_key[page] = k;
        return;
    }
    if (cur == o && (o != Owner::kIndex || c.index_key[page] == k)) return;
    std::string what = native_text("page %u: %s", page, owner_name(o));
    if (o == Owner::kIndex) what += native_text(" of key %d", k);
    what += native_text(", and already %s", owner_name(cur));
    if (cur == Owner::kIndex) what += native_text(" of key %d", c.index_key[page]);
    problem(c, what);
}

// Deleted slots hold their link and zeros.
void check_deleted_slots(Check& c) {
    NativeFile& f = c.f;
    uint32_t at = f.h.deleted;
    for (uint64_t steps = 0; at != kNone && steps < uint64_t{f.h.pages} * f.h.slots_per_page;
         ++steps) {
        uint32_t page = 0, slot = 0;
        if (!native_slot_of(f, at, page, slot)) return;  // reported by the chain walk
        const uint8_t* bytes = native_page(f, page);
        if (bytes == nullptr) return;
        const uint8_t* s = bytes + at % f.h.page_size;
        if (!std::all_of(s + 4, s + f.h.slot_length, [](uint8_t b) { return b == 0; }))
            problem(c, native_text("page %u: deleted slot 0x%08X is not zero after its link", page,
                                   at));
        at = hilo_get32(s);
    }
}

// A record left out of a duplicate key has that key's pair all zero.
void check_unused_pairs(Check& c, uint32_t page, uint32_t slot, uint32_t mask) {
    NativeFile& f = c.f;
    for (size_t k = 0; c.keys_ok && k < f.h.keys.size(); ++k) {
        const NativeKey& key = f.h.keys[k];
        if (!key.duplicates || key.supplemental || (mask >> k & 1)) continue;
        const uint8_t* bytes = native_page(f, page);
        if (bytes == nullptr) return;
        const uint8_t* pair = bytes + 6 + slot * uint32_t{f.h.slot_length} + key.pair_offset;
        if (std::any_of(pair, pair + kPairSize, [](uint8_t b) { return b != 0; }))
            problem(c, native_text("page %u: key %zu: record 0x%08X has a null key but a "
                                   "duplicate pair that is not zero",
                                   page, k, native_slot_address(f, page, slot)));
    }
}

// Page 0's fields the reader itself does not need: each key block's page capacities, the
// collating sequence's name beside its page. Redundant fields no read depends on: notes.
void check_fcr_fields(Check& c) {
    const NativeHeader& h = c.f.h;
    for (size_t k = 0; k < h.keys.size(); ++k) {
        const NativeKey& key = h.keys[k];
        const uint32_t most = (h.page_size - 12u) / key.entry_size;
        if (key.max_entries != most || key.min_entries != most / 2)
            c.issues.note(
                native_text("page 0: key %zu: %u to %u entries per index page, %u to "
                            "%u for entries of %u bytes (a note: no read depends on "
                            "them)",
                            k, key.min_entries, key.max_entries, most / 2, most, key.entry_size));
    }
    if (h.has_acs && !h.acs_page.empty() &&
        !std::equal(h.fcr.begin() + kFcrAcsName, h.fcr.begin() + kFcrAcsName + 8,
                    h.acs_page.begin() + kAcsBlock + 1))
        c.issues.note(
            "page 0: the collating sequence's name differs from page 1's (a note: keys collate "
            "through page 1's)");
}

// Reads every live record once: damage, fragments shared between records, null keys.
void check_records(Check& c) {
    NativeFile& f = c.f;
    const NativeFragmentUse use = [&](uint32_t page, uint8_t fragment) {
        std::bitset<256>& bits = c.used[page];
        if (bits[fragment])
            problem(c, native_text("page %u: fragment %u belongs to two records", page, fragment));
        bits[fragment] = true;
        claim(c, page, Owner::kVariable);
    };
    std::vector<uint8_t> record, raw;
    for (uint32_t page : f.data_pages) {
        const uint32_t n = native_used_slots(f, page);
        for (uint32_t s = 0; s < n; ++s) {
            if (!native_bit(f.live, native_slot_index(f, page, s))) continue;
            const uint32_t address = native_slot_address(f, page, s);
            std::string why;
            if (native_read_slot(f, page, s, record, why, &use) != 0) {
                problem(c, why + native_text(" (record 0x%08X)", address));
                continue;
            }
            uint32_t mask = 0;
            for (size_t k = 0; c.keys_ok && k < f.h.spec.keys.size(); ++k) {
                const KeySpec& key = f.h.spec.keys[k];
                raw.assign(key.length, 0);
                keys_extract(key, record.data(), record.size(), raw.data());
                if (!keys_is_null(key, raw.data())) mask |= 1u << k;
            }
            c.records.emplace_back(address, mask);
            check_unused_pairs(c, page, s, mask);
        }
    }
}

// The free-page list: pages in the file, met once, not data pages.
void check_free_pages(Check& c) {
    const NativeFile& f = c.f;
    std::vector<bool> seen(f.h.pages, false);
    uint32_t page = f.h.free_pages, from = 0;
    while (page != kNone) {
        if (page == 0 || page >= f.h.pages || seen[page]) {
            problem(c,
                    native_text("page %u: the free-page list reaches page %u (%s)", from, page,
                                page != 0 && page < f.h.pages ? "met twice" : "not in the file"));
            return;
        }
        seen[page] = true;
        claim(c, page, Owner::kFree);
        const uint8_t* bytes = native_page(c.f, page);
        if (bytes == nullptr) {
            problem(c, native_text("page %u: cannot be read", page));
            return;
        }
        from = page;
        page = hilo_get32(bytes + kFreeNext);
    }
}

// One variable page's own layout: offsets ascending inside the data area, every fragment
// that is not freed used by exactly one record.
void check_variable_page(Check& c, uint32_t page, const uint8_t* bytes) {
    if (const std::string wrong = native_var_table(bytes, page, c.f.h.page_size); !wrong.empty()) {
        problem(c, wrong);
        return;
    }
    const uint32_t k = le_get16(bytes + kVarCount);
    const std::bitset<256>& used = c.used[page];
    for (uint32_t i = 0; i < k; ++i)
        if (le_get16(bytes + c.f.h.page_size - 2 - 2 * i) != kFragmentFreed &&
            (i >= 256 || !used[i]))
            problem(c, native_text("page %u: fragment %u belongs to no record", page, i));
}

// The variable pages' free-space list from page 0's 0x3A, and every variable page's layout.
void check_variable_pages(Check& c) {
    NativeFile& f = c.f;
    if (!f.h.variable && !f.h.compressed) return;
    const bool empty = f.h.var_list == 0xFFFF;
    if (empty != (f.h.fcr[kFcrVarListEmpty] == 0xFF))
        c.issues.note(
            native_text("page 0: byte 0x39 is 0x%02X with free-space list head 0x%04X "
                        "(a note: the list is followed from its head)",
                        f.h.fcr[kFcrVarListEmpty], f.h.var_list));
    std::vector<bool> on_list(f.h.pages, false);
    uint32_t page = empty ? kVarListLast : f.h.var_list, from = 0;
    while (page != kVarListLast) {
        if (page == 0 || page >= f.h.pages || on_list[page] || native_is_data_page(f, page)) {
            problem(c, native_text("page %u: the variable pages' free-space list reaches page %u, "
                                   "not a variable page met once",
                                   from, page));
            break;
        }
        on_list[page] = true;
        claim(c, page, Owner::kVariable);
        const uint8_t* bytes = native_page(f, page);
        if (bytes == nullptr) break;
        from = page;
        page = hilo_get32(bytes + kVarNext);
    }
    for (uint32_t n = 1; n < f.h.pages; ++n) {
        if (c.owner[n] != Owner::kVariable) continue;
        const uint8_t* bytes = native_page(f, n);
        if (bytes == nullptr) continue;
        if (!on_list[n] && hilo_get32(bytes + kVarNext) != kNone)
            problem(c,
                    native_text("page %u: a free-space link, but the page is not on the list", n));
        check_variable_page(c, n, bytes);
    }
}

// One key: its tree (with the walk's own checks), each entry against its record, order,
// and every record with a key that is not null present.
void check_key(Check& c, size_t k) {
    NativeFile& f = c.f;
    const KeySpec& key = f.h.spec.keys[k];
    NativeWalkObserver observer;
    observer.index_page = [&](uint32_t page) {
        claim(c, page, Owner::kIndex, static_cast<int>(k));
    };
    std::string previous;
    bool first = true;
    std::vector<uint8_t> record, raw(key.length);
    std::vector<uint32_t> walked;
    const auto each = [&](const uint8_t* entry, uint32_t address) {
        walked.push_back(address);
        const std::string enc = keys_encode(f.h.spec, k, entry);
        if (!first && (enc < previous || (!key.duplicates && enc == previous)))
            problem(c, native_text("key %zu: record 0x%08X is out of key order", k, address));
        first = false;
        previous = enc;
        std::string why;
        if (native_read(f, address, record, why) != 0) return true;  // reported with the records
        keys_extract(key, record.data(), record.size(), raw.data());
        if (keys_is_null(key, raw.data()))
            problem(c, native_text("key %zu: record 0x%08X has a null key but is in the index", k,
                                   address));
        else if (keys_encode(f.h.spec, k, raw.data()) != enc)
            problem(c, native_text("key %zu: the entry of record 0x%08X holds another key than "
                                   "the record",
                                   k, address));
        return true;
    };
    native_walk(f, k, each, c.issues, &observer);
    std::sort(walked.begin(), walked.end());
    size_t missing = 0;
    for (const auto& [address, mask] : c.records)
        if ((mask >> k & 1) && !std::binary_search(walked.begin(), walked.end(), address) &&
            ++missing <= kListed)
            problem(c, native_text("key %zu: record 0x%08X is missing from the index", k, address));
    if (missing > kListed)
        problem(c, native_text("key %zu: %zu more records are missing from the index", k,
                               missing - kListed));
}

void check_claims(Check& c) {
    for (uint32_t n = 1; n < c.f.h.pages; ++n)
        if (c.owner[n] == Owner::kNone)
            problem(c, native_text("page %u: reached from nowhere (no data, index, free or "
                                   "variable page)",
                                   n));
}

}  // namespace

int native_check(const std::string& path, const std::function<void(const std::string&)>& report) {
    if (native6_is_later(path)) return native6_check(path, report);
    Check c;
    c.issues.report = &report;
    std::string why;
    int st = native_load_fcr(c.f, path, c.issues, why);
    if (st == kStatusIoError) {  // page 0 itself: nothing else can be found
        native_close(c.f);
        return c.issues.count;
    }
    if (st == kStatusOk) st = native_load_keys(c.f, c.issues, why);
    if (st != kStatusOk && st != kStatusIoError) {  // refused (after what page 0 showed)
        report(why);
        native_close(c.f);
        return c.issues.count + 1;
    }
    c.keys_ok = st == kStatusOk;
    if (c.keys_ok) check_fcr_fields(c);
    c.owner.assign(c.f.h.pages, Owner::kNone);
    c.index_key.assign(c.f.h.pages, -1);
    native_scan_pages(c.f, c.issues);
    native_check_last_page(c.f, c.issues);
    for (uint32_t page : c.f.data_pages) claim(c, page, Owner::kData);
    if (c.f.h.has_acs && c.f.h.pages > 1) claim(c, 1, Owner::kAcs);
    if (native_load_deleted(c.f, c.issues) == kStatusOk)
        check_deleted_slots(c);
    else
        native_live_by_content(c.f);  // the rest is checked against the records that remain
    native_count_live(c.f, c.issues);
    check_records(c);
    check_free_pages(c);
    check_variable_pages(c);
    for (size_t k = 0; c.keys_ok && k < c.f.h.keys.size(); ++k) check_key(c, k);
    if (c.keys_ok) check_claims(c);
    native_close(c.f);
    return c.issues.count;
}

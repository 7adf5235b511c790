// The reference-model test's parts: the call through INT 7Bh, file layouts, and the model.
//
// Used only by recmgr/model_test.cpp (one test program), so its definitions live here whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "recmgr/keys.h"

namespace model {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- the call through 0x7B

// Buffers at fixed addresses, so the machine's far-address registry sees the same few.
struct Wire {
    uint8_t block[28];
    uint8_t position_block[2][128];  // two handles on the same file
    uint8_t data[65535 + 1];
    uint8_t key[256];
    uint16_t status;
};
inline Wire g_wire;
inline int g_handle = 0;  // the position block the next call uses

inline void put_far(uint8_t* p, const void* host) {
    const FarAddress a = platform_far(host);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(a >> (8 * i));
}

// One call: the 28-byte parameter block, DS:DX at it, interrupt 0x7B. Returns the status;
// *length gets the data length the record manager wrote back.
inline int16_t call(uint16_t op, uint16_t* length, int8_t key_number, bool with_data = true,
                    bool with_key = true) {
    Wire& w = g_wire;
    std::memset(w.block, 0, sizeof w.block);
    put_far(w.block + 0, with_data ? w.data : nullptr);
    w.block[4] = static_cast<uint8_t>(*length);
    w.block[5] = static_cast<uint8_t>(*length >> 8);
    put_far(w.block + 6, w.position_block[g_handle] + 38);
    put_far(w.block + 10, w.position_block[g_handle]);
    w.block[14] = static_cast<uint8_t>(op);
    w.block[15] = static_cast<uint8_t>(op >> 8);
    put_far(w.block + 16, with_key ? w.key : nullptr);
    w.block[20] = 255;
    w.block[21] = static_cast<uint8_t>(key_number);
    put_far(w.block + 22, &w.status);
    w.block[26] = 0x76;
    w.block[27] = 0x61;
    w.status = 0xFFFF;
    const FarAddress b = platform_far(w.block);
    Registers r{};
    r.ds = platform_far_segment(b);
    r.dx = platform_far_offset(b);
    platform_interrupt(0x7B, r);
    *length = static_cast<uint16_t>(w.block[4] | (w.block[5] << 8));
    return static_cast<int16_t>(w.status);
}

// ---------------------------------------------------------------- file layouts under test

// A segment type written without the extended-type flag: string, or binary with kKeyBinary.
constexpr uint8_t kOldStyle = 0xFF;

struct SegDef {
    uint16_t position, length, flags;
    uint8_t type;
    uint8_t null_value = 0;
};

struct Layout {
    const char* name;
    uint16_t record_length;
    uint16_t file_flags;
    std::vector<std::vector<SegDef>> keys;  // segments per key
    unsigned seed;
    int operations;
    bool acs = false;  // append a collating sequence (for kKeyAlternate segments)
};

// The collating sequence of the runs that use one: letters in reverse alphabetical order,
// either case, and every other byte where it is.
inline void append_acs(Bytes& b) {
    uint8_t acs[265] = {0xAC, 'R', 'E', 'V', 'E', 'R', 'S', 'E', ' '};
    for (int c = 0; c < 256; ++c) {
        const int lower = c | 0x20;
        acs[9 + c] = static_cast<uint8_t>(lower >= 'a' && lower <= 'z' ? 'z' - (lower - 'a') : c);
    }
    b.insert(b.end(), acs, acs + sizeof acs);
}

inline Bytes create_buffer(const Layout& l) {
    Bytes b(16, 0);
    auto put16 = [](uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); };
    put16(&b[0], l.record_length);
    put16(&b[2], 4096);
    b[4] = static_cast<uint8_t>(l.keys.size());
    put16(&b[10], l.file_flags);
    for (const auto& key : l.keys) {
        for (size_t s = 0; s < key.size(); ++s) {
            uint8_t spec[16] = {};
            const SegDef& d = key[s];
            put16(spec, d.position);
            put16(spec + 2, d.length);
            const bool old = d.type == kOldStyle;
            put16(spec + 4, uint16_t(d.flags | (old ? 0 : kKeyExtendedType) |
                                     (s + 1 < key.size() ? kKeySegmented : 0)));
            spec[10] = old ? 0 : d.type;
            spec[11] = d.null_value;
            b.insert(b.end(), spec, spec + 16);
        }
    }
    if (l.acs) append_acs(b);
    return b;
}

// ---------------------------------------------------------------- the model

struct Entry {
    std::string encoded;
    uint64_t order;  // when the entry got its value: duplicates in arrival order
    uint32_t position;
    // Unique keys have order 0, so a value inserted again where the cursor's deleted record
    // stood is neither after nor before the cursor: Get Next and Get Previous pass it by.
    bool operator<(const Entry& o) const {
        if (encoded != o.encoded) return encoded < o.encoded;
        return order < o.order;
    }
};
constexpr uint64_t kFirstOrder = 0, kLastOrder = ~uint64_t{0};

// The currency of one position block.
struct Cursor {
    // Logical cursor.
    bool logical = false;
    int path = -1;
    Entry anchor{};
    bool pending7 = false;  // Update or Delete on another path: the next Get Next/Previous says 7
    // Physical cursor: nullopt = before the first record.
    std::optional<uint32_t> physical;
    // Current record for Update, Delete (not after Get Key) and Get Position.
    std::optional<uint32_t> current;
    bool current_key_only = false;
};

struct Model {
    FileSpec spec;
    std::map<uint32_t, Bytes> records;
    std::vector<std::set<Entry>> index;
    std::map<uint32_t, std::vector<std::optional<Entry>>> entries;  // per record, per key
    uint64_t next_order = 1;
    Cursor cursors[2];  // one per position block

    Bytes raw_key(int k, const Bytes& record) const {
        Bytes raw(spec.keys[k].length);
        keys_extract(spec.keys[k], record.data(), record.size(), raw.data());
        return raw;
    }
    std::optional<std::string> encoded(int k, const Bytes& record) const {
        const Bytes raw = raw_key(k, record);
        if (keys_is_null(spec.keys[k], raw.data())) return std::nullopt;
        return keys_encode(spec, k, raw.data());
    }
    void add_entries(uint32_t pos, const std::vector<std::optional<Entry>>& e) {
        for (size_t k = 0; k < e.size(); ++k)
            if (e[k]) index[k].insert(*e[k]);
        entries[pos] = e;
    }
    void remove_entries(uint32_t pos) {
        for (size_t k = 0; k < entries[pos].size(); ++k)
            if (entries[pos][k]) index[k].erase(*entries[pos][k]);
        entries.erase(pos);
    }
    // Another record already holds this value in a key without duplicates.
    bool collides(int k, const std::string& enc, uint32_t self) const {
        auto it = index[k].lower_bound(Entry{enc, kFirstOrder, 0});
        return it != index[k].end() && it->encoded == enc && it->position != self &&
               !spec.keys[k].duplicates;
    }
    bool fixed_length_ok(size_t length) const {
        return spec.variable ? length >= spec.record_length : length == spec.record_length;
    }
    int autoincrement_key() const {
        for (size_t k = 0; k < spec.keys.size(); ++k)
            if (spec.keys[k].autoincrement) return static_cast<int>(k);
        return -1;
    }
};

// What the engine is expected to answer.
struct Expect {
    int16_t status = 0;
    std::optional<Bytes> data;  // record bytes returned (compared with the data length)
    std::optional<Bytes> key;   // key buffer contents
};

}  // namespace model

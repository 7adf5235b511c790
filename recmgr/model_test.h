// The reference-model test's parts: the call through INT 7Bh, layouts, the model, the runner.
//
// Used only by recmgr/model_test.cpp (one test program), so its definitions live here whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/machine.h"
#include "recmgr/convert.h"
#include "recmgr/engine.h"
#include "recmgr/base/keys.h"

namespace model {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- the call through 0x7B

// Buffers at fixed addresses, so the machine's far-address registry sees the same few.
struct Wire {
    uint8_t block[28];
    uint8_t position_block[5][128];  // two handles on each of two files, one for remapping
    uint8_t data[65535 + 1];
    uint8_t key[256];
    uint16_t status;
};
inline Wire g_wire;
inline int g_handle = 0;  // the position block the next call uses: file * 2 + handle

inline void put_far(uint8_t* p, const void* host) {
    le_put32(p, platform_far(host));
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
    le_put16(&b[0], l.record_length);
    le_put16(&b[2], 4096);
    b[4] = static_cast<uint8_t>(l.keys.size());
    le_put16(&b[10], l.file_flags);
    for (const auto& key : l.keys) {
        for (size_t s = 0; s < key.size(); ++s) {
            uint8_t spec[16] = {};
            const SegDef& d = key[s];
            le_put16(spec, d.position);
            le_put16(spec + 2, d.length);
            const bool old = d.type == kOldStyle;
            le_put16(spec + 4, uint16_t(d.flags | (old ? 0 : kKeyExtendedType) |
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

// ---------------------------------------------------------------- the runner

class ModelRun {
  public:
    // VUQ_MODEL_SEED shifts every seed and VUQ_MODEL_OPERATIONS sets the length of a run,
    // for longer soak runs by hand; the suite runs with the fixed seeds.
    // `native`: the two files are native 5.x files, served through their shadows.
    ModelRun(const Layout& l, bool native = false)
        : layout_(l), rng_(l.seed + env("VUQ_MODEL_SEED", 0)), native_(native) {
        operations_ =
            static_cast<int>(env("VUQ_MODEL_OPERATIONS", static_cast<unsigned>(l.operations)));
    }
    static unsigned env(const char* name, unsigned fallback) {
        const char* v = std::getenv(name);
        return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
    }

    // Two files of the same layout, each open through two position blocks; transactions
    // span both files.
    void run() {
        const Bytes create = create_buffer(layout_);
        for (file_ = 0; file_ < 2; ++file_) {
            ASSERT_EQ(keys_parse_create(create.data(), create.size(), M().spec), 0) << layout_.name;
            M().index.assign(M().spec.keys.size(), {});
            if (native_) {
                std::string why;
                ASSERT_EQ(recmgr_create_native(file_name(), create.data(),
                                               static_cast<uint16_t>(create.size()), true, why),
                          0)
                    << layout_.name << ": native create: " << why;
                continue;
            }
            std::memcpy(g_wire.data, create.data(), create.size());
            std::strcpy(reinterpret_cast<char*>(g_wire.key), file_name());
            uint16_t length = static_cast<uint16_t>(create.size());
            ASSERT_EQ(call(kOpCreate, &length, 0), 0) << layout_.name << ": Create";
        }
        for (g_handle = 0; g_handle < 4; ++g_handle) {
            file_ = g_handle / 2;
            ASSERT_EQ(open(), 0) << layout_.name << ": Open";
        }
        for (step_ = 1; step_ <= operations_ && !::testing::Test::HasFailure(); ++step_)
            one_operation();
        uint16_t length = 0;
        if (in_transaction_) {
            EXPECT_EQ(call(kOpEndTransaction, &length, 0, false, false), 0);
        }
        for (g_handle = 0; g_handle < 4; ++g_handle)
            EXPECT_EQ(call(kOpClose, &length, 0, false, false), 0) << layout_.name << ": Close";
        g_handle = 0;
    }

  private:
    const Layout& layout_;
    std::mt19937 rng_;
    bool native_ = false;
    Model models_[2];  // one per file
    int file_ = 0;     // the file of the operation under way
    int step_ = 0;
    int operations_ = 0;
    std::string what_;
    // Begin Transaction is in force; the records and indexes as they were at Begin.
    bool in_transaction_ = false;
    // Undo log of the transaction: each changed record as it was before its first change.
    struct Undo {
        int file;
        uint32_t position;
        std::optional<Bytes> record;  // nullopt: the record did not exist
        std::vector<std::optional<Entry>> entries;
    };
    std::vector<Undo> undo_;

    Model& M() { return models_[file_]; }
    const Model& M() const { return models_[file_]; }
    const char* file_name() const { return file_ == 0 ? "model.dat" : "model2.dat"; }
    int16_t open() {
        uint16_t length = 0;
        std::strcpy(reinterpret_cast<char*>(g_wire.key), file_name());
        return call(kOpOpen, &length, 0, false);
    }

    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return pick(100) < percent; }
    int nkeys() const { return static_cast<int>(M().spec.keys.size()); }
    Cursor& c() { return M().cursors[g_handle % 2]; }
    // Now and then a lock bias (+100 to +400): accepted, and with one client nothing waits.
    uint16_t lock_bias() { return chance(10) ? static_cast<uint16_t>(100 * (1 + pick(4))) : 0; }

    // A value for one segment: small pools so that duplicates, collisions and nulls happen.
    void fill_segment(const KeySegment& s, bool unique, uint8_t* p) {
        const unsigned pool = unique ? 40 : 5;
        const unsigned v = pick(pool);
        const uint16_t n = s.length;
        switch (s.type) {
            case kTypeString:
            case kTypeLogical:
            case kTypeZstring:
            case kTypeLstring: {
                std::memset(
                    p, s.type == kTypeString || s.type == kTypeLogical ? ' ' : char(pick(256)), n);
                const char* letters = "aAbBzZ";
                size_t len = v % 4;
                uint8_t* t = s.type == kTypeLstring ? p + 1 : p;
                const size_t room = s.type == kTypeLstring ? n - 1u : n;
                len = std::min(len, room);
                for (size_t i = 0; i < len; ++i) t[i] = letters[(v / (i + 1) + pick(2)) % 6];
                if (s.type == kTypeZstring && len < n) p[len] = 0;
                if (s.type == kTypeLstring) p[0] = static_cast<uint8_t>(len);
                if (s.type == kTypeLogical) p[0] = static_cast<uint8_t>(v % 3);
                break;
            }
            case kTypeInteger: keys_write_integer(p, n, static_cast<int64_t>(v) * 37 - 100); break;
            case kTypeAutoincrement:
                keys_write_integer(p, n, static_cast<int64_t>(v) * 37 + 1);
                break;
            case kTypeUnsignedBinary:
            case kTypeDate:
            case kTypeTime: keys_write_integer(p, n, static_cast<int64_t>(v) * 251); break;
            case kTypeFloat: {
                const double d = (static_cast<double>(v) - pool / 2.0) / 4.0;
                if (n == 4) {
                    const float f = static_cast<float>(d);
                    std::memcpy(p, &f, 4);
                } else {
                    std::memcpy(p, &d, 8);
                }
                if (v == 0) p[n - 1] = 0x80, std::memset(p, 0, n - 1u);  // -0
                break;
            }
            case kTypeDecimal:
            case kTypeMoney:
                std::memset(p, 0, n);
                p[n - 1] = static_cast<uint8_t>(((v % 10) << 4) | (v % 3 == 0   ? 0xD
                                                                   : v % 3 == 1 ? 0xC
                                                                                : 0xF));
                if (n > 1) p[n - 2] = static_cast<uint8_t>(((v / 10) % 10) | (((v / 3) % 10) << 4));
                break;
            case kTypeNumeric: {
                std::memset(p, '0', n);
                if (v % 5 == 0) p[0] = ' ';
                p[n - 1] = static_cast<uint8_t>("{ABCDEFGHI}JKLMNOPQR0123456789"[v % 30]);
                if (n > 1) p[n - 2] = static_cast<uint8_t>('0' + v / 30 % 10);
                break;
            }
            case kTypeBfloat:
                std::memset(p, 0, n);
                p[n - 1] = v == 0 ? 0 : static_cast<uint8_t>(0x7E + v % 6);
                p[n - 2] = static_cast<uint8_t>((v % 2 ? 0x80 : 0) | (v * 13 % 0x80));
                break;
        }
        if (chance(8)) std::memset(p, s.null_value, n);
    }

    Bytes random_record() {
        size_t length = M().spec.record_length;
        if (M().spec.variable) length += pick(3) == 0 ? 0 : pick(60);
        Bytes r(length);
        for (uint8_t& b : r) b = static_cast<uint8_t>(pick(256));
        for (const KeySpec& k : M().spec.keys)
            for (const KeySegment& s : k.segments)
                fill_segment(s, !k.duplicates, &r[s.position - 1u]);
        const int ak = M().autoincrement_key();
        if (ak >= 0 && chance(80)) {
            const KeySegment& s = M().spec.keys[ak].segments[0];
            std::memset(&r[s.position - 1u], 0, s.length);
        }
        return r;
    }

    // A search value: the key of a stored record, or a fresh one.
    Bytes search_key(int k) {
        if (!M().records.empty() && chance(60)) {
            auto it = M().records.begin();
            std::advance(it, pick(static_cast<unsigned>(M().records.size())));
            return M().raw_key(k, it->second);
        }
        return M().raw_key(k, random_record());
    }

    void check(const Expect& e, int16_t status, uint16_t length, uint16_t key_length) {
        static const bool trace = std::getenv("VUQ_MODEL_TRACE") != nullptr;  // replaying a failure
        if (trace)
            std::fprintf(
                stderr,
                "%5d %d %-40s status %d (model %d) current %d logical %d path %d anchor %u\n",
                step_, g_handle, what_.c_str(), status, e.status,
                c().current ? int(*c().current) : -1, c().logical, c().path, c().anchor.position);
        SCOPED_TRACE(std::string(layout_.name) + ", operation " + std::to_string(step_) + ": " +
                     what_);
        if (trace && e.data && Bytes(g_wire.data, g_wire.data + length) != *e.data)
            for (const auto& [pos, r] : M().records)
                if (r == Bytes(g_wire.data, g_wire.data + length))
                    std::fprintf(stderr, "      the engine returned the record at %u\n", pos);
        if (trace && e.data && Bytes(g_wire.data, g_wire.data + length) != *e.data && c().path >= 0)
            for (const Entry& x : M().index[c().path]) {
                std::fprintf(stderr, "      pos %3u order %4llu key", x.position,
                             static_cast<unsigned long long>(x.order));
                for (unsigned char c : x.encoded) std::fprintf(stderr, " %02X", c);
                std::fprintf(stderr, "\n");
            }
        ASSERT_EQ(status, e.status);
        if (e.data) {
            ASSERT_EQ(length, e.data->size());
            ASSERT_EQ(Bytes(g_wire.data, g_wire.data + length), *e.data);
        }
        if (e.key) {
            ASSERT_EQ(Bytes(g_wire.key, g_wire.key + key_length), *e.key);
        }
    }

    void one_operation();
    void op_insert();
    void op_update();
    void op_delete();
    void op_get(uint16_t op, bool key_only);
    void op_step(uint16_t op);
    void op_position();
    void op_direct();
    void op_reopen();
    void op_transaction();
    void op_stat();
    void op_stop();
    // A native file written back at its last close has its records in new slots, in the
    // same physical order: the model's positions follow.
    void remap_positions();
    // Before a change to the record at `pos` inside a transaction: note what it was.
    void remember(uint32_t pos) {
        if (!in_transaction_) return;
        auto it = M().records.find(pos);
        if (it == M().records.end())
            undo_.push_back({file_, pos, std::nullopt, {}});
        else
            undo_.push_back({file_, pos, it->second, M().entries.at(pos)});
    }
    // Abort: every change of the transaction undone, newest first.
    void undo_transaction() {
        for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
            Model& m = models_[u->file];
            if (m.records.count(u->position)) {
                m.remove_entries(u->position);
                m.records.erase(u->position);
            }
            if (u->record) {
                m.records[u->position] = *u->record;
                m.add_entries(u->position, u->entries);
            }
        }
        undo_.clear();
    }

    // Sets the logical cursor on `e` along key k and makes its record current.
    void land(int k, const Entry& e, bool key_only) {
        c().logical = true;
        c().path = k;
        c().anchor = e;
        c().pending7 = false;
        c().current = e.position;
        c().current_key_only = key_only;
        if (!key_only) c().physical = e.position;
    }
    std::vector<std::optional<Entry>> entries_for(uint32_t pos, const Bytes& r) {
        std::vector<std::optional<Entry>> e(M().spec.keys.size());
        for (int k = 0; k < nkeys(); ++k)
            if (auto enc = M().encoded(k, r)) e[k] = Entry{*enc, order_for(k), pos};
        return e;
    }
    // Duplicates keep the order in which they got their value; a unique value has no order.
    uint64_t order_for(int k) { return M().spec.keys[k].duplicates ? M().next_order++ : 0; }
    // The key buffer after Insert or Update along key k: the record's key, unless it is null
    // there (then the record is in no index and the buffer is not written).
    std::optional<Bytes> key_out(int k, const Bytes& record) const {
        if (k < 0 || !M().encoded(k, record)) return std::nullopt;
        return M().raw_key(k, record);
    }
};

}  // namespace model

// The waiting entries of one data file and the filters that let them wait (waiting.h).
#include "recmgr/waiting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "recmgr/invariant.h"

namespace {

bool g_break_order = false;  // waiting_test_break_order

// The room the waiting entries take at the first one: all they may fill before a fold. The
// fuzz build (VUQ_FUZZ_SIZES) takes a little, which grows as entries come: its runs make a
// few changes each.
#ifdef VUQ_FUZZ_SIZES
constexpr size_t kPendingReserve = 16u << 10;
#else
constexpr size_t kPendingReserve = kPendingBytes;
#endif

// A deferred entry read back from the bytes (its layout: waiting.h).
struct Pending {
    size_t key;
    int64_t dup;
    uint32_t pos;
    const uint8_t* prefix;
    const uint8_t* raw;
};

Pending pending_at(const std::vector<uint8_t>& b, uint32_t at) {
    const uint8_t* p = b.data() + at;
    return {p[0], le_get64_signed(p + 1), le_get32(p + 9), p + 13, p + 13 + kPendingPrefix};
}

void encode_pending(const FileSpec& spec, const Pending& e, std::string& out) {
    const KeySpec& key = spec.keys[e.key];
    out.resize(key.encoded_length);
    keys_encode(key, spec.has_acs ? spec.acs.data() : nullptr, e.raw,
                reinterpret_cast<uint8_t*>(out.data()));
}

void forget_entries(PendingEntries& p) {
    p.bytes.clear();
    p.at.clear();
    keyset_clear(p.unique);
}

// The waiting entries of one key, in key order, as the rows of its index (what
// waiting_insert_now would insert one by one); each value also goes into the key's filter.
class Feed : public EntryFeed {
  public:
    Feed(Waiting& w, const FileSpec& spec, size_t k, const uint32_t* from, const uint32_t* to)
        : w_(w),
          spec_(spec),
          k_(k),
          at_(from),
          end_(to),
          filter_(k < w.filters.size() && w.filters[k].used ? &w.filters[k] : nullptr) {}

    bool next(std::string_view& ek, int64_t& dup, uint32_t& pos, std::string_view& raw) override {
        if (at_ == end_) return false;
        const Pending e = pending_at(w_.pending.bytes, *at_++);
        encode_pending(spec_, e, ek_);
        if (filter_) keyfilter_add(*filter_, keyfilter_hash(k_, ek_), w_.filter_room);
        ek = ek_;
        dup = e.dup;
        pos = e.pos;
        raw = std::string_view(reinterpret_cast<const char*>(e.raw), spec_.keys[k_].length);
        return true;
    }

  private:
    Waiting& w_;
    const FileSpec& spec_;
    size_t k_;
    const uint32_t* at_;
    const uint32_t* end_;
    KeyFilter* filter_;
    std::string ek_;
};

}  // namespace

void waiting_test_break_order(bool broken) {
    g_break_order = broken;
}

void waiting_start(Waiting& w, StoreDb& d, const FileSpec& spec) {
    w.filters.assign(d.keys.size(), KeyFilter{});
    w.filter_room = kFilterBytes;
    for (size_t k = 0; k < d.keys.size(); ++k) {
        const KeySpec& key = spec.keys[k];
        if (key.duplicates || key.autoincrement) continue;
        std::string ends[2];
        int found = 0;
        for (int e = 0; e < 2; ++e) {
            char sql[64];
            std::snprintf(sql, sizeof sql, "SELECT ek FROM k%zu ORDER BY ek %s LIMIT 1", k,
                          e ? "DESC" : "ASC");
            SqlStatement st;
            if (st.prepare(d.db.get(), sql) != SQLITE_OK) return;
            const int rc = st.step();
            if (rc == SQLITE_ROW) {
                ends[e] = std::string(st.column_blob(0));
                ++found;
            } else if (rc != SQLITE_DONE) {
                return;
            }
        }
        keyfilter_reset(w.filters[k], found == 0, std::move(ends[0]), std::move(ends[1]));
    }
}

void waiting_forget(Waiting& w) {
    forget_entries(w.pending);
}

void waiting_end(Waiting& w) {
    w.filters.clear();
    w.pending = PendingEntries{};  // its buffers go back with the session
}

bool waiting_none(const Waiting& w) {
    return w.pending.at.empty();
}

size_t waiting_bytes(const Waiting& w) {
    return w.pending.bytes.size() + 4 * w.pending.at.size() + keyset_bytes(w.pending.unique);
}

const KeyFilter* waiting_filter(const Waiting& w, size_t k) {
    return k < w.filters.size() && w.filters[k].used ? &w.filters[k] : nullptr;
}

bool waiting_has(const Waiting& w, const FileSpec& spec, size_t k, const std::string& ek,
                 uint64_t hash) {
    std::string other;
    return keyset_find(w.pending.unique, hash, [&](uint32_t at) {
        const Pending e = pending_at(w.pending.bytes, at);
        if (e.key != k) return false;
        if (ek.size() <= kPendingPrefix) return std::memcmp(e.prefix, ek.data(), ek.size()) == 0;
        encode_pending(spec, e, other);
        return other == ek;
    });
}

int waiting_insert_now(Waiting& w, StoreDb& d, size_t k, std::string_view ek, int64_t dup,
                       uint32_t pos, std::string_view raw) {
    if (k < w.filters.size() && w.filters[k].used)
        keyfilter_add(w.filters[k], keyfilter_hash(k, ek), w.filter_room);
    SqlStatement& st = d.keys[k].insert;
    st.bind_blob(1, ek);
    st.bind(2, dup);
    st.bind(3, pos);
    st.bind_blob(4, raw);
    return sql_run(st);
}

void waiting_defer(Waiting& w, const FileSpec& spec, size_t k, const std::string& ek, int64_t dup,
                   uint32_t pos, const std::string& raw, uint64_t hash) {
    std::vector<uint8_t>& b = w.pending.bytes;
    if (b.capacity() < kPendingReserve) {
        // Taken whole at once: growing by copies would hold the old and the new buffer
        // together for a moment, and only the pages written become resident.
        b.reserve(kPendingReserve + kPendingEntryMax);
        w.pending.at.reserve(kPendingReserve / kPendingEntryMin);
    }
    const uint32_t at = static_cast<uint32_t>(b.size());
    w.pending.at.push_back(at);
    uint8_t fixed[13];
    fixed[0] = static_cast<uint8_t>(k);
    le_put64(fixed + 1, static_cast<uint64_t>(dup));
    le_put32(fixed + 9, pos);
    b.insert(b.end(), fixed, fixed + sizeof fixed);
    for (size_t i = 0; i < kPendingPrefix; ++i)
        b.push_back(i < ek.size() ? static_cast<uint8_t>(ek[i]) : 0);
    b.insert(b.end(), raw.begin(), raw.end());
    VUQ_INVARIANT(raw.size() == spec.keys[k].length,
                  "a waiting entry holds its key's whole length");
    if (!spec.keys[k].duplicates) keyset_add(w.pending.unique, hash, at);
}

int waiting_apply(Waiting& w, StoreDb& d, const FileSpec& spec) {
    const std::vector<uint8_t>& b = w.pending.bytes;
    std::vector<uint32_t>& order = w.pending.at;
    std::string ek, other;
    // Key by key, in each index's own order (encoded key as SQLite orders blobs: bytes
    // unsigned, every key's encoding of one length; then the tie-breaker), so that each
    // insert lands beside the one before. The key number and the encoded key's first bytes
    // (big-endian, so that they order as the bytes do) decide most pairs.
    auto head = [&](uint32_t at) { return be_get64(b.data() + at + 13); };
    auto before = [&](uint32_t x, uint32_t y) {
        const uint8_t kx = b[x], ky = b[y];
        if (kx != ky) return kx < ky;
        const uint64_t hx = head(x), hy = head(y);
        if (hx != hy) return hx < hy;
        const Pending a = pending_at(b, x), c = pending_at(b, y);
        if (spec.keys[a.key].encoded_length > kPendingPrefix) {
            encode_pending(spec, a, ek);
            encode_pending(spec, c, other);
            const int o = ek.compare(other);
            if (o != 0) return o < 0;
        }
        return a.dup < c.dup;
    };
    std::sort(order.begin(), order.end(), before);
    if (g_break_order && order.size() >= 2) std::swap(order.front(), order.back());
    for (size_t i = 1; i < order.size(); ++i)
        VUQ_INVARIANT(!before(order[i], order[i - 1]),
                      "the waiting entries go into their indexes in key order");
    // Each key's run of entries by one statement.
    for (size_t from = 0; from < order.size();) {
        const size_t k = b[order[from]];
        size_t to = from + 1;
        while (to < order.size() && b[order[to]] == k) ++to;
        Feed feed(w, spec, k, order.data() + from, order.data() + to);
        const int rc = database_insert_entries(d, k, feed);
        if (rc != SQLITE_OK) return rc;
        from = to;
    }
    forget_entries(w.pending);
    return SQLITE_OK;
}

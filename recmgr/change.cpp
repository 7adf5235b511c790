// Changes as the change log carries them: their encoding, and applying them to a file's
// record and index tables. The live path and the replay after a kill share this code, so
// what a replay rebuilds is exactly what the calls made.
//
// Change frame body, one or more changes back to back:
//   OFFSET WIDTH MEANING
//   0      u8    kind: 1 insert, 2 update, 3 delete
//   1      u32   position
//   insert and update only:
//   5      u8    number of keys n
//   6      8n    per key, the entry's sequence number (signed)
//   6+8n   u32   record length m
//   10+8n  m     the record

#include "recmgr/change.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/bytes.h"
#include "recmgr/engine.h"

namespace {

// Appends v to b in little-endian order.
void append_u32(std::vector<uint8_t>& b, uint32_t v) {
    uint8_t bytes[4];
    le_put32(bytes, v);
    b.insert(b.end(), bytes, bytes + 4);
}
void append_i64(std::vector<uint8_t>& b, int64_t v) {
    uint8_t bytes[8];
    le_put64(bytes, static_cast<uint64_t>(v));
    b.insert(b.end(), bytes, bytes + 8);
}
// The session's filter of unique key k, when its entries may wait; else null.
KeyFilter* filter_of(Store& s, size_t k) {
    return k < s.filters.size() && s.filters[k].used ? &s.filters[k] : nullptr;
}

// Adds one entry to key k's index (and its value to the key's filter: whatever enters a
// unique index, by any path, is what later inserts must not wait beside).
int insert_entry(Store& s, size_t k, std::string_view ek, int64_t dup, uint32_t pos,
                 std::string_view raw) {
    if (KeyFilter* f = filter_of(s, k)) keyfilter_add(*f, keyfilter_hash(k, ek), s.filter_room);
    SqlStatement& st = s.keys[k].insert;
    st.bind_blob(1, ek);
    st.bind(2, dup);
    st.bind(3, pos);
    st.bind_blob(4, raw);
    return sql_run(st);
}

// Inserts the record's entries in the indexes of unique keys (`unique`) or of the others,
// only those of the keys `now` marks when it is given. A unique value already taken fails
// with SQLITE_CONSTRAINT, with the entries this call made taken out again, so that nothing
// changed.
int insert_entries(Store& s, uint32_t pos, const uint8_t* data, size_t n, const int64_t* seqs,
                   bool unique, const bool* now = nullptr) {
    std::string ek, raw;
    for (size_t k = 0; k < s.keys.size(); ++k) {
        if (s.spec.keys[k].duplicates == unique || (now && !now[k])) continue;
        if (!store_key_of(s, k, data, n, ek, &raw)) continue;
        const int rc = insert_entry(s, k, ek, seqs[k], pos, raw);
        if ((rc & 0xFF) == SQLITE_CONSTRAINT && unique) {
            for (size_t j = 0; j < k; ++j) {
                if (s.spec.keys[j].duplicates || (now && !now[j]) ||
                    !store_key_of(s, j, data, n, ek, nullptr))
                    continue;
                SqlStatement& erase = s.keys[j].erase;
                erase.bind_blob(1, ek);
                erase.bind(2, seqs[j]);
                const int undo = sql_run(erase);
                if (undo != SQLITE_OK) return undo;
            }
            return SQLITE_CONSTRAINT;
        }
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

int erase_entries(Store& s, const uint8_t* data, size_t n, const int64_t* seqs,
                  const uint8_t* keep_data, size_t keep_n, const int64_t* keep_seqs) {
    std::string ek, other;
    for (size_t k = 0; k < s.keys.size(); ++k) {
        if (!store_key_of(s, k, data, n, ek, nullptr)) continue;
        if (keep_data && store_key_of(s, k, keep_data, keep_n, other, nullptr) && other == ek &&
            keep_seqs[k] == seqs[k])
            continue;  // the entry stays: same value, same place among its duplicates
        SqlStatement& st = s.keys[k].erase;
        st.bind_blob(1, ek);
        st.bind(2, seqs[k]);
        const int rc = sql_run(st);
        if (rc != SQLITE_OK) return rc;
        // A record whose entry is not in its index: the file was damaged outside the
        // record manager. Going on would leave it so; the file gives 2 from here on.
        if (sqlite3_changes(s.db.get()) != 1) {
            s.broken = true;
            return SQLITE_CORRUPT;
        }
    }
    return SQLITE_OK;
}

// Inserts the entries of the new image that are not already there, refreshes the raw key
// of entries that stayed (a case-folded key may keep its place with other letters).
int add_entries(Store& s, uint32_t pos, const uint8_t* old_data, size_t old_n,
                const int64_t* old_seqs, const uint8_t* data, size_t n, const int64_t* seqs) {
    std::string ek, raw, old_ek;
    for (size_t k = 0; k < s.keys.size(); ++k) {
        if (!store_key_of(s, k, data, n, ek, &raw)) continue;
        const bool stays = store_key_of(s, k, old_data, old_n, old_ek, nullptr) && old_ek == ek &&
                           old_seqs[k] == seqs[k];
        int rc;
        if (stays) {
            SqlStatement& st = s.keys[k].set_raw;
            st.bind_blob(1, ek);
            st.bind(2, seqs[k]);
            st.bind_blob(3, raw);
            rc = sql_run(st);
        } else {
            rc = insert_entry(s, k, ek, seqs[k], pos, raw);
        }
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// The room the waiting entries take at the first one: all they may fill before a fold. The
// fuzz build (VUQ_FUZZ_SIZES) takes a little, which grows as entries come: its runs make a
// few changes each.
#ifdef VUQ_FUZZ_SIZES
constexpr size_t kPendingReserve = 16u << 10;
#else
constexpr size_t kPendingReserve = kPendingBytes;
#endif

// Leaves one entry to s.pending (store.h): the raw key alone (the encoded one follows from
// it), with the encoded key's first bytes, which order most entries without encoding them
// again. A unique key's entry is also found by its value (`hash`).
void defer_entry(Store& s, size_t k, const std::string& ek, int64_t dup, uint32_t pos,
                 const std::string& raw, uint64_t hash) {
    std::vector<uint8_t>& b = s.pending.bytes;
    if (b.capacity() < kPendingReserve) {
        // Taken whole at once: growing by copies would hold the old and the new buffer
        // together for a moment, and only the pages written become resident.
        b.reserve(kPendingReserve + kPendingEntryMax);
        s.pending.at.reserve(kPendingReserve / kPendingEntryMin);
    }
    const uint32_t at = static_cast<uint32_t>(b.size());
    s.pending.at.push_back(at);
    b.push_back(static_cast<uint8_t>(k));
    append_i64(b, dup);
    append_u32(b, pos);
    for (size_t i = 0; i < kPendingPrefix; ++i)
        b.push_back(i < ek.size() ? static_cast<uint8_t>(ek[i]) : 0);
    b.insert(b.end(), raw.begin(), raw.end());
    if (!s.spec.keys[k].duplicates) keyset_add(s.pending.unique, hash, at);
}

// Leaves the entries of keys with duplicates to s.pending, and those of unique keys that
// `now` does not mark, except an autoincrement key's, which the next insert reads (its
// highest value) and which go in now.
int defer_entries(Store& s, uint32_t pos, const uint8_t* data, size_t n, const int64_t* seqs,
                  const bool* now) {
    std::string ek, raw;
    for (size_t k = 0; k < s.keys.size(); ++k) {
        const KeySpec& key = s.spec.keys[k];
        if (!key.duplicates && now[k]) continue;  // already in its index
        if (!store_key_of(s, k, data, n, ek, &raw)) continue;
        if (key.autoincrement) {
            const int rc = insert_entry(s, k, ek, seqs[k], pos, raw);
            if (rc != SQLITE_OK) return rc;
            continue;
        }
        defer_entry(s, k, ek, seqs[k], pos, raw, key.duplicates ? 0 : keyfilter_hash(k, ek));
    }
    return SQLITE_OK;
}

// A deferred entry read back from s.pending.bytes (its layout: store.h).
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

void encode_pending(const Store& s, const Pending& e, std::string& out) {
    const KeySpec& key = s.spec.keys[e.key];
    out.resize(key.encoded_length);
    keys_encode(key, s.spec.has_acs ? s.spec.acs.data() : nullptr, e.raw,
                reinterpret_cast<uint8_t*>(out.data()));
}

// True when an entry waiting in unique key k has the value ek.
bool waiting(const Store& s, size_t k, const std::string& ek, uint64_t hash) {
    std::string other;
    return keyset_find(s.pending.unique, hash, [&](uint32_t at) {
        const Pending e = pending_at(s.pending.bytes, at);
        if (e.key != k) return false;
        if (ek.size() <= kPendingPrefix) return std::memcmp(e.prefix, ek.data(), ek.size()) == 0;
        encode_pending(s, e, other);
        return other == ek;
    });
}

// Marks in `now` the unique keys whose entries must go in at once: the value may be in the
// index already (the index decides), or the key's entries never wait. SQLITE_CONSTRAINT
// when an entry waiting already has one of the values.
int sort_unique_entries(Store& s, const uint8_t* data, size_t n, bool* now) {
    std::string ek;
    for (size_t k = 0; k < s.keys.size(); ++k) {
        now[k] = false;
        if (s.spec.keys[k].duplicates || !store_key_of(s, k, data, n, ek, nullptr)) continue;
        const KeyFilter* f = filter_of(s, k);
        if (!f) {
            now[k] = true;
            continue;
        }
        const uint64_t hash = keyfilter_hash(k, ek);
        if (waiting(s, k, ek, hash)) return SQLITE_CONSTRAINT;
        now[k] = keyfilter_may_hold(*f, ek, hash);
    }
    return SQLITE_OK;
}

// The rec.seqs column: 8 bytes per key, little-endian.
struct PackedSeqs {
    uint8_t bytes[8 * kMaxKeys];
    size_t size;
    PackedSeqs(const int64_t* seqs, size_t n) : size(8 * n) {
        for (size_t i = 0; i < n; ++i) le_put64(bytes + 8 * i, static_cast<uint64_t>(seqs[i]));
    }
};

// The unique keys' entries go in first: a value already taken stops the insert there, with
// nothing changed (the one check for status 5, no lookup beforehand). When entries may
// wait, a unique value a waiting entry has stops it before anything is written, and the
// values the session's filter rules out wait with the rest.
int apply_insert(Store& s, uint32_t pos, const uint8_t* data, size_t n, const int64_t* seqs) {
    bool now[kMaxKeys];
    int rc = s.defer_entries ? sort_unique_entries(s, data, n, now) : SQLITE_OK;
    if (rc == SQLITE_OK)
        rc = insert_entries(s, pos, data, n, seqs, true, s.defer_entries ? now : nullptr);
    if (rc != SQLITE_OK) return rc;
    const PackedSeqs packed(seqs, s.keys.size());
    s.ins_rec.bind(1, pos);
    s.ins_rec.bind_blob(2, data, n);
    s.ins_rec.bind_blob(3, packed.bytes, packed.size);
    rc = sql_run(s.ins_rec);
    if (rc == SQLITE_OK)
        rc = s.defer_entries ? defer_entries(s, pos, data, n, seqs, now)
                             : insert_entries(s, pos, data, n, seqs, false);
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) rc = SQLITE_CORRUPT;  // only a damaged file: undo all
    if (rc == SQLITE_OK && pos >= s.next_pos) s.next_pos = pos + 1;
    return rc;
}

int apply_update(Store& s, uint32_t pos, const uint8_t* data, size_t n, const int64_t* seqs) {
    if (store_read(s, pos) != kStatusOk) return SQLITE_CORRUPT;
    const std::vector<uint8_t> old = s.record;
    const std::vector<int64_t> old_seqs = s.seqs;
    int rc = erase_entries(s, old.data(), old.size(), old_seqs.data(), data, n, seqs);
    if (rc == SQLITE_OK)
        rc = add_entries(s, pos, old.data(), old.size(), old_seqs.data(), data, n, seqs);
    if (rc != SQLITE_OK) return rc;
    const PackedSeqs packed(seqs, s.keys.size());
    s.upd_rec.bind(1, pos);
    s.upd_rec.bind_blob(2, data, n);
    s.upd_rec.bind_blob(3, packed.bytes, packed.size);
    return sql_run(s.upd_rec);
}

int apply_delete(Store& s, uint32_t pos) {
    if (store_read(s, pos) != kStatusOk) return SQLITE_CORRUPT;
    int rc = erase_entries(s, s.record.data(), s.record.size(), s.seqs.data(), nullptr, 0, nullptr);
    if (rc != SQLITE_OK) return rc;
    s.del_rec.bind(1, pos);
    return sql_run(s.del_rec);
}

// Whether key k's sequence number is one that calls make (store.h): 0 in a unique key (its
// entries are told apart by value alone), not negative in the others. An epoch above the
// file's own moves the file's up to it, as a replayed position moves the next one past it:
// the next session's numbers then follow every number applied, whatever the log held; only
// an epoch above kReplayEpochLimit, which leaves too few sessions after it, is refused. (A
// live change's numbers are its session's own or older, never above the file's epoch.)
bool take_sequence(Store& s, size_t k, int64_t seq) {
    if (!s.spec.keys[k].duplicates) return seq == 0;
    if (seq < 0) return false;
    const int64_t epoch = seq >> 32;
    if (epoch <= s.epoch) return true;
    if (epoch > kReplayEpochLimit) return false;
    s.epoch = epoch;
    return true;
}

}  // namespace

int change_apply(Store& s, const uint8_t* p, size_t n) {
    const size_t nkeys = s.keys.size();
    std::vector<int64_t> seqs(nkeys);
    size_t at = 0;
    while (at < n) {
        if (n - at < 5) return SQLITE_CORRUPT;
        const uint8_t kind = p[at];
        const uint32_t pos = le_get32(p + at + 1);
        at += 5;
        if (kind == kChangeDelete) {
            const int rc = apply_delete(s, pos);
            if (rc != SQLITE_OK) return rc;
            continue;
        }
        if (kind != kChangeInsert && kind != kChangeUpdate) return SQLITE_CORRUPT;
        if (n - at < 1 + 8 * nkeys + 4 || p[at] != nkeys) return SQLITE_CORRUPT;
        for (size_t k = 0; k < nkeys; ++k) {
            seqs[k] = le_get64_signed(p + at + 1 + 8 * k);
            if (!take_sequence(s, k, seqs[k])) return SQLITE_CORRUPT;
        }
        at += 1 + 8 * nkeys;
        const uint32_t m = le_get32(p + at);
        at += 4;
        if (n - at < m) return SQLITE_CORRUPT;
        const uint32_t f = s.spec.record_length;
        if (s.spec.variable ? m < f || m > 65535 : m != f)
            return SQLITE_CORRUPT;  // no call makes that
        const int rc = kind == kChangeInsert ? apply_insert(s, pos, p + at, m, seqs.data())
                                             : apply_update(s, pos, p + at, m, seqs.data());
        if (rc != SQLITE_OK) return rc;
        at += m;
    }
    return SQLITE_OK;
}

int change_apply_pending(Store& s) {
    const std::vector<uint8_t>& b = s.pending.bytes;
    std::vector<uint32_t>& order = s.pending.at;
    std::string ek, other;
    // Key by key, in each index's own order (encoded key as SQLite orders blobs: bytes
    // unsigned, every key's encoding of one length; then the tie-breaker), so that each
    // insert lands beside the one before.
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        const Pending a = pending_at(b, x), c = pending_at(b, y);
        if (a.key != c.key) return a.key < c.key;
        int o = std::memcmp(a.prefix, c.prefix, kPendingPrefix);
        if (o == 0 && s.spec.keys[a.key].encoded_length > kPendingPrefix) {
            encode_pending(s, a, ek);
            encode_pending(s, c, other);
            o = ek.compare(other);
        }
        return o != 0 ? o < 0 : a.dup < c.dup;
    });
    for (const uint32_t at : order) {
        const Pending e = pending_at(b, at);
        encode_pending(s, e, ek);
        const std::string_view raw(reinterpret_cast<const char*>(e.raw), s.spec.keys[e.key].length);
        const int rc = insert_entry(s, e.key, ek, e.dup, e.pos, raw);
        if (rc != SQLITE_OK) return rc;
    }
    s.pending.clear();
    return SQLITE_OK;
}

void change_encode(std::vector<uint8_t>& b, ChangeKind kind, uint32_t pos, const uint8_t* data,
                   size_t n, const int64_t* seqs, size_t nkeys) {
    b.push_back(kind);
    append_u32(b, pos);
    if (kind == kChangeDelete) return;
    b.push_back(static_cast<uint8_t>(nkeys));
    for (size_t k = 0; k < nkeys; ++k) append_i64(b, seqs[k]);
    append_u32(b, static_cast<uint32_t>(n));
    b.insert(b.end(), data, data + n);
}

long change_replay(Store& s) {
    uint64_t id = 0;
    bool unreadable = false;
    bool failed = false;
    long applied = 0;
    const bool found = changelog_scan(
        changelog_path(s.path), id,
        [&](uint64_t seq, const uint8_t* body, size_t n) {
            if (id != s.log_id) return false;  // another session's log: nothing of it applies
            if (seq <= s.applied) return true;
            if (seq != s.applied + 1 || change_apply(s, body, n) != SQLITE_OK) {
                failed = true;
                return false;
            }
            s.applied = seq;
            s.next_seq = seq + 1;
            ++applied;
            return true;
        },
        &unreadable);
    if (!found) return unreadable ? -1 : 0;
    return failed ? -1 : applied;
}

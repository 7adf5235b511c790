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
#include "platform/recmgr_contract.h"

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
// Inserts the record's entries in the indexes of unique keys (`unique`) or of the others,
// only those of the keys `now` marks when it is given. A unique value already taken fails
// with SQLITE_CONSTRAINT, with the entries this call made taken out again, so that nothing
// changed.
int insert_entries(ChangeTarget& t, uint32_t pos, const uint8_t* data, size_t n,
                   const int64_t* seqs, bool unique, const bool* now = nullptr) {
    std::string ek, raw;
    for (size_t k = 0; k < t.data.keys.size(); ++k) {
        if (t.spec.keys[k].duplicates == unique || (now && !now[k])) continue;
        if (!record_key_of(t.spec, k, data, n, ek, &raw)) continue;
        const int rc = waiting_insert_now(t.waiting, t.data, k, ek, seqs[k], pos, raw);
        if ((rc & 0xFF) == SQLITE_CONSTRAINT && unique) {
            for (size_t j = 0; j < k; ++j) {
                if (t.spec.keys[j].duplicates || (now && !now[j]) ||
                    !record_key_of(t.spec, j, data, n, ek, nullptr))
                    continue;
                SqlStatement& erase = t.data.keys[j].erase;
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

int erase_entries(ChangeTarget& t, const uint8_t* data, size_t n, const int64_t* seqs,
                  const uint8_t* keep_data, size_t keep_n, const int64_t* keep_seqs) {
    std::string ek, other;
    for (size_t k = 0; k < t.data.keys.size(); ++k) {
        if (!record_key_of(t.spec, k, data, n, ek, nullptr)) continue;
        if (keep_data && record_key_of(t.spec, k, keep_data, keep_n, other, nullptr) &&
            other == ek && keep_seqs[k] == seqs[k])
            continue;  // the entry stays: same value, same place among its duplicates
        SqlStatement& st = t.data.keys[k].erase;
        st.bind_blob(1, ek);
        st.bind(2, seqs[k]);
        const int rc = sql_run(st);
        if (rc != SQLITE_OK) return rc;
        // A record whose entry is not in its index: the file was damaged outside the
        // record manager. Going on would leave it so; the file gives 2 from here on.
        if (sqlite3_changes(t.data.db.get()) != 1) {
            database_damaged(t.data);
            t.refusal = "it removes an entry of key " + std::to_string(k) +
                        " that its index lacks: the file was changed outside the record manager";
            return SQLITE_CORRUPT;
        }
    }
    return SQLITE_OK;
}

// Inserts the entries of the new image that are not already there, refreshes the raw key
// of entries that stayed (a case-folded key may keep its place with other letters).
int add_entries(ChangeTarget& t, uint32_t pos, const uint8_t* old_data, size_t old_n,
                const int64_t* old_seqs, const uint8_t* data, size_t n, const int64_t* seqs) {
    std::string ek, raw, old_ek;
    for (size_t k = 0; k < t.data.keys.size(); ++k) {
        if (!record_key_of(t.spec, k, data, n, ek, &raw)) continue;
        const bool stays = record_key_of(t.spec, k, old_data, old_n, old_ek, nullptr) &&
                           old_ek == ek && old_seqs[k] == seqs[k];
        int rc;
        if (stays) {
            SqlStatement& st = t.data.keys[k].set_raw;
            st.bind_blob(1, ek);
            st.bind(2, seqs[k]);
            st.bind_blob(3, raw);
            rc = sql_run(st);
        } else {
            rc = waiting_insert_now(t.waiting, t.data, k, ek, seqs[k], pos, raw);
        }
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// Leaves the entries of keys with duplicates to wait, and those of unique keys that
// `now` does not mark, except an autoincrement key's, which the next insert reads (its
// highest value) and which go in now.
int defer_entries(ChangeTarget& t, uint32_t pos, const uint8_t* data, size_t n, const int64_t* seqs,
                  const bool* now) {
    std::string ek, raw;
    for (size_t k = 0; k < t.data.keys.size(); ++k) {
        const KeySpec& key = t.spec.keys[k];
        if (!key.duplicates && now[k]) continue;  // already in its index
        if (!record_key_of(t.spec, k, data, n, ek, &raw)) continue;
        if (key.autoincrement) {
            const int rc = waiting_insert_now(t.waiting, t.data, k, ek, seqs[k], pos, raw);
            if (rc != SQLITE_OK) return rc;
            continue;
        }
        waiting_defer(t.waiting, t.spec, k, ek, seqs[k], pos, raw,
                      key.duplicates ? 0 : keyfilter_hash(k, ek));
    }
    return SQLITE_OK;
}

// Marks in `now` the unique keys whose entries must go in at once: the value may be in the
// index already (the index decides), or the key's entries never wait. SQLITE_CONSTRAINT
// when an entry waiting already has one of the values.
int sort_unique_entries(ChangeTarget& t, const uint8_t* data, size_t n, bool* now) {
    std::string ek;
    for (size_t k = 0; k < t.data.keys.size(); ++k) {
        now[k] = false;
        if (t.spec.keys[k].duplicates || !record_key_of(t.spec, k, data, n, ek, nullptr)) continue;
        const KeyFilter* f = waiting_filter(t.waiting, k);
        if (!f) {
            now[k] = true;
            continue;
        }
        const uint64_t hash = keyfilter_hash(k, ek);
        if (waiting_has(t.waiting, t.spec, k, ek, hash)) return SQLITE_CONSTRAINT;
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
int apply_insert(ChangeTarget& t, ChangeMoves& moves, uint32_t pos, const uint8_t* data, size_t n,
                 const int64_t* seqs) {
    bool now[kMaxKeys];
    int rc = t.defer ? sort_unique_entries(t, data, n, now) : SQLITE_OK;
    if (rc == SQLITE_OK) rc = insert_entries(t, pos, data, n, seqs, true, t.defer ? now : nullptr);
    if (rc != SQLITE_OK) return rc;
    const PackedSeqs packed(seqs, t.data.keys.size());
    t.data.ins_rec.bind(1, pos);
    t.data.ins_rec.bind_blob(2, data, n);
    t.data.ins_rec.bind_blob(3, packed.bytes, packed.size);
    rc = sql_run(t.data.ins_rec);
    if (rc == SQLITE_OK)
        rc = t.defer ? defer_entries(t, pos, data, n, seqs, now)
                     : insert_entries(t, pos, data, n, seqs, false);
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) rc = SQLITE_CORRUPT;  // only a damaged file: undo all
    if (rc == SQLITE_OK && pos >= moves.next_pos) moves.next_pos = pos + 1;
    return rc;
}

// The record a change replaces or deletes, with the detail of its absence.
int read_old(ChangeTarget& t, uint32_t pos) {
    const int status = record_read(t.read, t.data, t.shadow, t.spec, pos);
    if (status == kStatusInvalidRecordAddress)
        t.refusal = "it changes record " + std::to_string(pos) + ", which the file does not hold";
    return status;
}

int apply_update(ChangeTarget& t, uint32_t pos, const uint8_t* data, size_t n,
                 const int64_t* seqs) {
    if (read_old(t, pos) != kStatusOk) return SQLITE_CORRUPT;
    const std::vector<uint8_t> old = t.read.record;
    const std::vector<int64_t> old_seqs = t.read.seqs;
    int rc = erase_entries(t, old.data(), old.size(), old_seqs.data(), data, n, seqs);
    if (rc == SQLITE_OK)
        rc = add_entries(t, pos, old.data(), old.size(), old_seqs.data(), data, n, seqs);
    if (rc != SQLITE_OK) return rc;
    const PackedSeqs packed(seqs, t.data.keys.size());
    t.data.upd_rec.bind(1, pos);
    t.data.upd_rec.bind_blob(2, data, n);
    t.data.upd_rec.bind_blob(3, packed.bytes, packed.size);
    return sql_run(t.data.upd_rec);
}

int apply_delete(ChangeTarget& t, uint32_t pos) {
    if (read_old(t, pos) != kStatusOk) return SQLITE_CORRUPT;
    int rc = erase_entries(t, t.read.record.data(), t.read.record.size(), t.read.seqs.data(),
                           nullptr, 0, nullptr);
    if (rc != SQLITE_OK) return rc;
    t.data.del_rec.bind(1, pos);
    return sql_run(t.data.del_rec);
}

// Whether key k's sequence number is one that calls make (database.h): 0 in a unique key (its
// entries are told apart by value alone), not negative in the others. An epoch above the
// file's own moves the file's up to it, as a replayed position moves the next one past it:
// the next session's numbers then follow every number applied, whatever the log held; only
// an epoch above kReplayEpochLimit, which leaves too few sessions after it, is refused. (A
// live change's numbers are its session's own or older, never above the file's epoch.)
bool take_sequence(const ChangeTarget& t, ChangeMoves& moves, size_t k, int64_t seq) {
    if (!t.spec.keys[k].duplicates) return seq == 0;
    if (seq < 0) return false;
    const int64_t epoch = seq >> 32;
    if (epoch <= moves.epoch) return true;
    if (epoch > kReplayEpochLimit) return false;
    moves.epoch = epoch;
    return true;
}

// A frame the log holds that no call could have made: SQLITE_CORRUPT, with the words.
int unsound(ChangeTarget& t, uint32_t pos, const std::string& why) {
    t.refusal =
        (pos ? "its change to record " + std::to_string(pos) : std::string("a change in it")) +
        " " + why;
    return SQLITE_CORRUPT;
}

}  // namespace

int change_apply(ChangeTarget& t, ChangeMoves& moves, const uint8_t* p, size_t n) {
    const size_t nkeys = t.data.keys.size();
    std::vector<int64_t> seqs(nkeys);
    size_t at = 0;
    while (at < n) {
        if (n - at < 5) return unsound(t, 0, "is cut short");
        const uint8_t kind = p[at];
        const uint32_t pos = le_get32(p + at + 1);
        at += 5;
        if (kind == kChangeDelete) {
            const int rc = apply_delete(t, pos);
            if (rc != SQLITE_OK) return rc;
            continue;
        }
        if (kind != kChangeInsert && kind != kChangeUpdate)
            return unsound(t, pos, "is of no known kind (" + std::to_string(kind) + ")");
        if (n - at < 1 + 8 * nkeys + 4 || p[at] != nkeys)
            return unsound(t, pos, "is cut short or names another number of keys");
        for (size_t k = 0; k < nkeys; ++k) {
            seqs[k] = le_get64_signed(p + at + 1 + 8 * k);
            if (!take_sequence(t, moves, k, seqs[k]))
                return unsound(
                    t, pos, "carries a sequence number key " + std::to_string(k) + " cannot have");
        }
        at += 1 + 8 * nkeys;
        const uint32_t m = le_get32(p + at);
        at += 4;
        if (n - at < m) return unsound(t, pos, "is cut short");
        if (!record_length_sound(t.spec, m))  // no call makes that
            return unsound(t, pos,
                           "holds a record of " + std::to_string(m) +
                               " bytes, a length the file's records cannot have");
        const int rc = kind == kChangeInsert ? apply_insert(t, moves, pos, p + at, m, seqs.data())
                                             : apply_update(t, pos, p + at, m, seqs.data());
        if (rc != SQLITE_OK) return rc;
        at += m;
    }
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

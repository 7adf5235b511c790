// Currency and the record operations of one position block: Get, Step, Get Position, Get
// Direct, Insert, Update, Delete.
//
// Choices where the published contract leaves room:
// - Get Next and Get Previous in their Get Key form (56, 57) skip the rest of the current
//   key value's duplicates: they land on the next (previous) distinct value.
// - Get Direct with a key number whose key is null in that record transfers the record and
//   gives 44, with every currency unchanged; so does any failed operation.
// - Status 22 on a read still sets the currency of the record found and fills the key
//   buffer; the data buffer gets as much as the rules for variable-length records allow.
// - A Get whose key buffer is missing or smaller than the key gives 21 before anything.
// - Steps destroy the logical currency (a Get Next after any Step gives 8).
//
// Walks are checked as they go, against what the handle already holds (no lookups, no
// sets that grow with the file): a row that a sound file cannot give is damage, and the
// file gives 2 from then on (see damaged()). A Get Next (Previous) lands strictly after
// (before) the entry it starts from, in (encoded key, tie-breaker) order, and on another
// record than that entry's (a record has one entry per key); Get Greater, Less and the
// others land on the right side of the searched value; a Step lands strictly after
// (before) the physical position; a Get Direct of the record whose entry the handle stands
// on, while the file is unchanged, finds that entry's key in the record. So a walk of Get
// Next (Previous), with Get Position and Get Direct of each record found between the
// steps, moves strictly one way through a finite index and ends, on any file. Without the
// last check an entry whose key bytes were changed in place led that walk back to itself
// for ever: Get Direct set the currency to the record's real key, before the entry, and
// the next Get Next found the entry again.
//
// What a record read shows is checked as well, for the price of a comparison: an entry
// whose record is gone (the Get's own read, or a Get Direct of the position the handle's
// entry names, the file unchanged since), a record found through an entry that does not
// have that entry's key, a record shorter than the fixed part (or, in a file of fixed
// length, of another length), an entry whose raw key is not the key's length, and a page
// SQLite finds corrupt are damage: 2, for the rest of the open. A record without its
// entries, an entry met only by a Get Key, counts that disagree with the tables: only
// `btrutil check` sees them (check.cpp).
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"
#include "recmgr/base/failure.h"
#include "recmgr/handle.h"
#include "recmgr/invariant.h"
#include "recmgr/records.h"
#include "recmgr/shadow.h"

namespace {

const char* seek_text(int kind, bool with_record) {
    // %d is the key number; the record comes as column 4 when asked for.
    static const char* const plain[] = {
        "SELECT ek, dup, pos, raw FROM k%d ORDER BY ek, dup",
        "SELECT ek, dup, pos, raw FROM k%d ORDER BY ek DESC, dup DESC",
        "SELECT ek, dup, pos, raw FROM k%d WHERE (ek, dup) > (?1, ?2) ORDER BY ek, dup",
        "SELECT ek, dup, pos, raw FROM k%d WHERE (ek, dup) < (?1, ?2) ORDER BY ek DESC, dup DESC",
        "SELECT ek, dup, pos, raw FROM k%d WHERE ek >= ?1 ORDER BY ek, dup",
        "SELECT ek, dup, pos, raw FROM k%d WHERE ek > ?1 ORDER BY ek, dup",
        "SELECT ek, dup, pos, raw FROM k%d WHERE ek <= ?1 ORDER BY ek DESC, dup DESC",
        "SELECT ek, dup, pos, raw FROM k%d WHERE ek < ?1 ORDER BY ek DESC, dup DESC",
        "SELECT pos, data FROM rec WHERE pos > ?1 ORDER BY pos",
        "SELECT pos, data FROM rec WHERE pos < ?1 ORDER BY pos DESC",
        "SELECT pos, data FROM rec ORDER BY pos DESC",
    };
    // An entry whose record is gone gives a NULL record (a damaged file), where a plain
    // join would pass over it as if it were not there.
    static const char* const joined[] = {
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " ORDER BY k.ek, k.dup",
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " ORDER BY k.ek DESC, k.dup DESC",
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " WHERE (k.ek, k.dup) > (?1, ?2) ORDER BY k.ek, k.dup",
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " WHERE (k.ek, k.dup) < (?1, ?2) ORDER BY k.ek DESC, k.dup DESC",
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " WHERE k.ek >= ?1 ORDER BY k.ek, k.dup",
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " WHERE k.ek > ?1 ORDER BY k.ek, k.dup",
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " WHERE k.ek <= ?1 ORDER BY k.ek DESC, k.dup DESC",
        "SELECT k.ek, k.dup, k.pos, k.raw, r.data FROM k%d k LEFT JOIN rec r ON r.pos = k.pos"
        " WHERE k.ek < ?1 ORDER BY k.ek DESC, k.dup DESC",
    };
    return with_record && kind < kSeekPhysicalAfter ? joined[kind] : plain[kind];
}

// The handle's statement of this kind, compiled at its first use.
SqlStatement* statement(Handle& h, int kind, int key, bool with_record) {
    const int id = (kind * 2 + (with_record ? 1 : 0)) * 32 + (key < 0 ? 0 : key);
    SqlStatement& st = h.statements[id];
    if (!st.ready()) {
        char sql[256];
        std::snprintf(sql, sizeof sql, seek_text(kind, with_record), key);
        if (st.prepare(h.store->data.db.get(), sql) != SQLITE_OK) return nullptr;
    }
    st.reset();
    return &st;
}

void make_live(Store& s, SqlStatement* st) {
    database_make_live(s.data, st);
}

void forget_live(Handle& h) {
    if (h.live) h.live->reset();
    h.live = nullptr;
}

void forget_plive(Handle& h) {
    if (h.plive) h.plive->reset();
    h.plive = nullptr;
}

// Marks the file damaged and gives 2. Every later call on the file gives 2 until it is
// closed: a caller that meets the damage may go on from elsewhere (Get Greater past the
// place, Get First, Get Direct) and would meet the same circle or a wrong answer again, and
// a change built on an index known to be wrong would carry the damage on into the change
// log and the next fold (a session's changes stay in its log, for the next open).
int damaged(Handle& h, SqlStatement* st, const std::string& why) {
    if (st) {
        if (st == h.live) h.live = nullptr;
        if (st == h.plive) h.plive = nullptr;
        st->reset();
    }
    database_damaged(h.store->data);
    return recmgr_fail(kStatusIoError, "cursor", why);
}

// A call on a file already marked damaged.
int refused(const char* place) {
    return database_refuse_damaged(place);
}

// The handle's currency as every operation leaves it (handle.h).
void check_currency(const Handle& h) {
    VUQ_INVARIANT(!h.has_entry || h.path >= 0, "a handle's entry lies on its key path");
    VUQ_INVARIANT(!h.has_entry || h.entry.pos != 0, "a handle's entry names a record");
    VUQ_INVARIANT(!h.cur_valid || h.cur != 0, "the current record has a position");
    VUQ_INVARIANT(!h.live || (h.live_key == h.path && h.live_dir != 0),
                  "a live logical step follows the handle's path");
    VUQ_INVARIANT(!h.plive || h.plive_dir != 0, "a live physical step has a direction");
    VUQ_INVARIANT(h.live_generation <= h.store->data.generation &&
                      h.plive_generation <= h.store->data.generation,
                  "no step is newer than its file");
}

// The status of a step that gave no row: corruption SQLite met on a page is damage like
// any other (2 for the rest of the open); anything else maps as usual.
int step_failed(Handle& h, SqlStatement* st, int rc) {
    if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB)
        return damaged(h, st,
                       std::string("a page of the file is corrupt: ") +
                           sqlite3_errmsg(h.store->data.db.get()));
    if (st == h.live) h.live = nullptr;
    if (st == h.plive) h.plive = nullptr;
    st->reset();
    const int status = store_status(rc);
    return status == kStatusIoError ? recmgr_fail(status, "cursor",
                                                  std::string("the file cannot be read: ") +
                                                      sqlite3_errmsg(h.store->data.db.get()))
                                    : status;
}

// A handle's statement that cannot be compiled.
int unprepared(const Handle& h) {
    return recmgr_fail(kStatusIoError, "cursor",
                       std::string("the file's index cannot be searched: ") +
                           sqlite3_errmsg(h.store->data.db.get()));
}

// A record position as a row gives it: 1 .. 2^32 - 1 in a sound file, 0 for anything else.
uint32_t row_position(int64_t v) {
    return v > 0 && v <= static_cast<int64_t>(UINT32_MAX) ? static_cast<uint32_t>(v) : 0;
}

// The columns of the index row a Get found, each read once (every column call costs).
struct Row {
    std::string_view ek;
    int64_t dup;
    uint32_t pos;  // 0: out of range, damage
};

Row read_row(SqlStatement* st) {
    return {st->column_blob(0), st->column_int(1), row_position(st->column_int(2))};
}

// Order of index rows: by encoded key, bytes compared as memcmp does and a prefix first
// (as SQLite orders blobs), then by tie-breaker. Negative, 0 or positive.
int entry_order(std::string_view ek, int64_t dup, std::string_view other_ek, int64_t other_dup) {
    const int c = ek.compare(other_ek);
    if (c != 0) return c;
    return (dup > other_dup) - (dup < other_dup);
}

// Copies a record into the caller's data buffer by the data-length rules: all of it when
// it fits; for a variable-length file, as much as fits when at least the fixed part does
// (22); else nothing (22).
int transfer(const Store& s, RecmgrCall& c, const uint8_t* rec, size_t n) {
    const uint16_t room = c.data ? c.data_length : 0;
    if (room >= n) {
        if (n) std::memcpy(c.data, rec, n);
        c.data_length = static_cast<uint16_t>(n);
        return kStatusOk;
    }
    if (s.spec.variable && room >= s.spec.record_length) {
        std::memcpy(c.data, rec, room);
        c.data_length = room;
        return kStatusDataLength;
    }
    c.data_length = 0;
    return kStatusDataLength;
}

bool key_fits(const Store& s, const RecmgrCall& c, int key) {
    return c.key && c.key_capacity >= s.spec.keys[static_cast<size_t>(key)].length;
}

void write_key(const Store& s, RecmgrCall& c, int key, std::string_view raw) {
    const size_t n = s.spec.keys[static_cast<size_t>(key)].length;
    if (!c.key || raw.size() != n) return;
    std::memcpy(c.key, raw.data(), n);
}

bool valid_key(const Store& s, int key) {
    return key >= 0 && static_cast<size_t>(key) < s.spec.keys.size();
}

// The logical seek of a Get: which statement, what it is bound to, which direction.
struct Seek {
    int kind;
    int dir;
    bool equal;  // Get Equal: the row must carry the searched value
};

Seek seek_of(int op) {
    switch (op) {
        case kOpGetEqual: return {kSeekGe, +1, true};
        case kOpGetNext: return {kSeekAfter, +1, false};
        case kOpGetPrevious: return {kSeekBefore, -1, false};
        case kOpGetGreater: return {kSeekGt, +1, false};
        case kOpGetGreaterOrEqual: return {kSeekGe, +1, false};
        case kOpGetLess: return {kSeekLt, -1, false};
        case kOpGetLessOrEqual: return {kSeekLe, -1, false};
        case kOpGetFirst: return {kSeekFirst, +1, false};
        default: return {kSeekLast, -1, false};
    }
}

void remember(Handle& h, uint32_t pos, const uint8_t* rec, size_t n) {
    h.seen.assign(rec, rec + n);
    h.seen_pos = pos;
    h.seen_generation = h.store->data.generation;
}

// A native file's record that its shadow does not hold itself (empty data): it is read
// from the native file.
bool lazy(const Store& s, std::string_view data) {
    return data.empty() && s.shadow.native;
}

// The key bytes an index row gives, or, where an imported native entry leaves them empty,
// the key cut from the record itself.
std::string own_key(const Store& s, int key, std::string_view raw, const uint8_t* rec, size_t n) {
    const KeySpec& k = s.spec.keys[static_cast<size_t>(key)];
    if (raw.size() == k.length || !s.shadow.native) return std::string(raw);
    std::string out(k.length, '\0');
    keys_extract(k, rec, n, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

// The record that an entry of `key` led to, as a sound file has it: of a length the file
// allows, with that entry's key (not null). The entry's raw key is the record's own bytes
// (kept so by every change), compared as they are; only an imported native entry without
// them needs the record's key encoded.
bool fits_entry(const Store& s, int key, std::string_view raw, std::string_view ek,
                const uint8_t* rec, size_t n) {
    if (!record_length_sound(s.spec, n)) return false;
    const KeySpec& k = s.spec.keys[static_cast<size_t>(key)];
    if (raw.size() == k.length) {  // the segments' bytes back to back
        size_t at = 0;
        for (const KeySegment& g : k.segments) {
            const size_t from = g.position - 1u;
            if (from + g.length > n || std::memcmp(rec + from, raw.data() + at, g.length) != 0)
                return false;
            at += g.length;
        }
        return !keys_is_null(k, reinterpret_cast<const uint8_t*>(raw.data()));
    }
    static std::string encoded;  // one buffer for every call: no allocation per record
    return record_key_of(s.spec, static_cast<size_t>(key), rec, n, encoded, nullptr) &&
           encoded == ek;
}

// The currency a Get leaves once h.entry holds the entry it found along `key`: that entry,
// and its record as the physical one unless the Get was key-only. Returns `status`.
int take_entry(Handle& h, int key, bool key_only, int status) {
    h.path = key;
    h.has_entry = true;
    h.entry_generation = h.store->data.generation;
    h.pending7 = false;
    h.cur = h.entry.pos;
    h.cur_valid = true;
    h.cur_keyonly = key_only;
    if (!key_only) {
        h.ppos = h.entry.pos;
        forget_plive(h);
    }
    check_currency(h);
    return status;
}

// An entry whose record is not in the file.
int gone(Handle& h, SqlStatement* st, int key, uint32_t pos) {
    return damaged(h, st,
                   "an entry of key " + std::to_string(key) + " names record " +
                       std::to_string(pos) + ", which the file does not hold");
}

// A record found through an entry that is not that entry's record (its key, or its length).
int unlike(Handle& h, SqlStatement* st, int key, uint32_t pos) {
    return damaged(h, st,
                   "record " + std::to_string(pos) + " does not fit its entry in key " +
                       std::to_string(key) + "'s index (another key, or a length no call makes)");
}

// Sets the handle onto the entry a Get found, transfers the record and the key.
int land(Handle& h, RecmgrCall& c, int key, SqlStatement* st, const Row& row, bool with_record,
         int dir, bool key_only) {
    Store& s = *h.store;
    IndexEntry e;
    e.ek.assign(row.ek.data(), row.ek.size());
    e.dup = row.dup;
    e.pos = row.pos;
    const std::string_view raw = st->column_blob(3);
    // Only an imported native entry leaves its raw key out (the record's own is used).
    if (raw.size() != s.spec.keys[static_cast<size_t>(key)].length &&
        !(raw.empty() && s.shadow.native))
        return damaged(h, st,
                       "an entry of key " + std::to_string(key) + " for record " +
                           std::to_string(e.pos) + " holds " + std::to_string(raw.size()) +
                           " bytes, not the key's " +
                           std::to_string(s.spec.keys[static_cast<size_t>(key)].length));
    // An entry whose record is gone gives no record bytes: then the length check below
    // (no record is empty), or for a native file the read from its slot, sees it.
    int status = kStatusOk;
    if (key_only) {
        if (raw.empty() && s.shadow.native) {
            std::string own;  // an imported entry of a native file: the record's own key
            const int rs = record_raw_key(s.read, s.data, s.shadow, s.spec,
                                          static_cast<size_t>(key), e.pos, own);
            if (rs != kStatusOk) return rs;
            write_key(s, c, key, own);
        } else {
            write_key(s, c, key, raw);
        }
    } else if (with_record && !lazy(s, st->column_blob(4))) {
        const std::string_view rec = st->column_blob(4);
        const auto* bytes = reinterpret_cast<const uint8_t*>(rec.data());
        if (rec.empty()) return gone(h, st, key, e.pos);  // the join found no record
        if (!fits_entry(s, key, raw, e.ek, bytes, rec.size())) return unlike(h, st, key, e.pos);
        status = transfer(s, c, bytes, rec.size());
        write_key(s, c, key, own_key(s, key, raw, bytes, rec.size()));
        remember(h, e.pos, bytes, rec.size());
    } else {
        const std::string keep(raw);
        const int rs = store_read(s, e.pos);
        // No record at the entry's position is damage, not the caller's bad address.
        if (rs == kStatusInvalidRecordAddress || s.data.broken) return gone(h, st, key, e.pos);
        if (rs != kStatusOk) return rs;
        if (!fits_entry(s, key, keep, e.ek, s.read.record.data(), s.read.record.size()))
            return unlike(h, st, key, e.pos);
        status = transfer(s, c, s.read.record.data(), s.read.record.size());
        write_key(s, c, key, own_key(s, key, keep, s.read.record.data(), s.read.record.size()));
        remember(h, e.pos, s.read.record.data(), s.read.record.size());
    }
    if (h.live != st) forget_live(h);
    h.live = st;
    h.live_dir = dir;
    h.live_key = key;
    h.live_has_record = with_record;
    h.live_generation = s.data.generation;
    make_live(s, st);
    h.entry = std::move(e);
    return take_entry(h, key, key_only, status);
}

// Whether store_read gives a record's sequence numbers: an unchanged native file's records
// carry none (its entries' tie-breakers are only in its index).
bool seqs_known(const Store& s) {
    return !s.shadow.native || s.shadow.records_ready;
}

// A Get Next or Previous that lands on the record of the entry it started from: after a
// change, that record may have moved to its new key since (another position block updated
// it, or this one with no key number); so it has, when the record now has the row's key.
bool moved_there(Handle& h, int key, std::string_view ek, int64_t dup) {
    Store& s = *h.store;
    if (h.entry_generation == s.data.generation) return false;
    if (store_read(s, h.entry.pos) != kStatusOk) return false;
    std::string own;
    return record_key_of(s.spec, static_cast<size_t>(key), s.read.record.data(),
                         s.read.record.size(), own, nullptr) &&
           own == ek && (!seqs_known(s) || s.read.seqs[static_cast<size_t>(key)] == dup);
}

// Checks the row a Get found against where it must lie (see the top of the file): 0, or 2
// with the file marked damaged. `search` is the encoded search value; `from_dup` the
// tie-breaker a Get Next or Previous starts from.
int check_row(Handle& h, int op, int key, SqlStatement* st, const Row& row, std::string_view search,
              int64_t from_dup) {
    const std::string_view ek = row.ek;
    bool ok = row.pos != 0;
    switch (op) {
        case kOpGetNext: ok = ok && entry_order(ek, row.dup, h.entry.ek, from_dup) > 0; break;
        case kOpGetPrevious: ok = ok && entry_order(ek, row.dup, h.entry.ek, from_dup) < 0; break;
        case kOpGetEqual:
        case kOpGetGreaterOrEqual: ok = ok && ek.compare(search) >= 0; break;
        case kOpGetGreater: ok = ok && ek.compare(search) > 0; break;
        case kOpGetLessOrEqual: ok = ok && ek.compare(search) <= 0; break;
        case kOpGetLess: ok = ok && ek.compare(search) < 0; break;
        default: break;  // First, Last
    }
    if (ok && (op == kOpGetNext || op == kOpGetPrevious) && row.pos == h.entry.pos)
        ok = moved_there(h, key, ek, row.dup);
    return ok ? kStatusOk
              : damaged(h, st,
                        "key " + std::to_string(key) + "'s index is out of order near record " +
                            std::to_string(row.pos) + " (an entry where a sound index has none)");
}

NativeSeek native_seek_of(int op) {
    switch (op) {
        case kOpGetGreater: return NativeSeek::kGt;
        case kOpGetLess: return NativeSeek::kLt;
        case kOpGetLessOrEqual: return NativeSeek::kLe;
        case kOpGetFirst: return NativeSeek::kFirst;
        case kOpGetLast: return NativeSeek::kLast;
        default: return NativeSeek::kGe;  // Equal, Greater or Equal
    }
}

// A Get on a native file read straight from its pages (shadow_direct): the entry comes from
// the native tree instead of an index row, with the same checks and the same landing.
int direct_get(Handle& h, RecmgrCall& c, int op, bool key_only) {
    Store& s = *h.store;
    const int key = c.key_number;
    const auto k = static_cast<size_t>(key);
    const Seek seek = seek_of(op);
    std::string search;
    int64_t from_dup = 0;
    ShadowEntry e;
    int st;
    if (op == kOpGetNext || op == kOpGetPrevious) {
        if (h.path < 0 || !h.has_entry) return kStatusInvalidPositioning;
        if (key != h.path || h.pending7) {
            h.pending7 = false;
            return kStatusDifferentKeyNumber;
        }
        const bool skip_duplicates = key_only && s.spec.keys[k].duplicates;
        from_dup = skip_duplicates ? (seek.dir > 0 ? INT64_MAX : INT64_MIN) : h.entry.dup;
        const bool live = h.dlive && h.dlive_key == key && h.dlive_file == s.shadow.native.get() &&
                          !h.dplace.path.empty() && h.dplace.address == h.entry.pos;
        st = shadow_step(s.shadow, k, seek.dir, skip_duplicates, live, h.entry.ek, h.entry.dup,
                         h.dplace, e);
    } else {
        if (op != kOpGetFirst && op != kOpGetLast) search = keys_encode(s.spec, k, c.key);
        st = shadow_seek(s.shadow, k, native_seek_of(op), search, h.dplace, e);
    }
    if (st == kStatusEndOfFile) {
        h.dlive = false;
        return seek.equal ? kStatusKeyNotFound : kStatusEndOfFile;
    }
    if (st != kStatusOk) {
        h.dlive = false;
        database_damaged(s.data);  // the failure's detail is recorded where it was met
        return st;
    }
    const Row row{e.ek, e.dup, e.pos};
    const int checked = check_row(h, op, key, nullptr, row, search, from_dup);
    if (checked != kStatusOk) return checked;
    if (seek.equal && e.ek != search) return kStatusKeyNotFound;
    int status = kStatusOk;
    if (key_only) {
        std::string own = e.raw;  // empty: the record's own key
        const int rs = record_raw_key(s.read, s.data, s.shadow, s.spec, k, e.pos, own);
        if (rs != kStatusOk) return rs;
        write_key(s, c, key, own);
    } else {
        const int rs = store_read(s, e.pos);
        // No record at the entry's position is damage, not the caller's bad address.
        if (rs == kStatusInvalidRecordAddress || s.data.broken) return gone(h, nullptr, key, e.pos);
        if (rs != kStatusOk) return rs;
        const std::vector<uint8_t>& rec = s.read.record;
        if (!fits_entry(s, key, e.raw, e.ek, rec.data(), rec.size()))
            return unlike(h, nullptr, key, e.pos);
        status = transfer(s, c, rec.data(), rec.size());
        write_key(s, c, key, own_key(s, key, e.raw, rec.data(), rec.size()));
        remember(h, e.pos, rec.data(), rec.size());
    }
    forget_live(h);
    h.dlive = true;
    h.dlive_key = key;
    h.dlive_file = s.shadow.native.get();
    h.entry.ek = std::move(e.ek);
    h.entry.dup = e.dup;
    h.entry.pos = e.pos;
    return take_entry(h, key, key_only, status);
}

}  // namespace

int cursor_get(Handle& h, RecmgrCall& c, int op, bool key_only) {
    Store& s = *h.store;
    const int key = c.key_number;
    if (!valid_key(s, key)) return kStatusInvalidKeyNumber;
    if (!key_fits(s, c, key)) return kStatusKeyBufferTooShort;
    if (s.data.broken) return refused("cursor_get");
    const int ready = shadow_need_key(s.shadow, s.data, static_cast<size_t>(key));
    if (ready != kStatusOk) return ready;
    if (shadow_direct(s.shadow)) return direct_get(h, c, op, key_only);
    const Seek seek = seek_of(op);
    const KeySpec& spec = s.spec.keys[static_cast<size_t>(key)];
    // An unchanged native file has no record rows to join: its records are read by position.
    const bool with_record = !key_only && s.shadow.records_ready;
    SqlStatement* st = nullptr;
    std::string search;
    int64_t from_dup = 0;
    if (op == kOpGetNext || op == kOpGetPrevious) {
        if (h.path < 0 || !h.has_entry) return kStatusInvalidPositioning;
        if (key != h.path || h.pending7) {
            h.pending7 = false;
            return kStatusDifferentKeyNumber;
        }
        const bool skip_duplicates = key_only && spec.duplicates;
        from_dup = skip_duplicates ? (seek.dir > 0 ? INT64_MAX : INT64_MIN) : h.entry.dup;
        // A live statement without the record is re-seeked once by a Get that wants it
        // (the walk "Get Key First, then Get Next"): stepping the joined statement is
        // cheaper than a lookup per record.
        if (!skip_duplicates && h.live && h.live_dir == seek.dir && h.live_key == key &&
            h.live_generation == s.data.generation &&
            (key_only || h.live_has_record || !with_record)) {
            st = h.live;
        } else {
            st = statement(h, seek.kind, key, with_record);
            if (!st) return unprepared(h);
            st->bind_blob_copy(1, h.entry.ek);
            st->bind(2, from_dup);
        }
    } else {
        st = statement(h, seek.kind, key, with_record);
        if (!st) return unprepared(h);
        if (seek.kind != kSeekFirst && seek.kind != kSeekLast) {
            search = keys_encode(s.spec, static_cast<size_t>(key), c.key);
            st->bind_blob_copy(1, search);
        }
    }
    const bool has_record = st == h.live ? h.live_has_record : with_record;
    const int rc = st->step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return step_failed(h, st, rc);
    if (rc == SQLITE_DONE) {
        if (st == h.live) h.live = nullptr;
        st->reset();
        return seek.equal ? kStatusKeyNotFound : kStatusEndOfFile;
    }
    const Row row = read_row(st);
    const int checked = check_row(h, op, key, st, row, search, from_dup);
    if (checked != kStatusOk) return checked;
    if (seek.equal && row.ek != std::string_view(search)) {
        if (st == h.live) h.live = nullptr;
        st->reset();
        return kStatusKeyNotFound;
    }
    return land(h, c, key, st, row, has_record, seek.dir, key_only);
}

int cursor_step(Handle& h, RecmgrCall& c, int op) {
    Store& s = *h.store;
    if (s.data.broken) return refused("cursor_step");
    const int ready = shadow_need_records(s.shadow, s.data);
    if (ready != kStatusOk) return ready;
    const int dir = op == kOpStepNext || op == kOpStepFirst ? +1 : -1;
    SqlStatement* st;
    if (op == kOpStepNext && h.plive && h.plive_dir > 0 &&
        h.plive_generation == s.data.generation) {
        st = h.plive;
    } else if (op == kOpStepPrevious && h.plive && h.plive_dir < 0 &&
               h.plive_generation == s.data.generation) {
        st = h.plive;
    } else {
        const int kind = op == kOpStepLast ? kSeekPhysicalLast
                         : dir > 0         ? kSeekPhysicalAfter
                                           : kSeekPhysicalBefore;
        st = statement(h, kind, 0, false);
        if (!st) return unprepared(h);
        if (kind != kSeekPhysicalLast) st->bind(1, op == kOpStepFirst ? 0 : h.ppos);
    }
    const int rc = st->step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return step_failed(h, st, rc);
    if (rc == SQLITE_DONE) {
        if (st == h.plive) h.plive = nullptr;
        st->reset();
        return kStatusEndOfFile;
    }
    const uint32_t pos = row_position(st->column_int(0));
    const uint32_t from = op == kOpStepFirst ? 0 : h.ppos;
    if (pos == 0 || (op != kOpStepLast && (dir > 0 ? pos <= from : pos >= from)))
        return damaged(h, st,
                       "the records are out of order: record " + std::to_string(pos) +
                           " follows record " + std::to_string(from));
    std::string_view rec = st->column_blob(1);
    if (lazy(s, rec)) {
        const int rs = record_read_native(s.read, s.shadow, pos);
        if (rs != kStatusOk) {
            if (st == h.plive) h.plive = nullptr;
            st->reset();
            return rs;
        }
        rec = std::string_view(reinterpret_cast<const char*>(s.read.record.data()),
                               s.read.record.size());
    }
    if (!record_length_sound(s.spec, rec.size()))
        return damaged(h, st, record_length_refusal(s.spec, pos, rec.size()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(rec.data());
    const int status = transfer(s, c, bytes, rec.size());
    remember(h, pos, bytes, rec.size());
    if (h.plive != st) forget_plive(h);
    h.plive = st;
    h.plive_dir = dir;
    h.plive_generation = s.data.generation;
    make_live(s, st);
    h.ppos = pos;
    h.cur = pos;
    h.cur_valid = true;
    h.cur_keyonly = false;
    h.path = -1;
    h.has_entry = false;
    h.pending7 = false;
    forget_live(h);
    check_currency(h);
    return status;
}

int cursor_position(Handle& h, RecmgrCall& c) {
    if (!h.cur_valid) return kStatusInvalidPositioning;
    if (!c.data || c.data_length < 4) return kStatusDataLength;
    le_put32(c.data, h.cur);
    c.data_length = 4;
    return kStatusOk;
}

int cursor_direct(Handle& h, RecmgrCall& c) {
    Store& s = *h.store;
    const int key = c.key_number;
    if (!c.data || c.data_length < 4) return kStatusDataLength;
    if (key < -1 || (key >= 0 && !valid_key(s, key))) return kStatusInvalidKeyNumber;
    if (key >= 0 && !key_fits(s, c, key)) return kStatusKeyBufferTooShort;
    const uint32_t pos = le_get32(c.data);
    if (pos == 0) return kStatusInvalidRecordAddress;
    if (s.data.broken) return refused("cursor_direct");
    // The record this handle just read, unchanged since; its entry on the path gives the
    // tie-breaker that the stored sequence numbers would.
    const bool seen = h.seen_pos == pos && h.seen_generation == s.data.generation &&
                      (key < 0 || (key == h.path && h.has_entry && h.entry.pos == pos));
    int status = kStatusOk;
    // The position the handle's entry names, the file unchanged since (Get Key, Get
    // Position, Get Direct): a record not there is damage, not a bad address.
    const bool entry_names_it =
        h.has_entry && h.entry.pos == pos && h.entry_generation == s.data.generation;
    if (!seen) {
        status = store_read(s, pos);
        if (status == kStatusInvalidRecordAddress && entry_names_it)
            return damaged(h, nullptr,
                           "the handle's entry names record " + std::to_string(pos) +
                               ", which the file does not hold");
        if (status != kStatusOk) return status;
    }
    const std::vector<uint8_t>& rec = seen ? h.seen : s.read.record;
    IndexEntry e;
    std::string raw;
    const bool has_key = key >= 0 && record_key_of(s.spec, static_cast<size_t>(key), rec.data(),
                                                   rec.size(), e.ek, &raw);
    // The record of the entry this handle stands on, the file unchanged since: it has that
    // entry's key and tie-breaker (where the record carries one), or the index is damaged.
    if (key >= 0 && h.has_entry && h.path == key && h.entry.pos == pos &&
        h.entry_generation == s.data.generation &&
        (!has_key || e.ek != h.entry.ek ||
         (!seen && seqs_known(s) && s.read.seqs[static_cast<size_t>(key)] != h.entry.dup)))
        return damaged(h, nullptr,
                       "record " + std::to_string(pos) +
                           " does not have the key of its entry in key " + std::to_string(key) +
                           "'s index");
    if (key >= 0 && !has_key) {
        transfer(s, c, rec.data(), rec.size());
        return kStatusNullKeyPath;
    }
    status = transfer(s, c, rec.data(), rec.size());
    if (key >= 0) {
        // The entry the handle stands on (Get Key, then Get Direct of the same record) gives
        // the tie-breaker; else the record's stored sequence number, or for an unchanged
        // native file its entry's.
        const bool on_entry =
            h.has_entry && h.path == key && h.entry.pos == pos && h.entry.ek == e.ek;
        if (seen || on_entry) {
            e.dup = h.entry.dup;
        } else if (!s.shadow.records_ready && s.spec.keys[static_cast<size_t>(key)].duplicates) {
            const int ds =
                shadow_dup_of(s.shadow, s.data, static_cast<size_t>(key), e.ek, pos, e.dup);
            if (ds != kStatusOk) return ds;
        } else {
            e.dup = s.read.seqs[static_cast<size_t>(key)];
        }
        e.pos = pos;
        write_key(s, c, key, raw);
        // Already standing there (Get Key, Get Position, Get Direct of the same record):
        // the live statement stays good for the next step.
        const bool same = h.has_entry && h.path == key && h.entry.pos == pos &&
                          h.entry.dup == e.dup && h.entry.ek == e.ek;
        if (!same) forget_live(h);
        h.path = key;
        h.has_entry = true;
        h.entry = std::move(e);
        h.entry_generation = s.data.generation;
    } else {
        forget_live(h);
        h.path = -1;
        h.has_entry = false;
    }
    h.pending7 = false;
    h.cur = pos;
    h.cur_valid = true;
    h.cur_keyonly = false;
    return status;
}

namespace {

int check_length(const Store& s, const RecmgrCall& c) {
    if (!c.data) return kStatusDataLength;
    if (s.spec.variable ? c.data_length < s.spec.record_length
                        : c.data_length != s.spec.record_length)
        return kStatusDataLength;
    return kStatusOk;
}

int check_change(const Handle& h, const RecmgrCall& c) {
    const Store& s = *h.store;
    if (h.read_only) return kStatusAccessDenied;
    if (c.key_number < -1 || (c.key_number >= 0 && !valid_key(s, c.key_number)))
        return kStatusInvalidKeyNumber;
    const int status = check_length(s, c);
    if (status != kStatusOk) return status;
    if (c.key_number >= 0 && !key_fits(s, c, c.key_number)) return kStatusKeyBufferTooShort;
    return kStatusOk;
}

// After an Insert, or an Update on the path, the logical currency stands on the record.
void follow(Handle& h, int key, uint32_t pos, const uint8_t* rec, size_t n, RecmgrCall& c) {
    Store& s = *h.store;
    forget_live(h);
    h.path = key;
    IndexEntry e;
    std::string raw;
    h.has_entry = record_key_of(s.spec, static_cast<size_t>(key), rec, n, e.ek, &raw);
    if (h.has_entry) {
        e.dup = s.read.seqs[static_cast<size_t>(key)];
        e.pos = pos;
        h.entry = std::move(e);
        h.entry_generation = s.data.generation;
        write_key(s, c, key, raw);
    }
    h.pending7 = false;
}

}  // namespace

int cursor_insert(Handle& h, RecmgrCall& c) {
    Store& s = *h.store;
    int status = check_change(h, c);
    if (status != kStatusOk) return status;
    std::vector<uint8_t> rec(c.data, c.data + c.data_length);
    uint32_t pos = 0;
    status = store_insert(s, rec.data(), rec.size(), pos);
    if (status != kStatusOk) return status;
    std::memcpy(c.data, rec.data(), rec.size());  // an assigned autoincrement value
    h.cur = pos;
    h.cur_valid = true;
    h.cur_keyonly = false;
    h.ppos = pos;
    forget_plive(h);
    if (c.key_number >= 0) follow(h, c.key_number, pos, rec.data(), rec.size(), c);
    return kStatusOk;
}

int cursor_update(Handle& h, RecmgrCall& c) {
    Store& s = *h.store;
    int status = check_change(h, c);
    if (status != kStatusOk) return status;
    if (!h.cur_valid || h.cur_keyonly) return kStatusInvalidPositioning;
    status = store_update(s, h.cur, c.data, c.data_length);
    if (status != kStatusOk) return status;
    const int key = c.key_number;
    if (key >= 0 && h.path >= 0 && key != h.path) {
        h.pending7 = true;
    } else if (key >= 0 && key == h.path) {
        const bool pending = h.pending7;
        follow(h, key, h.cur, c.data, c.data_length, c);
        h.pending7 = pending;
        return kStatusOk;
    }
    if (key >= 0) {
        std::string ek, raw;
        if (record_key_of(s.spec, static_cast<size_t>(key), c.data, c.data_length, ek, &raw))
            write_key(s, c, key, raw);
    }
    return kStatusOk;
}

int cursor_delete(Handle& h, RecmgrCall& c) {
    Store& s = *h.store;
    if (h.read_only) return kStatusAccessDenied;
    if (!h.cur_valid || h.cur_keyonly) return kStatusInvalidPositioning;
    const int status = store_delete(s, h.cur);
    if (status != kStatusOk) return status;
    h.cur_valid = false;
    if (c.key_number >= 0 && h.path >= 0 && c.key_number != h.path) h.pending7 = true;
    return kStatusOk;
}

void cursor_release(Handle& h) {
    if (h.store) database_stop_steps(h.store->data);
    h.live = nullptr;
    h.plive = nullptr;
    h.statements.clear();
}

// Reference-model test: random operations through interrupt 0x7B beside a std::map model.
//
// Each run creates two files with a given set of keys, opens each through two position
// blocks, then plays a long sequence of Insert, Update, Delete, every Get (with and without
// the Get Key bias and lock biases), Get Position, Get Direct, every Step, Stat, Close and
// Open, Begin/End/Abort Transaction (over both files) and Stop, drawn from a fixed seed.
// The model keeps the records by position and one ordered set per key of (encoded key,
// order of arrival); it predicts every status, record, data length and key buffer, and the
// run stops at the first difference with the operation's number, so a failure replays from
// its seed (VUQ_MODEL_TRACE=1 prints every operation).
//
// Currency as the model keeps it: a logical cursor (the key path, and the index entry it
// stands on, which survives the deletion of its record; an Insert or Update whose key is
// null on the path keeps the path but no entry), a physical cursor (a position, also surviving
// deletion), and the current record for Update, Delete and Get Position. A failed operation
// changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "recmgr/engine.h"
#include "recmgr/base/keys.h"
#include "recmgr/model_test.h"
#include "recmgr/recmgr.h"

namespace model {

// Draws one operation and runs it on one of four position blocks. The draws happen in a fixed
// order from one generator, so adding, removing or moving a chance() or pick() changes every run
// that follows from the same seed.
void ModelRun::one_operation() {
    file_ = chance(30) ? 1 : 0;
    // Blocks 0 and 1 belong to the first file, 2 and 3 to the second; op_stop relies on this
    // numbering when it takes the file as handle / 2.
    g_handle = 2 * file_ + (chance(25) ? 1 : 0);
    if (chance(1)) return op_reopen();
    if (chance(2)) return op_transaction();
    if (chance(1)) return op_stat();
    if (pick(400) == 0) return op_stop();
    const unsigned r = pick(100);
    static const uint16_t kGets[] = {kOpGetEqual,       kOpGetNext,           kOpGetPrevious,
                                     kOpGetGreater,     kOpGetGreaterOrEqual, kOpGetLess,
                                     kOpGetLessOrEqual, kOpGetFirst,          kOpGetLast};
    static const uint16_t kSteps[] = {kOpStepFirst, kOpStepLast, kOpStepNext, kOpStepPrevious};
    // The bounds are cumulative: of 100 draws, 25 insert, 10 update, 7 delete, 38 get, 10 step, 4
    // ask the position and the last 6 get direct.
    if (r < 25) return op_insert();
    if (r < 35) return op_update();
    if (r < 42) return op_delete();
    if (r < 80) return op_get(kGets[pick(9)], chance(15));
    if (r < 90) return op_step(kSteps[pick(4)]);
    if (r < 94) return op_position();
    return op_direct();
}

// Predicts the status and the stored record first, makes the call, and changes the model only when
// the engine accepted the record. The position is the one thing the model cannot predict, so it is
// asked from the engine afterwards and then held to the model's rules.
void ModelRun::op_insert() {
    Bytes record = random_record();
    // Key number -1 inserts without touching the key path; a file without keys has no other valid
    // choice.
    int kn = nkeys() == 0 || chance(30) ? -1 : static_cast<int>(pick(nkeys()));
    if (chance(2)) kn = nkeys();  // no such key
    size_t length = record.size();
    // A deliberately wrong length: one byte under the fixed part for variable records, one byte
    // more or less for fixed ones. With 40-byte records that is 41 or 39.
    if (chance(3))
        length =
            M().spec.variable ? M().spec.record_length - 1u : record.size() + (chance(50) ? 1 : -1);
    // The buffer may grow but not shrink, so that copying `length` bytes from it below never reads
    // past its end.
    record.resize(std::max<size_t>(length, record.size()), 0);
    what_ = "Insert, key " + std::to_string(kn) + ", length " + std::to_string(length);
    Expect e;
    Bytes stored(record.begin(), record.begin() + length);
    const int ak = M().autoincrement_key();
    if (kn >= nkeys()) {
        e.status = kStatusInvalidKeyNumber;
    } else if (!M().fixed_length_ok(length)) {
        e.status = kStatusDataLength;
    } else if (ak >= 0) {
        const KeySegment& s = M().spec.keys[ak].segments[0];
        // Zero in the autoincrement field asks for the next value. Starting from 0, an empty index
        // gives 1, a highest value of 7 gives 8, and a highest value of -5 still gives 1.
        if (keys_read_integer(&stored[s.position - 1u], s.length) == 0) {
            // The highest value is the last entry of its (ascending, signed) index.
            int64_t high = 0;
            if (!M().index[ak].empty()) {
                const Bytes& r = M().records.at(M().index[ak].rbegin()->position);
                high = std::max(high, keys_read_integer(&r[s.position - 1u], s.length));
            }
            keys_write_integer(&stored[s.position - 1u], s.length, high + 1);
        }
    }
    // A null key yields no encoded value and so cannot collide. The loop ends at the first
    // duplicate. Position 0 is passed because the new record has none yet, where Update passes the
    // record's own.
    std::vector<std::optional<std::string>> enc(nkeys());
    if (e.status == 0)
        for (int k = 0; k < nkeys() && e.status == 0; ++k)
            if ((enc[k] = M().encoded(k, stored)) && M().collides(k, *enc[k], 0))
                e.status = kStatusDuplicateKey;
    // The record goes out as drawn, not as `stored`: the engine has to fill in the autoincrement
    // value itself, and e.data then checks that it returned the same one.
    std::memcpy(g_wire.data, record.data(), length);
    uint16_t dbl = static_cast<uint16_t>(length);
    const int16_t status = call(kOpInsert, &dbl, static_cast<int8_t>(kn));
    if (e.status == 0) {
        e.data = stored;
        e.key = key_out(kn, stored);
    }
    check(e, status, dbl, kn >= 0 && kn < nkeys() ? M().spec.keys[kn].length : 0);
    // The model stays as it was after a refused call. After a mismatch it is no longer a valid
    // reference, so nothing more is applied.
    if (status != 0 || ::testing::Test::HasFailure()) return;
    uint16_t four = 4;
    ASSERT_EQ(call(kOpGetPosition, &four, 0), 0)
        << "Get Position after Insert, operation " << step_;
    // The position arrives as four bytes, lowest first: 01 02 00 00 reads as 1 + 2 * 256 = 513.
    uint32_t pos = 0;
    for (int i = 0; i < 4; ++i) pos |= static_cast<uint32_t>(g_wire.data[i]) << (8 * i);
    ASSERT_EQ(M().records.count(pos), 0u) << "Insert reused a live position, operation " << step_;
    ASSERT_TRUE(M().records.empty() || pos > M().records.rbegin()->first)
        << "positions grow, operation " << step_;
    // Called before the records and entries change, here as in Update and Delete, since an abort
    // has to bring back the state from before the change.
    remember(pos);
    M().records[pos] = stored;
    const auto entries = entries_for(pos, stored);
    M().add_entries(pos, entries);
    // Physical cursor and current record move to the new record whatever the key number; the key
    // path below moves only when a key was named.
    c().physical = pos;
    c().current = pos;
    c().current_key_only = false;
    if (kn >= 0) {
        // When the new record's key is null, the path is set but the block is off the index, and
        // the old anchor is left unused until a later operation sets it.
        c().logical = entries[kn].has_value();
        c().path = kn;
        if (entries[kn]) c().anchor = *entries[kn];
        c().pending7 = false;
    }
}

// Replaces the current record. The new index entries are prepared in `next` while the status is
// predicted, and reach the model only after the engine has accepted the call.
void ModelRun::op_update() {
    // Mostly the key of the current path, so that the cursor follows the record; otherwise any key
    // or none, which brings up the case where the next move along the path is refused.
    int kn = c().logical && chance(85) ? c().path
             : nkeys() && chance(70)   ? static_cast<int>(pick(nkeys()))
                                       : -1;
    // Starting from the current record keeps the other keys unchanged. The count() test comes
    // first because operator[] would add an empty record for a deleted position.
    Bytes record = c().current && M().records.count(*c().current) ? M().records[*c().current]
                                                                  : random_record();
    // Takes all segments of one key from a fresh random record. The fresh value can equal the old
    // one, so the key does not have to change.
    if (nkeys() && chance(60)) {
        const KeySpec& k = M().spec.keys[pick(nkeys())];
        const Bytes fresh = random_record();
        for (const KeySegment& s : k.segments)
            std::memcpy(&record[s.position - 1u], &fresh[s.position - 1u], s.length);
    } else if (record.size() > 0) {
        // Exclusive-or with a nonzero value always alters the byte, so this record differs from
        // the old one by exactly its last byte.
        record.back() ^= 0x5A;
    }
    // Variable records get a new length from the fixed part up to 29 bytes more, which may cut the
    // record or pad it with 'v'.
    if (M().spec.variable && chance(20)) record.resize(M().spec.record_length + pick(30), 'v');
    if (chance(3))
        record.resize(
            M().spec.variable || chance(50) ? M().spec.record_length - 1u : record.size() + 1, 'w');
    if (chance(2)) kn = nkeys();  // no such key
    what_ = "Update, key " + std::to_string(kn) + ", length " + std::to_string(record.size());
    Expect e;
    // Both stay empty when an early check fails. They are read only after a status of 0 that
    // agreed with the prediction, and by then the key loop has filled them.
    std::vector<std::optional<Entry>> next;
    std::vector<bool> changed;
    // The call itself is checked first (key number, length), then the current record.
    if (kn >= nkeys()) {
        e.status = kStatusInvalidKeyNumber;
    } else if (!M().fixed_length_ok(record.size())) {
        e.status = kStatusDataLength;
    } else if (!c().current || c().current_key_only) {
        // After a key-only Get there is a current position, but not one that Update or Delete may
        // use.
        e.status = kStatusInvalidPositioning;
    } else if (!M().records.count(*c().current)) {
        e.status = kStatusInvalidRecordAddress;  // deleted through the other block, or undone
    } else {
        // Key by key: a changed key that may not change gives 10, a changed unique value
        // that another record holds gives 5; the first key at fault decides.
        const auto& old = M().entries[*c().current];
        // Unchanged keys keep their old entry with its order number, and so their place among
        // duplicates.
        next = old;
        changed.assign(nkeys(), false);
        for (int k = 0; k < nkeys() && e.status == 0; ++k) {
            const auto enc = M().encoded(k, record);
            // A key also counts as changed when it becomes null or stops being null. The old value
            // is read only when both are present, because the first comparison has already settled
            // the other cases.
            changed[k] = enc.has_value() != old[k].has_value() || (enc && *enc != old[k]->encoded);
            if (!changed[k]) continue;
            if (!M().spec.keys[k].modifiable)
                e.status = kStatusKeyNotModifiable;
            else if (enc && M().collides(k, *enc, *c().current))
                e.status = kStatusDuplicateKey;
            // Order 0 is only a placeholder. The real number is drawn after the call succeeds, so
            // a refused Update uses none up.
            next[k] = enc ? std::optional<Entry>(Entry{*enc, 0, *c().current}) : std::nullopt;
        }
    }
    std::memcpy(g_wire.data, record.data(), record.size());
    uint16_t dbl = static_cast<uint16_t>(record.size());
    const int16_t status = call(kOpUpdate, &dbl, static_cast<int8_t>(kn));
    if (e.status == 0) e.key = key_out(kn, record);
    check(e, status, dbl, kn >= 0 && kn < nkeys() ? M().spec.keys[kn].length : 0);
    if (status != 0 || ::testing::Test::HasFailure()) return;
    const uint32_t pos = *c().current;
    for (int k = 0; k < nkeys(); ++k)
        if (changed[k] && next[k]) next[k]->order = order_for(k);
    // The old entries have to leave the index before the new ones go in; otherwise the record
    // would stand in a changed key's index under both values.
    remember(pos);
    M().remove_entries(pos);
    M().add_entries(pos, next);
    M().records[pos] = record;
    // Along the path the cursor follows the record to its new place (and loses its place
    // when the record's key became null there); on another path the next step says 7.
    if (kn >= 0 && kn == c().path) {
        c().logical = next[kn].has_value();
        if (next[kn]) c().anchor = *next[kn];
    } else if (kn >= 0 && c().path >= 0) {
        // Only marks the block: the next Get Next or Get Previous reports the different key
        // number, and op_get then clears the mark. Key number -1 leaves the path undisturbed.
        c().pending7 = true;
    }
}

// Deletes the current record. The anchor and the physical cursor are kept, so Get Next and Step
// Next go on from the gap, while the current record is dropped and a second Delete through this
// block is refused for its positioning.
void ModelRun::op_delete() {
    const int kn = c().logical && chance(85) ? c().path
                   : nkeys()                 ? static_cast<int>(pick(nkeys()))
                                             : 0;
    what_ = "Delete, key " + std::to_string(kn);
    Expect e;
    if (!c().current || c().current_key_only)
        e.status = kStatusInvalidPositioning;
    else if (!M().records.count(*c().current))
        e.status = kStatusInvalidRecordAddress;
    uint16_t dbl = 0;
    const int16_t status = call(kOpDelete, &dbl, static_cast<int8_t>(kn), false, false);
    check(e, status, dbl, 0);
    if (status != 0 || ::testing::Test::HasFailure()) return;
    // All uses of the current position come before the reset below. The other block keeps its own
    // copy, and its next Update or Delete finds no record at that address.
    remember(*c().current);
    M().remove_entries(*c().current);
    M().records.erase(*c().current);
    c().current.reset();
    if (c().path >= 0 && kn != c().path) c().pending7 = true;
}

// Predicts a Get by looking up the entry in the model's ordered index, then calls the engine and
// compares. `along` marks the two operations that start from the cursor, `searched` those that
// start from a key value in the key buffer.
void ModelRun::op_get(uint16_t op, bool key_only) {
    const bool along = op == kOpGetNext || op == kOpGetPrevious;
    // pick(nkeys() + 1) can also return nkeys() itself, one past the last key, to bring up the
    // invalid key number.
    int kn = c().logical && (along ? chance(92) : chance(50)) ? c().path
                                                              : static_cast<int>(pick(nkeys() + 1));
    if (chance(2)) kn = -1;
    // The range test needs the operation codes from Get Greater to Get Less or Equal to be
    // contiguous; Get Equal is named separately.
    const bool searched = op == kOpGetEqual || (op >= kOpGetGreater && op <= kOpGetLessOrEqual);
    if (searched && kn >= 0 && kn < nkeys()) {
        const Bytes k = search_key(kn);
        std::memcpy(g_wire.key, k.data(), k.size());
    }
    what_ =
        "Get " + std::to_string(op) + (key_only ? " key-only" : "") + ", key " + std::to_string(kn);
    Expect e;
    const Entry* found = nullptr;
    std::optional<Entry> target;
    if (kn < 0 || kn >= nkeys()) {
        e.status = kStatusInvalidKeyNumber;
    } else if (along && !c().logical) {
        e.status = kStatusInvalidPositioning;
    } else if (along && (c().pending7 || kn != c().path)) {
        // Either an Insert-free change through another key is still pending, or this call names
        // another key than the path.
        e.status = kStatusDifferentKeyNumber;
    } else {
        const std::set<Entry>& ix = M().index[kn];
        // The search value is encoded before the call, because the engine returns the found
        // record's key in the same buffer.
        std::string enc = searched ? keys_encode(M().spec, kn, g_wire.key) : std::string();
        // Steps back one entry from a bound. At begin() there is nothing before, which also covers
        // an empty index; from end() it gives the last entry.
        auto before = [&](std::set<Entry>::const_iterator it) -> const Entry* {
            return it == ix.begin() ? nullptr : &*std::prev(it);
        };
        auto at = [&](std::set<Entry>::const_iterator it) -> const Entry* {
            return it == ix.end() ? nullptr : &*it;
        };
        // Entries sort by encoded key, then order, then position, so the lowest and highest order
        // numbers bracket all duplicates of a value. With A, B1, B2, C and a search for B: Equal
        // and Greater or Equal find B1, Greater finds C, Less finds A, and Less or Equal finds B2.
        switch (op) {
            case kOpGetEqual: {
                found = at(ix.lower_bound(Entry{enc, kFirstOrder, 0}));
                // lower_bound gives the next higher key when the value is absent, so the value
                // itself has to be compared.
                if (found && found->encoded != enc) found = nullptr;
                break;
            }
            case kOpGetGreaterOrEqual:
                found = at(ix.lower_bound(Entry{enc, kFirstOrder, 0}));
                break;
            case kOpGetGreater:
                found = at(ix.upper_bound(Entry{enc, kLastOrder, UINT32_MAX}));
                break;
            case kOpGetLess: found = before(ix.lower_bound(Entry{enc, kFirstOrder, 0})); break;
            case kOpGetLessOrEqual:
                found = before(ix.upper_bound(Entry{enc, kLastOrder, UINT32_MAX}));
                break;
            case kOpGetFirst: found = at(ix.begin()); break;
            case kOpGetLast: found = before(ix.end()); break;
            case kOpGetNext:
                // A key-only Get Next passes the remaining duplicates. With A1, A2, B1 and the
                // cursor on A1, it finds B1 where a plain one finds A2. The anchor is a copy, so
                // the search works even when its entry has been deleted.
                found = key_only
                            ? at(ix.upper_bound(Entry{c().anchor.encoded, kLastOrder, UINT32_MAX}))
                            : at(ix.upper_bound(c().anchor));
                break;
            case kOpGetPrevious:
                // Key-only goes back beyond all duplicates of the anchor: from C2 in A1, B1, B2,
                // C1, C2 it finds B2, where a plain Get Previous finds C1.
                found = key_only ? before(ix.lower_bound(Entry{c().anchor.encoded, kFirstOrder, 0}))
                                 : before(ix.lower_bound(c().anchor));
                break;
        }
        if (!found) e.status = op == kOpGetEqual ? kStatusKeyNotFound : kStatusEndOfFile;
        if (found) target = *found;
    }
    // A pending mark is reported once, and the same Get then goes on along the path. Naming
    // another key than the path is refused each time.
    if (along && e.status == kStatusDifferentKeyNumber) c().pending7 = false;
    uint16_t dbl = 65535;
    const Bytes* record = target ? &M().records.at(target->position) : nullptr;
    // Buffer lengths run from two bytes under the fixed part to the whole record. With a fixed
    // part of 32 and a 40-byte record, pick(11) gives 30 to 40, and 40 still fits everything.
    if (record && !key_only && M().spec.variable && chance(10))
        dbl = static_cast<uint16_t>(
            M().spec.record_length - 2 +
            pick(static_cast<unsigned>(record->size() - M().spec.record_length + 3)));
    const int16_t status =
        call(static_cast<uint16_t>(op + (key_only ? kGetKeyBias : 0) + lock_bias()), &dbl,
             static_cast<int8_t>(kn));
    if (record) {
        e.key = M().raw_key(kn, *record);
        if (!key_only) {
            e.data = *record;
            // A length below the record's size expects the length status and a cut record. With a
            // fixed part of 32 and a 40-byte record, 35 expects the first 35 bytes and 31 expects
            // none.
            if (dbl < record->size() || e.data->size() > 65535) {
                e.status = kStatusDataLength;
                e.data->resize(dbl < M().spec.record_length ? 0 : dbl);
            }
        }
    }
    check(e, status, dbl, kn >= 0 && kn < nkeys() ? M().spec.keys[kn].length : 0);
    // Tests the found entry, not the status: a Get that found its record moves the cursor even
    // when the data buffer was too short for it.
    if (target && !::testing::Test::HasFailure()) land(kn, *target, key_only);
}

// Steps go through the records in order of position and ignore the keys. The position is predicted
// from the physical cursor alone.
void ModelRun::op_step(uint16_t op) {
    what_ = "Step " + std::to_string(op);
    std::optional<uint32_t> pos;
    const auto& r = M().records;
    if (!r.empty()) {
        if (op == kOpStepFirst) pos = r.begin()->first;
        if (op == kOpStepLast) pos = r.rbegin()->first;
        if (op == kOpStepNext) {
            // Without a physical cursor Step Next begins at the first record, while Step Previous
            // finds nothing. The cursor's own record may be gone: with 10 and 30 left and the
            // cursor on 20, Next gives 30 and Previous gives 10.
            auto it = c().physical ? r.upper_bound(*c().physical) : r.begin();
            if (it != r.end()) pos = it->first;
        }
        if (op == kOpStepPrevious && c().physical) {
            auto it = r.lower_bound(*c().physical);
            if (it != r.begin()) pos = std::prev(it)->first;
        }
    }
    Expect e;
    uint16_t dbl = 65535;
    if (pos && M().spec.variable && chance(10))
        dbl = static_cast<uint16_t>(
            M().spec.record_length - 2 +
            pick(static_cast<unsigned>(r.at(*pos).size() - M().spec.record_length + 3)));
    if (!pos) e.status = kStatusEndOfFile;
    const int16_t status = call(static_cast<uint16_t>(op + lock_bias()), &dbl, 0, true, false);
    if (pos) {
        e.data = r.at(*pos);
        if (dbl < e.data->size()) {
            e.status = kStatusDataLength;
            e.data->resize(dbl < M().spec.record_length ? 0 : dbl);
        }
    }
    check(e, status, dbl, 0);
    // As with Get, a buffer that was too short still moves the cursor; only the end of the file
    // leaves it in place.
    if (!pos || ::testing::Test::HasFailure()) return;
    c().physical = pos;
    c().current = pos;
    c().current_key_only = false;
    c().logical = false;  // a Step leaves no key path
    c().path = -1;
    c().pending7 = false;
}

void ModelRun::op_position() {
    what_ = "Get Position";
    Expect e;
    // Asks only whether there is a current position. A key-only Get is enough, and the record may
    // since have been deleted through the other block.
    if (c().current) {
        Bytes four(4);
        for (int i = 0; i < 4; ++i) four[i] = static_cast<uint8_t>(*c().current >> (8 * i));
        e.data = four;
    } else {
        e.status = kStatusInvalidPositioning;
    }
    uint16_t dbl = 4;
    const int16_t status = call(kOpGetPosition, &dbl, 0);
    check(e, status, dbl, 0);
}

// Reads a record by its position and, when a key is named, sets the key path from it. The physical
// cursor is left alone, so a later Step goes on from where it stood.
void ModelRun::op_direct() {
    uint32_t pos = 0;
    if (!M().records.empty() && chance(85)) {
        auto it = M().records.begin();
        std::advance(it, pick(static_cast<unsigned>(M().records.size())));
        pos = it->first;
    } else {
        // An address without a record: up to five past the highest live position, or 0 in half of
        // those draws. With records 10 and 20 that is 21 to 25, or 0.
        pos = M().records.empty() ? 1 + pick(50) : M().records.rbegin()->first + 1 + pick(5);
        if (!M().records.empty() && chance(50)) pos = 0;
    }
    int kn = chance(25) ? -1 : static_cast<int>(pick(nkeys() + 1));
    what_ = "Get Direct " + std::to_string(pos) + ", key " + std::to_string(kn);
    Expect e;
    const Bytes* record = M().records.count(pos) ? &M().records.at(pos) : nullptr;
    // Two levels of absence: a null pointer means no record or no usable key number, an empty
    // optional means that the record's key is null on the requested path.
    const std::optional<Entry>* entry =
        record && kn >= 0 && kn < nkeys() ? &M().entries.at(pos)[kn] : nullptr;
    if (kn >= nkeys())
        e.status = kStatusInvalidKeyNumber;
    else if (!record)
        e.status = kStatusInvalidRecordAddress;
    else if (entry && !*entry)
        e.status = kStatusNullKeyPath;
    for (int i = 0; i < 4; ++i) g_wire.data[i] = static_cast<uint8_t>(pos >> (8 * i));
    uint16_t dbl = 65535;
    const int16_t status =
        call(static_cast<uint16_t>(kOpGetDirect + lock_bias()), &dbl, static_cast<int8_t>(kn));
    if (e.status == 0 || e.status == kStatusNullKeyPath) e.data = *record;  // 44 still transfers it
    if (e.status == 0 && kn >= 0) e.key = M().raw_key(kn, *record);
    check(e, status, dbl, kn >= 0 && kn < nkeys() ? M().spec.keys[kn].length : 0);
    // A null key on the requested path transfers the record but leaves the whole currency
    // unchanged, unlike a short buffer in Get or Step.
    if (e.status != 0 || ::testing::Test::HasFailure()) return;
    c().current = pos;
    c().current_key_only = false;
    // Key number -1 ends the key path, so Get Next is then refused until another operation sets
    // one.
    c().logical = kn >= 0;
    c().path = kn;
    c().pending7 = false;
    if (kn >= 0) c().anchor = **entry;
}

// Close and Open again: the records stay, this block's currency starts afresh.
void ModelRun::op_reopen() {
    what_ = "Close and Open";
    Expect e;
    // Close is refused while a transaction is active; the function then returns early and the
    // block keeps its currency.
    if (in_transaction_) e.status = kStatusNotAllowed;
    uint16_t length = 0;
    const int16_t status = call(kOpClose, &length, 0, false, false);
    check(e, status, length, 0);
    if (status != 0 || ::testing::Test::HasFailure()) return;
    ASSERT_EQ(open(), 0) << "Open again, operation " << step_;
    // Only this block starts afresh. The other block on the same file stays open with its cursor.
    c() = Cursor{};
}

// Begin, End or Abort Transaction; Abort brings back the records as they were at Begin
// and leaves every currency as it stands.
void ModelRun::op_transaction() {
    // All three are drawn whatever the state, so a second Begin, and an End or Abort without a
    // transaction, come up as well.
    static const uint16_t kOps[] = {kOpBeginTransaction, kOpEndTransaction, kOpAbortTransaction};
    const uint16_t op = kOps[pick(3)];
    what_ = "Transaction " + std::to_string(op);
    Expect e;
    if (op == kOpBeginTransaction && in_transaction_) e.status = kStatusTransactionActive;
    if (op != kOpBeginTransaction && !in_transaction_) e.status = kStatusNoTransaction;
    uint16_t length = 0;
    const int16_t status = call(op, &length, 0, false, false);
    check(e, status, length, 0);
    if (status != 0 || ::testing::Test::HasFailure()) return;
    // One flag serves both files: true after Begin, false after End or Abort.
    in_transaction_ = op == kOpBeginTransaction;
    if (op == kOpBeginTransaction) {
        undo_.clear();
    } else if (op == kOpAbortTransaction) {
        undo_transaction();
    }
}

// Stat: the file's specification with the record count and, per key, the number of
// distinct non-null values.
void ModelRun::op_stat() {
    what_ = "Stat";
    std::vector<uint32_t> unique(M().spec.keys.size(), 0);
    for (size_t k = 0; k < unique.size(); ++k) {
        // The index is sorted, so equal values are neighbours and counting the changes is enough:
        // A, A, B gives 2. Null keys have no entry and are not counted.
        const std::string* last = nullptr;
        for (const Entry& x : M().index[k]) {
            if (!last || x.encoded != *last) ++unique[k];
            last = &x.encoded;
        }
    }
    Expect e;
    Bytes stat(keys_stat_size(M().spec));
    keys_write_stat(M().spec, static_cast<uint32_t>(M().records.size()), unique.data(), stat.data(),
                    stat.size());
    // One time in ten the buffer is a single byte too short, which has to give the length status.
    uint16_t length = static_cast<uint16_t>(chance(10) ? stat.size() - 1 : 1024);
    if (length < stat.size())
        e.status = kStatusDataLength;
    else
        e.data = stat;
    const int16_t status = call(kOpStat, &length, 0);
    check(e, status, length, 0);
}

// Stop: every file closed and a transaction abandoned; both blocks open the file again.
void ModelRun::op_stop() {
    what_ = "Stop";
    uint16_t length = 0;
    check(Expect{}, call(kOpStop, &length, 0, false, false), length, 0);
    // The engine abandons an open transaction at Stop, so the model has to take back its changes
    // before the files are opened again.
    if (in_transaction_) undo_transaction();
    in_transaction_ = false;
    // The loop borrows the two selectors that open(), M() and c() work on, so the operation's own
    // values are put back at the end.
    const int handle = g_handle, file = file_;
    for (g_handle = 0; g_handle < 4; ++g_handle) {
        file_ = g_handle / 2;
        ASSERT_EQ(open(), 0) << "Open after Stop, operation " << step_;
        c() = Cursor{};
    }
    // Stop writes native files back, which may give the records new positions. This has to follow
    // the loop above, which has already emptied the cursors that would hold old ones.
    if (native_)
        for (file_ = 0; file_ < 2; ++file_) remap_positions();
    g_handle = handle;
    file_ = file;
}

// Replaces the model's positions with the file's present ones, pairing records by rank: 3, 7, 9 in
// the model and 1, 2, 3 in the file become 3 to 1, 7 to 2, 9 to 3. It relies on the write-back
// keeping the physical order. Cursors are not converted, so they must be empty, and the caller
// selects the file.
void ModelRun::remap_positions() {
    // A fifth block, so that the steps below do not move the cursors of the four under test.
    g_handle = 4;
    ASSERT_EQ(open(), 0) << "Open to remap, operation " << step_;
    std::vector<uint32_t> fresh;
    uint16_t length = 65535;
    for (int16_t st = call(kOpStepFirst, &length, 0); st == 0; st = call(kOpStepNext, &length, 0)) {
        uint16_t four = 4;
        ASSERT_EQ(call(kOpGetPosition, &four, 0), 0);
        fresh.push_back(g_wire.data[0] | (g_wire.data[1] << 8) | (g_wire.data[2] << 16) |
                        (static_cast<uint32_t>(g_wire.data[3]) << 24));
        // The call uses this variable for the returned length too, so the full buffer size is set
        // again before each step.
        length = 65535;
    }
    length = 0;
    ASSERT_EQ(call(kOpClose, &length, 0, false, false), 0);
    Model& m = M();
    // The pairing below indexes `fresh` without a test of its own, so the counts have to agree
    // first. A walk that ended early shows up here too.
    ASSERT_EQ(fresh.size(), m.records.size()) << "records after the write-back, operation " << step_;
    // Built aside because old and new positions can overlap: moving 7 to 3 in place could
    // overwrite a record still waiting under 3.
    std::map<uint32_t, Bytes> records;
    std::map<uint32_t, std::vector<std::optional<Entry>>> entries;
    size_t i = 0;
    for (auto& [pos, record] : m.records) {
        const uint32_t now = fresh[i++];
        records[now] = record;
        auto e = m.entries.at(pos);
        // The position is part of an entry's sort key, so the index sets are emptied and filled
        // again instead of edited. The order numbers stay, and duplicates keep their sequence.
        for (auto& x : e)
            if (x) x->position = now;
        entries[now] = e;
    }
    m.records.swap(records);
    m.entries.clear();
    for (auto& set : m.index) set.clear();
    for (auto& [pos, e] : entries) m.add_entries(pos, e);
}

}  // namespace model

namespace {

using namespace model;

// ---------------------------------------------------------------- the runs

class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char tmpl[] = "/tmp/vuq-model-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The tests name their files without a folder, so the working directory decides where they
        // land; the old one is kept for TearDown.
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        recmgr_install();
    }
    void TearDown() override {
        // Stop closes the files first, then the process leaves the folder, and only then is it
        // removed.
        recmgr_stop();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    // The layout's run on files of our own format, then on native 5.x files.
    void run_both(const Layout& l) {
        ModelRun(l).run();
        if (::testing::Test::HasFailure()) return;
        // Both files of the first run are removed so that the native run starts with none of its
        // records.
        std::filesystem::remove("model.dat");
        std::filesystem::remove("model2.dat");
        SCOPED_TRACE("native 5.x files");
        ModelRun(l, true).run();
    }
    std::filesystem::path dir_, old_;
};

// Regression: a statement kept open for Get Next once compared against its bound key after
// the cursor had moved on (the bound bytes were the cursor's own, replaced at every step),
// so the second Get Next skipped a duplicate (or read freed memory for a long key).
TEST_F(ModelTest, SteppingGetNextKeepsItsBoundKeyWhenTheCursorMoves) {
    // One 20-byte string key that allows duplicates, in a 24-byte record.
    const Layout l{"regression", 24, 0, {{{1, 20, kKeyDuplicates, kTypeString}}}, 0, 0};
    const Bytes create = create_buffer(l);
    std::memcpy(g_wire.data, create.data(), create.size());
    std::strcpy(reinterpret_cast<char*>(g_wire.key), "r.dat");
    uint16_t length = static_cast<uint16_t>(create.size());
    ASSERT_EQ(call(kOpCreate, &length, 0), 0);
    // The name is written again because the key buffer is shared by all calls and may not hold it
    // any more after Create.
    std::strcpy(reinterpret_cast<char*>(g_wire.key), "r.dat");
    ASSERT_EQ(call(kOpOpen, &length, 0, false), 0);
    // Y and Z share key "2..." and come first; X ("1...") comes last.
    for (const char* r : {"2-twenty-bytes-key-Y", "2-twenty-bytes-key-Y", "1-twenty-bytes-key-X"}) {
        std::memset(g_wire.data, 0, 24);
        std::memcpy(g_wire.data, r, 20);
        g_wire.data[23] = static_cast<uint8_t>(r[0]);
        length = 24;
        // Key number -1 sets no key path, so the Get below is the first to place the cursor.
        ASSERT_EQ(call(kOpInsert, &length, -1), 0);
    }
    // Get Less or Equal leaves a backward statement; the first Get Next opens a forward one
    // bound to X's entry, the second steps it on after the cursor moved to Y.
    std::memset(g_wire.key, '~', 20);
    // The search key is '1' followed by 19 '~', which sorts above the '-' in X's key and below
    // everything that begins with '2', so Less or Equal lands on X.
    g_wire.key[0] = '1';
    length = 24;
    ASSERT_EQ(call(kOpGetLessOrEqual, &length, 0), 0);
    EXPECT_EQ(g_wire.key[0], '1');
    // Both duplicates have to come up, one for each call; a skipped one would turn the second call
    // into the end of the file.
    for (int i = 0; i < 2; ++i) {
        length = 24;
        ASSERT_EQ(call(kOpGetNext, &length, 0), 0) << "Get Next " << i + 1;
        EXPECT_EQ(g_wire.key[0], '2');
    }
    length = 24;
    EXPECT_EQ(call(kOpGetNext, &length, 0), kStatusEndOfFile);
    length = 0;
    EXPECT_EQ(call(kOpClose, &length, 0, false, false), 0);
}

// Short names for the key flags, so that each segment in the layouts below fits on a line.
constexpr uint16_t D = kKeyDuplicates, M = kKeyModifiable, DESC = kKeyDescending, NC = kKeyNoCase,
                   NUL = kKeyNullAll, ANY = kKeyNullAny;

// The first key allows neither duplicates nor changes, so Insert can collide on it and an Update
// that alters it is refused. The other two allow both, one of them in descending order.
TEST_F(ModelTest, UniqueDuplicateAndDescendingKeys) {
    const Layout l{"string/integer/unsigned",
                   40,
                   0,
                   {{{1, 6, 0, kTypeString}},
                    {{7, 2, D | M, kTypeInteger}},
                    {{9, 4, D | M | DESC, kTypeUnsignedBinary}}},
                   1,
                   10000};
    run_both(l);
}

// Null keys bring up the cases where Insert and Update leave the block without an index entry and
// Get Direct finds no path. The third key is modifiable but unique, so an Update can also collide
// with another record.
TEST_F(ModelTest, CaseInsensitiveNullAndManualSegmentedKeys) {
    const Layout l{"nocase/null/manual",
                   50,
                   0,
                   {{{1, 8, D | M | NC, kTypeString}},
                    {{9, 6, D | M | NUL, kTypeString, ' '}},
                    {{15, 4, M | ANY, kTypeZstring, 0}, {19, 2, M | ANY, kTypeInteger, 0}}},
                   2,
                   10000};
    run_both(l);
}

// Ascending and descending segments meet within one key, so the encoded form has to reverse single
// parts and not the whole key.
TEST_F(ModelTest, SegmentedMixedTypesWithDescendingParts) {
    const Layout l{"zstring+integer/lstring/float/date",
                   60,
                   0,
                   {{{1, 4, M, kTypeZstring}, {5, 2, M | DESC, kTypeInteger}},
                    {{7, 5, D | M, kTypeLstring}},
                    {{12, 8, D | M, kTypeFloat}, {20, 4, D | M | DESC, kTypeDate}}},
                   3,
                   10000};
    run_both(l);
}

// The one layout here with an autoincrement key, and so the one that reaches the next-value
// prediction in op_insert.
TEST_F(ModelTest, AutoincrementAndNumericKinds) {
    const Layout l{"autoincrement/decimal/numeric/bfloat",
                   40,
                   0,
                   {{{1, 4, 0, kTypeAutoincrement}},
                    {{5, 3, D | M, kTypeDecimal}, {8, 3, D | M, kTypeNumeric}},
                    {{11, 4, D | M | DESC, kTypeBfloat}},
                    {{15, 2, D | M, kTypeMoney}, {17, 1, D | M, kTypeLogical}}},
                   4,
                   10000};
    run_both(l);
}

// Every segment carries the alternate-sequence flag, in ascending and descending parts and in
// three string types.
TEST_F(ModelTest, AlternateCollatingSequence) {
    const Layout l{"acs",
                   30,
                   0,
                   {{{1, 6, M | kKeyAlternate, kTypeString}},
                    {{7, 5, D | M | kKeyAlternate | DESC, kTypeZstring},
                     {12, 4, D | M | kKeyAlternate, kTypeLstring}}},
                   7,
                   10000,
                   true};
    run_both(l);
}

// The keys end at byte 29, within the fixed part of 32, so every accepted length still holds all
// of them. Of the layouts run here, only this one reaches the short buffers in Get.
TEST_F(ModelTest, VariableLengthRecordsAndShortBuffers) {
    const Layout l{"variable",
                   32,
                   kFileVariable,
                   {{{1, 4, 0, kTypeUnsignedBinary}},
                    {{5, 10, D | M | NC, kTypeString}},
                    {{15, 4, D | M | kKeyBinary, kOldStyle}, {19, 3, D | M, kOldStyle}},
                    {{22, 4, D | M | DESC, kTypeTime}, {26, 4, D | M, kTypeFloat}}},
                   5,
                   10000};
    run_both(l);
}

// Without keys every Get is expected to fail with the invalid key number, so the records are
// reached by Step and by Get Direct with key -1.
TEST_F(ModelTest, FileWithoutKeysSteps) {
    const Layout l{"no keys", 16, kFileVariable, {}, 6, 800};
    run_both(l);
}

}  // namespace

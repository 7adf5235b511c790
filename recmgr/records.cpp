// The records of one data file as calls read them, and the keys computed from them.
#include "recmgr/records.h"

#include <string_view>

#include "platform/bytes.h"
#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"

// Cuts the raw key out of the record, tests it for null, then encodes it. On false neither output
// has been touched, so a caller that reuses its strings still sees the previous key in them.
bool record_key_of(const FileSpec& spec, size_t k, const uint8_t* record, size_t length,
                   std::string& encoded, std::string* raw_out) {
    const KeySpec& key = spec.keys[k];
    uint8_t raw[kMaxKeyLength];
    keys_extract(key, record, length, raw);
    if (keys_is_null(key, raw)) return false;
    encoded.resize(key.encoded_length);
    keys_encode(key, spec.has_acs ? spec.acs.data() : nullptr, raw,
                reinterpret_cast<uint8_t*>(encoded.data()));
    // Only the first key.length bytes of the buffer were filled, so the length is passed
    // explicitly.
    if (raw_out) raw_out->assign(reinterpret_cast<const char*>(raw), key.length);
    return true;
}

// Expects a length that record_length_sound refuses, since a sound one would fall through to a
// wrong message. With fixed records of 16 bytes, 17 gives "longer than the file's fixed length of
// 16 bytes".
std::string record_length_refusal(const FileSpec& spec, uint32_t pos, size_t n) {
    const std::string what = "record " + std::to_string(pos) + " (" + std::to_string(n) + " bytes)";
    const std::string fixed = std::to_string(spec.record_length) + " bytes";
    if (n < spec.record_length)
        return what + " is shorter than the file's " +
               (spec.variable ? "fixed part of " : "fixed length of ") + fixed;
    if (!spec.variable) return what + " is longer than the file's fixed length of " + fixed;
    return what + " is longer than the 65,535 bytes a record may have";
}

int record_read(RecordRead& r, StoreDb& d, NativeShadow& sh, const FileSpec& spec, uint32_t pos) {
    if (d.broken) return database_refuse_damaged("record_read");
    if (sh.native && !sh.records_ready) {
        // An unchanged native file: its live slots are its records. The sequence numbers
        // are not known here (shadow_dup_of finds one when it is needed).
        if (!native_is_live(*sh.native, pos)) return kStatusInvalidRecordAddress;
        r.seqs.assign(spec.keys.size(), 0);
        return shadow_read(sh, pos, r.record);
    }
    d.get_rec.bind(1, pos);
    const int rc = d.get_rec.step();
    if (rc != SQLITE_ROW) {
        d.get_rec.reset();
        if (rc == SQLITE_DONE) return kStatusInvalidRecordAddress;
        // The low byte is the primary result code, so extended codes count too: 779 & 0xFF is 11,
        // SQLITE_CORRUPT.
        if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB) database_damaged(d);
        return recmgr_fail(
            store_status(rc), "record_read",
            "record " + std::to_string(pos) + " cannot be read: " + sqlite3_errmsg(d.db.get()));
    }
    // Both views point into the statement's current row, so their bytes are copied out before the
    // reset below ends it.
    const std::string_view data = d.get_rec.column_blob(0);
    const std::string_view seqs = d.get_rec.column_blob(1);
    r.record.assign(data.begin(), data.end());
    r.seqs.assign(d.keys.size(), 0);
    // Eight little-endian bytes per key. A shorter blob leaves the remaining keys at 0: with three
    // keys and 16 bytes, only keys 0 and 1 are filled.
    for (size_t k = 0; k < d.keys.size() && 8 * (k + 1) <= seqs.size(); ++k)
        r.seqs[k] = le_get64_signed(reinterpret_cast<const uint8_t*>(seqs.data()) + 8 * k);
    d.get_rec.reset();
    // This must precede the length check, which would take the empty data for damage. The sequence
    // numbers from the row stay in r.seqs.
    if (r.record.empty() && sh.native) return shadow_read(sh, pos, r.record);
    if (!record_length_sound(spec, r.record.size())) {
        database_damaged(d);  // cut short (or grown) outside the record manager
        return recmgr_fail(kStatusIoError, "record_read",
                           record_length_refusal(spec, pos, r.record.size()));
    }
    return kStatusOk;
}

// Leaves r.seqs alone, so they may still belong to the record read before.
int record_read_native(RecordRead& r, NativeShadow& sh, uint32_t pos) {
    return shadow_read(sh, pos, r.record);
}

void record_took(RecordRead& r, const std::vector<int64_t>& seqs) {
    r.seqs = seqs;
}

// When the row's bytes are empty, the read replaces r.record and r.seqs with those of `pos`. For a
// 4-byte key, 4 bytes return at once, 3 are refused, and none lead to the read.
int record_raw_key(RecordRead& r, StoreDb& d, NativeShadow& sh, const FileSpec& spec, size_t k,
                   uint32_t pos, std::string& raw) {
    const KeySpec& key = spec.keys[k];
    if (raw.size() == key.length) return kStatusOk;
    if (!raw.empty())
        return recmgr_fail(kStatusIoError, "record_raw_key",
                           "an entry of key " + std::to_string(k) + " for record " +
                               std::to_string(pos) + " holds " + std::to_string(raw.size()) +
                               " bytes, not the key's " + std::to_string(key.length));
    const int status = record_read(r, d, sh, spec, pos);
    if (status != kStatusOk) return status;
    raw.resize(key.length);
    keys_extract(key, r.record.data(), r.record.size(), reinterpret_cast<uint8_t*>(raw.data()));
    return kStatusOk;
}

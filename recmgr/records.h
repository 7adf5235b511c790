// The records of one data file as calls read them (RecordRead: the last record read and its
// sequence numbers), from the record table or, for a native file not yet imported, from the
// native file itself; and the keys computed from a record. Only records.cpp writes a
// RecordRead's fields. Internal to the record manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recmgr/database.h"
#include "recmgr/base/keys.h"
#include "recmgr/shadow.h"

struct RecordRead {
    std::vector<uint8_t> record;  // the last record read (record_read)
    std::vector<int64_t> seqs;    // and its sequence numbers, per key
};

// True when a stored record of `n` bytes is one that calls can make: the fixed length, or
// for variable-length records at least the fixed part and at most 65,535 bytes.
inline bool record_length_sound(const FileSpec& spec, size_t n) {
    return spec.variable ? n >= spec.record_length && n <= 65535 : n == spec.record_length;
}

// The words for a stored record of `n` bytes that record_length_sound refuses.
std::string record_length_refusal(const FileSpec& spec, uint32_t pos, size_t n);

// Computes key k of a record: false when the record has no entry in that index (null key).
bool record_key_of(const FileSpec& spec, size_t k, const uint8_t* record, size_t length,
                   std::string& encoded, std::string* raw);

// Reads record `pos` into r.record and r.seqs: 0, 43 when there is no such record, or 2.
// A record of a length no call makes (record_length_sound), or a page SQLite finds corrupt,
// is damage: 2, and the file gives 2 for the rest of the open (database_damaged).
int record_read(RecordRead& r, StoreDb& d, NativeShadow& sh, const FileSpec& spec, uint32_t pos);

// Reads the native record at `pos` into r.record (a row whose data the shadow leaves to the
// native file): 0, or 2.
int record_read_native(RecordRead& r, NativeShadow& sh, uint32_t pos);

// After an insert or an update: the sequence numbers the record's entries took, as a read of
// it would give them.
void record_took(RecordRead& r, const std::vector<int64_t>& seqs);

// A key's raw bytes as an index row holds them: `raw` as it is, or, when the row leaves it
// empty (an imported entry whose bytes may not be this record's own), the key cut from the
// record at `pos`. 0, or the status of the record's read.
int record_raw_key(RecordRead& r, StoreDb& d, NativeShadow& sh, const FileSpec& spec, size_t k,
                   uint32_t pos, std::string& raw);

// Writing a data file in native 5.x format from an open store's tables: the write-back of a
// changed native file from its shadow (shadow.h), and the conversion of any open file into
// native format. It holds no state of its own. Internal to the record manager.
#pragma once

#include <cstddef>
#include <string>

#include "recmgr/database.h"
#include "recmgr/native/native.h"
#include "recmgr/records.h"
#include "recmgr/shadow.h"

// Writes every record of an open store (of either format) as a native file at `path`, in
// physical order with every key's order (a new file beside it, synced, renamed over it).
// `like`: the header of a native file whose page 0 and ACS page the new file keeps, or
// nullptr for a fresh one. When the native writer refuses (a file the format cannot hold,
// a write error), `why_failed`, when given, gets its words (without a file name).
int writeback_native(RecordRead& read, StoreDb& data, NativeShadow& shadow, const FileSpec& spec,
                     const std::string& path, const NativeHeader* like,
                     std::string* why_failed = nullptr);
// The records a write-back of the open store would write and their bytes in all (fixed parts
// included), counted from its tables (the record rows imported); a variable-length file's
// records that the shadow leaves to the native file are read for their lengths. 0 or a status.
int writeback_totals(RecordRead& read, StoreDb& data, NativeShadow& shadow, const FileSpec& spec,
                     uint64_t& records, uint64_t& bytes);
// Writes the changed native file back from the shadow's committed tables.
int writeback_shadow(RecordRead& read, StoreDb& data, NativeShadow& shadow, const FileSpec& spec);

// Tests only: a file written from now on keeps the places of at most `records` records in
// memory before the rest go to a temporary database (0 restores the default, 1,048,576).
void writeback_test_set_places_in_memory(size_t records);

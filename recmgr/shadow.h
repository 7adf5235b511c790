// Native data files served through a shadow store of our own format.
//
// Opening a native 5.x file (recmgr/native/) checks it whole and imports its indexes into
// a private scratch database of our schema: every index entry in the order of the file's
// own B-tree (a duplicate chain's records in chain order), and one row per record whose
// data is left empty: the record itself is read from the native file, at its slot address,
// when it is needed. A file that is only read is never written, and leaves nothing behind.
//
// The first change makes the shadow durable: the scratch is copied to NAME-shadow beside
// the native file, bound to the native file's identity (size, modification and change
// times, inode, a checksum of every byte), under an exclusive lock on the native file; from
// then on every change is durable when its call returns, exactly as for a file of our own
// (the shadow's change log). When the last handle closes, the changed file is written back
// in native format (NAME-writing, synced, renamed over NAME, the folder synced) and the
// shadow's files are removed.
//
// At the next open after a kill, a shadow still bound to its native file holds changes not
// yet written back: it is written back first. A shadow whose native file was replaced (the
// empty template copied over it, as operators do after a killed run) is discarded. A shadow
// that cannot be read fails the open with 2 and stays, so nothing acknowledged is dropped;
// so does one beside a file that cannot be written (46).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recmgr/keys.h"
#include "recmgr/native/native.h"
#include "recmgr/store.h"

// What the file at `path` is, from its first bytes (kNone also when it cannot be read).
NativeKind shadow_kind(const std::string& path);

// Opens the native file at `path` into `s` (s.pid, dev, ino and writable already set):
// recovery of a shadow left by a kill, the checks of the native reader, the scratch import.
// 0, or the status of the first failure (12, 30, 46, 2, 85).
int shadow_open(Store& s, const std::string& path);

// The file's description (record length, keys), as its page 0 gives it.
FileSpec shadow_spec(const Store& s);

// The scratch is filled as the file is used: key k's index (checked against the file's
// B-tree as it is imported) before the first Get along it, every key and the record rows
// before a physical step, a change, a conversion. 0, or 2 when the file's tree or chains are
// damaged (the file then answers 2 for the rest of the open).
int shadow_need_key(Store& s, size_t k);
int shadow_need_records(Store& s);
// The sequence number of the entry of record `pos` in key k (encoded `ek`), for a file whose
// record rows are not imported yet.
int shadow_dup_of(Store& s, size_t k, const std::string& ek, uint32_t pos, int64_t& dup);

// Reads the record at `pos` from the native file: 0, or 2 when it cannot be read.
int shadow_read(Store& s, uint32_t pos, std::vector<uint8_t>& out);

// A key's raw bytes as an index row holds them: `raw` as it is, or, when the row leaves it
// empty (an imported entry whose bytes may not be this record's own), the key cut from the
// record at `pos`. 0, or the status of the record's read.
int shadow_raw_key(Store& s, size_t k, uint32_t pos, std::string& raw);

// Before the first change: makes the shadow durable and bound (see above); 85 while another
// process has the native file open.
int shadow_promote(Store& s);

// Writes the changed file back in native format from the shadow's committed tables.
int shadow_write_back(Store& s);
// Writes every record of an open store (of either format) as a native file at `path`, in
// physical order with every key's order (a new file beside it, synced, renamed over it).
// `like`: the header of a native file whose page 0 and ACS page the new file keeps, or
// nullptr for a fresh one. When the native writer refuses (a file the format cannot hold,
// a write error), `why_failed`, when given, gets its words (without a file name).
int shadow_write_native(Store& s, const std::string& path, const NativeHeader* like,
                        std::string* why_failed = nullptr);

// Tests only: a file written from now on keeps the places of at most `records` records in
// memory before the rest go to a temporary database (0 restores the default, 1,048,576).
void shadow_test_set_places_in_memory(size_t records);

// After the shadow's database has closed: removes a written-back shadow's files, closes the
// native file.
void shadow_finish(Store& s);

// What an Open with `owner` (the data buffer, `n` bytes: a NUL-terminated owner name or
// nothing) may do with the file: a native file with an owner name requires one of the right
// form (1 to 8 characters, not all blanks), or, when its access code allows reading without
// it, is read-only without one. Files of our own format have no owner names.
enum OwnerAccess { kOwnerFull, kOwnerReadOnly, kOwnerRefused };
OwnerAccess shadow_owner_access(const Store& s, const uint8_t* owner, size_t n);

// The shadow's name beside a native file.
std::string shadow_path(const std::string& native_path);
// Removes a native file's shadow with all its side files (nothing of a live writer's may be
// there: the caller holds the file's exclusive lock, or is replacing the file).
void shadow_remove(const std::string& native_path);
// Appends the name of every file shadow_remove removes, and of the native file being written
// back (NAME-writing).
void shadow_side_files(const std::string& native_path, std::vector<std::string>& out);

// Native data files served through a shadow store of our own format: the native shadow part
// of one data file (NativeShadow), which only shadow.cpp writes. Internal to the record
// manager; the open, the promotion and the recovery that use it are store.cpp's.
//
// Opening a native 5.x file (recmgr/native/) checks it whole. Until its first change (or a
// physical step, or a conversion) the Gets along its keys are read straight from its B-tree
// pages with their duplicate chains (shadow_direct; each key's index pages walked once with
// every check before its first Get, its chains checked link by link as reads follow them),
// its records from their slots. Then its indexes are
// imported into a private scratch database of our schema: every index entry in the order
// of the file's own B-tree (a duplicate's tie-breaker its place in its value's chain, from
// 1, as the direct reads numbered it, so a walk begun before goes on), and one row per
// record whose data is left empty: the record itself is read from the native file, at its
// slot address, when it is needed. A 6.0 file imports each key before its first Get. A
// file that is only read is never written, and leaves nothing behind.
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
// so does one beside a file that cannot be written (46). One too large to be written back
// (store.cpp) is served as the file's store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recmgr/database.h"
#include "recmgr/base/keys.h"
#include "recmgr/native/native.h"

struct NativeShadow {
    // The native file served (null for a file of our own format): `StoreDb` is then its
    // shadow, a private scratch database until the first change, `NAME-shadow` beside the
    // native file from then on; records whose data is empty in the shadow are read from the
    // native file at their position (the slot address).
    std::shared_ptr<NativeFile> native;
    std::string native_path;           // the native data file itself
    bool shadow_durable = false;       // the shadow is NAME-shadow, bound to the native file
    bool shadow_done = false;          // written back: the shadow's files go when it closes
    std::vector<uint8_t> key_ready;    // per key: its index rows are imported
    std::vector<uint8_t> key_checked;  // per key: its tree was walked whole with every check
    bool records_ready = true;         // the record rows are there (a scratch fills them late)
    uint32_t native_last_pos = 0;      // the native record read last (0: none)
    std::vector<uint8_t> native_last;  // and its bytes
};

// What binds a durable shadow to its native file (shadow.cpp's table `native`).
struct ShadowIdentity {
    int64_t size = 0, mtime = 0, ctime = 0, ino = 0, sum = 0;
    bool operator==(const ShadowIdentity&) const = default;
};

// What the file at `path` is, from its first bytes (kNone also when it cannot be read).
NativeKind shadow_kind(const std::string& path);

// Opens the native file at `path` with the native reader's checks: 0, or its status (12,
// 30, 2) with the reader's words recorded as the failure's detail (failure.h).
int shadow_load(NativeShadow& sh, const std::string& path);
// Opens the native file again (after its shadow was written back into it).
int shadow_reload(NativeShadow& sh);
// The file's description (record length, keys), as its page 0 gives it.
FileSpec shadow_spec(const NativeShadow& sh);

// True when a shadow, or what making one or writing one back leaves, lies beside the file.
bool shadow_traces(const std::string& native_path);
// Removes what a copy that was being made, or a native file that was being written, left.
void shadow_remove_leftovers(const std::string& native_path);
// The native file's identity now (size, times, inode, checksum): 0 or 2.
int shadow_identity(const std::string& native_path, ShadowIdentity& id);
// The identity a durable shadow's database is bound to: 0 or 2.
int shadow_binding(StoreDb& d, ShadowIdentity& id);
// Says whether the shadow is the durable NAME-shadow (false also forgets a write-back).
void shadow_set_durable(NativeShadow& sh, bool durable);
// Notes that the changed file was written back: the shadow's files go when it closes.
void shadow_written_back(NativeShadow& sh);

// Builds the scratch shadow's database: our schema in a private temporary database (`d`
// opened here), to be filled as the file is used. 0 or a status.
int shadow_scratch(NativeShadow& sh, StoreDb& d);
// Once the scratch's statements are ready: no key and no record row imported yet. Returns
// the highest record position the native file holds (0: none).
uint32_t shadow_scratch_ready(NativeShadow& sh);

// True while the Gets along the keys are served straight from the native file's B-tree
// pages (shadow_seek, shadow_step): a 5.x file before its first change (and before a
// physical step or a conversion), with no record rows imported.
bool shadow_direct(const NativeShadow& sh);

// Before the first Get along key k: read straight from the pages, its index pages are
// walked once with every check an import makes of them (native_walk_entries); else its
// index is imported into the scratch (a 6.0 file), checked against the file's B-tree as it
// is. Every key and the record rows are imported before a physical step, a change, a
// conversion (shadow_need_records); from then on every Get goes through the shadow. 0, or 2
// when the file's tree or chains are damaged (the file then answers 2 for the rest of the
// open).
int shadow_need_key(NativeShadow& sh, StoreDb& d, size_t k);
int shadow_import_key(NativeShadow& sh, StoreDb& d, size_t k);
int shadow_need_records(NativeShadow& sh, StoreDb& d);

// A record of key k found straight in the native tree, as an imported index row gives it:
// the encoded key, the tie-breaker (its place in its value's chain, from 1; 0 in a unique
// key), the position, and the raw key bytes (empty where the entry's bytes need not be the
// record's own: shadow.cpp's exact_bytes).
struct ShadowEntry {
    std::string ek;
    int64_t dup = 0;
    uint32_t pos = 0;
    std::string raw;
};
// Get First, Last, Greater (or Equal), Less (or Equal) straight from the tree (`search`:
// the encoded value; Get Equal is kGe with the value compared by the caller); `at` is left
// on the record found. 0, 9 when there is none, or 2 (recorded, failure.h).
int shadow_seek(NativeShadow& sh, size_t k, NativeSeek how, const std::string& search,
                NativePlace& at, ShadowEntry& out);
// Get Next (dir > 0) or Previous from the place `at` (`live`), or, when it is not
// (`live` false), from the entry (ek, dup) as an index row gives it; `whole_entry` skips
// the rest of the value's duplicates. 0, 9, or 2.
int shadow_step(NativeShadow& sh, size_t k, int dir, bool whole_entry, bool live,
                const std::string& ek, int64_t dup, NativePlace& at, ShadowEntry& out);
// The sequence number of the entry of record `pos` in key k (encoded `ek`), for a file whose
// record rows are not imported yet.
int shadow_dup_of(NativeShadow& sh, StoreDb& d, size_t k, const std::string& ek, uint32_t pos,
                  int64_t& dup);

// Reads the record at `pos` from the native file: 0, or 2 when it cannot be read (with the
// native reader's words as the failure's detail).
int shadow_read(NativeShadow& sh, uint32_t pos, std::vector<uint8_t>& out);

// Copies the scratch (no statement running, no transaction open on `d`) to NAME-shadow-creating,
// binds it to the native file's identity `id`, and gives it the name NAME-shadow, the
// folder synced. 0 or a status; on failure nothing of the copy stays.
int shadow_copy(StoreDb& d, const std::string& native_path, const ShadowIdentity& id);

// After the shadow's database has closed: removes a written-back shadow's files, closes the
// native file.
void shadow_finish(NativeShadow& sh);

// What an Open with `owner` (the data buffer, `n` bytes: a NUL-terminated owner name or
// nothing) may do with the file: a native file with an owner name requires one of the right
// form (1 to 8 characters, not all blanks), or, when its access code allows reading without
// it, is read-only without one. Files of our own format have no owner names.
enum OwnerAccess { kOwnerFull, kOwnerReadOnly, kOwnerRefused };
OwnerAccess shadow_owner_access(const NativeShadow& sh, const uint8_t* owner, size_t n);

// The shadow's name beside a native file.
std::string shadow_path(const std::string& native_path);
// Removes a native file's shadow with all its side files (nothing of a live writer's may be
// there: the caller holds the file's exclusive lock, or is replacing the file).
void shadow_remove(const std::string& native_path);
// Appends the name of every file shadow_remove removes, and of the native file being written
// back (NAME-writing).
void shadow_side_files(const std::string& native_path, std::vector<std::string>& out);

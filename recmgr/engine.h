// The record manager's C++ interface: the Btrieve operations with explicit buffer lengths.
//
// Everything the interrupt 0x7B entry can do goes through recmgr_call; the typed wrappers
// below are shorthands for the companion utility and for tests. Every function returns a
// Btrieve status (0 = success) and never throws. Buffers are the caller's: the engine
// reads and writes them only within the lengths given (data_length bounds every data
// transfer; a key buffer receives exactly the key's length, or status 21 when the stated
// capacity is smaller).
//
// The 128-byte position block is the caller's, opaque, and must be passed back unchanged;
// the engine keeps the file's currency in its own table and finds it through the block.
// Operation codes and statuses: platform/recmgr_contract.h.
//
// The record manager's public headers, the only ones the programs above it (operator/,
// tool/, bench/, fuzz/) include: this one, recmgr.h, convert.h, check.h, base/keys.h,
// base/regular.h, base/failure.h and native/native.h (changelog.h too, for the replay fuzz
// target). Every other header of recmgr/ is internal to it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/recmgr_contract.h"
#include "recmgr/base/failure.h"
#include "recmgr/call.h"

// Runs one operation. Outputs (data, data_length, key, the position block) are written only
// as the operation's status allows: on a failure they keep what the caller gave, except a
// read that ends in 22, which still transfers what fits.
int16_t recmgr_call(RecmgrCall& call);

// The file the record manager opens for `path`: absolute, each part that does not exist as
// written standing for an entry that differs only in letter case, and a symbolic link at
// the end followed to its final target. For whole-file operations (convert.h, check.h, the
// native reader) that must reach the same file.
std::string recmgr_resolve(const std::string& path);
// recmgr_resolve for a whole-file operation that refuses what Open refuses: 11 when a part of
// `path` has two or more spellings in its folder, `why` ("PATH: A and B differ only in
// letter case; ...") naming them; else 0 and `resolved`.
int recmgr_resolve_one(const std::string& path, std::string& resolved, std::string& why);

// The last failure (recmgr/failure.h): every call through recmgr_call forgets the one before
// and records its own, the why and the place that found it, so that a program can say more
// than the status without opening anything again. A call that succeeds leaves none; every 2
// has one, naming at least its operation ("in Get"). recmgr_failure() gives its parts,
// recmgr_failure_text() the one text "WHY (in PLACE)"; the Last Failure operation
// (kOpLastFailure, platform/recmgr_contract.h) hands that text through interrupt 0x7B and
// forgets nothing. The whole-file operations of convert.h record theirs too.
//
// recmgr_detail() is the failure's why alone. For an Open refused with 30 or a Create refused
// with 11 because the name stands for something other than a regular file, it is "not a
// regular file (a FIFO)" (a character or block device, a directory, a socket); for an Open or
// Create refused with 11 because the name has several spellings in its folder, "A and B
// differ only in letter case; rename or remove all but one of them"; for a Create refused
// with 25 because the new file cannot get the old one's owner, that. "" after a success.
const std::string& recmgr_detail();

// Shorthands. `pb` is the caller's position block. Their paths are host paths, opened as
// given up to the NUL (blanks kept; '\\' is a byte of the name).
// `owner`: the file's owner name (a native file that has one needs it), or nullptr.
int16_t recmgr_open(uint8_t* pb, const char* path, int8_t mode = kModeNormal,
                    const char* owner = nullptr);
int16_t recmgr_close(uint8_t* pb);
// `spec` is the file-and-key specification block (16-byte file spec, 16 bytes per key
// segment, then the alternate collating sequence when a key uses it).
int16_t recmgr_create(const char* path, const uint8_t* spec, uint16_t length,
                      int8_t mode = kCreateNew);
// Fills `buffer` with the file spec, the key specs and the ACS; length in: the buffer's
// size, out: bytes written.
int16_t recmgr_stat(uint8_t* pb, uint8_t* buffer, uint16_t& length);
// Insert and Update take the record's length; key_number -1 keeps the logical currency
// (and writes no key). Insert writes an assigned autoincrement value back into `record`.
int16_t recmgr_insert(uint8_t* pb, uint8_t* record, uint16_t length, int8_t key_number = -1);
int16_t recmgr_update(uint8_t* pb, uint8_t* record, uint16_t length, int8_t key_number = -1);
int16_t recmgr_delete(uint8_t* pb, int8_t key_number = -1);
// Get Equal .. Get Last and their Get Key forms (op 5..13, 55..63). length in: the record
// buffer's size, out: bytes returned. `key` holds the search value where one is needed
// and receives the found key.
int16_t recmgr_get(uint8_t* pb, uint16_t op, uint8_t* record, uint16_t& length, uint8_t* key,
                   uint16_t key_capacity, int8_t key_number);
// Step First, Next, Previous, Last (33, 24, 35, 34): physical order, every record.
int16_t recmgr_step(uint8_t* pb, uint16_t op, uint8_t* record, uint16_t& length);
// Get Position of the current record.
int16_t recmgr_position(uint8_t* pb, uint32_t& position);
// Get Direct: the record at `position`; key_number >= 0 sets the logical currency there.
int16_t recmgr_get_direct(uint8_t* pb, uint32_t position, uint8_t* record, uint16_t& length,
                          uint8_t* key, uint16_t key_capacity, int8_t key_number);
// Stop: closes every open file (their changes folded into the files), ends a transaction.
int16_t recmgr_stop();

// Btrieve file access: the record-manager call, open files with a stack of current files,
// and the record operations with their rules on which statuses are ordinary answers.
//
// Every request reaches the resident record manager through interrupt 0x7B with a 28-byte
// parameter block (btv_call). The layer keeps one current file, btv_current, and a ten-slot
// stack of earlier current files; every record operation acts on the current file. A
// status that an operation does not tolerate is never returned: btv_fail reports it
// through the fatal-error handler, which ends the process.
//
// Pointers here are the program's own (host) pointers; btv_call turns them into the far
// addresses that the record manager resolves.
#pragma once

#include <cstdint>

#include "platform/machine.h"
#include "platform/recmgr_contract.h"

// Record-manager operation codes that the layer and its callers send: the layer's names for
// the record manager's own (platform/recmgr_contract.h).
enum : uint16_t {
    BTV_OPEN = kOpOpen,
    BTV_CLOSE = kOpClose,
    BTV_INSERT = kOpInsert,
    BTV_UPDATE = kOpUpdate,
    BTV_DELETE = kOpDelete,
    BTV_GET_EQUAL = kOpGetEqual,
    BTV_GET_NEXT = kOpGetNext,
    BTV_GET_PREVIOUS = kOpGetPrevious,
    BTV_GET_GREATER = kOpGetGreater,
    BTV_GET_GREATER_OR_EQUAL = kOpGetGreaterOrEqual,
    BTV_GET_LESS = kOpGetLess,
    BTV_GET_LESS_OR_EQUAL = kOpGetLessOrEqual,
    BTV_GET_FIRST = kOpGetFirst,
    BTV_GET_LAST = kOpGetLast,
    BTV_CREATE = kOpCreate,
    BTV_STAT = kOpStat,
    BTV_GET_POSITION = kOpGetPosition,
    BTV_GET_DIRECT = kOpGetDirect,
    BTV_STEP_NEXT = kOpStepNext,
    BTV_STEP_FIRST = kOpStepFirst,
    BTV_STEP_LAST = kOpStepLast,
    BTV_STEP_PREVIOUS = kOpStepPrevious,
    BTV_KEY_ONLY = kGetKeyBias,  // added to a Get code: position and return the key, no record
    BTV_LAST_FAILURE = kOpLastFailure,  // the detail of the last failure (btv_fail asks for it)
};

// Record-manager statuses that the layer tests.
enum : int16_t {
    BTV_OK = kStatusOk,
    BTV_KEY_NOT_FOUND = kStatusKeyNotFound,
    BTV_DUPLICATE_KEY = kStatusDuplicateKey,
    BTV_END_OF_FILE = kStatusEndOfFile,
    BTV_DATA_LENGTH = kStatusDataLength,  // data buffer too short: the record came back cut
};

constexpr int kBtvMaxKeys = 24;
constexpr int kBtvStackSlots = 10;
constexpr uint16_t kBtvStatLength = 665;  // 16-byte file spec, 24 segments, one ACS block

// One open record-manager file. The record, its name copy and both buffers come from
// mem_alloc at btv_open and go back at btv_close.
struct BtrieveFile {
    uint8_t position_block[kPositionBlockSize];  // the record manager's own; opaque to the layer
    char* file_name;                    // copy of the name given at open; null once closing
    uint16_t record_length;             // size of record_buffer; data length of most calls
    uint8_t* key_buffer;                // (longest key + 1) bytes: key values to and from the call
    uint8_t* record_buffer;             // record_length bytes: the default data buffer
    int16_t key_number;                 // key of the last keyed call; used for negative key numbers
    uint16_t key_lengths[kBtvMaxKeys];  // total length of each key; 0 beyond the key count
};

// Layer-wide values.
extern int16_t btv_status;                      // status of the last call (0: success)
extern uint16_t btv_last_length;                // data length that the last call gave back
extern BtrieveFile* btv_current;                // the file every operation acts on, or null
extern BtrieveFile* btv_stack[kBtvStackSlots];  // slot 0 is btv_current; 1..9 earlier ones

// --- The call and its failure report ---------------------------------------------------

// Makes one record-manager call on the current file and returns its status. The first
// call of the run checks that the record manager is resident (vector 0x7B at offset
// 0x0033) and reports its absence fatally. A status 22 on a record read (Get, Get
// Direct, Step) into a buffer of at least record_length bytes becomes 0, with the
// buffer's byte at record_length - 1 set to zero so that a text at the end of the cut
// record stays terminated. A status 22 on any other call, or on a read whose buffer is
// shorter or absent, is returned as it is and nothing is written.
int16_t btv_call(uint16_t operation, FarAddress data, FarAddress key, int8_t key_number,
                 uint16_t data_length);

// Reports the last status for the operation named `report_name` on the current file,
// as "BTRIEVE <name> ERROR <status> ON FILE "<file>"", followed by ": <detail>" when the
// record manager tells what failed and where (its Last Failure operation; the detail is cut
// to what the alarm box holds beside the date line). Never returns.
[[noreturn]] void btv_fail(const char* report_name);
// The same for the file named `name` (a file being closed is no longer the current one).
[[noreturn]] void btv_fail_on(const char* report_name, const char* name);

// --- Files and the current-file stack --------------------------------------------------

// Opens `name` (kept as given, for reports) with `record_length`; the new file is current
// and on top of the stack, the one before it in slot 1. A refused Open or Stat is reported.
BtrieveFile* btv_open(const char* name, uint16_t record_length);
// Closes the file and releases it; a null file, or one already closed, only becomes current.
void btv_close(BtrieveFile* f);
// Makes f current, saving the previous current file on the stack (slot 9 falls off).
void btv_push(BtrieveFile* f);
// Makes the most recently saved file current again.
void btv_pop();
// Sets the mode that every later Open sends as its key number (0 at start).
void btv_set_open_mode(uint16_t mode);
// Fills the current file's key_lengths from Stat; returns the longest key length + 1.
uint16_t btv_key_lengths();
// Creates `name` from the record manager's file-and-key specification block; the scratch
// file record of create is left current and on the stack (pop it when done).
void btv_create(const char* name, const void* description, uint16_t description_length,
                uint16_t mode);

// --- Record operations on the current file ---------------------------------------------
// data: the caller's buffer, null for the file's record_buffer. key_value: copied into
// key_buffer (key_lengths[key number] bytes) when not null. key_number: negative means
// the file's key_number, otherwise it is used and kept as the file's key_number.

int16_t btv_query(const void* key_value, int16_t key_number, uint16_t code);  // 1 / 0
int16_t btv_query_np(uint16_t code);                                          // 1 / 0
void btv_get(void* data, const void* key_value, int16_t key_number, uint16_t code);
int16_t btv_obtain(void* data, const void* key_value, int16_t key_number, uint16_t code);
// 1 when the step found a record whose key equals the key before it (data must not be null).
int16_t btv_obtain_same(void* data, int16_t exact, uint16_t code);
int16_t btv_obtain_same_exact(void* data, uint16_t code);
uint16_t btv_data_length();
uint32_t btv_position();
void btv_get_absolute(void* data, uint32_t position, int16_t key_number);
int16_t btv_try_get_absolute(void* data, uint32_t position, int16_t key_number);
void btv_step_absolute(void* data);
int16_t btv_step(void* data, uint16_t code);
void btv_update(void* data);
void btv_update_length(void* data, uint16_t length);
int16_t btv_try_update(void* data);
void btv_insert(void* data);
void btv_insert_length(void* data, uint16_t length);
int16_t btv_try_insert(void* data);
void btv_delete();
void btv_stat(uint16_t length);
uint32_t btv_record_count();
uint16_t btv_record_length();

// The record manager's calling contract, the one list both sides use: operation codes,
// statuses, the position block's size and parts, and the layout of the parameter block that
// interrupt 0x7B takes at DS:DX. The caller (btrieve/) fills the block, the resident record
// manager (recmgr/, recmgr/native/) reads it and answers; tests' fakes read it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "platform/machine.h"

// The interrupt, and where its vector points while the record manager is resident.
constexpr uint8_t kRecmgrInterrupt = 0x7B;
constexpr uint16_t kRecmgrVectorSegment = 0x0D00;
constexpr uint16_t kRecmgrPresentOffset = 0x0033;

// Operation codes (without biases).
enum RecmgrOp : uint16_t {
    kOpOpen = 0,
    kOpClose = 1,
    kOpInsert = 2,
    kOpUpdate = 3,
    kOpDelete = 4,
    kOpGetEqual = 5,
    kOpGetNext = 6,
    kOpGetPrevious = 7,
    kOpGetGreater = 8,
    kOpGetGreaterOrEqual = 9,
    kOpGetLess = 10,
    kOpGetLessOrEqual = 11,
    kOpGetFirst = 12,
    kOpGetLast = 13,
    kOpCreate = 14,
    kOpStat = 15,
    kOpBeginTransaction = 19,
    kOpEndTransaction = 20,
    kOpAbortTransaction = 21,
    kOpGetPosition = 22,
    kOpGetDirect = 23,
    kOpStepNext = 24,
    kOpStop = 25,
    kOpVersion = 26,
    kOpReset = 28,
    kOpStepFirst = 33,
    kOpStepLast = 34,
    kOpStepPrevious = 35,
    kGetKeyBias = 50,  // Get 5..13 + 50: position and return the key only
    // This engine's own: the last failure's text (below). Above every code the contract
    // makes with its biases (at most 1999), and its last two digits decode to no operation,
    // so a record manager without it answers 1.
    kOpLastFailure = 2099,
};

// Last Failure (kOpLastFailure): the detail of the last call that failed, the why and the
// place that found it, as one text. It changes nothing and forgets nothing: the failure stays
// until the next other call. Position block, key buffer and key number are not used.
//   data buffer   in: room for the text; out: the text, no NUL (what fits, with 22, when
//                 the room is shorter)
//   data length   in: the room; out: the text's length (0: no failure since the last call,
//                 or one without a detail)
//   status        0, or 22 (the text cut to the room)
// The text: "WHY (in PLACE)", or "in PLACE" when nothing says why.

// The statuses the record manager gives.
enum RecmgrStatus : int16_t {
    kStatusOk = 0,
    kStatusInvalidOperation = 1,
    kStatusIoError = 2,
    kStatusFileNotOpen = 3,
    kStatusKeyNotFound = 4,
    kStatusDuplicateKey = 5,
    kStatusInvalidKeyNumber = 6,
    kStatusDifferentKeyNumber = 7,
    kStatusInvalidPositioning = 8,
    kStatusEndOfFile = 9,
    kStatusKeyNotModifiable = 10,
    kStatusBadFileName = 11,
    kStatusFileNotFound = 12,
    kStatusDiskFull = 18,
    kStatusKeyBufferTooShort = 21,
    kStatusDataLength = 22,
    kStatusPageSize = 24,
    kStatusCreateIoError = 25,
    kStatusKeyCount = 26,
    kStatusKeyPosition = 27,
    kStatusRecordLength = 28,
    kStatusKeyLength = 29,
    kStatusNotOurFile = 30,
    kStatusTransactionError = 36,
    kStatusTransactionActive = 37,
    kStatusNoTransaction = 39,
    kStatusNotAllowed = 41,
    kStatusInvalidRecordAddress = 43,
    kStatusNullKeyPath = 44,
    kStatusKeyFlags = 45,
    kStatusAccessDenied = 46,
    kStatusAcs = 48,
    kStatusKeyType = 49,
    kStatusInvalidOwner = 51,
    kStatusAutoincrement = 55,
    kStatusFileExists = 59,
    kStatusEndChangedToAbort = 74,
    kStatusFileInUse = 85,
};

// The position block: the caller's 128 bytes, opaque to it. The parameter block points at
// its first byte (the "FCB" part, the record manager's own) and at its positioning part
// behind that.
constexpr unsigned kPositionBlockSize = 128;
constexpr size_t kFcbPartSize = 38;

// The parameter block: 28 bytes, little-endian, far addresses offset first (a null address
// where there is no buffer). Offsets of its fields:
//   OFFSET WIDTH MEANING
//   0      4     data buffer
//   4      2     data buffer length (written back: bytes transferred)
//   6      4     positioning part of the position block (position block + kFcbPartSize)
//   10     4     "FCB" part of the position block (its first byte)
//   14     2     operation code with biases
//   16     4     key buffer
//   20     1     key buffer length (callers pass 255 whatever the buffer's size)
//   21     1     key number (signed; the mode for Open and Create, the layout for Stat)
//   22     4     16-bit status word (written back)
//   26     2     interface identifier (kInterfaceId for variable-length-aware callers)
constexpr size_t kParamBlockSize = 28;
constexpr size_t kParamData = 0;
constexpr size_t kParamDataLength = 4;
constexpr size_t kParamPosition = 6;
constexpr size_t kParamFcb = 10;
constexpr size_t kParamOperation = 14;
constexpr size_t kParamKey = 16;
constexpr size_t kParamKeyLength = 20;
constexpr size_t kParamKeyNumber = 21;
constexpr size_t kParamStatus = 22;
constexpr size_t kParamInterface = 26;

constexpr uint8_t kKeyLengthAny = 255;     // the key buffer length callers send
constexpr uint16_t kInterfaceId = 0x6176;  // a variable-length-aware caller

// The parameter block's fields, as the block carries them (far addresses unresolved).
struct RecmgrParams {
    FarAddress data = 0;
    uint16_t data_length = 0;
    FarAddress position = 0;  // the position block + kFcbPartSize
    FarAddress fcb = 0;       // the position block
    uint16_t operation = 0;
    FarAddress key = 0;
    uint8_t key_length = kKeyLengthAny;
    int8_t key_number = 0;
    FarAddress status = 0;
    uint16_t interface_id = kInterfaceId;
};

inline RecmgrParams recmgr_params_read(const uint8_t* b) {
    RecmgrParams p;
    p.data = le_get32(b + kParamData);
    p.data_length = le_get16(b + kParamDataLength);
    p.position = le_get32(b + kParamPosition);
    p.fcb = le_get32(b + kParamFcb);
    p.operation = le_get16(b + kParamOperation);
    p.key = le_get32(b + kParamKey);
    p.key_length = b[kParamKeyLength];
    p.key_number = static_cast<int8_t>(b[kParamKeyNumber]);
    p.status = le_get32(b + kParamStatus);
    p.interface_id = le_get16(b + kParamInterface);
    return p;
}

inline void recmgr_params_write(uint8_t* b, const RecmgrParams& p) {
    le_put32(b + kParamData, p.data);
    le_put16(b + kParamDataLength, p.data_length);
    le_put32(b + kParamPosition, p.position);
    le_put32(b + kParamFcb, p.fcb);
    le_put16(b + kParamOperation, p.operation);
    le_put32(b + kParamKey, p.key);
    b[kParamKeyLength] = p.key_length;
    b[kParamKeyNumber] = static_cast<uint8_t>(p.key_number);
    le_put32(b + kParamStatus, p.status);
    le_put16(b + kParamInterface, p.interface_id);
}

// What the record manager writes back: the data length into the block, the status through
// its address (`word`, resolved by the caller; nothing when it resolves to nothing).
inline void recmgr_params_answer(uint8_t* b, uint16_t data_length, uint8_t* word, int16_t status) {
    le_put16(b + kParamDataLength, data_length);
    if (word) le_put16(word, static_cast<uint16_t>(status));
}

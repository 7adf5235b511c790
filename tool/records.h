// The board's records as the tool reads them: the few fields of a message record, and the
// header-history record that /GO copies whole.
//
// MessageRecord (PEVMSG.DAT, PEVMHSM.DAT), read 16,600 bytes at a time:
//
//   OFFSET WIDTH    MEANING
//   0      k        history key: the key-0 value of the record's entry in PEVMHS.DAT
//                   (k = total length of key 0 of PEVMHS.DAT)
//   64     30       name, NUL-terminated when shorter than 30; key 2 of PEVMSG.DAT begins
//                   with it; a first byte '/' marks a forum
//   202    2        date, packed DOS date
//   208    2        flags: 0x0001 forum settings, 0x0002 no expiry mark, 0x0200 has history
//   215    to end   text, NUL-terminated
//
// HeaderRecord (PEVMHS.DAT, VUQMHS.DAT), 338 bytes:
//
//   OFFSET WIDTH    MEANING
//   0      k        key 0 (k = total length of key 0 of the file)
//   4      to end   text, NUL-terminated, that /COMPARE prints
#pragma once

#include <cstdint>

#include "platform/bytes.h"

constexpr uint16_t kMessageLength = 16600;
constexpr uint16_t kHeaderLength = 338;

constexpr unsigned kMessageName = 64;
constexpr unsigned kMessageNameSize = 30;
constexpr unsigned kMessageDate = 202;
constexpr unsigned kMessageFlags = 208;
constexpr unsigned kMessageText = 215;
constexpr unsigned kHeaderText = 4;

constexpr uint16_t kFlagSettings = 0x0001;    // '/' names: the forum's settings record
constexpr uint16_t kFlagNoMark = 0x0002;      // '/' names: an expired record gets no mark
constexpr uint16_t kFlagHasHistory = 0x0200;  // PEVMSG.DAT: the record has a history entry

inline const char* tool_record_name(const uint8_t* record) {
    return reinterpret_cast<const char*>(record + kMessageName);
}
inline uint16_t tool_record_date(const uint8_t* record) { return le_get16(record + kMessageDate); }
inline uint16_t tool_record_flags(const uint8_t* record) { return le_get16(record + kMessageFlags); }
inline const char* tool_record_text(const uint8_t* record) {
    return reinterpret_cast<const char*>(record + kMessageText);
}

// A board's message base built through the record manager: the four files with their keys,
// and message and history records laid out as the board writes them. Used by the demo
// board generator (mkboard) and by the tests' fixtures; not part of the tool itself.
//
// Keys of the files made here:
//   PEVMSG.DAT, PEVMHSM.DAT  variable-length records, fixed part 216 bytes
//     key 0  message number, offset 0, 4 bytes unsigned, unique
//     key 1  author, offset 94, 30-byte zstring, letter case ignored, duplicates
//     key 2  name, offset 64, 30-byte zstring, letter case ignored; then the date (offset
//            202) and the time (offset 204), 2 bytes unsigned each; duplicates
//   PEVMHS.DAT, PEVMHS.VIR   338-byte records
//     key 0  message number, offset 0, 4 bytes unsigned, unique (duplicates on request)
//     key 1  the entry's text, offset 4, 40-byte zstring, letter case ignored, duplicates
// So key 2 is the name followed by 4 bytes, and a name with four 0xFF bytes lies after
// every record of that name and before the next name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "btrieve/btrieve.h"
#include "platform/bytes.h"
#include "tool/records.h"

enum class BoardFile { kMessages, kHistory };

struct BoardSegment {
    uint16_t position;  // 1-based
    uint16_t length;
    uint16_t flags;
    uint8_t type;
};

// Key flags and types of the record manager's file description.
constexpr uint16_t kBoardDup = 0x0001, kBoardSeg = 0x0010, kBoardExt = 0x0100, kBoardNoCase = 0x0400;
constexpr uint8_t kBoardZstring = 11, kBoardUnsigned = 14;
constexpr uint16_t kBoardFixedPart = kMessageText + 1;
constexpr unsigned kMessageAuthor = 94;
constexpr unsigned kMessageTime = 204;

// The Create description of one of the board's files.
inline std::vector<uint8_t> board_description(BoardFile kind, bool history_duplicates = false) {
    std::vector<std::vector<BoardSegment>> keys;
    uint16_t record_length, page, file_flags;
    const uint16_t text_key = kBoardDup | kBoardExt | kBoardNoCase;
    if (kind == BoardFile::kMessages) {
        record_length = kBoardFixedPart;
        page = 4096;
        file_flags = 0x0001;  // variable-length records
        keys = {{{1, 4, kBoardExt, kBoardUnsigned}},
                {{kMessageAuthor + 1, 30, text_key, kBoardZstring}},
                {{kMessageName + 1, 30, static_cast<uint16_t>(text_key | kBoardSeg), kBoardZstring},
                 {kMessageDate + 1, 2, kBoardDup | kBoardSeg | kBoardExt, kBoardUnsigned},
                 {kMessageTime + 1, 2, kBoardDup | kBoardExt, kBoardUnsigned}}};
    } else {
        record_length = kHeaderLength;
        page = 1024;
        file_flags = 0;
        const uint16_t dup = history_duplicates ? kBoardDup : 0;
        keys = {{{1, 4, static_cast<uint16_t>(kBoardExt | dup), kBoardUnsigned}},
                {{kHeaderText + 1, 40, text_key, kBoardZstring}}};
    }
    std::vector<uint8_t> d(16, 0);
    le_put16(d.data() + 0, record_length);
    le_put16(d.data() + 2, page);
    le_put16(d.data() + 4, static_cast<uint16_t>(keys.size()));
    le_put16(d.data() + 10, file_flags);
    for (const auto& key : keys) {
        for (const BoardSegment& s : key) {
            uint8_t spec[16] = {};
            le_put16(spec + 0, s.position);
            le_put16(spec + 2, s.length);
            le_put16(spec + 4, s.flags);
            spec[10] = s.type;
            d.insert(d.end(), spec, spec + 16);
        }
    }
    return d;
}

// Creates (or replaces) `name` as one of the board's files, empty.
inline void board_create(const char* name, BoardFile kind, bool history_duplicates = false) {
    const std::vector<uint8_t> d = board_description(kind, history_duplicates);
    btv_create(name, d.data(), static_cast<uint16_t>(d.size()), 0);
    btv_pop();
}

// One message as the board stores it. The name is stored in its 30-byte field as given:
// a name of 30 characters fills the field without a NUL.
struct BoardMessage {
    uint32_t number = 0;
    std::string name;
    uint16_t date = 0;  // packed DOS date
    uint16_t time = 0;  // packed DOS time
    uint16_t flags = 0;
    std::string text;
    std::string author = "Sysop";
    std::string subject;
};

// The record's bytes: the fixed part, then the text and its NUL.
inline std::vector<uint8_t> board_message_record(const BoardMessage& m) {
    std::vector<uint8_t> r(kMessageText + m.text.size() + 1, 0);
    le_put32(r.data(), m.number);
    std::memcpy(r.data() + 8, m.subject.data(), std::min<size_t>(m.subject.size(), 55));
    std::memcpy(r.data() + kMessageName, m.name.data(), std::min<size_t>(m.name.size(), kMessageNameSize));
    std::memcpy(r.data() + kMessageAuthor, m.author.data(), std::min<size_t>(m.author.size(), 29));
    le_put16(r.data() + kMessageDate, m.date);
    le_put16(r.data() + kMessageTime, m.time);
    le_put16(r.data() + kMessageFlags, m.flags);
    std::memcpy(r.data() + kMessageText, m.text.data(), m.text.size());
    return r;
}

// A history entry: the message number, then its text, the rest of the 338 bytes zero.
inline std::vector<uint8_t> board_header_record(uint32_t number, const std::string& text) {
    std::vector<uint8_t> r(kHeaderLength, 0);
    le_put32(r.data(), number);
    std::memcpy(r.data() + kHeaderText, text.data(), std::min<size_t>(text.size(), kHeaderLength - kHeaderText - 1));
    return r;
}

// An open board file that records are added to, one Insert each, through one buffer.
class BoardWriter {
  public:
    explicit BoardWriter(const char* name) : file_(btv_open(name, kMessageLength)) {
        btv_pop();
        buffer_.resize(65535);
    }
    ~BoardWriter() { btv_close(file_); }
    BoardWriter(const BoardWriter&) = delete;
    BoardWriter& operator=(const BoardWriter&) = delete;

    void add(const std::vector<uint8_t>& record) {
        const size_t n = std::min<size_t>(record.size(), buffer_.size());
        std::memcpy(buffer_.data(), record.data(), n);
        btv_push(file_);
        btv_insert_length(buffer_.data(), static_cast<uint16_t>(n));
        btv_pop();
    }

  private:
    BtrieveFile* file_;
    std::vector<uint8_t> buffer_;
};

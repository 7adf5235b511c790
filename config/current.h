// The current message file: the record of an open message file, the current one, a stack of
// the files that were current before it, and the location text for the fatal-error report.
//
// The message-file reader (config/msgfile.h) creates, fills and releases MessageFile records;
// this module only switches between them and names the current one. msg_where may be called
// at any time and never returns nullptr.
#pragma once

#include <cstdint>
#include <cstdio>

// The last 16 bytes of a message file, decoded field by field (little-endian in the file):
// OFFSET WIDTH MEANING
//   0     32   position of the language-name list
//   4     32   position of the length table
//   8     32   position of the offset array
//  12     16   language count L (signed)
//  14     16   message count M (signed)
struct MessageFileVariables {
    uint32_t names_at;
    uint32_t lengths_at;
    uint32_t offsets_at;
    int16_t language_count;
    int16_t message_count;
};

// One open message file.
struct MessageFile {
    std::FILE* stream;       // opened for reading in binary mode
    uint32_t* offsets;       // M + 1 message positions
    uint16_t* lengths;       // M x L text lengths, message-major; nullptr when L <= 1
    uint16_t* language_map;  // per configured language: the file language holding its texts,
                             // 0 for none (file language 0 serves only configured language 0);
                             // nullptr when no configuration had been read at open
    char* name;              // the reader's copy of the name; nullptr: not (or no longer) open
    int16_t last_message;    // last message read since it was made current; -1 after msg_push
    MessageFileVariables variables;  // the file's variables block as read
};

constexpr int kMsgStackSlots = 10;
constexpr int kMsgWhereBytes = 30;

// Makes `file` current (the earlier current files move one place down the stack, the tenth
// is dropped) and sets its last message to -1; registers msg_where as the fatal handler's
// message file (fatal_set_where_hook), so its report names the current file. A nullptr is
// ignored.
void msg_push(MessageFile* file);
// Makes the previously current file current again (after the first push of the program
// nothing is current); once the stack is down to its oldest file, that one stays current.
void msg_pop();
// The current file, nullptr when none.
MessageFile* msg_current();
// "MSG:name/last" for the current named file, cut to fit its 30-byte buffer; when no named
// file is current, the text as the last formatting left it ("" if there was none).
const char* msg_where();
// Empties every slot that holds `file` (the reader calls it when it releases the record), so
// that neither msg_where nor a pop reaches a released file; the other slots keep their places.
void msg_forget(MessageFile* file);

// Tests only: no current file, an empty stack and an empty location text.
void msg_test_reset();

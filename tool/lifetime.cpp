// /TIME and /INDEX: the message-lifetime scan of PEVMSG.DAT along key 2, name by name.
//
// Key 2 begins with the 30-byte name and has at most four bytes after it, so a key value
// made of a record's name field and four 0xFF bytes lies after every record of that name
// and before the next name: Get Greater on it skips to the next name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "btrieve/btrieve.h"
#include "screen/print.h"
#include "tool/records.h"
#include "tool/tool.h"
#include "util/date.h"
#include "util/text.h"

namespace {

constexpr int kKey = 2;

struct ScanState {
    DayNumber today;         // reference for every age, taken once
    char heading[kMessageNameSize];  // the name printed in the last heading
    int32_t count;           // records visited
    int16_t lifetime;        // lifetime in force for '/' records
    uint8_t skip_key[256];   // name field, then 0xFF to the end of any key
};

ScanState g_scan;

// Index walk: counts every record along key 2, a "#" every 100.
void count_records() {
    if (!btv_query(nullptr, kKey, BTV_GET_FIRST + BTV_KEY_ONLY)) return;
    do {
        if (++g_scan.count % 100 == 0) scr_print("#");
    } while (btv_query_np(BTV_GET_NEXT + BTV_KEY_ONLY));
}

// The name part of the skip key is the name field as stored, all 30 bytes, whatever follows
// its NUL. A name cut to 29 characters, or one whose bytes after the NUL were cleared,
// could sort before the name's own records, and the skip would land on the same name again.
int16_t skip_to_next_name() {
    std::memset(g_scan.skip_key, 0xFF, sizeof g_scan.skip_key);
    std::memcpy(g_scan.skip_key, tool_message_buffer + kMessageName, kMessageNameSize);
    return btv_query(g_scan.skip_key, kKey, BTV_GET_GREATER + BTV_KEY_ONLY);
}

// Prints a mark for the record, and tells the observer.
void mark(const uint8_t* record, char mark, int16_t age) {
    const char text[2] = {mark, 0};
    scr_print(text);
    if (tool_observer.marked) tool_observer.marked(tool_observer.context, record, mark, age);
}

// Marks the record in tool_message_buffer if it is expired; true when the walk goes on by
// stepping to the next record, false when it skips to the next name.
bool examine_record() {
    const uint8_t* record = tool_message_buffer;
    const uint16_t flags = tool_record_flags(record);
    const int16_t age = static_cast<int16_t>(g_scan.today - date_day_number(tool_record_date(record)));
    if (tool_record_name(record)[0] == '/') {
        if (flags & kFlagSettings) {
            g_scan.lifetime = tool_read_lifetime("message-lifetime:", kToolDefaultLifetime);
            return true;
        }
        if (g_scan.lifetime < 0 || age <= g_scan.lifetime) return false;
        if (!(flags & kFlagNoMark)) mark(record, '!', age);
        return true;
    }
    if (age <= kToolAgeLimit) return false;
    mark(record, '*', age);
    return true;
}

void mark_expired() {
    if (!btv_query(nullptr, kKey, BTV_GET_FIRST + BTV_KEY_ONLY)) return;
    for (;;) {
        btv_get_absolute(tool_message_buffer, btv_position(), kKey);
        ++g_scan.count;
        const char* name = tool_record_name(tool_message_buffer);
        if (!text_same_nocase(name, g_scan.heading)) {
            text_copy_bounded(g_scan.heading, name, kMessageNameSize);
            scr_print("\n%s:", g_scan.heading);
        }
        if (g_scan.count % 100 == 0) scr_print(".");
        const bool step = examine_record();
        if (!(step ? btv_query_np(BTV_GET_NEXT + BTV_KEY_ONLY) : skip_to_next_name())) return;
    }
}

}  // namespace

int16_t tool_read_lifetime(const char* key_word, int16_t default_lifetime) {
    const char* text = tool_record_text(tool_message_buffer);
    const int16_t at = text_find_key(key_word, text);
    if (at <= 0) return default_lifetime;
    // A long is 32 bits wide here: a number beyond that range reads as its nearest end
    // (2,147,483,647 keeps -1 in its low 16 bits, -2,147,483,648 keeps 0).
    const long long n = std::clamp<long long>(std::strtoll(text + at, nullptr, 10), INT32_MIN, INT32_MAX);
    return static_cast<int16_t>(n);
}

void tool_lifetime_scan(int16_t count_only) {
    btv_push(tool_messages);
    g_scan = ScanState{};
    g_scan.today = date_day_number(date_today());
    g_scan.lifetime = kToolStartLifetime;
    if (count_only) {
        count_records();
    } else {
        mark_expired();
    }
    btv_pop();
}

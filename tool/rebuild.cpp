// /GO: the header rebuild, which copies into VUQMHS.DAT the history entry of every message
// that is still present.
#include "btrieve/btrieve.h"
#include "screen/print.h"
#include "tool/records.h"
#include "tool/tool.h"

namespace {

// Looks the history entry of the record in tool_message_buffer up in PEVMHS.DAT and, when
// it is there, inserts it unchanged into VUQMHS.DAT; true when it was copied. The walked
// file's position is kept.
bool copy_history_entry() {
    btv_push(tool_history);
    const bool found = btv_obtain(tool_header_buffer, tool_message_buffer, 0, BTV_GET_EQUAL);
    if (found) {
        btv_push(tool_clean_history);
        btv_insert(tool_header_buffer);
        btv_pop();
    }
    btv_pop();
    return found;
}

}  // namespace

bool tool_rebuild_selects(const uint8_t* record, int16_t selector) {
    return (tool_record_flags(record) & kFlagHasHistory) || selector == 1;
}

void tool_rebuild(BtrieveFile* file, int16_t selector) {
    const int16_t key = selector == 0 ? 2 : 0;
    btv_push(file);
    int32_t count = 0;
    if (btv_query(nullptr, key, BTV_GET_FIRST + BTV_KEY_ONLY)) {
        do {
            if (++count % 100 == 0) scr_print(".");
            btv_get_absolute(tool_message_buffer, btv_position(), key);
            const bool selected = tool_rebuild_selects(tool_message_buffer, selector);
            const bool copied = selected && copy_history_entry();
            if (tool_observer.rebuilt)
                tool_observer.rebuilt(tool_observer.context, tool_message_buffer, selector, selected, copied);
        } while (btv_query_np(BTV_GET_NEXT + BTV_KEY_ONLY));
    }
    btv_pop();
}

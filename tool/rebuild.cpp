// /GO: the header rebuild, which copies into VUQMHS.DAT the history entry of every message
// that is still present.
#include "btrieve/btrieve.h"
#include "screen/print.h"
#include "tool/records.h"
#include "tool/tool.h"

namespace {

// Looks the history entry of the record in tool_message_buffer up in PEVMHS.DAT and, when
// it is there, inserts it unchanged into VUQMHS.DAT. The walked file's position is kept.
void copy_history_entry() {
    btv_push(tool_history);
    if (btv_obtain(tool_header_buffer, tool_message_buffer, 0, BTV_GET_EQUAL)) {
        btv_push(tool_clean_history);
        btv_insert(tool_header_buffer);
        btv_pop();
    }
    btv_pop();
}

}  // namespace

void tool_rebuild(BtrieveFile* file, int16_t selector) {
    const int16_t key = selector == 0 ? 2 : 0;
    btv_push(file);
    int32_t count = 0;
    if (btv_query(nullptr, key, BTV_GET_FIRST + BTV_KEY_ONLY)) {
        do {
            if (++count % 100 == 0) scr_print(".");
            btv_get_absolute(tool_message_buffer, btv_position(), key);
            if ((tool_record_flags(tool_message_buffer) & kFlagHasHistory) || selector == 1)
                copy_history_entry();
        } while (btv_query_np(BTV_GET_NEXT + BTV_KEY_ONLY));
    }
    btv_pop();
}

// /COMPARE: lists the PEVMHS.DAT entries that VUQMHS.DAT lacks.
#include "btrieve/btrieve.h"
#include "screen/print.h"
#include "tool/records.h"
#include "tool/tool.h"

void tool_compare() {
    btv_push(tool_history);
    if (btv_query(nullptr, 0, BTV_GET_FIRST + BTV_KEY_ONLY)) {
        do {
            // The key-only query brings no record, so the entry is read by its position; its first
            // bytes then serve as the key of the lookup.
            btv_get_absolute(tool_header_buffer, btv_position(), 0);
            btv_push(tool_clean_history);
            const bool found = btv_obtain(nullptr, tool_header_buffer, 0, BTV_GET_EQUAL);
            if (!found) scr_print("%s\n", reinterpret_cast<const char*>(tool_header_buffer + kHeaderText));
            if (tool_observer.compared) tool_observer.compared(tool_observer.context, tool_header_buffer, found);
            // Popped before the loop condition runs, so that Get Next steps through tool_history
            // and not the clean copy.
            btv_pop();
        } while (btv_query_np(BTV_GET_NEXT + BTV_KEY_ONLY));
    }
    btv_pop();
}

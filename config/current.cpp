// The current message file, its stack of earlier current files, and the location text.
#include "config/current.h"

#include <cstring>

#include "fatal/fatal.h"

namespace {

struct CurrentState {
    MessageFile* stack[kMsgStackSlots];  // slot 0 is the current file; 1-9 the earlier ones
    char where[kMsgWhereBytes];          // the msg_where text, NUL-terminated
};

CurrentState g_cur{};

}  // namespace

void msg_push(MessageFile* file) {
    if (!file) return;
    // From now on a fatal report may have a message file to name (nothing is named before
    // a first push, so the handler needs msg_where no earlier).
    fatal_set_where_hook(msg_where);
    std::memmove(&g_cur.stack[1], &g_cur.stack[0], (kMsgStackSlots - 1) * sizeof g_cur.stack[0]);
    g_cur.stack[0] = file;
    file->last_message = -1;
}

void msg_pop() {
    std::memmove(&g_cur.stack[0], &g_cur.stack[1], (kMsgStackSlots - 1) * sizeof g_cur.stack[0]);
}

MessageFile* msg_current() { return g_cur.stack[0]; }

const char* msg_where() {
    const MessageFile* f = g_cur.stack[0];
    if (f && f->name) {
        // snprintf cuts a long name so that the text always ends inside the buffer.
        std::snprintf(g_cur.where, sizeof g_cur.where, "MSG:%s/%d", f->name,
                      static_cast<int>(f->last_message));
    }
    return g_cur.where;
}

void msg_forget(MessageFile* file) {
    if (!file) return;
    // Each slot keeps its place, so push/pop pairs still line up: a pop that comes back to
    // the released file finds nothing current instead.
    for (MessageFile*& slot : g_cur.stack)
        if (slot == file) slot = nullptr;
}

void msg_test_reset() { g_cur = CurrentState{}; }

// The command path of the run driver: buffers, the four files, one job, closing.
#include "btrieve/btrieve.h"
#include "fatal/mem.h"
#include "platform/host.h"
#include "screen/print.h"
#include "tool/records.h"
#include "tool/tool.h"
#include "util/text.h"

// One byte more than any read transfers, always zero, so that the texts read out of a
// damaged record (no NUL in its name or text) end inside the buffer.
uint8_t* tool_message_buffer = nullptr;
uint8_t tool_header_buffer[kHeaderLength + 1] = {};

BtrieveFile* tool_messages = nullptr;
BtrieveFile* tool_history_messages = nullptr;
BtrieveFile* tool_history = nullptr;
BtrieveFile* tool_clean_history = nullptr;

ToolObserver tool_observer = {};

namespace {

// What a run stopped from outside (a signal, output that cannot be written) leaves behind.
constexpr const char* kGoStopNote =
    "VUQMHS.DAT holds only the entries written so far; copy pevmhs.vir vuqmhs.dat again before "
    "the next /GO.";
constexpr const char* kReadStopNote = "nothing was changed.";

void open_files() {
    tool_messages = btv_open("pevmsg.dat", kMessageLength);
    tool_history_messages = btv_open("pevmhsm.dat", kMessageLength);
    tool_history = btv_open("pevmhs.dat", kHeaderLength);
    const char* clean = tool_observer.clean_path ? tool_observer.clean_path : "vuqmhs.dat";
    tool_clean_history = btv_open(clean, kHeaderLength);
}

void close_files() {
    btv_close(tool_clean_history);
    btv_close(tool_history);
    btv_close(tool_history_messages);
    btv_close(tool_messages);
    tool_clean_history = tool_history = tool_history_messages = tool_messages = nullptr;
}

}  // namespace

int tool_run(const char* option) {
    const char* note = text_same_nocase(option, "/GO") ? kGoStopNote : kReadStopNote;
    platform_set_stop_note(tool_observer.stop_note ? tool_observer.stop_note : note);
    tool_message_buffer = static_cast<uint8_t*>(mem_alloc_zero(kMessageLength + 1));
    open_files();
    if (text_same_nocase(option, "/GO")) {
        scr_print("Processing:");
        tool_rebuild(tool_messages, 0);
        tool_rebuild(tool_history_messages, 1);
        scr_print("\nDone!\n");
    } else if (text_same_nocase(option, "/COMPARE")) {
        scr_print("Comparing:\n");
        tool_compare();
        scr_print("Done!\n");
    } else {
        scr_print("Starting:\n");
        tool_lifetime_scan(text_same_nocase(option, "/INDEX"));
        scr_print("\nDone!\n");
    }
    close_files();
    mem_free(tool_message_buffer);
    tool_message_buffer = nullptr;
    return 1;
}

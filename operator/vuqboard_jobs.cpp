// The tool's jobs run in-process by vuqboard: the same code the tool runs, with a recovery
// point, so that a fatal report comes back here as a failure instead of ending the process.
//
// Why in-process and sound: the library reports a failure through fatal_error, which with a
// recovery point supplied (fatal_recover) shows and logs the report as the tool does and then
// unwinds the job's stack back here. The unwinding passes only through the library's own C++
// frames: a report is made after the interrupt 0x7B call has returned, never from inside the
// record manager or SQLite. What the job leaves behind is known and put right here: the files
// it had open are closed through the record manager (recmgr_stop, which folds every change in
// and leaves no file half-written); the library's own records of them are left alone. The library
// recovers once per process (a later report ends it with 80), so a caller stops at the first
// failure, as clean does anyway.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btrieve/btrieve.h"
#include "fatal/fatal.h"
#include "fatal/logfile.h"
#include "fatal/mem.h"
#include "operator/vuqboard.h"
#include "recmgr/engine.h"
#include "tool/records.h"

namespace {

std::string g_report;  // the text of the last fatal report, for the failure's message

// Formats the report as the log has it (the C library's formatting of each conversion).
void keep_report(const char* format, const FatalArg* args, size_t count) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    if (!f) {
        g_report = format;
        return;
    }
    fatal_file_vprint(f, format, args, count);
    std::fclose(f);
    g_report.assign(text, size);
    std::free(text);
    while (!g_report.empty() && (g_report.back() == '\n' || g_report.back() == '\r')) g_report.pop_back();
}

// Runs `body` under a recovery point with `observer` installed.
template <typename F>
VqbJob run(const ToolObserver& observer, F&& body) {
    VqbJob job;
    g_report.clear();
    fatal_set_report_hook(keep_report);
    tool_observer = observer;
    const int code = fatal_recover(body);
    tool_observer = ToolObserver{};
    fatal_set_report_hook(nullptr);
    job.ok = code == 0;
    if (!job.ok) {
        job.message = g_report.empty() ? "the job stopped" : g_report;
        job.status = btv_status;
        // Every file the job left open, closed. The library's records of them stay as the
        // job left them (still reachable, never used again: no job follows a failure).
        recmgr_stop();
    }
    return job;
}

}  // namespace

VqbJob vqb_run_tool(const char* option, const ToolObserver& observer) {
    return run(observer, [option] { tool_run(option); });
}

VqbJob vqb_run_time_scan(const ToolObserver& observer) {
    return run(observer, [] {
        tool_message_buffer = static_cast<uint8_t*>(mem_alloc_zero(kMessageLength + 1));
        btv_set_open_mode(static_cast<uint16_t>(static_cast<int16_t>(kModeReadOnly)));
        tool_messages = btv_open("pevmsg.dat", kMessageLength);
        tool_lifetime_scan(0);
        btv_close(tool_messages);
        tool_messages = nullptr;
        btv_set_open_mode(0);
        mem_free(tool_message_buffer);
        tool_message_buffer = nullptr;
    });
}

// The fatal-error handler (interim: the log, the context line, the exit statuses and the
// recovery point; the alarm box on the screen follows with the screen writer).
#include "fatal/fatal.h"

#include <cstdio>

#include "config/current.h"
#include "fatal/logfile.h"
#include "platform/machine.h"

namespace {

struct FatalResume {
    int code;  // 70 after fatal_error, 49 after fatal_out_of_memory
};

struct FatalState {
    int16_t entry_count;      // entries into the handler; never lowered outside tests
    int recovery_depth;       // recovery points supplied (nested fatal_with_recovery calls)
};

FatalState g_fatal{0, 0};

constexpr const char* kLogName = "CATASTRO.TXT";

// "DD-MMM-YY HH:MM:SS" from the DOS clock.
void clock_text(char* out, size_t size) {
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    Registers d{};
    d.ax = 0x2A00;
    platform_interrupt(0x21, d);
    Registers t{};
    t.ax = 0x2C00;
    platform_interrupt(0x21, t);
    const unsigned month = (d.dx >> 8) & 0xFF;
    std::snprintf(out, size, "%02u-%s-%02u %02u:%02u:%02u", d.dx & 0xFFu,
                  month >= 1 && month <= 12 ? kMonths[month - 1] : "???", d.cx % 100u,
                  (t.cx >> 8) & 0xFFu, t.cx & 0xFFu, (t.dx >> 8) & 0xFFu);
}

[[noreturn]] void resume(int code) { throw FatalResume{code}; }

}  // namespace

int16_t fatal_entry_count() { return g_fatal.entry_count; }

const char* fatal_context_text() { return ""; }

void fatal_enter() {
    ++g_fatal.entry_count;
    if (g_fatal.entry_count == 1) return;
    std::fputs("\n         \x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11\n", stderr);
    platform_exit(80);
}

void fatal_alarm_window(int) {}

void fatal_vlog(int blink, const char* format, const FatalArg* args, size_t count) {
    fatal_alarm_window(blink);
    char when[32];
    clock_text(when, sizeof when);
    std::fprintf(stderr, "%s\n", when);
    fatal_file_vprint(stderr, format, args, count);
    std::fputs("\n", stderr);
    if (std::FILE* log = std::fopen(kLogName, "ab")) {
        fatal_file_print(log, "%s ", when);
        fatal_file_vprint(log, format, args, count);
        fatal_file_print(log, "\n");
        std::fclose(log);
    } else {
        std::fputs("(Can't open CATASTRO.TXT)\n", stderr);
    }
    if (g_fatal.entry_count != 1) return;
    const char* c = fatal_context_text();
    const char* m = msg_where();
    const bool any = *c || *m;
    if (any) std::fprintf(stderr, "%s,%s\a\n", c, m);
    if (std::FILE* log = std::fopen(kLogName, "ab")) {
        if (any) fatal_file_print(log, "%s,%s\n", c, m);
        std::fclose(log);
    } else {
        std::fputs("(Can't re-open CATASTRO.TXT)\n", stderr);
    }
}

void fatal_no_recovery() {
    if (g_fatal.recovery_depth > 0) return;
    std::fputs("\n\nUnexpected exit, no recovery method supplied...\n", stderr);
    platform_exit(90);
}

[[noreturn]] void fatal_leave() {
    fatal_no_recovery();
    resume(70);
}

[[noreturn]] void fatal_verror(const char* format, const FatalArg* args, size_t count) {
    fatal_enter();
    fatal_vlog(1, format, args, count);
    fatal_leave();
}

[[noreturn]] void fatal_out_of_memory() {
    fatal_enter();
    ++g_fatal.entry_count;
    fatal_log(0, "There is not enough memory to continue.");
    fatal_no_recovery();
    resume(49);
}

int fatal_with_recovery(void (*body)(void*), void* context) {
    ++g_fatal.recovery_depth;
    try {
        body(context);
    } catch (const FatalResume& r) {
        --g_fatal.recovery_depth;
        return r.code;
    } catch (...) {
        --g_fatal.recovery_depth;
        throw;
    }
    --g_fatal.recovery_depth;
    return 0;
}

void fatal_test_reset() { g_fatal.entry_count = 0; }

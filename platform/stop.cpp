// A run stopped from outside (an ending signal, standard output refusing a write) and the
// note of what it leaves; the plain lines that go to standard error.
//
// Everything reached from a signal handler here is async-signal-safe: texts are put together
// by hand into fixed buffers and written with write().
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/host.h"
#include "platform/internal.h"
#include "platform/present.h"
#include "platform/terminal.h"
#include "platform/testing.h"

namespace {

constexpr size_t kLineBytes = 1024;  // a line on standard error; longer texts are cut

struct Stop {
    const char* volatile note;       // what a stopped run leaves (a literal); nullptr: nothing said
    PlatformStopHook volatile hook;  // the program's own word at a signal, or nullptr
    bool output_failed;              // standard output refused a write
    bool quiet_reports;              // tests: platform_report_line writes nothing
    bool reporting;                  // a fatal report is under way and ends the process itself
};

Stop g_stop{nullptr, nullptr, false, false, false};

// Appends `text` to the `size`-byte line at *n, cut to fit, and keeps it terminated.
void append(char* line, size_t size, size_t* n, const char* text) {
    while (*text && *n + 1 < size) line[(*n)++] = *text++;
    line[*n] = 0;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGBUS: return "SIGBUS (a file being read was cut short by another program)";
        default: return "a signal";
    }
}

// "<program>: <text>" and a line feed on standard error.
void to_stderr(const char* text) {
    char line[kLineBytes];
    size_t n = 0;
    append(line, sizeof line - 1, &n, stop_program_name());
    append(line, sizeof line - 1, &n, ": ");
    append(line, sizeof line - 1, &n, text);
    line[n++] = '\n';
    terminal_write(2, line, n);
}

// Standard error has a reader of its own: the screen is not on view, and standard output
// does not carry the same line already to the same file (2>&1).
bool stderr_needs_it() {
    if (present_on_view()) return false;
    return !present_shows() || !terminal_same_file(1, 2);
}

}  // namespace

const char* stop_program_name() {
    return program_invocation_short_name;
}

void platform_report_line(const char* text) {
    if (!g_stop.quiet_reports && stderr_needs_it()) to_stderr(text);
}

void platform_test_quiet_reports(bool quiet) {
    g_stop.quiet_reports = quiet;
}

void platform_set_stop_note(const char* note) {
    g_stop.note = note;
    present_decide();  // a signal before the first output still knows where the screen goes
    terminal_ignore_broken_pipe();
    terminal_catch_signals();
}

void platform_set_stop_hook(PlatformStopHook hook) {
    g_stop.hook = hook;
}

void stop_signal_note(int sig) {
    const char* note = g_stop.note;
    const char* lead = "Interrupted by ";
    if (const PlatformStopHook hook = g_stop.hook)
        if (const char* own = hook(sig, &lead)) note = own;
    if (!note) return;
    char line[kLineBytes];
    size_t n = 0;
    append(line, sizeof line, &n, lead);
    append(line, sizeof line, &n, signal_name(sig));
    append(line, sizeof line, &n, ": ");
    append(line, sizeof line, &n, note);
    present_signal_end(line);
    if (stderr_needs_it()) to_stderr(line);
}

namespace {

// A file read through a memory map that another program cut short: the line, then the
// signal ends the process as it would have.
void say_bus_error(int sig) {
    to_stderr(
        "stopped: a file being read was cut short by another program (SIGBUS); run it "
        "again when no other program is changing the file");
    raise(sig);
}

}  // namespace

void platform_catch_bus_error() {
    struct sigaction action {};
    action.sa_handler = say_bus_error;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGBUS, &action, nullptr);
}

void platform_report_begins() {
    g_stop.reporting = true;
}

void stop_output_failed(int error) {
    if (g_stop.output_failed) return;
    g_stop.output_failed = true;
    // A run that is ending anyway (its exit, a fatal report that must reach its log) goes on
    // to its end; any other is stopped here.
    const bool stop = !platform_exiting() && !g_stop.reporting;
    char line[kLineBytes];
    size_t n = 0;
    append(line, sizeof line, &n, "cannot write to standard output (");
    append(line, sizeof line, &n, std::strerror(error));
    append(line, sizeof line, &n, ")");
    if (const char* note = g_stop.note; note && stop) {
        append(line, sizeof line, &n, "; the run was stopped: ");
        append(line, sizeof line, &n, note);
    }
    to_stderr(line);
    if (stop) platform_exit(kPlatformOutputFailed);
}

bool stop_output_has_failed() {
    return g_stop.output_failed;
}

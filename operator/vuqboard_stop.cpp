// What a vuqboard run stopped by SIGINT, SIGTERM or SIGHUP puts right and says: the files it
// made and had not handed over yet are removed, and the line names the state the board is in;
// and the test-only steps at which a run stops or kills itself (vqb_step).
//
// Everything the signal handler reaches is async-signal-safe: the names are kept in fixed
// buffers filled before the signal can need them, and the handler only unlinks, removes a
// folder and writes.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "operator/vuqboard.h"
#include "platform/host.h"
#include "recmgr/convert.h"

namespace {

constexpr int kMaxFiles = 64;  // names removed at a signal; one more is not kept
constexpr size_t kNoteBytes = 512;

struct Stop {
    char files[kMaxFiles][PATH_MAX];  // removed at a signal, in order
    volatile sig_atomic_t count;      // entries of `files` in use
    char folder[PATH_MAX];            // removed after the files ("" none)
    char note[2][kNoteBytes];         // the note said, one of two buffers
    volatile sig_atomic_t current;    // which of them is in force
    const char* volatile lead;        // the words before the signal's name, or nullptr
    volatile sig_atomic_t line_shown; // the progress line is on standard error
};

Stop g_stop{};

void copy_into(char* to, size_t size, const std::string& from) {
    const size_t n = from.size() < size - 1 ? from.size() : size - 1;
    std::memcpy(to, from.data(), n);
    to[n] = 0;
}

const char* on_signal(int, const char** lead) {
    for (sig_atomic_t i = 0; i < g_stop.count; ++i) ::unlink(g_stop.files[i]);
    if (g_stop.folder[0]) ::rmdir(g_stop.folder);
    if (g_stop.line_shown) {
        const ssize_t ignored = ::write(2, "\n", 1);
        (void)ignored;
    }
    if (g_stop.lead) *lead = g_stop.lead;
    return g_stop.note[g_stop.current];
}

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

}  // namespace

void vqb_stop_start(const std::string& note, const char* lead) {
    g_stop.count = 0;
    g_stop.folder[0] = 0;
    g_stop.lead = lead;
    g_stop.line_shown = 0;
    vqb_stop_note(note);
    platform_set_stop_hook(on_signal);
    platform_set_stop_note(kVqbStopNote);
}

void vqb_stop_note(const std::string& note) {
    const sig_atomic_t next = 1 - g_stop.current;
    copy_into(g_stop.note[next], kNoteBytes, note);
    g_stop.current = next;
}

void vqb_stop_remove(const std::string& path) {
    if (g_stop.count >= kMaxFiles || path.size() >= PATH_MAX) return;
    for (sig_atomic_t i = 0; i < g_stop.count; ++i)
        if (path == g_stop.files[i]) return;
    copy_into(g_stop.files[g_stop.count], PATH_MAX, path);
    g_stop.count = g_stop.count + 1;
}

void vqb_stop_remove_data_file(const std::string& path) {
    vqb_stop_remove(path);
    for (const std::string& side : recmgr_side_files(path)) vqb_stop_remove(side);
}

void vqb_stop_remove_folder(const std::string& dir) {
    copy_into(g_stop.folder, PATH_MAX, dir);
}

void vqb_stop_forget(const std::string& path) {
    const sigset_t set = ending_signals();  // no signal sees an entry half copied
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    for (sig_atomic_t i = 0; i < g_stop.count; ++i)
        if (path == g_stop.files[i]) {
            std::memcpy(g_stop.files[i], g_stop.files[g_stop.count - 1], PATH_MAX);
            g_stop.count = g_stop.count - 1;
            break;
        }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void vqb_stop_keep_all() {
    g_stop.count = 0;
    g_stop.folder[0] = 0;
}

void vqb_stop_forget_folder() {
    g_stop.folder[0] = 0;
}

void vqb_stop_line_shown(bool shown) {
    g_stop.line_shown = shown ? 1 : 0;
}

void vqb_stop_hold() {
    const sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void vqb_stop_release() {
    const sigset_t set = ending_signals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void vqb_step(const char* name) {
    static const long kill_at = [] {
        const char* v = std::getenv("VUQBOARD_TEST_KILL_AT");
        return v ? std::strtol(v, nullptr, 10) : 0L;
    }();
    static const char* const stop_at = std::getenv("VUQBOARD_TEST_STOP_AT");
    static bool stopped = false;
    static long steps = 0;
    ++steps;
    if (stop_at && !stopped && std::strcmp(stop_at, name) == 0) {
        stopped = true;
        ::kill(::getpid(), SIGSTOP);
    }
    if (kill_at <= 0 || steps != kill_at) return;
    std::fprintf(stderr, "vuqboard: killed at step %ld (%s)\n", steps, name);
    ::kill(::getpid(), SIGKILL);
}

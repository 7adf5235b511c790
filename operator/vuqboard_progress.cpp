// The progress line of long runs: counts and a rate on standard error, redrawn in place, at
// most a few times a second, and only when standard error is a terminal.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "operator/vuqboard.h"

namespace {

void emit(VqbProgress& p, const std::string& text) {
    if (p.sink) {
        *p.sink += text;
        return;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

int64_t vqb_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool vqb_progress_terminal() { return ::isatty(2) == 1; }

void vqb_progress_start(VqbProgress& p, bool on, int64_t now_ms) {
    p.on = on;
    p.start_ms = now_ms;
    p.next_ms = now_ms + kVqbProgressDelayMs;
}

void vqb_progress_tick(VqbProgress& p, int64_t now_ms, const char* what, uint64_t count, const char* unit,
                       const std::string& extra) {
    if (!p.on || now_ms < p.next_ms) return;
    p.next_ms = now_ms + kVqbProgressIntervalMs;
    const int64_t elapsed = now_ms - p.start_ms;
    const uint64_t rate = elapsed > 0 ? count * 1000 / static_cast<uint64_t>(elapsed) : 0;
    std::string line = std::string(what) + ": " + std::to_string(count) + " " + unit;
    if (!extra.empty()) line += ", " + extra;
    line += ", " + std::to_string(rate) + " " + unit + "/s";
    // Blanks over what is left of a longer line before it.
    const size_t length = line.size();
    if (length < p.shown) line.append(p.shown - length, ' ');
    emit(p, "\r" + line);
    p.shown = length;
}

void vqb_progress_end(VqbProgress& p) {
    if (!p.on || p.shown == 0) return;
    emit(p, "\r" + std::string(p.shown, ' ') + "\r");
    p.shown = 0;
}

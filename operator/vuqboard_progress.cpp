// The progress line of long runs: counts and a rate on standard error, redrawn in place, at
// most a few times a second, and only when standard error is a terminal. Where the total is
// known the line also gives the share done and the time left at the rate so far.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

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

// "11 s", "4 min 05 s", "2 h 07 min": seconds rounded up.
std::string span_text(uint64_t seconds) {
    char text[48];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%u s", static_cast<unsigned>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%u min %02u s", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu h %02u min",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned>(seconds / 60 % 60));
    return text;
}

// "<what>: <count> of <total> <unit> (<share> %)[, <extra>], <rate> <unit>/s[, <left> left]";
// no time left while nothing is counted yet (no rate to go by).
std::string with_total(const char* what, uint64_t count, uint64_t total, const char* unit,
                       const std::string& extra, int64_t elapsed_ms) {
    const uint64_t done = count < total ? count : total;
    std::string line = std::string(what) + ": " + vqb_grouped(count) + " of " + vqb_grouped(total) +
                       " " + unit + " (" + std::to_string(done * 100 / total) + " %)";
    if (!extra.empty()) line += ", " + extra;
    const uint64_t ms = elapsed_ms > 0 ? static_cast<uint64_t>(elapsed_ms) : 0;
    line += ", " + vqb_grouped(ms > 0 ? count * 1000 / ms : 0) + " " + unit + "/s";
    if (count > 0) {
        // (total - done) / (count / ms) milliseconds, rounded up to whole seconds.
        const uint64_t left_ms = (total - done) * ms / count;
        line += ", " + span_text((left_ms + 999) / 1000) + " left";
    }
    return line;
}

}  // namespace

int64_t vqb_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool vqb_progress_terminal() {
    return ::isatty(2) == 1;
}

void vqb_progress_start(VqbProgress& p, bool on, int64_t now_ms) {
    p.on = on;
    p.start_ms = now_ms;
    p.next_ms = now_ms + kVqbProgressDelayMs;
}

void vqb_progress_tick(VqbProgress& p, int64_t now_ms, const char* what, uint64_t count,
                       const char* unit, const std::string& extra, uint64_t total) {
    if (!p.on || now_ms < p.next_ms) return;
    p.next_ms = now_ms + kVqbProgressIntervalMs;
    const int64_t elapsed = now_ms - p.start_ms;
    std::string line;
    if (total > 0) {
        line = with_total(what, count, total, unit, extra, elapsed);
    } else {
        const uint64_t rate = elapsed > 0 ? count * 1000 / static_cast<uint64_t>(elapsed) : 0;
        line = std::string(what) + ": " + std::to_string(count) + " " + unit;
        if (!extra.empty()) line += ", " + extra;
        line += ", " + std::to_string(rate) + " " + unit + "/s";
    }
    // Blanks over what is left of a longer line before it.
    const size_t length = line.size();
    if (length < p.shown) line.append(p.shown - length, ' ');
    emit(p, "\r" + line);
    p.shown = length;
}

void vqb_progress_end(VqbProgress& p) {
    if (!p.on || p.shown == 0) return;
    std::string blank(p.shown + 2, ' ');  // in two steps: GCC 12 sees a false overlap in "\r" + ...
    blank.front() = blank.back() = '\r';
    emit(p, blank);
    p.shown = 0;
}

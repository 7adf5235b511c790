// The choice of presenter, the events dispatched to it, the exit hook and the CP437 glyphs.
#include "platform/present.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/internal.h"
#include "platform/terminal.h"
#include "platform/testing.h"

namespace {

enum class Kind : uint8_t { undecided, none, terminal, transcript };

struct Present {
    Kind kind;           // undecided until the first video event
    std::string* sink;   // tests: output goes here instead of standard output
    bool exit_hooked;    // present_exit is registered with platform_on_exit
    bool active;         // the program has shown something since the start
};

Present g_present{Kind::undecided, nullptr, false, false};

void present_exit();

// VUQ_SCREEN, or else by standard output: a terminal gets the screen drawn in place, unless
// its TERM is "dumb" (no escape sequences), which gets the transcript like a file or a pipe.
Kind choose() {
    switch (settings_screen()) {
        case ScreenSetting::kNone: return Kind::none;
        case ScreenSetting::kTerminal: return Kind::terminal;
        case ScreenSetting::kTranscript: return Kind::transcript;
        default: break;
    }
    if (!terminal_is_terminal(1)) return Kind::transcript;
    const char* term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0 ? Kind::transcript : Kind::terminal;
}

Kind kind() {
    if (g_present.kind == Kind::undecided) {
        g_present.kind = choose();
        if (g_present.kind != Kind::none && !g_present.exit_hooked) {
            g_present.exit_hooked = true;
            terminal_ignore_broken_pipe();  // a closed pipe is reported, not a silent death
            platform_on_exit(present_exit);
        }
    }
    return g_present.kind;
}

// Tests only: VUQ_TEST_HOLD=N stops the program at its Nth cursor placement, once the
// transcript is out, until a signal ends the process: a fixed moment inside a run to send
// a signal at.
void hold_if_asked() {
    static long target = -2;  // -2: not read yet; -1: no hold
    static long placements = 0;
    if (target == -2) {
        const char* v = std::getenv("VUQ_TEST_HOLD");
        target = v && *v ? std::strtol(v, nullptr, 10) : -1;
    }
    if (target < 1 || ++placements != target) return;
    for (;;) pause();
}

// At exit: the transcript flushed, or the last frame drawn and the terminal restored.
void present_exit() {
    switch (g_present.kind) {
        case Kind::transcript: transcript_flush(g_present.sink); break;
        case Kind::terminal:
            if (g_present.active) terminal_finish(g_present.sink);
            if (!g_present.sink) terminal_restore();
            break;
        default: break;
    }
}

// CP437 0x00-0x1F and 0x7F-0xFF as Unicode code points; 0x20-0x7E are ASCII.
constexpr uint16_t kLow[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t kHigh[129] = {
    0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

int present_cp437_utf8(uint8_t code, char* out) {
    uint16_t u = code;
    if (code < 0x20) u = kLow[code];
    else if (code >= 0x7F) u = kHigh[code - 0x7F];
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

void present_tap(uint8_t ch) {
    const Kind k = kind();
    if (k == Kind::none) return;
    g_present.active = true;
    if (k == Kind::transcript) transcript_tap(ch, g_present.sink);
}

void present_cursor_placed() {
    switch (kind()) {
        case Kind::transcript: transcript_flush(g_present.sink); break;
        case Kind::terminal:
            g_present.active = true;
            terminal_draw(g_present.sink, false);
            break;
        default: break;
    }
    hold_if_asked();
}

void present_break() {
    if (kind() == Kind::transcript) transcript_break(g_present.sink);
}

void present_decide() { kind(); }

bool present_shows() { return g_present.kind != Kind::none; }  // as decided: a handler decides nothing

bool present_on_view() { return present_shows() && terminal_is_terminal(1); }

void present_signal_end(const char* line) {
    if (g_present.sink) return;  // tests' presenters have no process output to end
    switch (g_present.kind) {
        case Kind::terminal: terminal_signal_end(line); break;
        case Kind::none: break;
        default: transcript_signal_end(line); break;  // undecided: nothing shown yet
    }
}

bool present_write(const char* data, size_t n) {
    if (stop_output_has_failed()) return false;  // output is lost from the first refusal on
    if (terminal_write(1, data, n)) return true;
    stop_output_failed(errno);
    return false;
}

void present_cursor_type() {
    if (kind() == Kind::terminal && g_present.active) terminal_draw(g_present.sink, false);
}

void present_bell() {
    if (kind() == Kind::terminal) terminal_bell(g_present.sink);
}

void present_wait() {
    if (kind() != Kind::terminal) return;
    g_present.active = true;  // images are drawn straight into the grid, then waited on
    terminal_draw(g_present.sink, true);
}

void platform_test_present(const char* presenter, std::string* sink) {
    g_present.sink = sink;
    g_present.active = false;
    transcript_reset();
    terminal_reset();
    if (!presenter) g_present.kind = Kind::undecided;
    else if (std::strcmp(presenter, "terminal") == 0) g_present.kind = Kind::terminal;
    else if (std::strcmp(presenter, "transcript") == 0) g_present.kind = Kind::transcript;
    else g_present.kind = Kind::none;
}

void platform_test_present_exit() { present_exit(); }

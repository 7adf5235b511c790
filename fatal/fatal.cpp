// The fatal-error handler: the alarm box, the log and context lines, the exits and the resume.
#include "fatal/fatal.h"

#include <array>
#include <cstdio>

#include "fatal/logfile.h"
#include "platform/host.h"
#include "platform/machine.h"
#include "screen/print.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

// What a resume carries to the recovery point (thrown, so every destructor on the way runs).
struct FatalResume {
    int code;  // 70 after fatal_error, 49 after fatal_out_of_memory
};

struct FatalState {
    int16_t entry_count;           // entries into the handler; never lowered (but by tests)
    int recovery_depth;            // recovery points supplied: nested fatal_with_recovery runs
    int16_t saved_col, saved_row;  // the cursor at the last resume, for the reboot banner
    FatalReportHook report_hook;   // the program's record of each report, or nullptr
    const char* log_name;          // the log's path in place of CATASTRO.TXT, or nullptr
    FatalTextHook date, time;      // the clock's texts (util/), or nullptr: ""
    FatalWaitHook wait;            // the key wait (util/), or nullptr: none
    FatalTextHook where;           // the current message file (config/), or nullptr: ""
};

FatalState g_fatal{0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A text hook's text: "" when the hook is not registered.
const char* hook_text(FatalTextHook hook) { return hook ? hook() : ""; }

constexpr const char* kLogName = "CATASTRO.TXT";
constexpr size_t kReportBytes = 512;  // the plain copy of a report's line; longer ones are cut
constexpr int kBoxWidth = 67, kBoxHeight = 9;
constexpr int kImageCells = (kBoxHeight - 1) * kImagePitch + kBoxWidth;  // 707
constexpr uint8_t kOuter = 0xDE;   // yellow on magenta, blinking: the outer frame
constexpr uint8_t kInner = 0x4E;   // yellow on red: the inner frame
constexpr uint8_t kInside = 0x4F;  // bright white on red: the field of the text

using AlarmImage = std::array<ScreenCell, kImageCells>;

// The alarm box: 9 rows of 67 cells at the top left of an image with 80-cell rows; the 13
// cells after each of the first 8 rows are blanks that are never shown. Built at compile
// time, so it exists before anything can run out.
constexpr AlarmImage make_alarm_image() {
    AlarmImage image{};
    for (ScreenCell& cell : image) cell = ScreenCell{0x20, 0x07};
    for (int r = 0; r < kBoxHeight; ++r) {
        ScreenCell* row = image.data() + r * kImagePitch;
        const bool edge = r == 0 || r == kBoxHeight - 1;
        const uint8_t outer_run = r == 0 ? 0xDF : 0xDC;  // upper / lower half blocks
        row[0] = row[kBoxWidth - 1] = ScreenCell{0xDB, kOuter};
        if (edge) {
            for (int c = 1; c < kBoxWidth - 1; ++c) row[c] = ScreenCell{outer_run, kOuter};
            continue;
        }
        row[1] = row[kBoxWidth - 2] = ScreenCell{0x20, kOuter};
        row[2] = row[kBoxWidth - 3] = ScreenCell{0xDB, kInner};
        const ScreenCell run = r == 1 ? ScreenCell{0xDF, kInner}
                               : r == kBoxHeight - 2 ? ScreenCell{0xDC, kInner}
                                                     : ScreenCell{0x20, kInside};
        for (int c = 3; c < kBoxWidth - 3; ++c) row[c] = run;
    }
    return image;
}

constexpr AlarmImage kAlarmImage = make_alarm_image();
AlarmImage g_alarm_shown;  // the image as adjusted for the display and the blink switch

[[noreturn]] void resume(int code) {
    g_fatal.saved_col = scr_cursor_col();
    g_fatal.saved_row = scr_cursor_row();
    throw FatalResume{code};
}

// The inside of the inner frame less a two-column margin on the left; no scrolling, so
// lines beyond its last row overwrite that row.
void narrow_window() { scr_set_window(nullptr, 12, 10, 70, 14, 0); }

// CATASTRO.TXT opened for appending: an existing file whose name differs only in letter case
// is the log (no second one is made beside it).
std::FILE* open_log() {
    if (g_fatal.log_name) return std::fopen(g_fatal.log_name, "ab");
    char name[64];
    return std::fopen(platform_dos_name(kLogName, name, sizeof name) ? name : kLogName, "ab");
}

// Appends the stamp (date, time, blank) and the message to the log; false when it cannot be
// opened.
bool log_message(const char* stamp, const char* format, const FatalArg* args, size_t count) {
    std::FILE* log = open_log();
    if (!log) return false;
    fatal_file_print(log, "%s", stamp);
    fatal_file_vprint(log, format, args, count);
    fatal_file_print(log, "\n");
    std::fclose(log);
    return true;
}

// The log's line once more, as one plain line for whoever watches the process when the
// screen is not on view: control characters (a message's own line ends) become blanks.
void report_plain(const char* stamp, const char* format, const FatalArg* args, size_t count) {
    char line[kReportBytes];
    const size_t n = fatal_text_print(line, sizeof line, "%s", stamp);
    fatal_text_vprint(line + n, sizeof line - n, format, args, count);
    for (char* p = line; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
    platform_report_line(line);
}

// The context line: the program's context text and the current message file, if any.
void log_context() {
    const char* c = fatal_context_text();
    const char* m = hook_text(g_fatal.where);
    const bool any = *c || *m;
    if (any) scr_print("%s,%s\a\n", c, m);
    std::FILE* log = open_log();
    if (!log) {
        scr_print("(Can't re-open CATASTRO.TXT)\n");
        return;
    }
    if (any) fatal_file_print(log, "%s,%s\n", c, m);
    std::fclose(log);
}

}  // namespace

int16_t fatal_entry_count() { return g_fatal.entry_count; }

void fatal_set_report_hook(FatalReportHook hook) { g_fatal.report_hook = hook; }

void fatal_set_log_name(const char* path) { g_fatal.log_name = path; }

void fatal_set_clock_hook(FatalTextHook date, FatalTextHook time) {
    g_fatal.date = date;
    g_fatal.time = time;
}

void fatal_set_wait_hook(FatalWaitHook wait) { g_fatal.wait = wait; }

void fatal_set_where_hook(FatalTextHook where) { g_fatal.where = where; }

const char* fatal_context_text() { return ""; }

void fatal_enter() {
    scr_cursor_shape(kCursorUnderline);
    ++g_fatal.entry_count;
    if (g_fatal.entry_count == 1) {
        platform_report_begins();  // lost screen output must not stop the report before its log
        return;
    }
    // A nested entry: the report in progress (or the one recovered from) stays as it is.
    narrow_window();
    scr_goto(g_fatal.saved_col, g_fatal.saved_row);
    scr_set_colour(0x4E);
    scr_print("\n         \x10\x10\x10 YOU SHOULD REBOOT YOUR COMPUTER \x11\x11\x11\n");
    scr_track_cursor(1);
    scr_goto(0, 23);
    platform_exit(80);
}

void fatal_alarm_window(int blink) {
    for (int i = 0; i < kImageCells; ++i) {
        ScreenCell cell = kAlarmImage[i];
        if (!scr_colour_display()) cell.attr = static_cast<uint8_t>((cell.attr & 0x8F) | 0x0F);
        if (!blink) cell.attr &= 0x7F;
        g_alarm_shown[i] = cell;
    }
    scr_show_image(g_alarm_shown.data(), 0, 0, kBoxWidth - 1, kBoxHeight - 1, 7, 8);
    narrow_window();
    scr_goto(12, 10);
    scr_set_colour(kInside);
}

void fatal_vlog(int blink, const char* format, const FatalArg* args, size_t count) {
    fatal_alarm_window(blink);
    scr_print("%s %s\n", hook_text(g_fatal.date), hook_text(g_fatal.time));
    scr_vprint(format, args, count);
    scr_print("\n");
    char stamp[32];  // the log's date and time, read again as the log has always done
    fatal_text_print(stamp, sizeof stamp, "%s %s ", hook_text(g_fatal.date),
                     hook_text(g_fatal.time));
    if (!log_message(stamp, format, args, count)) scr_print("(Can't open CATASTRO.TXT)\n");
    // A program with its own record of reports says them itself; else the plain line.
    if (g_fatal.report_hook)
        g_fatal.report_hook(format, args, count);
    else
        report_plain(stamp, format, args, count);
    if (g_fatal.entry_count != 1) return;  // the out-of-memory path has no context line
    log_context();
}

void fatal_no_recovery() {
    if (g_fatal.recovery_depth > 0) return;
    scr_print("\n\nUnexpected exit, no recovery method supplied...\n");
    scr_goto(0, 23);
    platform_exit(90);
}

[[noreturn]] void fatal_leave() {
    scr_cursor_shape(kCursorUnderline);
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
    scr_print("Please either reduce your memory requirements\n");
    scr_print("or install more memory, and try again.\n");
    scr_set_colour(0x4E);
    scr_print("    << Press any key to proceed >>");
    if (g_fatal.wait) g_fatal.wait();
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

void fatal_test_reset() {
    g_fatal.entry_count = 0;
    g_fatal.saved_col = g_fatal.saved_row = 0;
}

// The machine's settings from the environment, read where they are used and checked before a
// run: VUQ_SCREEN (the presenter) and VUQ_CLOCK (a fixed clock). An unset or empty setting
// means the default.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/internal.h"

namespace {

constexpr int kFirstYear = 1980, kLastYear = 2099;  // what DOS's Get Date can answer
constexpr size_t kShownValue = 60;                   // of a refused value, at most this much

const char* setting(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// `width` digits at text; -1 when any is not a digit.
int digits(const char* text, int width) {
    int n = 0;
    for (int i = 0; i < width; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// "YYYY-MM-DD HH:MM:SS" exactly, a real day from 1980 to 2099, a real time of day.
bool parse_clock(const char* text, ClockSetting* c) {
    if (std::strlen(text) != 19) return false;
    static constexpr char kPattern[] = "dddd-dd-dd dd:dd:dd";
    for (int i = 0; i < 19; ++i)
        if (kPattern[i] != 'd' && text[i] != kPattern[i]) return false;
    c->year = digits(text, 4);
    c->month = digits(text + 5, 2);
    c->day = digits(text + 8, 2);
    c->hour = digits(text + 11, 2);
    c->minute = digits(text + 14, 2);
    c->second = digits(text + 17, 2);
    if (c->year < kFirstYear || c->year > kLastYear || c->month < 1 || c->month > 12) return false;
    if (c->day < 1 || c->day > days_in_month(c->year, c->month)) return false;
    return c->hour >= 0 && c->hour <= 23 && c->minute >= 0 && c->minute <= 59 && c->second >= 0 &&
           c->second <= 59;
}

// name="value" (cut, with anything unprintable as '?') and why it is refused.
const char* refuse(const char* name, const char* value, const char* why) {
    static char message[256];
    char shown[kShownValue + 4];
    size_t n = 0;
    for (; value[n] && n < kShownValue; ++n)
        shown[n] = value[n] >= 0x20 && value[n] < 0x7F ? value[n] : '?';
    if (value[n]) shown[n++] = '.', shown[n++] = '.', shown[n++] = '.';
    shown[n] = 0;
    std::snprintf(message, sizeof message, "%s=\"%s\" %s", name, shown, why);
    return message;
}

}  // namespace

ScreenSetting settings_screen() {
    const char* v = setting("VUQ_SCREEN");
    if (!v) return ScreenSetting::kAuto;
    if (std::strcmp(v, "terminal") == 0) return ScreenSetting::kTerminal;
    if (std::strcmp(v, "transcript") == 0) return ScreenSetting::kTranscript;
    if (std::strcmp(v, "none") == 0) return ScreenSetting::kNone;
    return ScreenSetting::kBad;
}

bool settings_clock(ClockSetting* clock) {
    const char* v = setting("VUQ_CLOCK");
    return v && parse_clock(v, clock);
}

const char* platform_settings_problem() {
    if (settings_screen() == ScreenSetting::kBad)
        return refuse("VUQ_SCREEN", setting("VUQ_SCREEN"), "is not one of terminal, transcript, none");
    ClockSetting clock;
    if (const char* v = setting("VUQ_CLOCK"); v && !parse_clock(v, &clock))
        return refuse("VUQ_CLOCK", v,
                      "is not a date and time \"YYYY-MM-DD HH:MM:SS\" from 1980 to 2099");
    return nullptr;
}

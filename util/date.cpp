// Dates and times: the DOS clock, packed values, their texts and parsers, day numbers.
#include "util/date.h"

#include <cstdio>

#include "platform/machine.h"
#include "util/text.h"

namespace {

// Month names, slot 0 empty; the name of month m is slot m.
constexpr char kMonthName[13][4] = {"",    "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kNoMonthName = "???";  // months 13-15 lie outside the table

// Days before the first of month m (index m - 1) in a common year.
constexpr int16_t kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

struct DateState {
    char date_buf[9];    // date_text: "MM/DD/YY" and NUL
    char time_buf[9];    // time_text: "HH:MM:SS" and NUL
    char month_buf[10];  // date_text_month: "DD-MMM-YY" and NUL
};
DateState g_date{};

unsigned day_of(PackedDate d) { return d & 0x1F; }
unsigned month_of(PackedDate d) { return (d >> 5) & 0x0F; }
unsigned year_field_of(PackedDate d) { return d >> 9; }

Registers dos_call(uint8_t function) {
    Registers r{};
    r.ax = static_cast<uint16_t>(function << 8);
    platform_interrupt(0x21, r);
    return r;
}

constexpr long kNumberCap = 1000000000L;  // scanned numbers saturate here

// Reads up to `max` decimal integers separated by `sep`, as scanf does with "%d<sep>%d...":
// blanks before each number are skipped, a sign is allowed, the separator must follow
// the number directly. Returns how many numbers were read. Values saturate at
// kNumberCap rather than overflow.
int scan_numbers(const char* t, char sep, long* out, int max) {
    int count = 0;
    while (count < max) {
        if (count > 0) {
            if (*t != sep) break;
            ++t;
        }
        while (text_is_space(*t)) ++t;
        bool negative = false;
        if (*t == '+' || *t == '-') negative = (*t++ == '-');
        if (!text_is_digit(*t)) break;
        long v = 0;
        for (; text_is_digit(*t); ++t) {
            v = v * 10 + (*t - '0');
            if (v > kNumberCap) v = kNumberCap;
        }
        out[count++] = negative ? -v : v;
    }
    return count;
}

// Packs the fields as 16-bit sums: out-of-range fields are neither masked nor checked.
uint16_t pack(long high, unsigned high_shift, long mid, long low) {
    const unsigned long sum = (static_cast<unsigned long>(high) << high_shift) +
                              (static_cast<unsigned long>(mid) << 5) +
                              static_cast<unsigned long>(low);
    return static_cast<uint16_t>(sum);
}

bool leap(int year_field) { return year_field % 4 == 0; }

}  // namespace

PackedDate date_today() {
    const Registers r = dos_call(0x2A);  // CX year, DH month, DL day
    return pack(r.cx - 1980, 9, r.dx >> 8, r.dx & 0xFF);
}

int16_t date_weekday() { return static_cast<int16_t>(dos_call(0x2A).ax & 0xFF); }

PackedTime time_now() {
    const Registers r = dos_call(0x2C);  // CH hours, CL minutes, DH seconds, DL hundredths
    return pack(r.cx >> 8, 11, r.cx & 0xFF, (r.dx >> 8) / 2);
}

const char* date_text(PackedDate d) {
    if (d == 0) return "";
    std::snprintf(g_date.date_buf, sizeof g_date.date_buf, "%02u/%02u/%02u", month_of(d),
                  day_of(d), (year_field_of(d) + 1980) % 100);
    return g_date.date_buf;
}

const char* time_text(PackedTime t) {
    std::snprintf(g_date.time_buf, sizeof g_date.time_buf, "%02u:%02u:%02u", (t >> 11) & 0x1Fu,
                  (t >> 5) & 0x3Fu, (t & 0x1Fu) * 2);
    return g_date.time_buf;
}

const char* date_text_month(PackedDate d) {
    const unsigned m = month_of(d);
    std::snprintf(g_date.month_buf, sizeof g_date.month_buf, "%02u-%s-%02u", day_of(d),
                  m <= 12 ? kMonthName[m] : kNoMonthName, (year_field_of(d) + 1980) % 100);
    return g_date.month_buf;
}

PackedDate date_parse(const char* text) {
    long f[3];
    if (scan_numbers(text, '/', f, 3) != 3) {
        if (scan_numbers(text, '/', f, 2) != 2) return kNoDate;
        f[2] = (year_field_of(date_today()) + 1980) % 100;
    }
    long year = f[2];
    if (year < 80) year += 2000;
    else if (year < 100) year += 1900;
    return pack(year - 1980, 9, f[0], f[1]);
}

PackedTime time_parse(const char* text) {
    long f[3];
    if (scan_numbers(text, ':', f, 3) != 3) {
        if (scan_numbers(text, ':', f, 2) != 2) return kNoTime;
        f[2] = 0;
    }
    return pack(f[0], 11, f[1], f[2] / 2);
}

DayNumber date_day_number(PackedDate d) {
    const int y = static_cast<int>(year_field_of(d));
    const unsigned m = month_of(d);
    int n = 365 * y + (y + 3) / 4;
    if (m >= 1 && m <= 12) n += kDaysBefore[m - 1];  // other months add nothing
    if (m > 2 && leap(y)) n += 1;
    n += static_cast<int>(day_of(d)) - 1;
    return static_cast<DayNumber>(n);  // 16-bit, as the form's users expect
}

PackedDate date_from_day_number(DayNumber n) {
    if (n < 0) return 0;
    int y = 0;  // year - 1980
    int s = 0;  // day number of 1 January of year y
    int length = 366;
    while (s + length <= n) {
        s += length;
        ++y;
        length = leap(y) ? 366 : 365;
    }
    const int r = n - s;
    int month = 12;
    int p = 0;  // days before the month
    for (int i = 1; i <= 11; ++i) {
        const int v = kDaysBefore[i] + ((leap(y) && i >= 2) ? 1 : 0);
        if (r < v) {
            month = i;
            break;
        }
        p = v;
    }
    return pack(y, 9, month, r - p + 1);
}

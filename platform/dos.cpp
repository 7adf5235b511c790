// INT 21h: the DOS services the program uses (vectors, date and time, DTA, find first/next).
#include <ctime>

#include "platform/internal.h"

namespace {

// Day of the week, 0 for Sunday, of a date of the Gregorian calendar (no time zone involved,
// so a fixed clock reads the same everywhere).
int weekday(int year, int month, int day) {
    static constexpr int kMonthOffset[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) --year;
    return (year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day) % 7;
}

// The host's local time, or the fixed VUQ_CLOCK="YYYY-MM-DD HH:MM:SS" when it is set and
// valid (the process entry refuses a bad one before the run).
std::tm clock_now(int* hundredths) {
    std::tm tm{};
    ClockSetting fixed;
    if (settings_clock(&fixed)) {
        tm.tm_year = fixed.year - 1900;
        tm.tm_mon = fixed.month - 1;
        tm.tm_mday = fixed.day;
        tm.tm_hour = fixed.hour;
        tm.tm_min = fixed.minute;
        tm.tm_sec = fixed.second;
        tm.tm_wday = weekday(fixed.year, fixed.month, fixed.day);
        *hundredths = 0;
        return tm;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    localtime_r(&ts.tv_sec, &tm);
    *hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return tm;
}

void get_date(Registers& r) {  // AH=2Ah: CX year, DH month, DL day, AL weekday
    int hs;
    std::tm tm = clock_now(&hs);
    r.cx = static_cast<uint16_t>(tm.tm_year + 1900);
    r.dx = reg_make(static_cast<uint8_t>(tm.tm_mon + 1), static_cast<uint8_t>(tm.tm_mday));
    r.ax = reg_make(0x2A, static_cast<uint8_t>(tm.tm_wday));
}

void get_time(Registers& r) {  // AH=2Ch: CH hour, CL minute, DH second, DL hundredths
    int hs;
    std::tm tm = clock_now(&hs);
    r.cx = reg_make(static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min));
    r.dx = reg_make(static_cast<uint8_t>(tm.tm_sec), static_cast<uint8_t>(hs));
}

void get_vector(Registers& r) {  // AH=35h: AL vector -> ES:BX
    FarAddress a = platform_vector_address(reg_lo(r.ax));
    r.es = platform_far_segment(a);
    r.bx = platform_far_offset(a);
}

}  // namespace

void dos_service(Registers& r) {
    switch (reg_hi(r.ax)) {
        case 0x1A: dos_set_dta(r); break;
        case 0x25:  // set vector AL to DS:DX; the host handler behind it stays unknown
            platform_set_vector(reg_lo(r.ax), platform_make_far(r.ds, r.dx), nullptr);
            break;
        case 0x2A: get_date(r); break;
        case 0x2C: get_time(r); break;
        case 0x2F: dos_get_dta(r); break;
        case 0x35: get_vector(r); break;
        case 0x4E: dos_find_first(r); break;
        case 0x4F: dos_find_next(r); break;
        default: set_carry(r, true); r.ax = 0x0001; break;  // invalid function
    }
}

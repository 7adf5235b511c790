// Dates and times in the 16-bit packed DOS form: today and now, texts, parsing, day numbers.
//
// PackedDate: bits 0-4 day, 5-8 month, 9-15 year - 1980 (0 stands for "no date").
// PackedTime: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours.
// DayNumber:  days since 1 January 1980 (day 0); exact through 17 September 2069 (32,767).
// A year is a leap year when it is divisible by 4 (true for every year the form can hold
// that matters here, 1980 to 2099).
#pragma once

#include <cstdint>

using PackedDate = uint16_t;
using PackedTime = uint16_t;
using DayNumber = int16_t;

constexpr PackedDate kNoDate = 0xFFFF;  // date_parse: the text holds no date
constexpr PackedTime kNoTime = 0xFFFF;  // time_parse: the text holds no time

// Today's date and the time of day, from DOS (INT 21h functions 2Ah and 2Ch). An odd
// second loses its last second and hundredths are dropped.
PackedDate date_today();
int16_t date_weekday();  // 0 = Sunday ... 6 = Saturday
PackedTime time_now();

// Texts in static buffers, each overwritten by the next call of the same operation.
const char* date_text(PackedDate d);        // "MM/DD/YY"; "" for date 0
const char* time_text(PackedTime t);        // "HH:MM:SS" (seconds always even)
const char* date_text_month(PackedDate d);  // "DD-MMM-YY"; date 0 gives "00--80"

// "M/D/Y" or "M/D" (the current year), as written by date_text; years below 80 are in
// 2000-2079, other two-digit years in 1900-1999, and a year of three digits or more is
// taken as written. No field is range-checked. kNoDate when the text holds no date.
PackedDate date_parse(const char* text);
// "H:M:S" or "H:M" (seconds 0). No field is range-checked. kNoTime when there is none.
PackedTime time_parse(const char* text);

// Day number of a packed date (16-bit arithmetic, as the form's users expect).
DayNumber date_day_number(PackedDate d);
// The packed date of a day number: the exact inverse of date_day_number from day 0
// through 32,767; a negative day number gives 0 (no date).
PackedDate date_from_day_number(DayNumber n);

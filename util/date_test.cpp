// Tests of packed dates and times: the DOS clock, texts, parsers and day numbers.
#include "util/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

namespace chr = std::chrono;

// Sums the fields without masking and without using the code under test: 22 December 2026 is 46 *
// 512 + 12 * 32 + 22 = 23958. Month 0 is accepted, which the last test relies on.
constexpr PackedDate make_date(int year, int month, int day) {
    return static_cast<PackedDate>((year - 1980) * 512 + month * 32 + day);
}
// Integer division drops an odd second, so 10:15:37 and 10:15:36 both pack to 10 * 2048 + 15 * 32
// + 18 = 20978.
constexpr PackedTime make_time(int h, int m, int s) {
    return static_cast<PackedTime>(h * 2048 + m * 32 + s / 2);
}

// Sets the machine's clock for the rest of the test program.
void set_clock(const char* when) { setenv("VUQ_CLOCK", when, 1); }

TEST(DateClock, TodayWeekdayAndNowComeFromTheDosClock) {
    set_clock("2026-12-22 10:15:37");
    EXPECT_EQ(date_today(), make_date(2026, 12, 22));
    EXPECT_EQ(date_weekday(), 2);  // a Tuesday
    EXPECT_EQ(time_now(), make_time(10, 15, 36));
    EXPECT_EQ(time_now() & 0x1F, 18);  // an odd second loses its last second
    EXPECT_STREQ(time_text(time_now()), "10:15:36");
    set_clock("1980-01-06 00:00:00");
    EXPECT_EQ(date_today(), make_date(1980, 1, 6));
    EXPECT_EQ(date_weekday(), 0);  // a Sunday
    EXPECT_EQ(time_now(), 0);
}

TEST(DateText, FixedWidthTexts) {
    struct Row { PackedDate d; const char* slashed; const char* named; };
    const Row rows[] = {
        {make_date(1992, 3, 1), "03/01/92", "01-MAR-92"},
        {make_date(2003, 1, 5), "01/05/03", "05-JAN-03"},
        {make_date(2023, 12, 31), "12/31/23", "31-DEC-23"},
        {make_date(2107, 12, 31), "12/31/07", "31-DEC-07"},
        {0, "", "00--80"},  // no date; slot 0 is the empty month name
    };
    // The 2107 row has year field 127, the largest that seven bits hold; the texts keep only the
    // year modulo 100, so it reads 07 just as 2007 would.
    for (const Row& r : rows) {
        EXPECT_STREQ(date_text(r.d), r.slashed) << r.named;
        EXPECT_STREQ(date_text_month(r.d), r.named);
    }
    struct TimeRow { PackedTime t; const char* text; };
    const TimeRow times[] = {
        {0, "00:00:00"}, {make_time(23, 59, 58), "23:59:58"}, {make_time(7, 5, 3), "07:05:02"}};
    for (const TimeRow& r : times) EXPECT_STREQ(time_text(r.t), r.text);
}

TEST(DateText, EachOperationReusesItsOwnBuffer) {
    const char* first = date_text_month(make_date(1992, 3, 1));
    const char* second = date_text_month(make_date(2000, 2, 29));
    // The addresses are compared here, not the texts: the second call wrote over the first result,
    // so `first` now reads as the 2000 date.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "29-FEB-00");
    const char* slashed = date_text(make_date(1992, 3, 1));
    const char* time = time_text(make_time(1, 2, 4));
    EXPECT_STREQ(slashed, "03/01/92");  // untouched by the other operations
    EXPECT_STREQ(time, "01:02:04");
    EXPECT_STREQ(second, "29-FEB-00");
}

TEST(DateText, EveryPackedValueGivesATextThatFitsItsWidth) {
    // The counter is wider than 16 bits because a uint16_t could never exceed 0xFFFF and the loop
    // would not end.
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        const auto d = static_cast<PackedDate>(v);
        ASSERT_LE(std::string(date_text(d)).size(), 8u) << v;
        ASSERT_EQ(std::string(date_text_month(d)).size(), 9u - (((v >> 5) & 15) == 0 ? 3 : 0)) << v;
        ASSERT_EQ(std::string(time_text(d)).size(), 8u) << v;
    }
}

TEST(DateParse, SlashedDatesWithCenturyRuleAndCurrentYear) {
    // The rows without a year take it from the clock, so it is fixed at 2026 before anything is
    // parsed.
    set_clock("2026-06-15 12:00:00");
    struct Row { const char* text; PackedDate d; };
    const Row rows[] = {
        {"3/1/92", make_date(1992, 3, 1)},
        {"3/1/05", make_date(2005, 3, 1)},
        {"12/31/79", make_date(2079, 12, 31)},
        {"12/31/80", make_date(1980, 12, 31)},
        {"03/01/92", make_date(1992, 3, 1)},
        {" 3/ 1/ 92", make_date(1992, 3, 1)},  // blanks before numbers, as scanf allows
        {"12/25", make_date(2026, 12, 25)},     // the current year
        {"1/2", make_date(2026, 1, 2)},
        {"12/25/x", make_date(2026, 12, 25)},   // only two numbers read
        {"3/1/1992", make_date(1992, 3, 1)},    // a full year is taken as written
        {"abc", kNoDate},
        {"", kNoDate},
        {"12", kNoDate},
        {"12 /25", kNoDate},                    // the slash must follow the number
        {"12-25-92", kNoDate},
    };
    for (const Row& r : rows) EXPECT_EQ(date_parse(r.text), r.d) << '"' << r.text << '"';
    // This round trip works for 1980 to 2079 only, since the text keeps two year digits: 11 comes
    // back as 2011, but 2080 would be written as 80 and read as 1980.
    EXPECT_EQ(date_parse(date_text(make_date(2011, 7, 4))), make_date(2011, 7, 4));
}

TEST(DateParse, TimesWithOptionalSeconds) {
    struct Row { const char* text; PackedTime t; };
    const Row rows[] = {
        {"7:05", make_time(7, 5, 0)},      {"10:15:37", make_time(10, 15, 36)},
        {"23:59:59", make_time(23, 59, 58)}, {"0:0:0", 0},
        {"7", kNoTime},                    {"", kNoTime},
        {"x:10", kNoTime},                 {"7.05", kNoTime},
        {"99999999999999999999:1", 1 * 32},  // hours saturate at 10^9 (low 5 bits 0): no overflow
    };
    for (const Row& r : rows) EXPECT_EQ(time_parse(r.text), r.t) << '"' << r.text << '"';
    EXPECT_EQ(time_parse(time_text(make_time(18, 30, 44))), make_time(18, 30, 44));
}

TEST(DayNumber, KnownDays) {
    struct Row { PackedDate d; DayNumber n; };
    // The last row is the upper limit: 365 * 89 + 23 leap days + 243 days before September + 16 =
    // 32767, the largest value a DayNumber holds.
    const Row rows[] = {
        {make_date(1980, 1, 1), 0},       {make_date(1980, 3, 1), 60},
        {make_date(1981, 1, 1), 366},     {make_date(1984, 2, 29), 1520},
        {make_date(2000, 2, 29), 7364},   {make_date(2000, 3, 1), 7365},
        {make_date(2023, 12, 31), 16070}, {make_date(2068, 12, 31), 32507},
        {make_date(2069, 9, 17), 32767},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(date_day_number(r.d), r.n) << date_text(r.d);
        EXPECT_EQ(date_from_day_number(r.n), r.d) << r.n;
    }
}

TEST(DayNumber, EveryDayRoundTripsAndFollowsTheCalendar) {
    // std::chrono serves as the reference calendar. It applies the full Gregorian rule, which
    // agrees with the divisible-by-4 rule over this span because 2000 is a leap year.
    const chr::sys_days epoch = chr::year{1980} / chr::January / 1;
    const chr::sys_days last = chr::year{2069} / chr::September / 17;
    for (chr::sys_days day = epoch; day <= last; day += chr::days{1}) {
        const chr::year_month_day ymd{day};
        const PackedDate d = make_date(static_cast<int>(ymd.year()),
                                       static_cast<int>(static_cast<unsigned>(ymd.month())),
                                       static_cast<int>(static_cast<unsigned>(ymd.day())));
        // The count runs from 0 to 32767 at `last`, so the cast to 16 bits does not wrap; a later
        // end date would turn it negative.
        const auto n = static_cast<DayNumber>((day - epoch).count());
        ASSERT_EQ(date_day_number(d), n) << date_text(d);
        ASSERT_EQ(date_from_day_number(n), d) << n;
    }
}

TEST(DayNumber, AnyInputEndsWithoutHangOrStrayRead) {
    // Negative day numbers (beyond 17 September 2069 in 16 bits) give "no date".
    for (int n = -32768; n < 0; ++n) ASSERT_EQ(date_from_day_number(static_cast<DayNumber>(n)), 0);
    // Months 0 and 13-15 lie outside the tables; the sanitizers see any stray read.
    for (unsigned v = 0; v <= 0xFFFF; ++v) date_day_number(static_cast<PackedDate>(v));
    // 365 * 1 + (1 + 3) / 4 + 1 - 1 = 366, the same number as 1 January 1981, so the inverse
    // cannot give month 0 back.
    EXPECT_EQ(date_day_number(make_date(1981, 0, 1)), 366);  // month 0 adds nothing
}

}  // namespace

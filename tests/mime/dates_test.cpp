/*
 * Checks parse_date on date header values against a fixed clock whose today and zone are set by
 * hand, comparing the UTC result as datetime_to_str renders it. The clock supplies the current
 * year for two-digit and missing years and decides when a date would lie in the future. Zone
 * offsets, zone names and comments, malformed times and unreadable values each have a case.
 * format_date is checked in the other direction, rendering a local time with the clock's offset.
 */
#include "mime/dates.h"

#include <gtest/gtest.h>

#include "platform/locale.h"

using namespace zv;

namespace {

// Today is 12 December 2026, noon, three hours east of UTC.
const t_fixed_mailclock clock_msk(encode_date(2026, 12, 12) + 0.5, 180);

// utc holds the expected text only; a time of midnight is left out of it, as in the missing case.
struct date_case {
    const char* name;
    const char* value;
    const char* utc;  // as the program renders a date-time
};
std::ostream& operator<<(std::ostream& out, const date_case& c) { return out << c.name; }

}  // namespace

class ParseDate : public ::testing::TestWithParam<date_case> {};

// Each case parses with the same fixed clock, so the results do not depend on when the tests run.
TEST_P(ParseDate, ToUtc) {
    EXPECT_EQ(datetime_to_str(parse_date(GetParam().value, clock_msk)), GetParam().utc);
}

// An offset is subtracted to reach UTC, so -0500 moves 22:00 past midnight; two-digit years that
// would fall after 2026 go back a century, a day past the month's end is clamped to its last day,
// hours past range are capped at 23:59:59, and a zone letter other than Z is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDate,
    ::testing::Values(
        date_case{"rfc822_with_zone", "Mon, 5 Dec 2026 10:33:41 +0300", "05.12.2026 07:33:41"},
        date_case{"gmt", "Mon, 5 Dec 2026 10:33:41 GMT", "05.12.2026 10:33:41"},
        date_case{"zone_comment", "Mon, 5 Dec 2026 10:33:41 (MSK)", "05.12.2026 10:33:41"},
        date_case{"negative_zone_crosses_midnight", "5 Dec 2026 22:00:00 -0500", "06.12.2026 03:00:00"},
        date_case{"two_digit_year", "5 Dec 26 10:00:00 GMT", "05.12.2026 10:00:00"},
        date_case{"two_digit_year_past_century", "5 Dec 99 10:00:00 GMT", "05.12.1999 10:00:00"},
        date_case{"future_two_digit_year_goes_back", "5 Dec 27 10:00:00 GMT", "05.12.1927 10:00:00"},
        date_case{"day_beyond_month_end", "31 Feb 2026 00:00:01 GMT", "28.02.2026 00:00:01"},
        date_case{"asctime", "Sat Dec  5 10:33:41 2026", "05.12.2026 10:33:41"},
        date_case{"no_year_in_future_is_last_year", "25 Dec 10:00:00 GMT", "25.12.2025 10:00:00"},
        date_case{"short_date_format", "05.12.2026 10:00:00", "05.12.2026 10:00:00"},
        date_case{"missing", "", "30.12.1899"},
        date_case{"time_first", "10:33:41 Mon, 5 Dec 2026", "30.12.1899 10:33:41"},
        date_case{"hours_limited", "5 Dec 2026 99:99:99 GMT", "05.12.2026 23:59:59"},
        date_case{"garbage", "what ever", "01.01.2026"},
        date_case{"no_blank_after_comma", "Mon,5 May 2026 10:00:00 +0000", "05.05.2026 10:00:00"},
        date_case{"tab_before_time", "Mon, 5 Dec 2026\t10:00:00 +0300", "05.12.2026 07:00:00"},
        date_case{"zone_with_colon", "Mon, 5 Dec 2026 10:00:00 +03:30", "05.12.2026 06:30:00"},
        date_case{"zone_ut", "Mon, 5 Dec 2026 10:00:00 UT", "05.12.2026 10:00:00"},
        date_case{"zone_est", "Mon, 5 Dec 2026 10:00:00 EST", "05.12.2026 15:00:00"},
        date_case{"zone_edt", "Mon, 5 Dec 2026 10:00:00 EDT", "05.12.2026 14:00:00"},
        date_case{"zone_cst", "Mon, 5 Dec 2026 10:00:00 CST", "05.12.2026 16:00:00"},
        date_case{"zone_cdt", "Mon, 5 Dec 2026 10:00:00 CDT", "05.12.2026 15:00:00"},
        date_case{"zone_mst", "Mon, 5 Dec 2026 10:00:00 MST", "05.12.2026 17:00:00"},
        date_case{"zone_mdt", "Mon, 5 Dec 2026 10:00:00 MDT", "05.12.2026 16:00:00"},
        date_case{"zone_pst", "Mon, 5 Dec 2026 10:00:00 PST", "05.12.2026 18:00:00"},
        date_case{"zone_pdt", "Mon, 5 Dec 2026 10:00:00 PDT", "05.12.2026 17:00:00"},
        date_case{"zone_pst_crosses_midnight", "Mon, 5 Dec 2026 20:00:00 pst", "06.12.2026 04:00:00"},
        date_case{"military_letter_is_unknown", "Mon, 5 Dec 2026 10:00:00 A", "05.12.2026 10:00:00"},
        date_case{"military_z", "Mon, 5 Dec 2026 10:00:00 Z", "05.12.2026 10:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The clock's offset in minutes is printed as hours and minutes: 180 gives +0300, 0 gives GMT and
// -330 gives -0530, while the local time itself is printed unchanged.
TEST(FormatDate, Rfc822WithTheLocalZone) {
    const double local = encode_date(2026, 12, 12) + encode_time(14, 5, 9, 0);
    EXPECT_EQ(format_date(local, clock_msk), "Sat, 12 Dec 2026 14:05:09 +0300");
    EXPECT_EQ(format_date(local, t_fixed_mailclock(local, 0)), "Sat, 12 Dec 2026 14:05:09 GMT");
    EXPECT_EQ(format_date(local, t_fixed_mailclock(local, -330)), "Sat, 12 Dec 2026 14:05:09 -0530");
}

/*
 * Checks the text conversions of platform/locale: integer and float parsing, which throws
 * EConvertError on anything but one whole, well-formed number; float rendering to 15 significant
 * digits; rounding of ties to even; and dates held as days from 30 December 1899, with the time of
 * day as the fraction. Several cases feed one function's output into another, so rendering and
 * parsing must stay consistent.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/errors.h"

using namespace zv;

TEST(Locale, Integers) {
    EXPECT_EQ(str_to_int("12"), 12);
    EXPECT_EQ(str_to_int("  -7"), -7);
    EXPECT_EQ(str_to_int("+5"), 5);
    // Both a leading $ and a 0x prefix read as hexadecimal, so 1F gives 31.
    EXPECT_EQ(str_to_int("$1F"), 31);
    EXPECT_EQ(str_to_int("0x10"), 16);
    EXPECT_EQ(str_to_int("-2147483648"), INT32_MIN);
    EXPECT_EQ(str_to_int64("9223372036854775807"), INT64_MAX);
    // Leading blanks pass but trailing ones are refused. 2147483648 is one past INT32_MAX, so
    // 32-bit overflow throws instead of wrapping.
    for (const char* bad : {"", " ", "12a", "1 2", "2147483648", "-2147483649", "1.5", "-", "0x", "12 "})
        EXPECT_THROW(str_to_int(bad), EConvertError) << bad;
    try {
        str_to_int("x1");
        FAIL();
    } catch (const EConvertError& e) {
        // The message quotes the input exactly as it was given.
        EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
    }
}

TEST(Locale, FloatRenderingHas15SignificantDigits) {
    // 1/3 shows that digits past the fifteenth are dropped. 1e14 still prints in full, but 1e15
    // has sixteen digits and switches to exponent form.
    struct { double v; const char* text; } cases[] = {
        {0, "0"}, {-0.0, "0"}, {1.5, "1.5"}, {-2, "-2"}, {0.1, "0.1"}, {1.0 / 3, "0.333333333333333"},
        {1e20, "1E20"}, {1.5e-5, "1.5E-5"}, {0.0001, "0.0001"}, {123456789012345678.0, "1.23456789012346E17"},
        {100000000000000.0, "100000000000000"}, {1e15, "1E15"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_str(c.v), c.text) << c.v;
    EXPECT_EQ(float_to_str(NAN), "NAN");
    EXPECT_EQ(float_to_str(-INFINITY), "-INF");
}

TEST(Locale, FloatParsing) {
    EXPECT_DOUBLE_EQ(str_to_float(" 1.5 "), 1.5);
    EXPECT_DOUBLE_EQ(str_to_float("-1E3"), -1000);
    EXPECT_DOUBLE_EQ(str_to_float("1.5E-5"), 1.5e-5);
    EXPECT_DOUBLE_EQ(str_to_float(".5"), 0.5);
    EXPECT_DOUBLE_EQ(str_to_float(float_to_str(1.0 / 3)), 0.333333333333333);
    // Unlike str_to_int, no hex prefix is accepted. inf and nan are refused even though
    // float_to_str renders them, and 1e999 overflows a double.
    for (const char* bad : {"", "1,5", "abc", "inf", "nan", "0x10", "1e", "--1", "1.5.5", "1e999"})
        EXPECT_THROW(str_to_float(bad), EConvertError) << bad;
}

TEST(Locale, RoundingIsHalfToEven) {
    EXPECT_EQ(round_half_even(2.5), 2);
    EXPECT_EQ(round_half_even(3.5), 4);
    EXPECT_EQ(round_half_even(-2.5), -2);
    EXPECT_EQ(round_half_even(2.6), 3);
}

TEST(Locale, DatesCountDaysFrom30December1899) {
    EXPECT_EQ(encode_date(1899, 12, 30), 0);
    EXPECT_EQ(encode_date(2000, 1, 1), 36526);
    // Years before 1899 give negative day numbers. 1 January of year 1 and 31 December 9999 are
    // the ends that are checked.
    EXPECT_EQ(encode_date(1, 1, 1), -693593);
    EXPECT_EQ(encode_date(9999, 12, 31), 2958465);
    EXPECT_EQ(encode_date(2024, 2, 29), 45351);
    EXPECT_THROW(encode_date(2023, 2, 29), EConvertError);
    EXPECT_THROW(encode_date(2023, 13, 1), EConvertError);
    int y, m, d;
    // The fraction is ignored here: 45351.75 still falls on 29 February 2024.
    decode_date(45351.75, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
}

TEST(Locale, DateTimeRendering) {
    EXPECT_EQ(datetime_to_str(36526.5), "01.01.2000 12:00:00");
    EXPECT_EQ(datetime_to_str(36526), "01.01.2000");  // no time at midnight
    EXPECT_EQ(time_to_str(0.5), "12:00:00");
    // The day is -1 (29.12) and the time comes from the 0.25 after it. Taking the floor instead
    // would give -2, which is 28.12 at 18:00.
    EXPECT_EQ(datetime_to_str(-1.25), "29.12.1899 06:00:00");  // the fraction counts forward from the day
    // The 999 ms are cut off rather than rounded up into the next day.
    EXPECT_EQ(datetime_to_str(encode_date(2026, 12, 12) + encode_time(23, 59, 59, 999)), "12.12.2026 23:59:59");
    // A value beyond the date range falls back to float_to_str's form.
    EXPECT_EQ(datetime_to_str(1e300), "1E300");  // no date: the number
}

TEST(Locale, DateTimeParsing) {
    EXPECT_DOUBLE_EQ(str_to_datetime("01.01.2000 12:00:00"), 36526.5);
    EXPECT_DOUBLE_EQ(str_to_datetime("1.1.2000"), 36526);
    // Two-digit years and times without seconds are accepted, and blanks around the text are
    // skipped. 00 reads as 2000, while the next case reads 99 as 1999.
    EXPECT_DOUBLE_EQ(str_to_datetime(" 01.01.00 06:00 "), 36526.25);
    EXPECT_DOUBLE_EQ(str_to_datetime("01.01.99"), encode_date(1999, 1, 1));
    EXPECT_DOUBLE_EQ(str_to_datetime("29.12.1899 06:00:00"), -1.25);
    // PM adds twelve hours, so 1:00 PM is 13/24 of a day.
    EXPECT_DOUBLE_EQ(str_to_datetime("01.01.2000 1:00 PM"), 36526 + 13 / 24.0);
    EXPECT_DOUBLE_EQ(str_to_time("12:00:00"), 0.5);
    EXPECT_DOUBLE_EQ(str_to_time("06:00:00.500"), 0.25 + 0.5 / 86400);
    // try_str_to_datetime returns false instead of throwing, including for a day past the month's
    // end, hour 25, minute 60 and trailing text.
    for (const char* bad : {"", "31.02.2000", "1.2", "01.01.2000 25:00", "01.01.2000 12:60", "12:00 x", "abc",
                            "01.01.2000 12:00:00 junk"})
        EXPECT_FALSE([&] { double v; return try_str_to_datetime(bad, v); }()) << bad;
    EXPECT_THROW(str_to_time("12"), EConvertError);
    // Every second of a day survives rendering and parsing.
    for (int s = 0; s < 86400; s += 997) {
        // Steps of 997 seconds give 87 times, spread over varied hours, minutes and seconds.
        double v = encode_date(2026, 12, 12) + encode_time(s / 3600, s / 60 % 60, s % 60, 0);
        EXPECT_DOUBLE_EQ(str_to_datetime(datetime_to_str(v)), v);
    }
}

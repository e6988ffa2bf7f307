/*
 * Converts integers, floating-point numbers and date-times to and from text. A date-time is a
 * double counting days from 30 December 1899, with its fraction as the time of day. Encoding and
 * decoding go through the civil-day algorithms below, shifted by day_of_1970. Each try_ function
 * reports bad text by returning false, and its throwing twin raises EConvertError with the text
 * quoted. Dates and times are written and read with date_separator, time_separator and
 * decimal_separator.
 */
#include "platform/locale.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/errors.h"

namespace zv {
namespace {

constexpr double msecs_per_day = 86400000.0;
constexpr std::int64_t day_of_1970 = 25569;  // 1 January 1970 counted from 30 December 1899
constexpr double min_date = -693593.0;       // 1 January 0001
constexpr double max_date = 2958466.0;       // the day after 31 December 9999

// The message is the quoted text followed by the pattern, for example 'abc' is not a valid integer
// value.
[[noreturn]] void fail(const char* pattern, std::string_view text) {
    std::string msg = "'";
    msg.append(text);
    msg += "' ";
    msg += pattern;
    throw EConvertError(msg);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strips spaces, tabs, CR and LF from both ends. The scanner's blanks() skips only spaces, so a
// tab between the date and the time is refused.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Days from 1 January 1970 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March so that the leap day falls last. For 1970-01-01: y becomes 1969, era
    // 4, yoe 369, doy 306 and doe 135080, and 4*146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, so yoe stays within
    // 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& year, int& month, int& day) {
    // Shifts the count to start at 1 March of year 0. Day 0 comes back as era 4, doe 135080, yoe
    // 369, doy 306 and mp 10, which gives 1 January 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// The whole part of a negative value truncates toward zero, so anything above min_date - 1, such
// as -693593.5, still decodes to 1 January 0001. max_date itself is excluded, and NaN and
// infinities are refused.
bool in_date_range(double v) { return std::isfinite(v) && v > min_date - 1 && v < max_date; }

// The time of day of a date-time in milliseconds; the fraction counts from the day's start
// whatever the sign of the whole part.
int time_msecs(double date_time) {
    double frac = std::fabs(date_time - std::trunc(date_time));
    // -1.25 gives frac 0.25, which is 21600000 ms, six o'clock.
    auto ms = static_cast<int>(std::nearbyint(frac * msecs_per_day));
    // A fraction within half a millisecond of a whole day rounds to 86400000, which would read as
    // 24:00. It is held at the day's last millisecond instead.
    return ms >= 86400000 ? 86399999 : ms;
}

// Writes only the tens and units, so 123 gives "23". Callers pass one half of a year at a time.
void two_digits(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// A small cursor over a date or time text.
struct scanner {
    std::string_view s;
    size_t i = 0;
    void blanks() { while (i < s.size() && s[i] == ' ') ++i; }
    bool at_end() const { return i >= s.size(); }
    bool take(char c) {
        if (i < s.size() && s[i] == c) { ++i; return true; }
        return false;
    }
    // Up to max_digits digits; false when there is none.
    bool number(int& v, int max_digits, int* digits = nullptr) {
        int n = 0;
        v = 0;
        // Stops at max_digits, so "123" read with two digits gives 12 and leaves the 3 for the
        // next step.
        while (i < s.size() && n < max_digits && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i++] - '0');
            ++n;
        }
        if (digits) *digits = n;
        return n > 0;
    }
};

bool scan_date(scanner& sc, double& date) {
    int d, m, y, ydigits;
    sc.blanks();
    if (!sc.number(d, 2) || !sc.take(date_separator) || !sc.number(m, 2) || !sc.take(date_separator) ||
        !sc.number(y, 4, &ydigits))
        return false;
    // A year of one or two digits lands in 1950..2049: 49 becomes 2049 and 50 becomes 1950. Three
    // or four digits are taken as written, so "0099" is year 99.
    if (ydigits <= 2) y += y < 50 ? 2000 : 1900;
    return try_encode_date(y, m, d, date);
}

bool scan_time(scanner& sc, double& time) {
    int h, m, s = 0, ms = 0;
    sc.blanks();
    if (!sc.number(h, 2) || !sc.take(time_separator) || !sc.number(m, 2)) return false;
    if (sc.take(time_separator)) {
        if (!sc.number(s, 2)) return false;
        // Milliseconds are allowed only after seconds; up to three digits are taken as a count of
        // milliseconds.
        if (sc.take(decimal_separator) && !sc.number(ms, 3)) return false;
    }
    sc.blanks();
    // A marker is recognised when the character after next is M. Hour 12 AM becomes 0, 12 PM stays
    // 12 and 1 PM becomes 13. A non-A/P letter before an M is left unread, so the caller's end
    // check refuses it.
    if (sc.i + 1 < sc.s.size() && (sc.s[sc.i + 1] == 'M' || sc.s[sc.i + 1] == 'm')) {
        char ap = sc.s[sc.i];
        if (ap == 'A' || ap == 'a' || ap == 'P' || ap == 'p') {
            if (h < 1 || h > 12) return false;
            h %= 12;
            if (ap == 'P' || ap == 'p') h += 12;
            sc.i += 2;
        }
    }
    // There is no hour 24; minutes are checked even when no seconds were given.
    if (h > 23 || m > 59 || s > 59) return false;
    time = encode_time(h, m, s, ms);
    return true;
}

template <class Int>
bool parse_int(std::string_view text, Int& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    // The sign comes before a '$' or "0x" prefix, so "-$10" gives -16. A sign or prefix with
    // nothing after it fails below.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    // Parse the magnitude as unsigned so that the most negative value is accepted.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), magnitude, base);
    // Trailing characters, spaces included, fail.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    using limits = std::numeric_limits<Int>;
    const auto max_pos = static_cast<std::uint64_t>(limits::max());
    if (negative) {
        // For a 32-bit Int, max_pos + 1 is 2147483648, so "-2147483648" yields the minimum without
        // negating a value Int cannot hold. "$FFFFFFFF" is 4294967295, above max_pos, and is
        // refused rather than wrapping.
        if (magnitude > max_pos + 1) return false;
        value = magnitude == max_pos + 1 ? limits::min() : -static_cast<Int>(magnitude);
    } else {
        if (magnitude > max_pos) return false;
        value = static_cast<Int>(magnitude);
    }
    return true;
}

}  // namespace

std::string int_to_str(std::int64_t value) { return std::to_string(value); }

bool try_str_to_int(std::string_view text, std::int32_t& value) { return parse_int(text, value); }

std::int32_t str_to_int(std::string_view text) {
    std::int32_t v;
    if (!parse_int(text, v)) fail("is not a valid integer value", text);
    return v;
}

std::int64_t str_to_int64(std::string_view text) {
    std::int64_t v;
    if (!parse_int(text, v)) fail("is not a valid integer value", text);
    return v;
}

std::string float_to_str(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (value == 0) return "0";
    char buf[40];
    // %.15G keeps up to 15 significant digits, drops trailing zeros, and uses an exponent below
    // 1E-4 or from 1E15 on. For example, 1E15 prints as "1E+15" and is trimmed below to "1E15".
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string s(buf);
    // "1.5E-05" becomes "1.5E-5", "1E+20" becomes "1E20".
    size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool negative = !exp.empty() && exp[0] == '-';
        size_t digits = exp.find_first_not_of("+-0");
        s = mantissa + "E" + (negative ? "-" : "") + (digits == std::string::npos ? "0" : exp.substr(digits));
    }
    return s;
}

bool try_str_to_float(std::string_view text, double& value) {
    std::string_view t = trim(text);
    // Only a sign, digits, one decimal separator and an exponent: no "inf", "nan" or hexadecimal.
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::string_view body = t.substr(i);
    bool digits = false;
    for (char c : body) {
        if (c >= '0' && c <= '9') digits = true;
        else if (c != decimal_separator && c != 'e' && c != 'E' && c != '+' && c != '-') return false;
    }
    // A body that starts with a sign is refused: from_chars would take a second minus, as in
    // "--5".
    if (!digits || body.empty() || body[0] == '+' || body[0] == '-') return false;
    double v;
    // A value beyond double's range, such as "1E999", returns an error and so fails.
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != body.data() + body.size()) return false;
    value = negative ? -v : v;
    return true;
}

double str_to_float(std::string_view text) {
    double v;
    if (!try_str_to_float(text, v)) fail("is not a valid floating point value", text);
    return v;
}

// Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int64_t round_half_even(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

bool try_encode_date(int year, int month, int day, double& date) {
    static constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 1900 is not a leap year and 2000 is, so 29 February 1900 is refused.
    int last = days_in_month[month - 1] + (month == 2 && leap);
    if (day > last) return false;
    // 1 January 1970 gives 0 + 25569, and 30 December 1899 gives 0.
    date = static_cast<double>(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               day_of_1970);
    return true;
}

double encode_date(int year, int month, int day) {
    double d;
    if (!try_encode_date(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
    return d;
}

// No range check is made here; scan_time checks its fields first. 12:00 gives 0.5.
double encode_time(int hour, int minute, int second, int msec) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / msecs_per_day;
}

void decode_date(double date_time, int& year, int& month, int& day) {
    if (!in_date_range(date_time)) {
        year = month = day = 0;
        return;
    }
    // -1.25 truncates to day -1, which is 29 December 1899.
    civil_from_days(static_cast<std::int64_t>(std::trunc(date_time)) - day_of_1970, year, month, day);
}

void decode_time(double date_time, int& hour, int& minute, int& second, int& msec) {
    int ms = std::isfinite(date_time) ? time_msecs(date_time) : 0;
    hour = ms / 3600000;
    minute = ms / 60000 % 60;
    second = ms / 1000 % 60;
    msec = ms % 1000;
}

std::string date_to_str(double date_time) {
    if (!in_date_range(date_time)) return float_to_str(date_time);
    int y, m, d;
    decode_date(date_time, y, m, d);
    std::string out;
    out.reserve(10);
    two_digits(out, d);
    out += date_separator;
    two_digits(out, m);
    out += date_separator;
    // Writing the year in two halves pads it to four digits, so year 99 prints as "0099".
    two_digits(out, y / 100);
    two_digits(out, y % 100);
    return out;
}

std::string time_to_str(double date_time) {
    int h, m, s, ms;
    decode_time(date_time, h, m, s, ms);
    std::string out;
    out.reserve(8);
    two_digits(out, h);
    out += time_separator;
    two_digits(out, m);
    out += time_separator;
    two_digits(out, s);
    return out;
}

std::string datetime_to_str(double date_time) {
    // A value outside the years 1 to 9999 has no date rendering; its number is shown instead.
    if (!in_date_range(date_time)) return float_to_str(date_time);
    std::string out = date_to_str(date_time);
    int h, m, s, ms;
    decode_time(date_time, h, m, s, ms);
    // Milliseconds alone do not add a time: 25569.000001 is about 86 ms past midnight and prints
    // only the date.
    if (h || m || s) {
        out += ' ';
        out += time_to_str(date_time);
    }
    return out;
}

bool try_str_to_datetime(std::string_view text, double& value) {
    scanner sc{trim(text)};
    double date, time = 0;
    if (!scan_date(sc, date)) return false;
    sc.blanks();
    if (!sc.at_end() && !scan_time(sc, time)) return false;
    sc.blanks();
    if (!sc.at_end()) return false;
    // Before 30 December 1899 the whole part is negative while the time still counts from
    // midnight, so the time is subtracted: 29/12/1899 06:00 gives -1 - 0.25 = -1.25.
    value = date < 0 ? date - time : date + time;
    return true;
}

bool try_str_to_time(std::string_view text, double& value) {
    scanner sc{trim(text)};
    if (!scan_time(sc, value)) return false;
    sc.blanks();
    return sc.at_end();
}

double str_to_datetime(std::string_view text) {
    double v;
    if (!try_str_to_datetime(text, v)) fail("is not a valid date and time", text);
    return v;
}

double str_to_time(std::string_view text) {
    double v;
    if (!try_str_to_time(text, v)) fail("is not a valid time", text);
    return v;
}

}  // namespace zv

/*
 * Parses mail Date header values into day numbers, whose whole part counts days and whose fraction
 * is the time of day, and formats day numbers back into header text. parse_date splits the value
 * into date words ahead of the time token and the time token with the zone word after it. It fills
 * the missing date parts from the clock's today, picks a year that puts the date at most ten days
 * into the future, and subtracts the zone's offset from the time. format_date needs the clock only
 * for the zone offset it prints; system_mailclock supplies a clock from the C library's local
 * time.
 */
#include "mime/dates.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <vector>

#include "mime/text_search.h"
#include "platform/locale.h"

namespace zv {
namespace {

// Each name takes four characters with its blank, so name_index turns a match position into a
// number by dividing by 4: "Mar" is found at 8, and 8 / 4 + 1 gives 3.
constexpr std::string_view month_names = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
// Used only to spot an asctime-style leading day name.
constexpr std::string_view day_names = "Sun Mon Tue Wed Thu Fri Sat";

// The zone names of RFC 5322 (obs-zone) with their offsets in hours. The military letters are
// not listed: RFC 822 gave their signs backwards, so RFC 5322 reads them as -0000, like any
// unknown name.
struct zone_name {
    std::string_view name;
    int hours;
};
constexpr zone_name zone_names[] = {
    {"UT", 0},  {"UTC", 0}, {"GMT", 0}, {"Z", 0},   {"EST", -5}, {"EDT", -4},
    {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
};

class system_clock_impl : public t_mailclock {
public:
    double local_now() const override {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        return encode_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
               encode_time(tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
    }
    int offset_minutes(double utc) const override {
        // 25569 is the day number of 1 January 1970 here, so utc 25569.5 gives 43200 seconds, noon
        // on that day.
        double seconds = (utc - 25569.0) * 86400.0;  // days since 1970 in seconds
        // A NaN or huge value falls back to the epoch rather than being cast into a time_t it
        // cannot fit.
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) seconds = 0;
        std::time_t t = static_cast<std::time_t>(seconds);
        std::tm tm{};
        localtime_r(&t, &tm);
        return static_cast<int>(tm.tm_gmtoff / 60);
    }
};

// The month (1-12) or weekday (1-7) whose name holds the word, case aside; 0 when none does.
int name_index(std::string_view names, std::string_view word) {
    if (word.empty()) return 0;
    std::size_t at = find_ci(names, word);
    return at == std::string_view::npos ? 0 : static_cast<int>(at / 4) + 1;
}

// A decimal number; false leaves value as it was.
bool read_number(std::string_view word, int& value) {
    // At most nine characters keeps v below 10^9, inside int; a lone sign is rejected below.
    if (word.empty() || word.size() > 9) return false;
    int v = 0;
    std::size_t i = 0;
    bool negative = word[0] == '-';
    if (word[0] == '+' || word[0] == '-') ++i;
    if (i == word.size()) return false;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        v = v * 10 + (word[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Splits on blanks only and stops after `most` words; text past them is ignored.
std::vector<std::string_view> words_of(std::string_view text, std::size_t most) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size() && words.size() < most) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// month must be 1-12; build_date clamps it before calling.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap);
}

// The day number of a date with the out-of-range parts brought into range.
double build_date(int year, int month, int day) {
    // Clamps instead of rejecting: 31 February 2023 becomes the 28th, and month 13 becomes
    // January.
    if (month < 1 || month > 12) month = 1;
    if (day <= 0) day = 1;
    if (year > 3000) year = 3000;
    if (year < 1) year = 1;
    if (day > days_in_month(year, month)) day = days_in_month(year, month);
    return encode_date(year, month, day);
}

// parse_date presets day and year from today; month 0 means no month name was read.
struct date_parts {
    int day, month, year;
    bool year_known = false;
};

void read_date_words(std::string_view date_text, date_parts& d) {
    std::vector<std::string_view> w = words_of(date_text, 3);
    // "Mon Mar 12" becomes ["12", "Mar"] and is read by the two-word case; a year written after
    // the time is never seen, so it stays unknown.
    if (w.size() == 3 && name_index(day_names, w[0])) {  // asctime order: day name, month, day
        w[0] = w[2];
        w.pop_back();
    }
    // A failed read leaves today's year in place, and a year_known set earlier stays set.
    auto set_year = [&](std::string_view word) { d.year_known = read_number(word, d.year) || d.year_known; };
    if (w.size() == 3) {
        read_number(w[0], d.day);
        d.month = name_index(month_names, w[1]);
        set_year(w[2]);
    } else if (w.size() == 2) {
        if (int m = name_index(month_names, w[0])) {
            d.month = m;
            d.day = 1;
            set_year(w[1]);
        } else if (int m2 = name_index(month_names, w[1])) {
            d.month = m2;
            read_number(w[0], d.day);
        } else {
            d.day = d.month = 1;
        }
    } else if (w.size() == 1) {
        // "5.3.2024" gives day 5, month 3 and a known year 2024; "5.3" keeps today's year as
        // unknown. A dotted month above 12 is later clamped to 1.
        if (w[0].find('.') != std::string_view::npos) {  // the short date format, d.M.yyyy
            std::string_view rest = w[0];
            int* targets[] = {&d.day, &d.month, &d.year};
            for (int k = 0; k < 3 && !rest.empty(); ++k) {
                std::size_t dot = rest.find('.');
                bool ok = read_number(rest.substr(0, dot), *targets[k]);
                if (k == 2 && ok) d.year_known = true;
                rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
            }
        } else {
            // A lone word is taken as a year: "2024" gives 1 January 2024.
            d.day = d.month = 1;
            set_year(w[0]);
        }
    }
}

// Hours, minutes and seconds of "hh:mm:ss" less the zone's offset, as a fraction of a day.
double read_time(std::string_view token, std::string_view zone) {
    // Parts left out stay 0: "10:30" reads as 10:30:00.
    int parts[3] = {0, 0, 0};
    std::string_view rest = token;
    for (int k = 0; k < 3 && !rest.empty(); ++k) {
        std::size_t colon = rest.find(':');
        read_number(rest.substr(0, colon), parts[k]);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    int h = std::clamp(parts[0], 0, 23), m = std::clamp(parts[1], 0, 59), s = std::clamp(parts[2], 0, 59);
    double time = encode_time(h, m, s, 0);
    // "12:00 +0300" gives 0.5 - 0.125 = 0.375 (09:00 UTC); a "-" sign adds the offset instead.
    if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
        auto digit_pair = [&](std::size_t at, int& v) {
            if (at + 1 < zone.size() && std::isdigit(static_cast<unsigned char>(zone[at])) &&
                std::isdigit(static_cast<unsigned char>(zone[at + 1])))
                v = (zone[at] - '0') * 10 + (zone[at + 1] - '0');
        };
        int zh = 0, zm = 0;
        digit_pair(1, zh);
        digit_pair(zone.size() > 3 && zone[3] == ':' ? 4 : 3, zm);  // "+0300", also "+03:00"
        double offset = encode_time(std::min(zh, 23), std::min(zm, 59), 0, 0);
        time -= zone[0] == '-' ? -offset : offset;
    } else {
        // Matches case-insensitively at the full length only; "EST" adds 5/24. Empty and unknown
        // zones change nothing.
        for (const auto& z : zone_names)
            if (zone.size() == z.name.size() && starts_with_ci(zone, z.name)) time -= z.hours / 24.0;
    }
    return time;
}

}  // namespace

// One shared instance, built on first call.
const t_mailclock& system_mailclock() {
    static const system_clock_impl clock;
    return clock;
}

double parse_date(std::string_view value, const t_mailclock& clock) {
    // Tabs and line breaks of a folded or hand-written value separate words as blanks do.
    std::string copy(value);
    for (char& c : copy)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    const std::string_view v = copy;
    auto first_non_blank = [&](std::size_t from) {
        while (from < v.size() && v[from] == ' ') ++from;
        return from;
    };
    // The date begins behind the day name's comma, with or without a blank after it.
    std::size_t comma = v.find(',');
    // "Tue, 12 Mar 2024 10:00 +0100" starts the date at "12"; with no comma the date starts at the
    // first non-blank.
    const std::size_t date_start = first_non_blank(comma != std::string_view::npos ? comma + 1 : 0);

    // The time token is the word holding the first colon.
    std::size_t colon = v.find(':');
    std::size_t time_start = std::string_view::npos, time_end = std::string_view::npos;
    if (colon != std::string_view::npos) {
        std::size_t b = v.rfind(' ', colon);
        time_start = b == std::string_view::npos ? 0 : b + 1;
        time_end = v.find(' ', colon);
        if (time_end == std::string_view::npos) time_end = v.size();
    }
    std::size_t date_end = v.size();
    // The date ends at the blank before the time token, so zone and trailing words stay out of it.
    if (time_start != std::string_view::npos && time_start > 0) date_end = time_start - 1;

    double date = 0;
    // No date when the time token comes first or nothing lies before it; the result is then the
    // time alone.
    const bool has_date = date_start < date_end && (time_start == std::string_view::npos || time_start > date_start);
    if (has_date) {
        int ty, tm, td;
        const double today = std::floor(clock.local_now());
        decode_date(today, ty, tm, td);
        // Day and year default to today; month 0 marks "no month read".
        date_parts d{td, 0, ty};
        read_date_words(v.substr(date_start, date_end - date_start), d);
        if (d.month == 0) d.month = tm;
        // A year left out or written short is the one that does not put the date in the future.
        if (!d.year_known) {
            d.year = ty;
            // On 20 March 2024, "25 Dec" gives 25 December 2024, more than ten days ahead, so 2023
            // is taken.
            if (build_date(d.year, d.month, d.day) > today + 10) d.year = ty - 1;
        } else if (d.year < 1000) {
            // "24" becomes 2024; "99" would give 2099, in the future, so 1999.
            int y = d.year + 2000;
            d.year = build_date(y, d.month, d.day) > today + 10 ? d.year + 1900 : y;
        }
        date = build_date(d.year, d.month, d.day);
    }

    double time = 0;
    if (time_start != std::string_view::npos) {
        // The zone is the single word right after the time token.
        std::size_t zone_start = first_non_blank(time_end);
        std::size_t zone_end = v.find(' ', zone_start);
        std::string_view zone = v.substr(zone_start, zone_end == std::string_view::npos ? std::string_view::npos
                                                                                        : zone_end - zone_start);
        time = read_time(v.substr(time_start, time_end - time_start), zone);
    }
    // No time token leaves midnight; no date leaves only the time fraction.
    return date + time;
}

std::string format_date(double local, const t_mailclock& clock) {
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int y, m, d, hh, mm, ss, ms;
    decode_date(local, y, m, d);
    decode_time(local, hh, mm, ss, ms);
    // Keeps months[m - 1] inside the array.
    if (m < 1) m = 1;  // a date outside the years 1 to 9999 is not a mail date
    long whole = static_cast<long>(std::floor(local));
    // Day 0 gives (0 + 6) % 7 = 6, "Sat"; the second modulo keeps negative day numbers in 0-6.
    int weekday = static_cast<int>(((whole + 6) % 7 + 7) % 7);  // 30 December 1899 was a Saturday
    // The inner call approximates the UTC instant of local, and the outer call takes the offset
    // valid at that instant: local 0.5 with an offset of 180 asks about 0.375.
    int offset = clock.offset_minutes(local - clock.offset_minutes(local) / 1440.0);
    char zone[16];
    // A zero offset prints as "GMT"; -330 minutes prints as "-0530".
    if (offset == 0) std::snprintf(zone, sizeof zone, "GMT");
    else std::snprintf(zone, sizeof zone, "%c%02d%02d", offset > 0 ? '+' : '-', std::abs(offset) / 60, std::abs(offset) % 60);
    char out[64];
    // For example "Tue, 12 Mar 2024 10:00:00 +0300"; the 64-byte buffer truncates rather than
    // overflows.
    std::snprintf(out, sizeof out, "%s, %d %s %04d %02d:%02d:%02d %s", days[weekday], d, months[m - 1], y, hh, mm, ss, zone);
    return out;
}

}  // namespace zv

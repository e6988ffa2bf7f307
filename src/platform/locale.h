// The program's fixed locale: numbers, dates and times as text, and date-times as days since
// 30 December 1899 (the whole part counts days, the fraction is the time of day).
//
// The formats are fixed (short date dd.MM.yyyy, long time HH:mm:ss, "." as date and decimal
// separator) so that data files written on one machine load on every other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

inline constexpr char date_separator = '.';
inline constexpr char time_separator = ':';
inline constexpr char decimal_separator = '.';
inline constexpr char thousand_separator = ',';  // groups of three digits in "#,##0"

// Whole numbers. Leading blanks, a sign, and decimal digits (or "$"/"0x" hexadecimal) are
// accepted; anything else, and a value out of range, raises EConvertError.
std::string int_to_str(std::int64_t value);
std::int32_t str_to_int(std::string_view text);
std::int64_t str_to_int64(std::string_view text);
bool try_str_to_int(std::string_view text, std::int32_t& value);

// Floats: general format with 15 significant digits ("0.1", "1E20", "1.5E-5").
std::string float_to_str(double value);
double str_to_float(std::string_view text);
bool try_str_to_float(std::string_view text, double& value);

// Rounds half to even, like the original program's rounding of floats to integers.
std::int64_t round_half_even(double value);

// Date-times. Years 1 to 9999.
bool try_encode_date(int year, int month, int day, double& date);
double encode_date(int year, int month, int day);  // EConvertError when the date does not exist
double encode_time(int hour, int minute, int second, int msec);
void decode_date(double date_time, int& year, int& month, int& day);
void decode_time(double date_time, int& hour, int& minute, int& second, int& msec);

std::string date_to_str(double date_time);      // dd.MM.yyyy
std::string time_to_str(double date_time);      // HH:mm:ss
std::string datetime_to_str(double date_time);  // date and time; the time is left out at midnight

// "d.M.yyyy [H:mm[:ss[.zzz]]] [AM|PM]"; a two-digit year means 1950 to 2049.
double str_to_datetime(std::string_view text);
// "H:mm[:ss[.zzz]] [AM|PM]"
double str_to_time(std::string_view text);
bool try_str_to_datetime(std::string_view text, double& value);
bool try_str_to_time(std::string_view text, double& value);

}  // namespace zv

// Byte searches of the mail decoding: case-insensitive by the windows-1251 case rules, as mail
// header names and markers are matched.
#pragma once

#include <cstring>
#include <string_view>

#include "platform/codepage.h"

namespace zv {

// The code page's lower case, with ASCII (most of every header) done in line.
inline char lower_of(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) return u >= 'A' && u <= 'Z' ? static_cast<char>(u + ('a' - 'A')) : c;
    return win_lower(c);
}

inline bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower_of(text[i]) != lower_of(prefix[i])) return false;
    return true;
}

// Position of needle in text at or after from, ignoring case; npos when absent.
inline std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first_lower = win_lower(needle[0]);
    const char first_upper = win_upper(needle[0]);
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        const char c = text[i];
        if ((c == first_lower || c == first_upper) && starts_with_ci(text.substr(i), needle)) return i;
    }
    return std::string_view::npos;
}

}  // namespace zv

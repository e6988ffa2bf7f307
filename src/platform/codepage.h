// windows-1251 text: conversion to and from UTF-8, case rules, comparison and trimming.
// All text inside the program is windows-1251; UTF-8 appears only at the edges.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Every windows-1251 byte has a Unicode character except 0x98, which becomes U+FFFD.
std::string win_to_utf8(std::string_view win_text);

// Characters that windows-1251 lacks, and malformed UTF-8 sequences, become `replacement`.
std::string utf8_to_win(std::string_view utf8_text, char replacement = '?');

// Text typed by the user, converted only when windows-1251 keeps every character of it.
struct t_win_conversion {
    bool kept = true;           // every character has its byte
    std::string text;           // the windows-1251 text; empty when not kept
    char32_t unkept = 0;        // the first character without a byte (U+FFFD for malformed UTF-8)
    std::size_t unkept_at = 0;  // its place, counted in characters from 0
};
t_win_conversion utf8_to_win_checked(std::string_view utf8_text);

// A code point as people write it: "U+" and at least four upper-case hexadecimal digits.
std::string code_point_name(char32_t cp);

// The Unicode code point of one windows-1251 byte (0xFFFD for the unassigned 0x98).
char32_t win_to_unicode(unsigned char c);
// The windows-1251 byte of a code point, or -1 when the code page lacks it.
int unicode_to_win(char32_t cp);

// Case rules of the code page: Latin and Cyrillic letters, the Cyrillic extras (Ё, Є, Ї, І, Ў, Ґ, ...).
char win_lower(char c);
char win_upper(char c);
std::string win_lowercase(std::string_view text);
std::string win_uppercase(std::string_view text);

// The locale's case-sensitive comparison, the one a sorted list shows the user: letters in alphabetic
// order whatever their case (Latin, then Cyrillic with Ё after Е), lower case before upper case only
// when the texts are otherwise equal; symbols before digits, digits before letters. Result -1, 0 or 1.
int win_compare(std::string_view a, std::string_view b);

// The same order without the case tier: 0 when the texts differ only in case.
int win_compare_text(std::string_view a, std::string_view b);
inline bool win_same_text(std::string_view a, std::string_view b) { return win_compare_text(a, b) == 0; }

// Bytes 0x00 to 0x20 (blanks, tabs, line ends and other controls) removed at both ends.
inline std::string_view trim_controls(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

}  // namespace zv

// Transfer decodings and character sets of mail text. Every converter ends in windows-1251.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// "=XX" (two hexadecimal digits) becomes the byte it names; "=" before the end of a line (CR LF or
// LF, blanks and tabs between allowed) or at the end of the text is a soft line break and goes; any
// other "=" stays. With percent_escapes, "%XX" is decoded too: RFC 2231 values use it.
// Mail bodies do not: there a "%41" in a link is text and must stay. The result is never longer
// than the input.
std::string qp_decode(std::string_view text, bool percent_escapes = false);

// Bytes outside the alphabet (line breaks, blanks, junk) are skipped; "=" padding ends the data; a
// missing tail counts as padding.
std::string base64_decode(std::string_view text);

std::string koi8_to_win(std::string_view text);
std::string win_to_koi8(std::string_view text);
// Bytes that ISO-8859-5 maps to no windows-1251 byte, and NULs, become "?".
std::string iso5_to_win(std::string_view text);

inline constexpr int cp_utf8 = 65001;
inline constexpr int cp_utf7 = 65000;
// UTF-8 or UTF-7 to windows-1251; characters the code page lacks become "?". A text that does
// not decode at all stays as it was.
std::string utf_to_win(int code_page, std::string_view text);

// ISO-2022-JP, the Cyrillic letters of JIS X 0208 and its dash; other pairs become "?".
std::string jis_to_win(std::string_view text);

// A text with no declared character set is taken as KOI8-R when it has at least four bytes above
// "z" and more of them are upper-case letters (in windows-1251 terms) than not.
bool looks_like_koi8(std::string_view text);

}  // namespace zv

// Character sets of mail text by name, into windows-1251. The Cyrillic sets and the Unicode forms
// that mail uses every day go through built-in tables; any other set that glibc's iconv knows is
// converted through it. A character that windows-1251 lacks becomes "?": an honest loss, never
// another letter.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The text in the named character set (any case, blanks and quotes around it ignored) in
// windows-1251. An empty name or one that neither the tables nor iconv know leaves the text to
// raw_to_win; so does us-ascii when the text holds 8-bit bytes, which no ASCII text has.
std::string charset_to_win(std::string_view text, std::string_view charset);

// True when charset_to_win converts by the name (a built-in table or iconv), not by guessing.
bool charset_known(std::string_view charset);

// Text of an unknown character set: valid UTF-8 with 8-bit bytes is UTF-8, then text that passes
// the KOI8-R detection is KOI8-R; anything else keeps its bytes (read as windows-1251).
std::string raw_to_win(std::string_view text);

// Valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) holding at least one byte
// above 0x7F: plain ASCII does not count.
bool is_utf8_text(std::string_view text);

// KOI8-U: KOI8-R with the Ukrainian letters і, ї, є, ґ and their capitals.
std::string koi8u_to_win(std::string_view text);

}  // namespace zv

// Text from servers made harmless for a terminal.
#include <gtest/gtest.h>

#include "platform/terminal_text.h"

using namespace zv;

// ESC and every C1 control from U+0080 to U+009F, whether UTF-8 encoded or a lone byte, become
// U+FFFD, so no sequence can start while its text stays visible. Invalid, cut, overlong, surrogate
// and above-range UTF-8 give one U+FFFD per byte. Tab, CR, LF and a CR LF pair each become one
// blank, and NBSP and four-byte characters pass unchanged.
TEST(TerminalText, ControlsNeverReachTheTerminal) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct row {
        const char* what;
        std::string in, out;
    } rows[] = {
        {"plain ASCII", "Re: 1/2 <b@example.org>", "Re: 1/2 <b@example.org>"},
        {"letters kept", "Привет, Ђ € “x”", "Привет, Ђ € “x”"},
        {"window title", "\x1B]0;title\x07 hi", r + "]0;title" + r + " hi"},
        {"clear screen and colour", "\x1B[2J\x1B[31mred", r + "[2J" + r + "[31mred"},
        {"C1 CSI in UTF-8", "a\xC2\x9B" "31mb", "a" + r + "31mb"},
        {"C1 first and last", "\xC2\x80\xC2\x9F", r + r},
        {"NBSP after C1 kept", "\xC2\xA0", "\xC2\xA0"},
        {"lone 8-bit CSI byte", "a\x9B" "31m", "a" + r + "31m"},
        {"lone invalid byte", "x\xFFy", "x" + r + "y"},
        {"cut character", "x\xD0", "x" + r},
        {"overlong ESC", "\xC0\x9B", r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"four-byte character kept", "\xF0\x9F\x93\xA7", "\xF0\x9F\x93\xA7"},
        {"tab", "a\tb", "a b"},
        {"CR LF one blank", "line 1\r\nline 2", "line 1 line 2"},
        {"lone CR and LF", "a\rb\nc", "a b c"},
        {"NUL, BEL, backspace, DEL", std::string("a\0b\x07\x08\x7F", 6), "a" + r + "b" + r + r + r},
        {"empty", "", ""},
    };
    for (const row& x : rows) EXPECT_EQ(terminal_text(x.in), x.out) << x.what;
}

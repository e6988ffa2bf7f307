/*
 * Checks that charset_to_win turns text in a named character set into windows-1251, with glibc's
 * iconv building each input from a UTF-8 text, and that what the code page lacks becomes "?". A
 * second table gives raw bytes under an empty, unknown or odd charset name, where the code has to
 * guess among UTF-8, KOI8 and windows-1251. is_utf8_text is checked on its own, and decode_text is
 * checked on bodies whose charset and transfer encoding come from a parsed header.
 */
#include "mime/charsets.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include "mime/codecs.h"
#include "mime/header.h"
#include "platform/codepage.h"
#include "platform/errors.h"

using namespace zv;

namespace {

// A UTF-8 text in another character set, converted by glibc as a reference.
std::string iconv_from_utf8(const char* to, std::string_view utf8) {
    // The reference input is built by the system converter so that the expected text does not
    // depend on the code being tested.
    iconv_t cd = iconv_open(to, "UTF-8");
    // When glibc lacks the charset, the returned marker text cannot match, so the case fails
    // instead of crashing.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no " + std::string(to) + ")";
    // Four bytes per input byte plus slack is enough for any target used here.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size(), out_left = out.size();
    char* dst = out.data();
    iconv(cd, &in, &in_left, &dst, &out_left);
    // A call with no input flushes any pending shift state into the output, as stateful encodings
    // such as ISO-2022-JP need.
    iconv(cd, nullptr, nullptr, &dst, &out_left);
    iconv_close(cd);
    // The string is cut to the bytes actually written; conversion errors are not checked, and what
    // was produced before an error is kept.
    out.resize(out.size() - out_left);
    return out;
}

struct charset_case {
    const char* name;
    const char* charset;  // as the message names it
    const char* encode_as;  // the name glibc knows, to build the input from the UTF-8 text
    const char* utf8;
    const char* shown;  // the windows-1251 text, written in UTF-8 ("?" for what the code page lacks)
};
// Prints only the case name, so gtest reports show it rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const charset_case& c) { return out << c.name; }

}  // namespace

class Charset : public ::testing::TestWithParam<charset_case> {};

TEST_P(Charset, ConvertsToWindows1251) {
    const charset_case& c = GetParam();
    const std::string bytes = iconv_from_utf8(c.encode_as, c.utf8);
    EXPECT_EQ(charset_to_win(bytes, c.charset), win(c.shown));
    // Every named case is also expected to be reported as a known charset, quoted names included.
    EXPECT_TRUE(charset_known(c.charset));
}

// The cases cover a quoted charset name, aliases that differ from glibc's names, and Asian
// charsets whose letters all become "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, Charset,
    ::testing::Values(
        charset_case{"latin1_letter_it_lacks", "iso-8859-1", "ISO-8859-1", "Café au lait", "Caf? au lait"},
        charset_case{"latin1_capitals_and_quotes", "\"ISO-8859-1\"", "ISO-8859-1", "Café ©", "Caf? ©"},
        charset_case{"latin9_euro", "iso-8859-15", "ISO-8859-15", "5 € à", "5 € ?"},
        charset_case{"latin2", "iso-8859-2", "ISO-8859-2", "Łódź", "??d?"},
        charset_case{"windows_1252_quotes", "windows-1252", "WINDOWS-1252", "“Hi” – 5 € …", "“Hi” – 5 € …"},
        charset_case{"koi8_u_letters", "koi8-u", "KOI8-U", "Київ, їжак, ґанок, Єва, Іван, Ґ, Ї",
                     "Київ, їжак, ґанок, Єва, Іван, Ґ, Ї"},
        charset_case{"koi8_u_russian", "KOI8-U", "KOI8-U", "Съешь же ещё", "Съешь же ещё"},
        charset_case{"cp866", "cp866", "CP866", "Привет, Ёжик", "Привет, Ёжик"},
        charset_case{"ibm866", "ibm866", "CP866", "Привет", "Привет"},
        charset_case{"mac_cyrillic_alias", "x-mac-cyrillic", "MAC-CYRILLIC", "Привет", "Привет"},
        charset_case{"gb2312", "gb2312", "GB2312", "你好 ok", "?? ok"},
        charset_case{"korean_alias", "ks_c_5601-1987", "CP949", "안녕 ok", "?? ok"},
        charset_case{"shift_jis", "shift_jis", "SHIFT_JIS", "日本 ok", "?? ok"},
        charset_case{"utf16_little_endian", "utf-16le", "UTF-16LE", "Привет", "Привет"},
        charset_case{"iso_2022_jp_cyrillic", "iso-2022-jp", "ISO-2022-JP", "Пр", "Пр"},
        charset_case{"windows_1251", "Windows-1251", "CP1251", "Привет", "Привет"},
        charset_case{"utf8", "UTF-8", "UTF-8", "Привет ☺", "Привет ?"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike charset_case, the bytes are given directly, so inputs that no converter would produce can
// be tested.
struct raw_case {
    const char* name;
    std::string charset;
    std::string bytes;
    std::string shown;  // windows-1251
};
std::ostream& operator<<(std::ostream& out, const raw_case& c) { return out << c.name; }

class UnknownCharset : public ::testing::TestWithParam<raw_case> {};

TEST_P(UnknownCharset, IsGuessed) { EXPECT_EQ(charset_to_win(GetParam().bytes, GetParam().charset), GetParam().shown); }

// An empty or unknown name falls back to guessing, us-ascii holding valid UTF-8 is read as UTF-8,
// a name with iconv options still leaves windows-1251 bytes as they are, and bytes that do not
// convert, such as a lone UTF-16 byte or invalid GB2312, become "?" each.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnknownCharset,
    ::testing::Values(
        raw_case{"none_utf8", "", win_to_utf8(win("Привет")), win("Привет")},
        raw_case{"none_koi8", "", win_to_koi8(win("Привет мир")), win("Привет мир")},
        raw_case{"none_windows_1251", "", win("Привет мир"), win("Привет мир")},
        raw_case{"unknown_name_utf8", "x-unknown", win_to_utf8(win("Привет")), win("Привет")},
        raw_case{"unknown_name_windows_1251", "unknown-8bit", win("Привет мир"), win("Привет мир")},
        raw_case{"us_ascii_holding_utf8", "us-ascii", win_to_utf8(win("Ёж")), win("Ёж")},
        raw_case{"us_ascii", "us-ascii", "plain", "plain"},
        raw_case{"name_with_iconv_options", "utf-8//IGNORE", win("Привет мир"), win("Привет мир")},
        raw_case{"utf16_cut_in_a_character", "utf-16le", std::string("A\0B", 3), "A?"},
        raw_case{"invalid_gb2312_bytes", "gb2312", "a\xFF\xFF" "b", "a??b"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text counts as UTF-8 only when it holds at least one 8-bit byte and every sequence is well
// formed.
TEST(Charsets, Utf8Validity) {
    EXPECT_TRUE(is_utf8_text(win_to_utf8(win("Ёж"))));
    EXPECT_FALSE(is_utf8_text("plain ascii"));       // no 8-bit byte
    EXPECT_FALSE(is_utf8_text(win("Привет")));        // windows-1251 letters
    EXPECT_FALSE(is_utf8_text("\xC0\xAF"));           // overlong
    EXPECT_FALSE(is_utf8_text("\xED\xA0\x80"));       // a surrogate
    EXPECT_FALSE(is_utf8_text("\xD0"));               // cut off
    EXPECT_FALSE(is_utf8_text("\xF4\x90\x80\x80"));   // past U+10FFFF
}

TEST(Charsets, BodiesOfEveryCharset) {
    const std::string latin1 = "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n";
    // The quoted-printable byte is decoded first, then converted from Latin-1; the accented letter
    // is missing from windows-1251 and becomes "?".
    EXPECT_EQ(decode_text(header_part(latin1), "Caf=E9", true), "Caf?");
    const std::string koi8u = "Content-Type: text/plain; charset=\"koi8-u\"\r\n";
    EXPECT_EQ(decode_text(header_part(koi8u), iconv_from_utf8("KOI8-U", "їжак"), true), win("їжак"));
    const std::string none = "Subject: x\r\n";
    // A header without a charset makes the body's encoding a guess, and valid UTF-8 is recognised
    // and converted.
    EXPECT_EQ(decode_text(header_part(none), win_to_utf8(win("ПРИВЕТ МИР")), true), win("ПРИВЕТ МИР"));
}

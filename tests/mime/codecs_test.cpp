#include "mime/codecs.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include "platform/codepage.h"
#include "platform/errors.h"

using namespace zv;

namespace {

// A windows-1251 text converted to another character set by glibc, as a reference.
std::string iconv_from_win(const char* to, const std::string& win_text) {
    iconv_t cd = iconv_open(to, "CP1251");
    std::string out(win_text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(win_text.data());
    size_t in_left = win_text.size(), out_left = out.size();
    char* dst = out.data();
    iconv(cd, &in, &in_left, &dst, &out_left);
    iconv(cd, nullptr, nullptr, &dst, &out_left);  // the end of a UTF-7 run
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

const std::string russian = win("Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖИК");

}  // namespace

TEST(Codecs, QuotedPrintable) {
    EXPECT_EQ(qp_decode("a=3Db=\r\nc"), "a=bc");
    EXPECT_EQ(qp_decode("=e9=E9=4"), "\xE9\xE9=4");
    EXPECT_EQ(qp_decode("100% sure =XY"), "100% sure =XY");
    EXPECT_EQ(qp_decode("link?q=3D%41"), "link?q=%41");  // percent escapes of a body are text
    EXPECT_EQ(qp_decode("%D0%9F", true), "\xD0\x9F");     // but decoded in RFC 2231 values
    EXPECT_EQ(qp_decode("= x"), "= x");
}

// Soft line breaks as real mail has them: the last line of a part ends in "=" with the line break
// cut off by the delimiter, saved files use LF alone, and transports pad lines with blanks.
TEST(Codecs, QuotedPrintableSoftBreaks) {
    struct row {
        const char* name;
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {"last_line_ends_in_soft_break", "Hello=\r\nworld=", "Helloworld"},
        {"lone_equals_sign", "=", ""},
        {"soft_break_with_lf_alone", "one=\ntwo=\n", "onetwo"},
        {"padding_blanks_before_break", "one= \t\r\ntwo= ", "onetwo"},
        {"equals_before_text_stays", "a= b=\rc", "a= b=\rc"},
        {"encoded_equals_at_end", "x=3D", "x="},
    };
    for (const row& r : rows) EXPECT_EQ(qp_decode(r.in), r.out) << r.name;
}

TEST(Codecs, Base64) {
    EXPECT_EQ(base64_decode("SGVsbG8="), "Hello");
    EXPECT_EQ(base64_decode("SGVs\r\nbG8h"), "Hello!");
    EXPECT_EQ(base64_decode("SGVsbG8"), "Hello");  // missing padding counts as padding
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_EQ(base64_decode("===="), "");
}

// RFC 2045: every character outside the alphabet is ignored, wherever it stands.
TEST(Codecs, Base64SkipsWhatIsOutsideTheAlphabet) {
    struct row {
        const char* name;
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {"blank_inside_a_line", "SGVs bG8h", "Hello!"},
        {"blanks_and_tabs_at_line_ends", "SGVs \t\r\n bG8h\r\n", "Hello!"},
        {"line_break_inside_a_group", "SG\r\nVsbG8=", "Hello"},
        {"junk_bytes", "*SGV!sbG\x01\xFF" "8h", "Hello!"},
        {"padding_ends_the_data", "SGk=\r\n\r\n--end--", "Hi"},
        {"equals_where_no_padding_stands", "=SGk", "Hi"},
        {"only_junk", "*** ***", ""},
    };
    for (const row& r : rows) EXPECT_EQ(base64_decode(r.in), r.out) << r.name;
}

TEST(Codecs, CyrillicCharsetsMatchTheSystemTables) {
    EXPECT_EQ(koi8_to_win(iconv_from_win("KOI8-R", russian)), russian);
    EXPECT_EQ(win_to_koi8(russian), iconv_from_win("KOI8-R", russian));
    EXPECT_EQ(iso5_to_win(iconv_from_win("ISO-8859-5", russian)), russian);
    EXPECT_EQ(utf_to_win(cp_utf8, iconv_from_win("UTF-8", russian)), russian);
    EXPECT_EQ(utf_to_win(cp_utf7, iconv_from_win("UTF-7", russian)), russian);
    EXPECT_EQ(iso5_to_win(std::string("\xA0x\0", 3)), "?x?");  // unmapped and NUL
    EXPECT_EQ(utf_to_win(cp_utf8, "\xE4\xB8\xAD"), "?");
    EXPECT_EQ(utf_to_win(cp_utf7, "a\xFF"), "a\xFF");  // not UTF-7: left as it was
}

TEST(Codecs, IsoJp) {
    // ESC $ B, then "Пр", the dash, ESC ( B and ASCII.
    EXPECT_EQ(jis_to_win("\x1B$B\x27\x31\x27\x62\x21\x3D\x1B(Bok"), win("Пр") + "\x97ok");
    EXPECT_EQ(jis_to_win("\x1B$B\x30\x30\x27"), "?\x27");  // an unknown pair, then a cut pair
}

TEST(Codecs, Koi8Detection) {
    const std::string koi8 = win_to_koi8(win("Привет мир"));
    EXPECT_TRUE(looks_like_koi8(koi8));
    EXPECT_FALSE(looks_like_koi8(win("Привет мир")));  // windows-1251 lower case
    EXPECT_FALSE(looks_like_koi8(win_to_koi8(win("мир"))));  // three bytes are not enough
    EXPECT_TRUE(looks_like_koi8(win_to_koi8(win("мира"))));
}

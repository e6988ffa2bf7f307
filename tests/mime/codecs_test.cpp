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
    EXPECT_EQ(qp_decode("="), "=");
}

TEST(Codecs, Base64) {
    EXPECT_EQ(base64_decode("SGVsbG8="), "Hello");
    EXPECT_EQ(base64_decode("SGVs\r\nbG8h"), "Hello!");
    EXPECT_EQ(base64_decode("SGVsbG8"), "Hello");  // missing padding counts as padding
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_EQ(base64_decode("===="), "");
    EXPECT_EQ(base64_decode("*GVs").size(), 3u);  // junk decodes as zero bits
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

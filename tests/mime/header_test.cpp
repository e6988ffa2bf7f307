#include "mime/header.h"

#include <gtest/gtest.h>

#include "mime/codecs.h"
#include "platform/codepage.h"
#include "platform/errors.h"

using namespace zv;

namespace {

const std::string header =
    "Return-Path: <a@example.com>\r\n"
    "Subject: =?UTF-8?B?0J/RgNC40LI=?=\r\n"
    "\t=?UTF-8?B?0LXRgg==?=\r\n"
    "Content-Type: multipart/mixed;\r\n"
    " boundary=\"----=_NextPart_000\"; charset=koi8-r\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename*0*=utf-8''%D0%9E%D1%82%D1%87;\r\n"
    " filename*1*=%D1%91%D1%82.txt\r\n"
    "X-Folded: one\r\n two\r\n";

std::string value(std::string_view name) { return field_value(header_part(header), name); }

}  // namespace

TEST(Header, FieldLookupAndUnfolding) {
    EXPECT_EQ(value("return-path"), " <a@example.com>");  // first line, any case
    EXPECT_EQ(value("X-Folded"), " onetwo");              // a fold loses its blank
    EXPECT_EQ(value("Missing"), "");
    EXPECT_EQ(decode_words(value("Subject")), " " + win("Привет"));  // two encoded words, no blank between
}

TEST(Header, Parameters) {
    const t_mimepart p = header_part(header);
    EXPECT_EQ(field_param(p, "Content-Type", ""), " multipart/mixed");
    EXPECT_EQ(field_param(p, "Content-Type", "boundary"), "----=_NextPart_000");
    EXPECT_EQ(field_param(p, "Content-Type", "charset"), "koi8-r");
    EXPECT_EQ(field_param(p, "Content-Type", "name"), "");
    // RFC 2231 continuations join, then decode from UTF-8.
    EXPECT_EQ(decode_words(field_param(p, "Content-Disposition", "filename")), win("Отчёт.txt"));
    const std::string h2 = "Content-Type: text/plain; filename=\"a;b\"; name=x\r\n";
    EXPECT_EQ(field_param(header_part(h2), "Content-Type", "filename"), "a");  // ";" ends even a quoted value
    EXPECT_EQ(field_param(header_part(h2), "Content-Type", "name"), "x");      // not inside "filename"
}

struct words_case {
    const char* name;
    std::string encoded;
    std::string decoded;  // windows-1251
};
std::ostream& operator<<(std::ostream& out, const words_case& c) { return out << c.name; }

class DecodeWords : public ::testing::TestWithParam<words_case> {};

TEST_P(DecodeWords, Decodes) { EXPECT_EQ(decode_words(GetParam().encoded), GetParam().decoded); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeWords,
    ::testing::Values(
        words_case{"utf8_b", "=?utf-8?B?0J/RgNC40LLQtdGC?=", win("Привет")},
        words_case{"capital_charset", "=?KOI8-R?B?" "8NLJ18XU" "?=", win("Привет")},
        words_case{"koi8_q", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4_=CD=C9=D2?=", win("Привет мир")},
        words_case{"adjacent_words_join", "=?windows-1251?Q?=CF=F0?= =?windows-1251?Q?=E8=E2?=", win("Прив")},
        words_case{"text_around", "Re: =?utf-8?Q?=D0=9F?= ok", "Re: " + win("П") + " ok"},
        words_case{"unlisted_pair_left", "=?us-ascii?Q?abc?=", "=?us-ascii?Q?abc?="},
        words_case{"unlisted_charset_left", "=?iso-8859-2?Q?abc?=", "=?iso-8859-2?Q?abc?="},
        words_case{"no_end_keeps_text", "=?utf-8?B?abc", "abc"},
        words_case{"zero_byte_becomes_01", "=?windows-1251?Q?a=00b?=", "a\x01" "b"},
        words_case{"raw_koi8", win_to_koi8(win("Привет мир")), win("Привет мир")},
        words_case{"raw_quoted_printable", "caf=E9_ok", "caf\xE9 ok"},
        words_case{"rfc2231_koi8", "koi8-r''%F0%D2", win("Пр")},
        words_case{"rfc2231_with_language", "utf-8'ru'%D0%9F.jpg", win("П") + ".jpg"},
        words_case{"apostrophe_in_plain_text", "it's utf-8'd", "it's utf-8'd"},
        words_case{"plain_stays", "Hello, world", "Hello, world"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Header, DecodeTextByTransferAndCharset) {
    const std::string h = "Content-Type: text/plain; charset=\"KOI8-R\"\r\nContent-Transfer-Encoding: Quoted-Printable\r\n";
    EXPECT_EQ(decode_text(header_part(h), "=F0=D2", true), win("Пр"));
    EXPECT_EQ(decode_text(header_part(h), "=F0=D2", false), "=F0=D2");
    const std::string none = "Subject: x\r\n";
    EXPECT_EQ(decode_text(header_part(none), win_to_koi8(win("Привет")), false), win("Привет"));
}

TEST(Header, LineOfAListing) {
    const std::string listing = "1 abc\r\n2 def\r\n12 ghi\r\n";
    EXPECT_EQ(line_of(listing, "1"), "1 abc");
    EXPECT_EQ(line_of(listing, "2"), "2 def");
    EXPECT_EQ(line_of(listing, "12"), "12 ghi");
    EXPECT_EQ(line_of(listing, "3"), "");
    EXPECT_EQ(line_of("7 x", "7"), "7 x");
}

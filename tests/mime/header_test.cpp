/*
 * Tests the mail header helpers against fixed header strings. The helpers covered are field lookup
 * with folded lines joined, parameter extraction from structured fields, and decoding of encoded
 * words and RFC 2231 values into windows-1251. Also covered are body decoding by transfer encoding
 * and charset, locating the end of a header, and picking one line out of a numbered listing. Most
 * checks wrap a header string with header_part and compare what a lookup returns. Each
 * parameterised suite is one table of named cases, and each case's name also labels its generated
 * test.
 */
#include "mime/header.h"

#include <gtest/gtest.h>

#include "mime/codecs.h"
#include "platform/codepage.h"
#include "platform/errors.h"

using namespace zv;

namespace {

// Shared sample header. It has a Subject split over two lines as two encoded words, and a
// Content-Type whose parameters sit on a continuation line. It also has a Content-Disposition
// filename split into RFC 2231 numbered pieces, and a plain folded field. Every line ends with
// CRLF.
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

// Looks a field up by name in the sample header; header_part is rebuilt on each call, so no test
// depends on another.
std::string value(std::string_view name) { return field_value(header_part(header), name); }

}  // namespace

TEST(Header, FieldLookupAndUnfolding) {
    // Values keep the blank that follows the colon, which is why every expected value here starts
    // with one.
    EXPECT_EQ(value("return-path"), " <a@example.com>");  // first line, any case
    EXPECT_EQ(value("X-Folded"), " one two");             // a fold is one blank
    // An absent field gives an empty string rather than an error.
    EXPECT_EQ(value("Missing"), "");
    EXPECT_EQ(decode_words(value("Subject")), " " + win("Привет"));  // two encoded words, no blank between
}

TEST(Header, Parameters) {
    const t_mimepart p = header_part(header);
    // An empty parameter name asks for the field's main value, the part before the first
    // semicolon, with its leading blank still in place.
    EXPECT_EQ(field_param(p, "Content-Type", ""), " multipart/mixed");
    // The quotes come off a quoted value, and the '=' characters inside the quoted boundary do not
    // cut it short.
    EXPECT_EQ(field_param(p, "Content-Type", "boundary"), "----=_NextPart_000");
    EXPECT_EQ(field_param(p, "Content-Type", "charset"), "koi8-r");
    // A parameter the field does not have yields an empty string.
    EXPECT_EQ(field_param(p, "Content-Type", "name"), "");
    // RFC 2231 continuations join, then decode from UTF-8.
    EXPECT_EQ(decode_words(field_param(p, "Content-Disposition", "filename")), win("Отчёт.txt"));
    // A second header where the semicolon inside a quoted value must not split parameters, and
    // where "name" must not be found as the tail of "filename".
    const std::string h2 = "Content-Type: text/plain; filename=\"a;b\"; name=x\r\n";
    EXPECT_EQ(field_param(header_part(h2), "Content-Type", "filename"), "a;b");  // quotes keep their ";"
    EXPECT_EQ(field_param(header_part(h2), "Content-Type", "name"), "x");        // not inside "filename"
}

// One row of the unfolding table: a gtest label, a whole header, and the Subject value expected
// from it.
struct unfold_case {
    const char* name;
    std::string header;
    std::string value;
};
// Printing only the name keeps gtest's output short; without a printer gtest would dump the
// object's raw bytes.
std::ostream& operator<<(std::ostream& out, const unfold_case& c) { return out << c.name; }

class Unfolding : public ::testing::TestWithParam<unfold_case> {};

// A line break followed by any run of blanks and tabs must become exactly one blank, with CRLF and
// bare LF line ends alike.
TEST_P(Unfolding, AFoldIsOneBlank) {
    EXPECT_EQ(field_value(header_part(GetParam().header), "Subject"), GetParam().value);
}

// The last lambda makes each case's name the generated test's suffix, so the names must be unique
// and made of letters, digits and underscores. The lf_only_last_field row shows that a field at
// the very end, with no field after it, still ends at its newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unfolding,
    ::testing::Values(unfold_case{"blank_after_break", "Subject: for the\r\n second\r\n", " for the second"},
                      unfold_case{"tab_after_break", "Subject: for the\r\n\tsecond\r\n", " for the second"},
                      unfold_case{"several_blanks", "Subject: for the\r\n \t  second\r\n", " for the second"},
                      unfold_case{"two_folds", "Subject: a\r\n b\r\n c\r\nX: y\r\n", " a b c"},
                      unfold_case{"no_fold", "Subject: one line\r\nX: y\r\n", " one line"},
                      unfold_case{"lf_only_lines", "From: a\nSubject: for the\n second\nX: y\n", " for the second"},
                      unfold_case{"lf_only_last_field", "X: y\nSubject: end\n", " end"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the parameter table: a label, a single Content-Type line, the parameter to ask for,
// and the value expected.
struct param_case {
    const char* name;
    std::string header;  // one Content-Type line
    const char* param;
    std::string value;
};
std::ostream& operator<<(std::ostream& out, const param_case& c) { return out << c.name; }

class Parameter : public ::testing::TestWithParam<param_case> {};

// The order in the name matters: blanks around the value are trimmed first and the quotes removed
// after, so blanks inside the quotes survive.
TEST_P(Parameter, TrimmedThenUnquoted) {
    EXPECT_EQ(field_param(header_part(GetParam().header), "Content-Type", GetParam().param), GetParam().value);
}

// A backslash before a quote is dropped, while backslashes before other characters stay, as the
// Windows path row shows. A parameter written inside another's quoted value is not found there.
// Quoted RFC 2231 pieces join without their quotes. A quote never closed runs to the end of the
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parameter,
    ::testing::Values(
        param_case{"quoted_then_blank", "Content-Type: text/plain; charset=\"koi8-r\" ;\r\n", "charset", "koi8-r"},
        param_case{"quoted_then_trailing_blank", "Content-Type: a/b; filename=\"report.pdf\" \r\n", "filename",
                   "report.pdf"},
        param_case{"blanks_around_equals", "Content-Type: a/b; boundary = \"xyz\" ; q=1\r\n", "boundary", "xyz"},
        param_case{"unquoted_then_blank", "Content-Type: text/plain; charset=utf-8 ; format=flowed\r\n", "charset",
                   "utf-8"},
        param_case{"semicolon_inside_quotes", "Content-Type: a/b; name=\"a;b.txt\"; x=1\r\n", "name", "a;b.txt"},
        param_case{"escaped_quote", "Content-Type: a/b; name=\"say \\\"hi\\\".txt\"\r\n", "name", "say \"hi\".txt"},
        param_case{"windows_path_backslash_stays", "Content-Type: a/b; name=\"C:\\dir\\f.txt\"\r\n", "name",
                   "C:\\dir\\f.txt"},
        param_case{"name_inside_a_quoted_value", "Content-Type: a/b; name=\"x; charset=bad\"; charset=utf-8\r\n",
                   "charset", "utf-8"},
        param_case{"quoted_continuations", "Content-Type: a/b; name*0=\"a b\"; name*1=\".txt\"\r\n", "name",
                   "a b.txt"},
        param_case{"unclosed_quote", "Content-Type: a/b; name=\"abc\r\n", "name", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// The charset is taken from the quoted parameter even with a blank before the semicolon. The body
// is KOI8-R bytes made from the expected text and must come back as that windows-1251 text.
TEST(Header, QuotedCharsetWithBlankIsRecognised) {
    const std::string h = "Content-Type: text/plain; charset=\"koi8-r\" ;\r\n";
    EXPECT_EQ(decode_text(header_part(h), win_to_koi8(win("Счёт")), false), win("Счёт"));
}

// One row of the encoded-word table: a label, the input, and its expected windows-1251 result.
struct words_case {
    const char* name;
    std::string encoded;
    std::string decoded;  // windows-1251
};
std::ostream& operator<<(std::ostream& out, const words_case& c) { return out << c.name; }

class DecodeWords : public ::testing::TestWithParam<words_case> {};

// Each row's input goes through decode_words alone, with no header around it.
TEST_P(DecodeWords, Decodes) { EXPECT_EQ(decode_words(GetParam().encoded), GetParam().decoded); }

// Adjacent encoded words join with the white space between them dropped, even across a fold or a
// change of charset, but blanks next to plain text stay. A UTF-8 character split over two words
// still comes out whole, and letters windows-1251 lacks become '?'. Text without markers is also
// expected to be recognised as raw KOI8-R, raw UTF-8 or RFC 2231 charset''value text. Plain text
// with '=', '_' or an apostrophe is kept as it is. A zero byte becomes 0x01.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeWords,
    ::testing::Values(
        words_case{"utf8_b", "=?utf-8?B?0J/RgNC40LLQtdGC?=", win("Привет")},
        words_case{"capital_charset", "=?KOI8-R?B?" "8NLJ18XU" "?=", win("Привет")},
        words_case{"koi8_q", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4_=CD=C9=D2?=", win("Привет мир")},
        words_case{"adjacent_words_join", "=?windows-1251?Q?=CF=F0?= =?windows-1251?Q?=E8=E2?=", win("Прив")},
        words_case{"adjacent_words_two_blanks", "=?utf-8?Q?=D0=9F?=  =?utf-8?Q?=D1=80?=", win("Пр")},
        words_case{"adjacent_words_tab", "=?utf-8?Q?=D0=9F?=\t=?utf-8?Q?=D1=80?=", win("Пр")},
        words_case{"adjacent_words_fold", "=?utf-8?Q?=D0=9F?=\r\n =?koi8-r?Q?=D2?=", win("Пр")},
        words_case{"blank_before_plain_text_stays", "=?utf-8?Q?=D0=9F?= ok =?utf-8?Q?=D1=80?=", win("П ok р")},
        words_case{"character_split_between_words", "=?utf-8?B?0A==?= =?utf-8?B?nw==?=", win("П")},
        words_case{"text_around", "Re: =?utf-8?Q?=D0=9F?= ok", "Re: " + win("П") + " ok"},
        words_case{"us_ascii_q", "=?us-ascii?Q?abc?=", "abc"},
        words_case{"iso_8859_2_q", "=?iso-8859-2?Q?abc?=", "abc"},
        words_case{"latin1_letter_cp1251_lacks", "=?iso-8859-1?Q?Caf=E9?=", "Caf?"},
        words_case{"windows_1252_q", "=?windows-1252?Q?=93x=94_=80?=", win("“x” €")},
        words_case{"koi8_u_q", "=?koi8-u?Q?=EB=C9=A7=D7?=", win("Київ")},
        words_case{"cp866_q_underscore", "=?cp866?Q?=8F=E0_=A8?=", win("Пр и")},
        words_case{"gb2312_b", "=?gb2312?B?xOO6ww==?=", "??"},
        words_case{"language_after_charset", "=?utf-8*ru?Q?=D0=9F?=", win("П")},
        words_case{"rfc2231_latin1", "iso-8859-1''Caf%E9", "Caf?"},
        words_case{"no_end_keeps_text", "=?utf-8?B?abc", "abc"},
        words_case{"zero_byte_becomes_01", "=?windows-1251?Q?a=00b?=", "a\x01" "b"},
        words_case{"raw_koi8", win_to_koi8(win("Привет мир")), win("Привет мир")},
        words_case{"equals_in_plain_text_stays", "Set timeout=30", "Set timeout=30"},
        words_case{"underscore_in_plain_text_stays", "my_file=AB.txt", "my_file=AB.txt"},
        words_case{"broken_marker_read_as_quoted_printable", "=?windows-1251?Q=CF=F0?= x",
                   "=?windows-1251?Q\xCF\xF0?= x"},
        words_case{"raw_utf8", win_to_utf8(win("Привет мир")), win("Привет мир")},
        words_case{"raw_utf8_capitals", win_to_utf8(win("СЧЁТ ЗА ДЕКАБРЬ")), win("СЧЁТ ЗА ДЕКАБРЬ")},
        words_case{"rfc2231_koi8", "koi8-r''%F0%D2", win("Пр")},
        words_case{"rfc2231_with_language", "utf-8'ru'%D0%9F.jpg", win("П") + ".jpg"},
        words_case{"apostrophe_in_plain_text", "it's utf-8'd", "it's utf-8'd"},
        words_case{"plain_stays", "Hello, world", "Hello, world"}),
    [](const auto& info) { return std::string(info.param.name); });

// With true the quoted-printable transfer encoding is undone and the KOI8-R bytes converted; with
// false the escapes are returned as they stand. A header with no Content-Type still gets raw
// KOI8-R bytes converted.
TEST(Header, DecodeTextByTransferAndCharset) {
    const std::string h = "Content-Type: text/plain; charset=\"KOI8-R\"\r\nContent-Transfer-Encoding: Quoted-Printable\r\n";
    EXPECT_EQ(decode_text(header_part(h), "=F0=D2", true), win("Пр"));
    EXPECT_EQ(decode_text(header_part(h), "=F0=D2", false), "=F0=D2");
    const std::string none = "Subject: x\r\n";
    EXPECT_EQ(decode_text(header_part(none), win_to_koi8(win("Привет")), false), win("Привет"));
}

// header_end is the offset where the empty line starts and body_start the offset just past it. For
// example, in "A: b\r\n\r\nbody" the field ends at 6 and the CRLF of the empty line pushes
// body_start to 8. A lone LF counts as a line end, a mix of LF and CRLF works, and a text that
// opens with its empty line has header_end 0.
TEST(Header, HeaderEnd) {
    struct row {
        std::string text;
        std::size_t header_end, body_start;
    } rows[] = {
        {"A: b\r\n\r\nbody", 6, 8},
        {"A: b\n\nbody", 5, 6},
        {"A: b\n\r\nbody", 5, 7},
        {"\r\nbody of a part without fields", 0, 2},
        {"\nbody", 0, 1},
        {"A: b\r\n", 6, 6},  // no empty line: all header
    };
    // Each row's text follows a failure message, so the failing row can be told apart.
    for (const row& r : rows) {
        const t_header_end e = find_header_end(r.text);
        EXPECT_EQ(e.header_end, r.header_end) << r.text;
        EXPECT_EQ(e.body_start, r.body_start) << r.text;
    }
}

// The key must be the first word of a line: "2" finds "2 def" and "12" finds "12 ghi". "3", which
// begins no line, gives an empty string. The returned line has no line end, and the last line
// needs none.
TEST(Header, LineOfAListing) {
    const std::string listing = "1 abc\r\n2 def\r\n12 ghi\r\n";
    EXPECT_EQ(line_of(listing, "1"), "1 abc");
    EXPECT_EQ(line_of(listing, "2"), "2 def");
    EXPECT_EQ(line_of(listing, "12"), "12 ghi");
    EXPECT_EQ(line_of(listing, "3"), "");
    EXPECT_EQ(line_of("7 x", "7"), "7 x");
}

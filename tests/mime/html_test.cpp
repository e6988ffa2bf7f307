/*
 * Tests html_to_text, which turns windows-1251 HTML into plain windows-1251 text, and
 * link_address, which pulls the address out of an anchor tag's text. Every check is a table of
 * named input and expected pairs run through one parameterised test. Several instantiations share
 * the HtmlToText fixture, each under its own prefix. Results are compared through shown, so
 * mismatches in high or control bytes print readably. A separate long-input suite builds about a
 * megabyte per case so that a walk growing quadratically would time out.
 */
#include "mime/html.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace zv;
using namespace std::string_literals;

namespace {

// Makes readable failure output of windows-1251 bytes: control and high bytes as \xNN.
std::string shown(const std::string& bytes) {
    // Hex digits for the \xNN escapes, indexed by a nibble.
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Only printable ASCII other than the backslash passes through; escaping the backslash too
        // keeps the output unambiguous.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += ch;
        } else {
            out += "\\x";
            // High nibble then low nibble, so byte 0xCF becomes \xCF.
            out += digits[b >> 4];
            out += digits[b & 0xF];
        }
    }
    return out;
}

// The expected text for a horizontal rule: CRLF, forty 0x97 bytes (the byte &mdash; gives in
// typographic_signs), CRLF.
const std::string k_rule = "\r\n" + std::string(40, '\x97') + "\r\n";

}  // namespace

// ---- html_to_text ----------------------------------------------------------------------------

struct html_case {
    const char* name;
    std::string html;      // windows-1251
    std::string expected;  // windows-1251
};
std::ostream& operator<<(std::ostream& out, const html_case& c) { return out << c.name; }

class HtmlToText : public ::testing::TestWithParam<html_case> {};

// Both sides pass through shown, so equal results stay equal and differing ones print as escapes.
TEST_P(HtmlToText, GivesTheExpectedBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(shown(html_to_text(c.html)), shown(c.expected));
}

// Entity names match in any case. Numeric references, decimal or hexadecimal with x or X, become
// the windows-1251 byte for that code point, or '?' when the page lacks it or the number is too
// large. An entity ends at ';', or otherwise at a blank, a tag, another '&' or the end. The blank
// that ends it is kept and collapsed. An unknown or malformed reference ended by ';' becomes '?',
// but one ended any other way stays as text. Only a known name such as &lt or &amp works without
// its semicolon.
INSTANTIATE_TEST_SUITE_P(
    Entities, HtmlToText,
    ::testing::Values(
        html_case{"nbsp_between_letters", "a&nbsp;b", "a b"},
        html_case{"nbsp_in_capitals", "a&NBSP;b", "a b"},
        html_case{"decimal_cyrillic_letter", "&#1055;", "\xCF"},
        html_case{"hexadecimal_latin_letter", "&#x41;", "A"},
        html_case{"hexadecimal_marker_in_capitals", "&#X4a;k", "Jk"},
        html_case{"unknown_name", "&eacute;", "?"},
        html_case{"named_but_missing_in_code_page", "1&frac12;", "1?"},
        html_case{"number_with_letters", "&#12a;", "?"},
        html_case{"number_missing", "&#;&#x;", "??"},
        html_case{"number_without_code_page_byte", "&#20013;", "?"},
        html_case{"number_beyond_16_bits", "&#65601;&#99999999999999999999;", "??"},
        html_case{"typographic_signs", "&laquo;x&raquo; &mdash; &euro;&hellip;",
                  "\xABx\xBB \x97 \x88\x85"},
        html_case{"ampersand_inside_word", "AT&T rocks", "AT&T rocks"},
        html_case{"second_ampersand_ends_the_first", "a&b&amp; c", "a&b& c"},
        html_case{"ended_by_blank_which_is_kept", "x&amp\t\ty", "x& y"},
        html_case{"ended_by_tag", "a&lt<b>c", "a<c"},
        html_case{"greater_than_inside_entity", "a&b>c d", "a&b>c d"},
        html_case{"not_decoded_inside_tag", "<i x=&amp;>y", "y"},
        html_case{"unended_at_end_still_counts", "abc&amp", "abc&"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs of white space collapse to one blank, and a leading one is kept. Among the tags tested,
// <br>, <tr>, <p>, </p> and <div> give CRLF, while </div> gives nothing. A list item gives CRLF,
// byte 0x95 and a blank. Other tags vanish, a tag unclosed at the end is dropped, and a '<' inside
// a tag starts a new tag. A NUL byte is kept as text.
INSTANTIATE_TEST_SUITE_P(
    Layout, HtmlToText,
    ::testing::Values(
        html_case{"blanks_tabs_and_breaks_collapse", "one \t\r\n  \ttwo", "one two"},
        html_case{"leading_blank_kept", "  a ", " a "},
        html_case{"list_of_two_items", "<ul>\n<li>One</li>\n<LI>Two</li>\n</ul>",
                  "\r\n\x95 One\r\n\x95 Two "},  // the line break after the last item is a blank
        html_case{"line_break_tags", "a<br>b<BR/>c<br />d<tr>e<p>f</p>g<div class=x>h</div>i",
                  "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh" "i"},
        html_case{"horizontal_rule", "a<hr>b", "a" + k_rule + "b"},
        html_case{"line_break_after_tag_is_a_blank", "<b>\n\tbold</b>\nnext", " bold next"},
        html_case{"space_after_tag_is_kept", "<b>bold</b> \n next", "bold next"},
        html_case{"other_tags_vanish", "<font color=red>red</font>", "red"},
        html_case{"greater_than_in_text", "5 > 3", "5 > 3"},
        html_case{"nul_byte_is_text", "a\0b"s, "a\0b"s},
        html_case{"unclosed_tag_at_end", "text<b class=", "text"},
        html_case{"less_than_restarts_tag", "<a <br>x", "\r\nx"}),
    [](const auto& info) { return std::string(info.param.name); });

// White space next to a tag is a blank between the words on either side; next to a line break,
// a bullet or an image mark it shows nothing.
INSTANTIATE_TEST_SUITE_P(
    WhiteSpaceAroundTags, HtmlToText,
    ::testing::Values(
        html_case{"line_break_after_closing_tag", "Hello <b>John</b>\nwelcome", "Hello John welcome"},
        html_case{"table_cells_on_their_own_lines", "<td>a</td>\n<td>b</td>", "a b"},
        html_case{"tab_after_tag", "<i>x</i>\ty", "x y"},
        html_case{"cr_lf_after_opening_tag", "x<span>\r\ny</span>", "x y"},
        html_case{"white_space_between_tags", "a<b>\n</b>\n<i>\tb</i>", "a b"},
        html_case{"white_space_next_to_line_breaks",
                  "<p>\n  Hello \n</p>\n<p>\tWorld</p>\n", "\r\nHello\r\n\r\nWorld\r\n"},
        html_case{"white_space_after_bullet", "<ul>\n<li>\n One\n</li>\n</ul>", "\r\n\x95 One "},
        html_case{"white_space_around_image", "a <img src=x>\n b", "a [IMAGE] b"}),
    [](const auto& info) { return std::string(info.param.name); });

// An "&" that begins no entity is text.
INSTANTIATE_TEST_SUITE_P(
    AmpersandsInText, HtmlToText,
    ::testing::Values(
        html_case{"lone_ampersand", "Tom & Jerry", "Tom & Jerry"},
        html_case{"inside_a_word", "R&D dept", "R&D dept"},
        html_case{"at_the_end", "R&D", "R&D"},
        html_case{"before_a_tag", "R&D<br>x", "R&D\r\nx"},
        html_case{"query_in_a_link_text", "x.ru/?a=1&b=2 now", "x.ru/?a=1&b=2 now"},
        html_case{"malformed_number", "&#12a b", "&#12a b"},
        html_case{"nothing_before_semicolon", "a &; b", "a &; b"},
        html_case{"known_entity_without_semicolon", "a &lt b", "a < b"}),
    [](const auto& info) { return std::string(info.param.name); });

// A comment runs from <!-- to -->, so '>' and tags inside it are ignored, and one never closed
// swallows the rest of the input.
INSTANTIATE_TEST_SUITE_P(
    Comments, HtmlToText,
    ::testing::Values(
        html_case{"plain_comment", "a<!-- note -->b", "ab"},
        html_case{"greater_than_inside", "a<!-- if (x > y) -->b", "ab"},
        html_case{"tags_inside", "<!--[if mso]><b>x</b><br><![endif]-->y", "y"},
        html_case{"never_ended", "a<!-- b > c", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// Title, style and script contents are dropped, with no entity in them emitted. Head text is
// dropped until <body> or </head>. A title ends at the next tag of any kind, not only at </title>.
INSTANTIATE_TEST_SUITE_P(
    DroppedContent, HtmlToText,
    ::testing::Values(
        html_case{"title_dropped", "<title>Subject</title>Body", "Body"},
        html_case{"title_dropped_up_to_next_tag", "<title>T<b>bold", "bold"},
        html_case{"entity_inside_title_dropped", "<title>A &amp; B</title>C", "C"},
        html_case{"style_dropped", "<style>p { color: red }</style>x", "x"},
        html_case{"script_dropped", "a<script>var s = '<b>' && 1;</script>b", "ab"},
        html_case{"head_dropped_until_body",
                  "<html><head><meta charset=x>Head text<body>Text", "Text"},
        html_case{"head_dropped_until_its_end", "<head>h</HEAD>t", "t"}),
    [](const auto& info) { return std::string(info.param.name); });

// After a link's text, its address follows between two bare CR bytes, with &amp; in it decoded. An
// image inside the link drops the address. A bare <a> reuses the last address, while an <a> with
// other attributes but no href clears it. A stray </a> adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Links, HtmlToText,
    ::testing::Values(
        html_case{"address_after_link_text",
                  "<a href=\"http://x.ru/?a=1&amp;b=2\">Site</a>!",
                  "Site\rhttp://x.ru/?a=1&b=2\r!"},
        html_case{"image_inside_link_forgets_address",
                  "<a href=http://x.ru><img src=a.gif></a>", " [IMAGE] "},
        html_case{"address_remembered_for_bare_anchor", "<a href=x>1</a><a>2</a>",
                  "1\rx\r2\rx\r"},
        html_case{"anchor_without_address_forgets", "<a href=x>1</a><a name=top>2</a>",
                  "1\rx\r2"},
        html_case{"no_link_no_address", "<b>x</b></a>", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Between <text> and </text> the input is copied byte for byte, with no entity, tag or white-space
// handling. The closer matches in any case and may have white space before its '>'. "</texts>", or
// "</text" followed by anything else, is text. If no closer ends the block, the block and all
// after it are dropped.
INSTANTIATE_TEST_SUITE_P(
    PreformattedText, HtmlToText,
    ::testing::Values(
        html_case{"copied_unchanged", "x<text>  a&amp;<b>\n\n</text>y", "x  a&amp;<b>\n\ny"},
        html_case{"closing_tag_in_capitals_with_blank", "<TEXT>a</Text \n>b", "ab"},
        html_case{"look_alike_closing_tags_skipped", "<text>a</texts></text b<i>c</text>d",
                  "a</texts></text b<i>c" "d"},
        html_case{"missing_closing_tag_ends_walk", "x<text>never closed", "x"},
        html_case{"closing_tag_never_ends", "x<text>a</text", "x"},
        html_case{"empty", "<text></text>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Long inputs of one repeated piece: the result must come out whole. A quadratic walk or search
// would show as the test timing out, not as a failed assertion.
struct long_case {
    const char* name;
    std::string lead;         // the input starts with it, once
    std::string lead_result;
    std::string unit;         // then about a megabyte of this
    std::string unit_result;  // the result of one unit, repeated as many times
};
std::ostream& operator<<(std::ostream& out, const long_case& c) { return out << c.name; }

class HtmlToTextLongInput : public ::testing::TestWithParam<long_case> {};

// count makes the repeated part about 1 MiB: for the six-byte unit "<text>" that is 1048576 / 6 =
// 174762 copies.
TEST_P(HtmlToTextLongInput, WholeResult) {
    const auto& c = GetParam();
    const std::size_t count = (std::size_t{1} << 20) / c.unit.size();
    std::string html = c.lead;
    std::string expected = c.lead_result;
    for (std::size_t k = 0; k < count; ++k) {
        html += c.unit;
        expected += c.unit_result;
    }
    std::string got = html_to_text(html);
    // ASSERT on the sizes stops a short result here. The final EXPECT_TRUE, unlike EXPECT_EQ, does
    // not print two megabyte-long strings on failure.
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

// Each row pairs a unit with its own result. For example, a long chain of '&' must stay that many
// ampersands, a long chain of '<' produces nothing, and "<text>" blocks that never close also
// produce nothing. Rescanning the rest of the input for each unit would make these rows time out.
INSTANTIATE_TEST_SUITE_P(
    Repeated, HtmlToTextLongInput,
    ::testing::Values(
        long_case{"unclosed_text_tags", "", "", "<text>", ""},
        long_case{"text_closers_never_ended", "x<text>", "x", "</text <i>y", ""},
        long_case{"closed_text_tags", "", "", "<text>a</text>", "a"},
        long_case{"list_items", "", "", "<li>", "\r\n\x95 "},
        long_case{"links", "", "", "<a href=\"u&amp;v\">t</a>", "t\ru&v\r"},
        long_case{"one_endless_entity", "a", "a", "&", "&"},
        long_case{"one_endless_tag", "a", "a", "<", ""},
        long_case{"words_between_blanks", "", "", "a \t\r\n", "a "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- link_address ----------------------------------------------------------------------------

struct link_case {
    // One row: a label, the text between a tag's angle brackets, and the address expected from it.
    const char* name;
    const char* tag;
    const char* expected;
};
std::ostream& operator<<(std::ostream& out, const link_case& c) { return out << c.name; }

class LinkAddress : public ::testing::TestWithParam<link_case> {};

TEST_P(LinkAddress, OfTagText) {
    const auto& c = GetParam();
    EXPECT_EQ(link_address(c.tag), c.expected);
}

// The first "href=" found wins, even as the tail of a longer attribute name such as data-href. A
// double-quoted value runs to the closing quote or '>', and an unquoted one to a blank, tab or
// '>'. &amp; in any case becomes '&' once. Single quotes are not treated as quotes. Blanks and
// control bytes are trimmed from both ends, while high bytes stay. Without an address, or with an
// empty one, the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Tags, LinkAddress,
    ::testing::Values(
        link_case{"quoted", "a href=\"http://a.ru/x y\" target=_blank", "http://a.ru/x y"},
        link_case{"unquoted_ends_at_blank", "a href=http://a.ru/x target=y", "http://a.ru/x"},
        link_case{"unquoted_ends_at_tab", "a href=http://a.ru/x\ttarget=y", "http://a.ru/x"},
        link_case{"unquoted_ends_at_angle", "a href=http://a.ru/x>", "http://a.ru/x"},
        link_case{"quoted_ends_at_angle", "a href=\"x>y\"", "x"},
        link_case{"quote_never_closed", "a href=\"http://a.ru", "http://a.ru"},
        link_case{"key_and_amp_in_capitals", "A HREF=\"X?a=1&AMP;b=2&Amp;c\"", "X?a=1&b=2&c"},
        link_case{"amp_replaced_once", "a href=?q&amp;amp;", "?q&amp;"},
        link_case{"trimmed", "a href=\" \x01http://a.ru \r\"", "http://a.ru"},
        link_case{"high_bytes_not_trimmed", "a href=\"\xE0\xE1\"", "\xE0\xE1"},
        link_case{"single_quotes_kept", "a href='x'", "'x'"},
        link_case{"first_href_wins", "a data-href=1 href=2", "1"},
        link_case{"no_address", "a name=top", ""},
        link_case{"empty_address", "a href=", ""}),
    [](const auto& info) { return std::string(info.param.name); });

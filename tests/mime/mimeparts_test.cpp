/*
 * Checks how a raw message string is split into an ordered list of parts and how free functions
 * read those parts. t_mimeparts keeps the parts in text order with the whole message first, and
 * each part gives its header and body. content_type, body_text, body_bytes and attachment_name
 * read one part. plain_part, html_part and choose_contents search the list for the body to show.
 * The cases cover CR LF and LF-alone delimiters, nesting, hostile depth, transfer and charset
 * decoding, attachment naming, line wrapping and saving a decoded part to a file.
 */
#include "mime/mimeparts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

using namespace zv;

namespace {

// Two parts sit between the XYZ delimiters, with text before the first and after the last: a
// quoted-printable windows-1251 text and a base64 attachment whose bytes the tests compare
// directly. The preamble gets no part of its own, while the rest of the closing line and the
// epilogue do, so indices 1 to 4 follow from this layout.
const std::string mixed =
    "From: a@example.com\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--XYZ\r\n"
    "Content-Type: text/plain; charset=windows-1251\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "=CF=F0=E8=E2=E5=F2\r\n"
    "--XYZ\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC/w==\r\n"
    "--XYZ--\r\n"
    "epilogue\r\n";

// Turns a part's body into a string so that failures print it; a null part gives "(none)", so an
// absent part fails the comparison instead of being dereferenced.
std::string body_of(const t_mimepart* p) { return p ? std::string(p->body()) : "(none)"; }

}  // namespace

TEST(MimeParts, SinglePart) {
    const std::string text = "Subject: x\r\n\r\nbody";
    t_mimeparts parts(text);
    ASSERT_EQ(parts.count(), 1);
    // In "Subject: x\r\n\r\nbody" the blank line's CR LF are the two bytes between header_end and
    // body_start, and the body starts at byte 14.
    EXPECT_EQ(parts.item(0)->body_start, parts.item(0)->header_end + 2);
    EXPECT_EQ(body_of(parts.item(0)), "body");
    // An index past the last part gives null rather than throwing.
    EXPECT_EQ(parts.item(1), nullptr);
    t_mimeparts headless("no blank line at all");
    // Without a blank line every byte is header, all 20 characters, and the body is empty.
    EXPECT_EQ(headless.item(0)->header().size(), 20u);  // all header
    EXPECT_EQ(body_of(headless.item(0)), "");
}

TEST(MimeParts, MultipartMixed) {
    t_mimeparts parts(mixed);
    // The message, the text, the attachment, the rest of the closing line, the epilogue.
    ASSERT_EQ(parts.count(), 5);
    EXPECT_EQ(content_type(*parts.item(0)), "multipart/mixed");
    EXPECT_EQ(content_type(*parts.item(1)), "text/plain");
    // body_of shows the raw, still encoded text; body_text undoes the quoted-printable and the
    // declared charset.
    EXPECT_EQ(body_of(parts.item(1)), "=CF=F0=E8=E2=E5=F2");
    EXPECT_EQ(body_text(*parts.item(1)), win("Привет"));
    // The length 4 is given because the expected bytes contain a zero, which would otherwise end
    // the literal; body_bytes undoes only the base64.
    EXPECT_EQ(body_bytes(*parts.item(2)), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(attachment_name(*parts.item(2)), "data.bin");
    // Part 3 is only the CR LF after "--XYZ--"; it has no header fields, so its type is empty.
    EXPECT_EQ(content_type(*parts.item(3)), "");
    EXPECT_EQ(body_of(parts.item(4)), "");
    // The epilogue has no blank line, so, like the headless case above, it is all header and no
    // body.
    EXPECT_EQ(std::string(parts.item(4)->header()), "epilogue\r\n");
    // plain_part returns a pointer into the same list, so identity with item(1) is checked, not
    // equal text.
    EXPECT_EQ(plain_part(parts), parts.item(1));
}

TEST(MimeParts, LfOnlyDelimitersAndNesting) {
    const std::string text =
        "Content-Type: multipart/alternative; boundary=b1\r\n\r\n"
        "--b1\n"
        "Content-Type: multipart/related; boundary=b2\r\n\r\n"
        "--b2\n"
        "Content-Type: text/html\r\n\r\n"
        "<p>Hi</p>\n"
        "--b2--\n"
        "--b1--\n";
    // Delimiter lines end in LF alone while the headers use CR LF, and the text/html part sits two
    // multiparts deep.
    t_mimeparts parts(text);
    const t_mimepart* html = html_part(parts);
    ASSERT_NE(html, nullptr);
    // The LF before "--b2--" belongs to the delimiter, so the body ends at the closing tag.
    EXPECT_EQ(body_of(html), "<p>Hi</p>");
    // With no text/plain anywhere, plain_part gives null rather than falling back to the HTML.
    EXPECT_EQ(plain_part(parts), nullptr);
}

TEST(MimeParts, HostileStructureIsBounded) {
    // Thousands of nested multiparts and a boundary that never closes: no crash, bounded parts.
    std::string deep;
    for (int i = 0; i < 5000; ++i) {
        const std::string b = "b" + std::to_string(i) + "x";  // no boundary is the start of another
        // Each level's only part is the next level's header, so without a depth limit the nesting
        // would be 5000 deep.
        deep += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    }
    t_mimeparts parts(deep);
    EXPECT_GT(parts.count(), 0);
    // The count is tied to max_depth, not to the 5000 levels written, so the parser must stop
    // descending once that depth is reached.
    EXPECT_LE(parts.count(), 2 * (t_mimeparts::max_depth + 2));
    // A delimiter that is never closed: the last part runs to the end of the text.
    t_mimeparts open("Content-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\nContent-Type: text/plain\r\n\r\nnever closed");
    EXPECT_EQ(body_text(*plain_part(open)), "never closed");
}

TEST(MimeParts, PlainPartPrefersContent) {
    const std::string text =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\n \r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nreal text\r\n"
        "--b--\r\n";
    t_mimeparts parts(text);
    // The first text/plain part holds only a blank and line breaks, so plain_part passes over it
    // and takes the second.
    EXPECT_EQ(body_of(plain_part(parts)), "real text");
    t_mimeparts bare("Subject: x\r\n\r\nno type");
    // A single part without Content-Type counts as plain text, and the message itself is that
    // part.
    EXPECT_EQ(plain_part(bare), bare.item(0));
}

// Which part is the body: a text part sent as a file is never it, even when it comes first.
TEST(MimeParts, BodyIsTheFirstTextPartThatIsNoAttachment) {
    // Builds a two-part mixed message. first_header already ends its last field with CR LF, so the
    // added CR LF is the blank line before "attached file"; the second part has the given type and
    // "the body".
    auto mixed_of = [](const std::string& first_header, const std::string& second_type) {
        return "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
               "--b\r\n" + first_header + "\r\nattached file\r\n"
               "--b\r\nContent-Type: " + second_type + "\r\n\r\nthe body\r\n"
               "--b--\r\n";
    };
    struct row {
        const char* name;
        std::string message;
        std::string body;  // what the preview shows
    };
    // When another text follows, the first part loses to it if it has a name in Content-Type or
    // the disposition, or an attachment disposition in any case and with parameters; a bare inline
    // disposition does not make it lose. When every text is named, the first is still shown, and
    // an attachment disposition on a one-part message shows nothing.
    const row rows[] = {
        {"disposition_attachment",
         mixed_of("Content-Type: text/plain\r\nContent-Disposition: attachment\r\n", "text/plain"), "the body"},
        {"disposition_attachment_in_capitals_with_parameters",
         mixed_of("Content-Type: text/plain\r\nContent-Disposition: ATTACHMENT; size=13\r\n", "text/plain"),
         "the body"},
        {"inline_with_file_name",
         mixed_of("Content-Type: text/plain\r\nContent-Disposition: inline; filename=\"notes.txt\"\r\n",
                  "text/plain"),
         "the body"},
        {"type_with_file_name", mixed_of("Content-Type: text/plain; name=\"log.txt\"\r\n", "text/plain"),
         "the body"},
        {"attached_html_file_before_html_body",
         mixed_of("Content-Type: text/html; name=page.html\r\n", "text/html"), "the body"},
        {"attached_text_before_html_body",
         mixed_of("Content-Type: text/plain\r\nContent-Disposition: attachment\r\n", "text/html"), "the body"},
        {"inline_text_without_name_is_the_body",
         mixed_of("Content-Type: text/plain\r\nContent-Disposition: inline\r\n", "text/plain"), "attached file"},
        {"message_of_one_attached_file",
         "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nfile text", ""},
        {"whole_message_of_one_named_text",
         "Content-Type: text/plain; name=x.txt\r\nContent-Disposition: inline; filename=x.txt\r\n\r\nhello",
         "hello"},
        {"untyped_message_sent_as_file",
         "Content-Disposition: attachment; filename=a.txt\r\n\r\nfile text", ""},
        {"only_named_texts_the_first_is_the_body",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain; name=\"msg.txt\"\r\n\r\nfirst\r\n"
         "--b\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=msg.txt\r\n\r\nsecond\r\n"
         "--b--\r\n",
         "first"},
    };
    for (const row& r : rows) {
        t_mimeparts parts(r.message);
        // Default options; the row name is streamed so that a failure says which row it was.
        EXPECT_EQ(choose_contents(parts, t_content_options{}), r.body) << r.name;
    }
}

// The type of each part by RFC 2045 and 2046, and the body it gives: a part without fields is
// plain text (a digest's is a message), a type without subtype is plain text, a boundary may come
// in the RFC 2231 form; messages stored with LF alone read like those with CR LF.
TEST(MimeParts, PartTypesAndBodies) {
    struct row {
        const char* name;
        std::string message;
        std::string body;
    };
    // A part with no header fields is plain text in mixed but a message in digest, where its inner
    // text/plain is not chosen, so that row expects empty. The percent escape in the RFC 2231
    // boundary must decode to the delimiter used below it, and a folded header with LF alone reads
    // as CR LF would.
    const row rows[] = {
        {"part_with_empty_header_is_plain_text",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nStuff\r\n--b--\r\n", "Stuff"},
        {"digest_part_with_empty_header_is_a_message",
         "Content-Type: multipart/digest; boundary=b\r\n\r\n--b\r\n\r\n"
         "Content-Type: text/plain\r\nSubject: inner\r\n\r\nmessage 1\r\n--b--\r\n",
         ""},
        {"type_without_subtype", "Content-Type: text; charset=us-ascii\r\n\r\nHi", "Hi"},
        {"boundary_in_rfc2231_form",
         "Content-Type: multipart/signed;\r\n\tboundary*=\"ansi-x3.4-1968''Ee%51f\"\r\n\r\n"
         "--EeQf\r\nContent-Type: text/plain\r\n\r\npart 1\r\n--EeQf--\r\n",
         "part 1"},
        {"lf_only_multipart",
         "Subject: x\nContent-Type: multipart/mixed;\n boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
         "lines\nend\n--b--\n",
         "lines\nend"},
    };
    for (const row& r : rows) {
        t_mimeparts parts(r.message);
        EXPECT_EQ(choose_contents(parts, t_content_options{}), r.body) << r.name;
    }
    // The text behind a closing delimiter is no part, so no plain body.
    t_mimeparts html_only(
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
        "<p>x</p>\r\n--b--\r\nepilogue\r\n");
    EXPECT_EQ(plain_part(html_only), nullptr);
    // rows[1] is the digest: its empty-header part reads as message/rfc822, and embedded_subject
    // reads the Subject of the message inside it.
    t_mimeparts digest(rows[1].message);
    EXPECT_EQ(mime_type(*digest.item(1)), "message/rfc822");
    EXPECT_EQ(embedded_subject(*digest.item(1)), "inner");
}

// Transfer decodings of bodies as other mail programs write them.
TEST(MimeParts, BodyTransferDecoding) {
    struct row {
        const char* name;
        std::string message;
        std::string text;  // body_text of the first text/plain part
    };
    // The first row's soft break sits right before the delimiter, so the '=' and its line break
    // both go. The base64 rows put blanks and a tab inside lines and at their ends, and decoding
    // must skip them.
    const row rows[] = {
        {"quoted_printable_last_line_ends_in_soft_break",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "no line break at the en=\r\nd=\r\n--b--\r\n",
         "no line break at the end"},
        {"quoted_printable_soft_breaks_with_lf_alone",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nsoft=\nbreak=\n",
         "softbreak"},
        {"base64_with_blanks_inside_lines",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "SGVs bG8s \r\n IHdv cmxk\tIQ==\r\n",
         "Hello, world!"},
        {"base64_with_blanks_at_line_ends",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "SGVsbG8s \r\nIHdvcmxkIQ== \r\n--b--\r\n",
         "Hello, world!"},
    };
    for (const row& r : rows) {
        t_mimeparts parts(r.message);
        // Each row has exactly one text/plain part, either inside a multipart or as the message
        // itself.
        const t_mimepart* plain = plain_part(parts);
        ASSERT_NE(plain, nullptr) << r.name;
        EXPECT_EQ(body_text(*plain), r.text) << r.name;
    }
}

TEST(MimeParts, AttachmentNames) {
    struct {
        const char* header;
        const char* name;
    } cases[] = {
        {"Content-Type: image/png\r\n", "image.png"},
        {"Content-Type: image/png;\r\n", "image.png"},  // a header cut short by TOP
        {"Content-Type: image/gif; name=\"=?utf-8?B?0J8uZ2lm?=\"\r\n", "\xCF.gif"},
        {"Content-Disposition: attachment; filename=\"r.pdf\"\r\nContent-Type: application/pdf\r\n", "r.pdf"},
        {"Content-Disposition: attachment\r\nContent-Type: application/pdf; name=q.pdf\r\n", "q.pdf"},
        {"Content-Type: application/pdf; name=inline.pdf\r\n", ""},
        {"Content-Type: text/plain\r\n", ""},
    };
    // header_part builds a part from header text alone. An image type with no name still gets one
    // made from its subtype, even when the header is cut short after the ';'. A pdf named only in
    // Content-Type, with no disposition, gets none. An encoded-word name comes out in
    // windows-1251.
    for (const auto& c : cases) EXPECT_EQ(attachment_name(header_part(c.header)), c.name) << c.header;
}

TEST(MimeParts, EmbeddedMessageAndUnknownEncoding) {
    const std::string text =
        "Content-Type: message/rfc822\r\n\r\nSubject: =?utf-8?B?0J/RgNC40LI=?=\r\nFrom: x\r\n\r\nbody";
    t_mimeparts parts(text);
    // The Subject is read from the header of the message in the body, and its encoded word ends up
    // in windows-1251.
    EXPECT_EQ(embedded_subject(*parts.item(0)), win("Прив"));
    const std::string bad = "Content-Transfer-Encoding: x-uuencode\r\n\r\nbody";
    t_mimeparts b(bad);
    // An encoding the code does not know throws Exception instead of returning the raw bytes.
    EXPECT_THROW(body_bytes(*b.item(0)), Exception);
    const std::string binary = "Content-Transfer-Encoding: binary\r\n\r\n\x01\x02";
    t_mimeparts bin(binary);
    // binary leaves the body bytes unchanged.
    EXPECT_EQ(body_bytes(*bin.item(0)), "\x01\x02");
}

TEST(MimeParts, ChoiceOfContents) {
    const std::string alt =
        "Content-Type: multipart/alternative; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: text/plain\r\n\r\nplain version\r\n"
        "--a\r\nContent-Type: text/html\r\n\r\n<b>html</b> version\r\n"
        "--a--\r\n";
    t_mimeparts parts(alt);
    t_content_options o;
    // The defaults pick the plain alternative.
    EXPECT_EQ(choose_contents(parts, o), "plain version");
    o.prefer_html = true;
    // prefer_html takes the HTML part, and with html_to_text still on the tags are dropped.
    EXPECT_EQ(choose_contents(parts, o), "html version");
    o.html_to_text = false;
    EXPECT_EQ(choose_contents(parts, o), "<b>html</b> version");
    o.show_html = false;
    // Turning show_html off overrides prefer_html and brings back the plain part.
    EXPECT_EQ(choose_contents(parts, o), "plain version");
}

TEST(MimeParts, WrapLines) {
    std::string paragraph;
    for (int i = 0; i < 20; ++i) paragraph += "word" + std::to_string(i) + " ";  // about 130 bytes
    std::string wrapped = wrap_lines(paragraph, 76);
    std::size_t first_break = wrapped.find("\r\n");
    ASSERT_NE(first_break, std::string::npos);
    // The paragraph reaches 74 bytes after "word11 " and 81 after "word12 ", so a break after the
    // word that crosses 76 lands at 81 with a blank just before it, which fits these checks.
    EXPECT_GT(first_break, 76u);
    EXPECT_EQ(wrapped[first_break - 1], ' ');
    EXPECT_EQ(wrap_lines(std::string(200, 'x'), 76), std::string(200, 'x'));  // words are never cut
}

TEST(MimeParts, SavePartWritesDecodedBytes) {
    char dir_name[] = "/tmp/zv-mime-XXXXXX";
    // mkdtemp fills in the X's of dir_name in place, giving a fresh directory for each run.
    std::filesystem::path dir = mkdtemp(dir_name);
    t_mimeparts parts(mixed);
    // Part 2 is the base64 attachment, so the file must hold the decoded bytes, not the base64
    // text.
    save_part(*parts.item(2), dir / "data.bin");
    EXPECT_EQ(read_file(dir / "data.bin"), std::string("\x00\x01\x02\xFF", 4));
    save_part(*parts.item(3), dir / "empty.bin");  // nothing to write: no file
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.bin"));
    std::filesystem::remove_all(dir);
}

// The manager's preview without a window: the size column, the blocks a record gives under the
// settings, attachments and pictures, the reply, headers, source and parts list texts.
#include <gtest/gtest.h>

#include "manager/preview.h"
#include "manager_fixture.h"
#include "net/Encryption.h"
#include "platform/colours.h"

using namespace zv;
using zv::testing::manager_env;

namespace {

// Wraps the text as a memo of its byte length, cast to 32 bits, and a pointer to its data, so the
// helper suits only the short texts these tests store.
void set_blob(t_record* r, int field, const std::string& text) {
    r->set_asmemo(field, t_memo{static_cast<std::int32_t>(text.size()), text.data()});
}

// An inbox record; the text goes into `source`, or into `header` alone when it was only listed.
t_record* inbox_message(manager_env& env, const std::string& text, bool read_whole) {
    // Each call appends a new record to the inbox list, so one environment can hold several
    // messages; the subject's colon and question mark let the tests see the substitutions made for
    // the document name.
    t_record* r = env.manager.list.inbox.add();
    r->set_asstring(in_subject, "Quarterly: report?");
    r->set_asstring(in_from, "Anna <anna@example.org>");
    // Only one of the two memo fields is filled, and which one tells the preview whether the
    // message was read whole or only listed.
    set_blob(r, read_whole ? in_source : in_header, text);
    return r;
}

// Reduces a preview to its sequence of block kinds, so a whole layout can be compared in one
// expectation.
std::vector<enum t_preview_block::kind> kinds(const t_preview& p) {
    std::vector<enum t_preview_block::kind> out;
    for (const auto& b : p.blocks) out.push_back(b.kind);
    return out;
}

// The nth counter drops only on blocks of the wanted kind, so nth = 0 returns the first such block
// and nth = 1 the second; nullptr comes back when there are fewer.
const t_preview_block* find_block(const t_preview& p, enum t_preview_block::kind kind, int nth = 0) {
    for (const auto& b : p.blocks)
        if (b.kind == kind && nth-- == 0) return &b;
    return nullptr;
}

// A 24-bit Windows bitmap of the given size, one colour.
std::string bmp(int width, int height) {
    // Writes the value as four bytes, least significant first, which is how BMP header fields are
    // stored.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // Each pixel row is padded to a multiple of four bytes: width 2 gives 6 bytes, rounded up to
    // 8, while width 640 gives 1920, already aligned.
    const int stride = (width * 3 + 3) / 4 * 4;
    const std::string pixels(static_cast<std::size_t>(stride * height), '\x40');
    std::string info = le32(40) + le32(width) + le32(height) + std::string("\x01\x00\x18\x00", 4) + le32(0) +
                       le32(static_cast<std::uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(0) + le32(0);
    // The 14-byte file header holds the total file size and the offset where the pixels start,
    // both counted past the file header plus the 40-byte info header.
    return "BM" + le32(static_cast<std::uint32_t>(14 + info.size() + pixels.size())) + le32(0) +
           le32(static_cast<std::uint32_t>(14 + info.size())) + info + pixels;
}

using K = enum t_preview_block::kind;
// Short names keep the expected block sequences on one line each.
constexpr auto k_subject = t_preview_block::subject, k_sender = t_preview_block::sender, k_note = t_preview_block::note,
               k_attach = t_preview_block::attachments, k_contents = t_preview_block::contents,
               k_source = t_preview_block::html_source;

// The body ends in an empty line, which the contents block of a listed message keeps but the reply
// text drops.
const std::string plain_message = "Subject: Hi\r\nContent-Type: text/plain\r\n\r\nHello,\r\nworld\r\n\r\n";

// Carries the same words as plain text and as HTML, so the preview has to choose one part and
// still note the HTML.
const std::string alternative_message =
    "Subject: Hi\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nplain words\r\n"
    "--b\r\nContent-Type: text/html\r\n\r\n<p>html <b>words</b></p>\r\n"
    "--b--\r\n";

const std::string html_message = "Subject: Hi\r\nContent-Type: text/html\r\n\r\n<p>one</p><p>two &amp; three</p>\r\n";

// A text, a PDF, an embedded message, a picture and a picture that does not load.
std::string mixed_message() {
    // The BMP part is encoded at run time from a generated picture 640 pixels wide, so it can
    // load; the GIF part is the one expected not to load.
    return "Subject: Hi\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
           "--m\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
           "--m\r\nContent-Type: application/pdf; name=\"Report.PDF\"\r\nContent-Disposition: attachment\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\n"
           "--m\r\nContent-Type: message/rfc822\r\n\r\nSubject: Minutes\r\nFrom: b@example.org\r\n\r\nminutes\r\n"
           "--m\r\nContent-Type: image/bmp\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           TEncryption::base64_encode(bmp(640, 2)) +
           "\r\n"
           "--m\r\nContent-Type: image/gif; name=\"broken.gif\"\r\nContent-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n"
           "--m--\r\n";
}

}  // namespace

// Bytes are divided by 1024 and rounded half to even: 1535 is just under 1.5 and gives 1, 1536 is
// exactly 1.5 and gives 2, 2560 is 2.5 and stays 2, and 3584 is 3.5 and goes up to 4; thousands
// are grouped with commas, and a blank follows the unit.
TEST(Preview, SizeColumnRoundsHalvesToEvenAndGroups) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 KB "},          {1, "1 KB "},          {1023, "1 KB "},       {1535, "1 KB "},
        {1536, "2 KB "},       {1537, "2 KB "},       {2560, "2 KB "},       {3584, "4 KB "},
        {999 * 1024, "999 KB "}, {1000 * 1024, "1,000 KB "}, {1234567LL * 1024, "1,234,567 KB "},
    };
    // The byte count is streamed into the failure message so a broken row can be found.
    for (const auto& row : rows) EXPECT_EQ(size_column_text(row.bytes, "KB"), row.text) << row.bytes;
}

TEST(Preview, NoRecordIsTheEmptyDocument) {
    manager_env env;
    // A null record yields a document named "empty" with no blocks and no parsed parts.
    const t_preview p = build_preview(nullptr, env.settings);
    EXPECT_EQ(p.document_name, "empty");
    EXPECT_TRUE(p.blocks.empty());
    EXPECT_FALSE(p.has_parts());
}

// A listed message shows its header text as contents only when both BodyWithHeader and ShowPartly
// are yes; in the other two rows it gets the not-received note alone.
TEST(Preview, MessageNotReadWholeUnderTheSettings) {
    const struct {
        const char *body_with_header, *show_partly, *note;
        bool shows_header_text;
    } rows[] = {
        {"yes", "yes", "Part letter is received only. (Press Ctrl+G for reception)", true},
        {"yes", "no", "Message is not received. (Press Ctrl+G for reception)", false},
        {"no", "yes", "Message is not received. (Press Ctrl+G for reception)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.body_with_header) + "/" + row.show_partly);
        manager_env env;
        env.settings.set("BodyWithHeader", row.body_with_header);
        env.settings.set("ShowPartly", row.show_partly);
        // Passing false stores the text in the header field, as for a message that was only
        // listed.
        const t_preview p = build_preview(inbox_message(env, plain_message, false), env.settings);
        // The colon and the question mark of the subject each become an underscore in the document
        // name.
        EXPECT_EQ(p.document_name, "Quarterly_ report_");
        EXPECT_EQ(p.blocks[0].text, "Quarterly: report?");
        EXPECT_EQ(p.blocks[1].text, "Anna <anna@example.org>");
        const t_preview_block* note = find_block(p, k_note);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->text, row.note);
        // The note's colour and background are the same fixed values in all three rows.
        EXPECT_EQ(note->colour, 0x0000C6u);
        EXPECT_EQ(note->background, 0xBBFFFFu);
        // Parts are parsed only when the header text is shown as contents.
        EXPECT_EQ(p.has_parts(), row.shows_header_text);
        if (row.shows_header_text) {
            EXPECT_EQ(kinds(p), (std::vector<K>{k_subject, k_sender, k_note, k_contents}));
            // The listed text is shown as stored, trailing blank line included.
            EXPECT_EQ(p.blocks[3].text, "Hello,\r\nworld\r\n\r\n");
        } else {
            EXPECT_EQ(kinds(p), (std::vector<K>{k_subject, k_sender, k_note}));
        }
    }
}

// Four rows cover the combinations of ShowHTML and HTMLtoText for a message with a plain
// alternative and for a message that is HTML alone.
TEST(Preview, PlainOrHtmlContentsAndTheirNotes) {
    const std::string html_note = "Letter contain text in HTML format.";
    const std::string converted_note = "Contents is converted in text from HTML format";
    const struct {
        const char* name;
        const std::string& message;
        const char *show_html, *html_to_text;
        std::vector<K> kinds;
        std::vector<std::string> notes;
        std::string shown;  // the contents or HTML source block
    } rows[] = {
        {"plain beside html", alternative_message, "yes", "yes", {k_subject, k_sender, k_note, k_contents}, {html_note},
         "plain words"},
        {"html converted", html_message, "yes", "yes", {k_subject, k_sender, k_note, k_contents}, {converted_note},
         "\r\none\r\n\r\ntwo & three\r\n"},
        {"html source", html_message, "yes", "no", {k_subject, k_sender, k_note, k_source}, {html_note},
         "<p>one</p><p>two &amp; three</p>\r\n"},
        {"html not shown", html_message, "no", "yes", {k_subject, k_sender, k_note}, {html_note}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        manager_env env;
        env.settings.set("ShowHTML", row.show_html);
        env.settings.set("HTMLtoText", row.html_to_text);
        const t_preview p = build_preview(inbox_message(env, row.message, true), env.settings);
        EXPECT_EQ(kinds(p), row.kinds);
        // Notes are looked up by their order among the note blocks, so each row also checks how
        // many notes come before the last block.
        for (std::size_t i = 0; i < row.notes.size(); ++i) {
            const t_preview_block* note = find_block(p, k_note, static_cast<int>(i));
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->text, row.notes[i]);
        }
        const t_preview_block& last = p.blocks.back();
        // The colour of the last block depends on its kind: ColorD for converted or plain
        // contents, ColorF for HTML source.
        if (last.kind == k_contents) {
            EXPECT_EQ(last.colour, colour_value(env.settings.get("ColorD")));
        }
        if (last.kind == k_source) {
            EXPECT_EQ(last.colour, colour_value(env.settings.get("ColorF")));
        }
        // When HTML is not shown the preview ends with the note, and the row's empty shown text is
        // not compared.
        if (last.kind != k_note) {
            EXPECT_EQ(last.text, row.shown);
        }
        // The link colour stays the same in every row.
        EXPECT_EQ(p.link_colour, 0x800000u);
    }
}

TEST(Preview, AttachmentsEmbeddedMessageAndPictures) {
    manager_env env;
    const std::string text = mixed_message();
    const t_preview p = build_preview(inbox_message(env, text, true), env.settings);
    EXPECT_EQ(kinds(p), (std::vector<K>{k_subject, k_sender, k_attach, k_contents}));
    // The contents block holds the plain part without its trailing line break.
    EXPECT_EQ(p.blocks.back().text, "see attached");
    // The message has five parts, but only four are attachments, because the plain text part
    // becomes the contents.
    ASSERT_EQ(p.attachments.size(), 4u);
    // The PDF keeps its name while its extension comes out in lower case; the embedded message
    // takes its subject plus .eml, and the unnamed picture is called image.bmp.
    const struct {
        const char *name, *extension;
    } expected[] = {{"Report.PDF", ".pdf"}, {"Minutes.eml", ".eml"}, {"image.bmp", ".bmp"}, {"broken.gif", ".gif"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p.attachments[i].name, expected[i].name);
        EXPECT_EQ(p.attachments[i].extension, expected[i].extension);
        // Each attachment's part field is an index into the parsed parts, so the content type is
        // read back through it.
        EXPECT_EQ(content_type(*p.parts->item(p.attachments[i].part)),
                  std::vector<std::string>({"application/pdf", "message/rfc822", "image/bmp", "image/gif"})[i]);
    }
    // The picture that loads is shown; the one that does not is left out.
    ASSERT_EQ(p.images.size(), 1u);
    // The images list holds part indices and pictures holds the decoded bitmaps, so only the BMP
    // part appears in both.
    EXPECT_EQ(p.images[0], p.attachments[2].part);
    ASSERT_EQ(p.pictures.size(), 1u);
    EXPECT_EQ(p.pictures[0]->width, 640);
    // With the default settings graphic_px is 300.
    EXPECT_EQ(p.graphic_px, 300);

    env.settings.set("StretchGraphic", "no");
    // A fresh record is added and the preview rebuilt, because the setting is read when the
    // preview is built.
    EXPECT_EQ(build_preview(inbox_message(env, text, true), env.settings).graphic_px, 0);
}

// A listed message still lists its attachments from the header text, but no picture is decoded
// from it.
TEST(Preview, PicturesOnlyForAMessageReadWhole) {
    manager_env env;
    env.settings.set("ShowPartly", "yes");
    const t_preview p = build_preview(inbox_message(env, mixed_message(), false), env.settings);
    EXPECT_EQ(p.attachments.size(), 4u);
    EXPECT_TRUE(p.images.empty());
    EXPECT_TRUE(p.pictures.empty());
}

TEST(Preview, UnknownTransferEncodingShowsTheTextAsItIsAndNoPicture) {
    manager_env env;
    const std::string text = "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                             "--m\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: x-strange\r\n\r\nabc\r\n"
                             "--m\r\nContent-Type: image/bmp\r\nContent-Transfer-Encoding: x-strange\r\n\r\nQk0=\r\n"
                             "--m--\r\n";
    // With an encoding it does not know, the preview shows the text part undecoded and does not
    // decode the picture part, so no image is recorded.
    const t_preview p = build_preview(inbox_message(env, text, true), env.settings);
    EXPECT_EQ(kinds(p), (std::vector<K>{k_subject, k_sender, k_attach, k_contents}));
    EXPECT_EQ(p.blocks.back().text, "abc");
    EXPECT_TRUE(p.images.empty());
}

TEST(Preview, ReplyTextForInboxAndTrash) {
    manager_env env;
    t_record* account = env.add_account("home", "127.0.0.1", 1, "u", "p");
    t_record* r = inbox_message(env, plain_message, true);
    // The inbox record refers to the account through the list's reference, and the reply resolves
    // that reference back to the same account record.
    r->set_asinteger(in_account, env.manager.list.account_ref(account));
    const t_preview p = build_preview(r, env.settings);
    const t_reply_text reply = reply_text(*r, p, env.settings, &env.manager.list);
    // The reply goes to the sender as stored, and the subject gets a "Re: " prefix.
    EXPECT_EQ(reply.to, "Anna <anna@example.org>");
    EXPECT_EQ(reply.subject, "Re: Quarterly: report?");
    // The body is four CR line breaks, then 23 bytes of 0x97 and a CR, then the quoted body with
    // its trailing blank lines removed.
    EXPECT_EQ(reply.body, "\r\r\r\r" + std::string(23, '\x97') + "\rHello,\r\nworld");
    EXPECT_EQ(reply.account, account);

    // A trash record carries no account, so the reply's account comes out null.
    t_record* t = env.manager.list.trash.add();
    t->set_asstring(tr_subject, "Old");
    t->set_asstring(tr_from, "b@example.org");
    set_blob(t, tr_source, "Subject: Old\r\n\r\n \r\n");  // a body of blanks gives no quoted text
    const t_reply_text trash_reply = reply_text(*t, build_preview(t, env.settings), env.settings, &env.manager.list);
    EXPECT_EQ(trash_reply.subject, "Re: Old");
    EXPECT_EQ(trash_reply.body, "");
    EXPECT_EQ(trash_reply.account, nullptr);
}

TEST(Preview, HeadersAndSourceTexts) {
    manager_env env;
    t_record* read = inbox_message(env, "A: 1\r\nB: 2\r\n\r\nbody\r\n", true);
    // The header field is filled by hand because a message read whole had only its source set.
    set_blob(read, in_header, "A: 1\r\nB: 2\r\n\r\nbody");
    // Only the header lines are returned, up to the blank line, without the last line break.
    EXPECT_EQ(internet_headers_text(*read), "A: 1\r\nB: 2");
    EXPECT_EQ(source_text(*read, env.settings), "A: 1\r\nB: 2\r\n\r\nbody\r\n");

    t_record* listed = inbox_message(env, "A: 1\r\n\r\nfirst", false);
    // For a listed message the stored text is followed by a line break and "...", marking the part
    // that was not received.
    EXPECT_EQ(source_text(*listed, env.settings), "A: 1\r\n\r\nfirst\r\n...");
    env.settings.set("BodyWithHeader", "no");
    // With BodyWithHeader off the listed text is not shown at all, only the note.
    EXPECT_EQ(source_text(*listed, env.settings), "Message is not received.");
}

TEST(Preview, PartsList) {
    manager_env env;
    const std::string text = "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                             "--m\r\nContent-Type: text/plain\r\n\r\nx\r\n"
                             "--m\r\nContent-Type: image/bmp; name=\"=?utf-8?B?0YTQvtGC0L4=?=.bmp\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                             TEncryption::base64_encode(bmp(2, 2)) + "\r\n--m--\r\n";
    const t_preview p = build_preview(inbox_message(env, text, true), env.settings);
    // The encoded-word file name is expected to come out as this windows-1251 text.
    const std::string photo = win("фото.bmp");
    // Each part gives a line group of its name, its content type and, for the picture, its name
    // again and a kind word, closed by a dashed line; the multipart and text parts have empty
    // names, and the list ends with a group whose fields are all empty.
    EXPECT_EQ(parts_list_text(p), "\rmultipart/mixed\r\r-------\r"
                                  "\rtext/plain\r\r-------\r" +
                                      photo + "\rimage/bmp\r" + photo + "\rBitmap\r-------\r"
                                      "\r\r\r-------\r");
    // A null record has no parts, so its list text is empty.
    EXPECT_EQ(parts_list_text(build_preview(nullptr, env.settings)), "");
}

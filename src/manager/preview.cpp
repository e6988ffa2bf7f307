// The preview of a message and the other texts the manager window makes from a record.
#include "manager/preview.h"

#include <algorithm>
#include <exception>

#include "manager/message_files.h"
#include "manager/message_list.h"
#include "mime/html.h"
#include "mime/images.h"
#include "platform/codepage.h"
#include "platform/colours.h"
#include "platform/locale.h"

namespace zv {

namespace {

// A blob or text field of the record, empty when null; a list without the field gives nothing.
std::string_view field_bytes(const t_record& record, std::string_view name) {
    // fieldindex is negative when the record's list has no field of that name, for example a trash
    // record asked for an inbox-only field, so that case gives an empty view rather than a lookup.
    // The view points into the record's memo, so it is valid only while the record keeps that
    // value, and a negative memo length is clamped to 0.
    const int i = record.fieldindex(name);
    if (i < 0) return {};
    const t_memo memo = record.get_asmemo(i);
    return memo.data ? std::string_view(memo.data, static_cast<std::size_t>(std::max(memo.length, 0))) : std::string_view{};
}

std::string field_text(const t_record& record, std::string_view name) {
    return record.fieldindex(name) < 0 ? std::string{} : record.get_asstring(name);
}

std::uint32_t colour_setting(const t_registry& settings, std::string_view name) {
    return colour_value(settings.get(name));
}

t_content_options content_options(const t_registry& settings) {
    t_content_options options;
    // Only the exact value "html" prefers the HTML part; any other value of AlternativeContent
    // prefers the plain one.
    options.prefer_html = settings.get("AlternativeContent") == "html";
    options.show_html = settings.is_yes("ShowHTML");
    options.html_to_text = settings.is_yes("HTMLtoText");
    options.long_break = settings.is_yes("LongBreak");
    return options;
}

// The texts of the preview a record gives, before any widget sees them.
class t_preview_builder {
public:
    t_preview_builder(const t_record& record, t_registry& settings) : record_(record), settings_(settings) {}

    t_preview build() {
        // Blocks are shown in the order they are appended: subject, sender, any note lines, the
        // attachment line, then the contents, so the order of the calls below decides the layout.
        preview_.link_colour = colour_setting(settings_, "ColorG");
        preview_.attachment_colour = colour_setting(settings_, "ColorC");
        preview_.document_name = valid_file_name(field_text(record_, "subject"));
        add_block(t_preview_block::subject, field_text(record_, "subject"), colour_setting(settings_, "ColorA"));
        add_block(t_preview_block::sender, field_text(record_, "from"), colour_setting(settings_, "ColorB"));

        // The analysed text is the source once the message has been received whole. Without a
        // source it is the TOP header, but only when BodyWithHeader and ShowPartly are both yes;
        // otherwise nothing is analysed and only the note appears. Example: no source,
        // BodyWithHeader yes, ShowPartly no gives note text 95 and no parts.
        const std::string_view source = field_bytes(record_, "source");
        const bool partly = settings_.is_yes("BodyWithHeader") && settings_.is_yes("ShowPartly");
        if (source.empty()) add_not_received_note(partly);
        const std::string_view text = !source.empty() ? source : partly ? field_bytes(record_, "header") : std::string_view{};
        // `whole` is true only for a source, so pictures are only ever taken from messages read
        // whole.
        if (!text.empty()) analyse(text, !source.empty());
        // preview_ is moved out, so each builder gives one preview.
        return std::move(preview_);
    }

private:
    void add_block(enum t_preview_block::kind kind, std::string text, std::uint32_t colour) {
        t_preview_block block{kind, std::move(text), colour};
        preview_.blocks.push_back(std::move(block));
    }

    // Note lines stand out on their own background.
    void add_note(std::string text) {
        t_preview_block block{t_preview_block::note, std::move(text), colour_setting(settings_, "ColorE")};
        block.background = colour_setting(settings_, "BackgroundE");
        preview_.blocks.push_back(std::move(block));
    }

    void add_not_received_note(bool partly) {
        std::string press = settings_.text(96);
        // Only the first "%s" of text 96 is replaced.
        if (const std::size_t at = press.find("%s"); at != std::string::npos) press.replace(at, 2, "Ctrl+G");
        // Text 138 is used when part of the message is shown, else text 95, followed by ". (", the
        // key text and ")".
        add_note(settings_.text(partly ? 138 : 95) + ". (" + press + ")");
    }

    // Cuts the text into parts and takes the attachments, the contents and (for a message read
    // whole) the pictures from them. A message the decoder cannot read says so in a note line
    // instead of leaving the viewer empty.
    void analyse(std::string_view text, bool whole) {
        // The text is copied into a shared string that the preview keeps. The parts are parsed
        // from this same copy, and it is stored before parsing, so the preview keeps the text even
        // when parsing throws.
        auto owned = std::make_shared<const std::string>(text);
        preview_.text = owned;
        try {
            preview_.parts = std::make_shared<const t_mimeparts>(*owned);
            add_attachments(*preview_.parts);
            add_contents(*preview_.parts);
            if (whole) add_pictures(*preview_.parts);
        } catch (const std::exception& e) {
            // Blocks added before the throw stay, so for example the attachment line remains when
            // only the contents fail; the note is text 35, ": " and the exception message.
            add_note(settings_.text(35) + ": " + e.what());
        }
    }

    void add_attachments(const t_mimeparts& parts) {
        for (int i = 0; i < parts.count(); ++i) {
            const t_mimepart& part = *parts.item(i);
            std::string name = attachment_name(part);
            // Only a part with no attachment name of its own is named this way.
            if (name.empty() && content_type(part) == "message/rfc822") {
                // An embedded message is saved as a message file, named after its subject.
                std::string subject = embedded_subject(part);
                // An empty subject gives "message.eml".
                name = (subject.empty() ? std::string("message") : std::move(subject)) + ".eml";
            }
            if (name.empty()) continue;
            const std::size_t dot = name.rfind('.');
            // The extension keeps its dot and is lower-cased: "Report.PDF" gives ".pdf"; a name
            // without a dot gives "". The stored index is the part's position in parts.
            std::string extension = dot == std::string::npos ? std::string{} : win_lowercase(name.substr(dot));
            preview_.attachments.push_back({std::move(name), std::move(extension), i});
        }
        // The attachment line stands here, between the note lines above and the contents.
        if (!preview_.attachments.empty()) add_block(t_preview_block::attachments, {}, preview_.attachment_colour);
    }

    void add_contents(const t_mimeparts& parts) {
        const t_content_options options = content_options(settings_);
        const bool has_plain = plain_part(parts) != nullptr;
        const bool has_html = html_part(parts) != nullptr;
        const bool html_converted = options.show_html && options.html_to_text;
        // Note 135 appears whenever there is an HTML part, except when the message has only HTML
        // and that HTML is shown converted to text.
        if (has_html && (has_plain || !html_converted)) add_note(settings_.text(135));
        // The plain part is shown unless there is HTML and both prefer_html and show_html are set.
        // Example: plain and HTML parts, with prefer_html, show_html and html_to_text all yes,
        // gives shows_plain false and takes the last branch: note 146, then the converted text.
        const bool shows_plain = has_plain && !(has_html && options.prefer_html && options.show_html);
        // With no plain part shown and no HTML allowed to show, the preview has no contents block
        // at all.
        if (!shows_plain && !(has_html && options.show_html)) return;
        std::string contents = choose_contents(parts, options);
        if (shows_plain) {
            add_block(t_preview_block::contents, std::move(contents), colour_setting(settings_, "ColorD"));
        } else if (!options.html_to_text) {
            add_block(t_preview_block::html_source, std::move(contents), colour_setting(settings_, "ColorF"));
        } else {
            add_note(settings_.text(146));
            add_block(t_preview_block::contents, std::move(contents), colour_setting(settings_, "ColorD"));
        }
    }

    // Every part that decodes to a picture; a picture that fails to load is left out.
    void add_pictures(const t_mimeparts& parts) {
        std::int32_t px = 0;
        // graphic_px is set only when StretchGraphic is yes and GraphicPX parses as a positive
        // integer; otherwise the preview's own value stays.
        if (settings_.is_yes("StretchGraphic") && try_str_to_int(settings_.get("GraphicPX"), px) && px > 0)
            preview_.graphic_px = px;
        for (int i = 0; i < parts.count(); ++i) {
            try {
                std::optional<t_image> image = part_image(*parts.item(i));
                // A part that gives no image, or one with a zero size, is skipped. images and
                // pictures grow together, so images[k] is the part index of pictures[k];
                // parts_list_text relies on images.
                if (!image || image->width <= 0 || image->height <= 0) continue;
                preview_.images.push_back(i);
                preview_.pictures.push_back(std::make_shared<const t_image>(std::move(*image)));
            } catch (const std::exception&) {
                continue;
            }
        }
    }

    const t_record& record_;
    t_registry& settings_;
    t_preview preview_;
};

const char* image_kind_name(image_kind kind) {
    switch (kind) {
    case image_kind::jpeg: return "JPEG";
    case image_kind::icon: return "Icon";
    case image_kind::gif: return "GIF";
    case image_kind::bitmap: return "Bitmap";
    case image_kind::png: return "PNG";
    case image_kind::none: break;
    }
    return "";
}

}  // namespace

t_preview build_preview(const t_record* record, t_registry& settings) {
    // A null record gives a default-constructed, empty preview.
    if (!record) return {};
    return t_preview_builder(*record, settings).build();
}

std::string size_column_text(std::int64_t bytes, const std::string& kb) {
    // Halves round to even: 1536 bytes is 1.5 and gives 2, while 2560 bytes is 2.5 and also gives
    // 2. 300 bytes rounds to 0 and is raised to 1 below.
    std::int64_t kilobytes = round_half_even(static_cast<double>(bytes) / 1024.0);
    if (kilobytes == 0 && bytes > 0) kilobytes = 1;
    const std::string digits = int_to_str(kilobytes < 0 ? -kilobytes : kilobytes);
    std::string grouped = kilobytes < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that begins a group of three counted from the right:
        // "1234567" has 7 digits, so separators come before i = 1 and i = 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += thousand_separator;
        grouped += digits[i];
    }
    return grouped + " " + kb + " ";
}

t_reply_text reply_text(const t_record& record, const t_preview& preview, t_registry& settings,
                        const t_message_list* list) {
    t_reply_text reply;
    reply.to = field_text(record, "from");
    // "Re: " is added in front of whatever the subject holds.
    reply.subject = "Re: " + field_text(record, "subject");
    std::string contents;
    if (preview.has_parts()) {
        try {
            // The body comes from the preview's parts, so the preview must have been built from
            // this same record; a preview without parts leaves the body empty.
            contents = choose_contents(*preview.parts, content_options(settings));
        } catch (const std::exception&) {
            contents.clear();  // a body the decoder cannot read is left out of the answer
        }
    }
    const std::string_view body = trim_controls(contents);
    // A non-empty trimmed body is preceded by four CRs, a line of 23 copies of the byte 0x97 and a
    // CR.
    if (!body.empty()) reply.body = "\r\r\r\r" + std::string(23, '\x97') + "\r" + std::string(body);
    // Only inbox records belong to an account; a trash message is answered from none.
    if (list && record.fieldindex("account") == in_account) reply.account = list->account_of(record);
    return reply;
}

std::string internet_headers_text(const t_record& record) {
    const std::string_view header = field_bytes(record, "header");
    // The header is cut at the first CR LF CR LF or, failing that, at the first LF LF. With
    // neither, end stays npos and substr keeps the whole header.
    std::size_t end = header.find("\r\n\r\n");
    if (end == std::string_view::npos) end = header.find("\n\n");
    return std::string(header.substr(0, end));
}

std::string source_text(const t_record& record, t_registry& settings) {
    const std::string_view source = field_bytes(record, "source");
    if (!source.empty()) return std::string(source);
    // Without a source, the window shows text 95 and "." when headers are not fetched, else the
    // header followed by CR LF and "...".
    if (!settings.is_yes("BodyWithHeader")) return settings.text(95) + ".";
    return std::string(field_bytes(record, "header")) + "\r\n...";
}

std::string parts_list_text(const t_preview& preview) {
    std::string out;
    if (!preview.has_parts()) return out;
    for (int i = 0; i < preview.parts->count(); ++i) {
        const t_mimepart& part = *preview.parts->item(i);
        // Each entry ends with a CR, giving four lines per part, or five for a picture part.
        out += decode_words(field_param(part, "Content-Type", "name")) + "\r";
        out += content_type(part) + "\r";
        // attachment_name may throw here; the empty line keeps the part's layout the same.
        try {
            out += attachment_name(part) + "\r";
        } catch (const std::exception&) {
            out += "\r";
        }
        // The picture line appears only for parts that add_pictures kept, so only for messages
        // read whole.
        if (std::find(preview.images.begin(), preview.images.end(), i) != preview.images.end())
            out += std::string(image_kind_name(image_kind_of(content_type(part)))) + "\r";
        out += "-------\r";
    }
    return out;
}

}  // namespace zv

// What the mail manager's preview shows for a message, worked out without widgets: the subject
// and sender lines, the note lines, the attachments, the contents and the pictures, each with the
// colours and fonts the settings give. The viewer (toolkit/MailViewX) only draws it. Also the
// other texts the manager window makes from a record: the size column, the reply, the Internet
// headers and source windows, the parts list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accounts/RegistryN.h"
#include "mime/images.h"
#include "mime/mimeparts.h"
#include "records/MemoBaseX.h"

namespace zv {

// One line or block of the preview, in order. Texts are windows-1251, like every text of the
// program; colours are Windows colour values (the low byte is red).
struct t_preview_block {
    // attachments: where the attachment line stands (its items are t_preview::attachments)
    enum kind { subject, sender, note, attachments, contents, html_source } kind;
    std::string text;                   // subject, sender, note, contents, html_source
    std::uint32_t colour = 0;
    std::uint32_t background = 0xFFFFFF;  // note lines have their own
};

// An attachment line item: the name shown and the part it opens (index into parts).
struct t_preview_attachment {
    std::string name;       // an embedded message: its subject + ".eml"
    std::string extension;  // for the desktop's icon of the file type, e.g. ".pdf"
    int part = -1;
};

struct t_preview {
    std::string document_name = "empty";  // valid_file_name(subject), "empty" without a record
    std::uint32_t link_colour = 0;        // ColorG
    std::vector<t_preview_block> blocks;
    std::vector<t_preview_attachment> attachments;  // drawn in one line, ColorC, at the attachments block
    std::uint32_t attachment_colour = 0;
    std::vector<int> images;                        // parts that decode to a picture, shown after the text
    std::vector<std::shared_ptr<const t_image>> pictures;  // their pictures, decoded once, one per entry of images
    int graphic_px = 0;                             // StretchGraphic "yes": wider pictures shown this wide; 0: own width
    // The text analysed (source, or the header when only that is there) and its parts; empty when
    // nothing was analysed. The parts point into `text`, which the preview owns.
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const t_mimeparts> parts;
    bool has_parts() const { return parts && parts->count() > 0; }
};

// The preview of a record of the inbox or trash list; nullptr shows the empty document.
t_preview build_preview(const t_record* record, t_registry& settings);

// The size column: kilobytes rounded to the nearest (halves to even), at least 1 for a size above
// 0, "#,##0" grouped, then " " + kb + " " (kb is UI text 127).
std::string size_column_text(std::int64_t bytes, const std::string& kb);

class t_message_list;

// The reply command's texts for a record and the parts list of its preview. The account is the
// inbox record's own, found through its list; a trash record has none.
struct t_reply_text {
    std::string to, subject, body;
    t_record* account = nullptr;  // none for a trash message
};
t_reply_text reply_text(const t_record& record, const t_preview& preview, t_registry& settings,
                        const t_message_list* list = nullptr);

// The Internet headers window's text (the header up to its first blank line) and the source
// window's text, as the row menu shows them.
std::string internet_headers_text(const t_record& record);
std::string source_text(const t_record& record, t_registry& settings);

// The parts list (F7): per part its name, type and attachment name, the picture kind of a part
// that decodes to a picture, then "-------".
std::string parts_list_text(const t_preview& preview);

}  // namespace zv

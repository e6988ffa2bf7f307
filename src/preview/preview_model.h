// What the mail manager's preview shows for a message, as data: the subject and sender lines, the
// note lines, the attachments, the contents and the pictures, each with its colours. The manager
// makes it from a record (manager/preview.h); the viewer (toolkit/MailViewX) only draws it. It
// sits below both, so that the toolkit needs nothing of the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mime/images.h"
#include "mime/mimeparts.h"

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

}  // namespace zv

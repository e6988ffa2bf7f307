// What the mail manager's preview shows for a message, worked out without widgets from a record
// and the settings (the model is preview/preview_model.h; the viewer, toolkit/MailViewX, only
// draws it). Also the other texts the manager window makes from a record: the size column, the
// reply, the Internet headers and source windows, the parts list.
#pragma once

#include <cstdint>
#include <string>

#include "accounts/RegistryN.h"
#include "preview/preview_model.h"
#include "records/MemoBaseX.h"

namespace zv {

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

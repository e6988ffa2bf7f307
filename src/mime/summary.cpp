#include "mime/summary.h"

#include <cmath>

#include "mime/codecs.h"
#include "mime/header.h"
#include "mime/mimeparts.h"
#include "mime/text_search.h"
#include "platform/codepage.h"
#include "platform/locale.h"

namespace zv {
namespace {

const std::string empty_value;

// Priority from X-Priority (or Precedence): its first whole number of 1 or more, else "high"
// gives 1 and "low" 5; bulk and list leave the default 3.
std::string priority_of(std::string_view raw) {
    std::string_view v = raw;
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && v[i] == ' ') ++i;
        std::size_t start = i;
        while (i < v.size() && v[i] != ' ') ++i;
        std::int32_t number;
        if (i > start && try_str_to_int(v.substr(start, i - start), number)) {
            if (number >= 1) return int_to_str(number);
            break;
        }
    }
    std::string result = "3";
    if (v.find('h') != std::string_view::npos) result = "1";
    if (v.find("lo") != std::string_view::npos) result = "5";
    return result;
}

bool is_spam(const t_mimepart& message) {
    std::string flag = win_lowercase(trim_value(field_value(message, "X-Spam")));
    if (flag.empty()) flag = win_lowercase(trim_value(field_value(message, "X-Spam-Flag")));
    return flag.find("probable") != std::string::npos || flag.find("yes") != std::string::npos;
}

std::string attachment_of(const t_mimeparts& parts, bool whole_message) {
    for (int i = 0; i < parts.count(); ++i) {
        std::string name = attachment_name(*parts.item(i));
        if (name.empty()) name = embedded_subject(*parts.item(i));
        if (!name.empty()) return name;
    }
    // A TOP listing holds only the start of a message: a mixed message may have attachments further on.
    if (!whole_message && content_type(*parts.item(0)) == "multipart/mixed") return "?";
    return {};
}

}  // namespace

const std::string& t_header_summary::value(std::string_view name) const {
    for (const auto& [n, v] : items_)
        if (n.size() == name.size() && starts_with_ci(n, name)) return v;
    return empty_value;
}

void t_header_summary::set(std::string_view name, std::string value) {
    for (auto& [n, v] : items_)
        if (n.size() == name.size() && starts_with_ci(n, name)) {
            v = std::move(value);
            return;
        }
    items_.emplace_back(std::string(name), std::move(value));
}

t_header_summary header_summary(const char* text, std::size_t length, bool whole_message, const t_mailclock& clock) {
    t_header_summary summary;
    t_mimeparts parts(text, length);
    const t_mimepart* message = parts.item(0);
    if (!message) return summary;

    // 8-bit header texts are UTF-8 when valid as such, else read in the body's declared character
    // set (or as detected KOI8-R); encoded words by their own.
    const std::string charset = win_lowercase(trim_value(field_param(*message, "Content-Type", "charset")));
    auto display = [&](std::string_view field) {
        return decode_header_text(trim_value(field_value(*message, field)), charset);
    };
    summary.set("From", display("From"));
    summary.set("To", display("To"));
    summary.set("Subject", display("Subject"));

    // The date in local time, by the zone's offset at that date (summer and winter time differ).
    const double utc = parse_date(field_value(*message, "Date"), clock);
    const double local = utc + clock.offset_minutes(utc) / 1440.0;
    summary.set("Date", datetime_to_str(local));

    for (const char* field : {"Message-Id", "Content-Type", "Content-Transfer-Encoding", "X-Mailer"})
        summary.set(field, std::string(trim_value(field_value(*message, field))));

    std::string priority = field_value(*message, "X-Priority");
    if (priority.empty()) priority = field_value(*message, "Precedence");
    summary.set("X-Priority", priority.empty() ? "3" : priority_of(priority));
    summary.set("X-Spam", is_spam(*message) ? "1" : "0");
    summary.set("Attachment", attachment_of(parts, whole_message));
    return summary;
}

}  // namespace zv

// The header summary of a message: the display values that the message list stores.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/dates.h"

namespace zv {

// Names and values, looked up without regard to case, always in this order: From, To, Subject,
// Date, Message-Id, Content-Type, Content-Transfer-Encoding, X-Mailer, X-Priority, X-Spam,
// Attachment. Empty when the text has no part.
class t_header_summary {
public:
    const std::string& value(std::string_view name) const;  // "" for a name not in the list
    void set(std::string_view name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// whole_message: the text is the complete message (clear for a header and first lines from TOP).
t_header_summary header_summary(const char* text, std::size_t length, bool whole_message,
                                 const t_mailclock& clock = system_mailclock());
inline t_header_summary header_summary(std::string_view text, bool whole_message,
                                        const t_mailclock& clock = system_mailclock()) {
    return header_summary(text.data(), text.size(), whole_message, clock);
}

}  // namespace zv

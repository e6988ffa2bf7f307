#include "watch/popup_content.h"

#include "platform/colours.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/codepage.h"

namespace zv {
namespace {

// Popup styles that this program draws itself, and the desktop notification.
bool known_style(const std::string& style) {
    return style == "st1" || style == "st2" || style == "st3" || style == "st4" || style == "ntf";
}

// The hint from the current descriptions, without refreshing the default programs.
std::string hint_from_actions(t_registry& settings) {
    std::string hint;
    const std::pair<int, const char*> buttons[] = {{113, "WPAction1"}, {114, "WPAction2"}};
    for (const auto& [button_text, setting] : buttons) {
        const std::string description = popup_action_description(settings, settings.get(setting));
        if (description.empty()) continue;
        hint += "\r" + settings.text(button_text) + ": " + description;
    }
    return hint.empty() ? std::string() : settings.text(112) + hint;
}

}  // namespace

std::string popup_action_description(t_registry& settings, const std::string& code) {
    if (code == "omw") return settings.text(53);
    // Without a default program the click can only show an error: no line offers it.
    if (code == "odc") return settings.mail_program.found() ? settings.text(12) + " " + settings.mail_program.name : "";
    if (code == "odb") return settings.browser.found() ? settings.text(12) + " " + settings.browser.name : "";
    if (code == "omm") return settings.text(56);
    return {};
}

std::string popup_hint_text(t_registry& settings) {
    settings.refresh_default_programs();
    return hint_from_actions(settings);
}

t_popup_content build_popup_content(t_registry& settings) {
    t_popup_content content;
    content.style = settings.get("PopupStyle");
    if (!known_style(content.style)) content.style = "st1";

    for (int i = 0; i < settings.accounts.count(); ++i) {
        t_record* account = settings.accounts.get_item(i);
        if (account == nullptr) continue;
        const std::int32_t count = account->get_asinteger("count");
        const bool has_mail = account->checked && count >= 1;
        account->set_asinteger("pcount", has_mail ? count : 0);
        if (!has_mail) continue;
        t_popup_line line;
        line.name = account->get_asstring("name");
        line.count = count;
        line.coloured = (account->get_asinteger("colorf") & 4) != 0;
        line.color = colour_value(account->get_asstring("color"));
        content.lines.push_back(std::move(line));
        // The sum saturates instead of overflowing on absurd counts.
        content.total = content.total > std::numeric_limits<std::int32_t>::max() - count
                            ? std::numeric_limits<std::int32_t>::max()
                            : content.total + count;
    }
    content.caption = settings.text(116) + " (" + std::to_string(content.total) + ")";

    // The default programs' names are looked up (a child process) only when a text needs them.
    const bool wants_hint = settings.is_yes("ShowWHint");
    if (wants_hint || content.style == "ntf") settings.refresh_default_programs();
    if (wants_hint) content.hint = hint_from_actions(settings);
    content.left_action = popup_action_description(settings, settings.get("WPAction1"));
    content.right_action = popup_action_description(settings, settings.get("WPAction2"));
    return content;
}

}  // namespace zv

/*
 * Builds the main window's decisions from an account record and the settings, without any widgets.
 * The two menu builders turn settings texts and found programs into t_menu_item lists and mark the
 * item matching the current action as default. The account menu compares item codes with
 * double_click_action, and the tray menu compares them with the Action1/Action2 setting. The
 * remaining functions map an account's count, tick, interval and colorf fields to values for
 * drawing the grid.
 */
#include "watch/actions.h"

#include "platform/locale.h"

namespace zv {

std::string double_click_action(const t_record& account) {
    // A count of -1 (error) or 0 falls to action1.
    return account.get_asstring(account.get_asinteger("count") >= 1 ? "action2" : "action1");
}

std::vector<t_menu_item> account_menu(t_registry& settings, const t_record& account, bool row_selected) {
    auto item = [](std::string text, std::string code, bool enabled = true, std::string icon = {}) {
        return t_menu_item{std::move(text), std::move(code), std::move(icon), enabled, false};
    };
    std::vector<t_menu_item> items{
        item(settings.text(78), "chn"),
        item(settings.text(32), "omm"),
        item(settings.text(84), "ohp"),
    };
    if (settings.mail_program.found()) items.push_back(item(settings.mail_program.name, "odc", true, "mail"));
    // A default-constructed item has empty text and code, so it is drawn as a separator.
    items.push_back({});
    items.push_back(item(settings.text(85) + "\tAlt+Up", "move_up", row_selected));
    items.push_back(item(settings.text(86) + "\tAlt+Down", "move_dn", row_selected));
    items.push_back({});
    items.push_back(item(settings.text(82), "oap"));
    const std::string current = double_click_action(account);
    // Separators are skipped because their empty code could otherwise match an empty action.
    for (t_menu_item& entry : items)
        if (!entry.separator() && entry.code == current) entry.is_default = true;
    return items;
}

std::vector<t_menu_item> tray_menu(t_registry& settings, bool notice_running, bool preferences_open) {
    const std::string action = settings.get(notice_running ? "Action2" : "Action1");
    auto item = [&](std::string text, t_command command, std::string default_for, bool enabled = true,
                    std::string icon = {}) {
        // Items given an empty default_for (write, preferences, close) are never marked as the
        // default.
        return t_menu_item{std::move(text), int_to_str(command), std::move(icon), enabled,
                           !default_for.empty() && action == default_for};
    };
    std::vector<t_menu_item> items{
        item(settings.text(109), cmd_open_main_window, "omw", !preferences_open),
        item(settings.text(32), cmd_mail_manager, "omm"),
        item(settings.text(4), cmd_force_checking, "chn"),
        item(settings.text(184) + "...", cmd_write_mail, "", !preferences_open),
        item(settings.text(46) + "...", cmd_preferences, "", !preferences_open),
    };
    const bool mail = settings.mail_program.found(), browser = settings.browser.found();
    // The separator before the program items appears only when both programs were found.
    if (mail && browser) items.push_back({});
    if (mail) items.push_back(item(settings.mail_program.name, cmd_mail_program, "odc", true, "mail"));
    if (browser) items.push_back(item(settings.browser.name, cmd_browser, "odb", true, "browser"));
    items.push_back({});
    items.push_back(item(settings.text(14), cmd_close, ""));
    return items;
}

int progress_value(const t_record& account) {
    const std::int64_t interval = account.get_asinteger("interval");
    std::int64_t value = 100;
    // The product is taken in 64 bits so that tick * 100 cannot overflow. For example, tick 150
    // with interval 300 gives 50.
    if (interval != 0) value = static_cast<std::int64_t>(account.get_asinteger("tick")) * 100 / interval;
    // A tick of 0 still shows a sliver of bar, value 1.
    if (value < 1) value = 1;
    if (value > 100) value = 100;  // a tick past its interval waits for its check: a full bar
    return static_cast<int>(account.checked ? -value : value);
}

t_state_colour state_colour(const t_record& account) {
    const std::int32_t count = account.get_asinteger("count");
    if (count == -1) return t_state_colour::error;
    if (count >= 1) return t_state_colour::mail;
    return t_state_colour::none;
}

bool name_in_colour(const t_record& account) {
    // A null colorf counts as no colour, whatever get_asinteger would return for it.
    return !account.get_asnull("colorf") && (account.get_asinteger("colorf") & 1) != 0;
}

}  // namespace zv

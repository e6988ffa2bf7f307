// The decisions behind the main window's commands, without widgets: which action a double click
// runs, what the tray and account menus hold and which item is their default, the progress value
// of an account, and the order of the tray's two actions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/RegistryN.h"

namespace zv {

// The main window's numbered commands.
enum t_command : int {
    cmd_nothing = 0,
    cmd_open_main_window = 1,
    cmd_force_checking = 2,
    cmd_mail_manager = 3,
    cmd_mail_program = 4,
    cmd_browser = 5,
    cmd_close = 6,
    cmd_preferences = 7,
    cmd_write_mail = 8,
};

// One item of a menu: a separator when both text and code are empty.
struct t_menu_item {
    std::string text;       // windows-1251
    std::string code;       // the action code (account menu) or the command number as text (tray menu)
    std::string icon;       // "mail" or "browser": the default program's icon; else none
    bool enabled = true;
    bool is_default = false;
    bool separator() const { return text.empty() && code.empty(); }
};

// The account's double-click action: action2 when it has mail, else action1.
std::string double_click_action(const t_record& account);

// The account menu of a row; `row_selected` enables moving.
std::vector<t_menu_item> account_menu(t_registry& settings, const t_record& account, bool row_selected);

// The tray menu; the default item follows Action2 while a notice runs, Action1 otherwise.
std::vector<t_menu_item> tray_menu(t_registry& settings, bool notice_running, bool preferences_open);

// The progress value drawn before the state: 100 when the interval is 0, else tick * 100 /
// interval, at least 1; negative for an enabled account.
int progress_value(const t_record& account);

// The grid's background for the state cell: none, the error colour or the mail colour.
enum class t_state_colour { none, error, mail };
t_state_colour state_colour(const t_record& account);

// The account's own colour behind its name, when its colorf has bit 1.
bool name_in_colour(const t_record& account);

}  // namespace zv

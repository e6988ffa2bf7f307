// What the new-mail popup shows, worked out from the settings and the account table without any
// window: its style, caption, the accounts that have mail, the hint about the click actions and
// the descriptions of those actions (which a desktop notification offers as its buttons).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/RegistryN.h"

namespace zv {

// One account with mail. `color` is a Windows colour value 0x00BBGGRR (or a system colour,
// 0x80000000 plus its index), used instead of the style's colour when `coloured`.
struct t_popup_line {
    std::string name;
    std::int32_t count = 0;
    bool coloured = false;
    std::uint32_t color = 0;
};

struct t_popup_content {
    std::string style;    // "st1".."st4" or "ntf" (the desktop's notification service)
    std::string caption;  // "You have message (total)"
    std::string hint;     // the click actions, lines separated by CR; empty when not wanted
    std::string left_action, right_action;  // descriptions of the click actions, empty when none
    std::vector<t_popup_line> lines;
    std::int32_t total = 0;
};

// Sets every account's pcount (its count when it is enabled and has mail, else 0) and builds the
// content from the accounts that have mail. Texts are windows-1251.
t_popup_content build_popup_content(t_registry& settings);

// The hint about the click actions ("Action on click of mouse", then one line for each button
// whose action has a description); empty when neither has one. Refreshes the default programs,
// whose names two of the actions mention.
std::string popup_hint_text(t_registry& settings);

// The description of a click action code ("omw", "odc", "odb", "omm"); empty for any other code.
// Uses the default programs as last refreshed.
std::string popup_action_description(t_registry& settings, const std::string& code);

}  // namespace zv

#include "watch/popup_content.h"

#include <charconv>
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

// "$hex", "0xhex" or a decimal number that fits 32 bits (negative values wrap to system colours).
bool parse_number(std::string_view text, std::uint32_t& value) {
    int base = 10;
    if (text.starts_with('$')) {
        text.remove_prefix(1);
        base = 16;
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::uint32_t>::max()) return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

bool same_ascii_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct named_colour {
    std::string_view name;
    std::uint32_t value;
};

constexpr named_colour named_colours[] = {
    {"clBlack", 0x000000},     {"clMaroon", 0x000080},     {"clGreen", 0x008000},       {"clOlive", 0x008080},
    {"clNavy", 0x800000},      {"clPurple", 0x800080},     {"clTeal", 0x808000},        {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},    {"clRed", 0x0000FF},        {"clLime", 0x00FF00},        {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},      {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},        {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},   {"clCream", 0xF0FBFF},       {"clMedGray", 0xA4A0A0},
    // System colours: the high bit and the index of the system's colour.
    {"clWindow", 0x80000005},  {"clWindowText", 0x80000008}, {"clHighlight", 0x8000000D},
    {"clHighlightText", 0x8000000E}, {"clBtnFace", 0x8000000F}, {"clGrayText", 0x80000011},
    {"clBtnText", 0x80000012},
};

}  // namespace

std::uint32_t parse_colour(const std::string& text) {
    const std::string_view trimmed = trim_controls(text);
    std::uint32_t value = 0;
    if (parse_number(trimmed, value)) return value;
    for (const auto& colour : named_colours)
        if (same_ascii_text(trimmed, colour.name)) return colour.value;
    return 0;
}

std::string popup_action_description(t_registry& settings, const std::string& code) {
    if (code == "omw") return settings.text(53);
    if (code == "odc") return settings.text(12) + " " + settings.mail_program.name;
    if (code == "odb") return settings.text(12) + " " + settings.browser.name;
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
        line.color = parse_colour(account->get_asstring("color"));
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

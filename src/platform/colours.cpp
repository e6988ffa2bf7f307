/*
 * Turns stored colour texts into 32-bit colour values. colour_value trims surrounding blanks, then
 * tries the text as a number. Otherwise it looks the text up as an identifier, first among the
 * fixed named colours and then among the system colour names. For a system colour, the name's
 * index becomes the low bits under system_colour_flag.
 */
#include "platform/colours.h"

#include <charconv>
#include <limits>
#include <string>

namespace zv {
namespace {

struct t_named_colour {
    std::string_view name;
    std::uint32_t value;
};

constexpr t_named_colour named_colours[] = {
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000}, {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    {"clLtGray", 0xC0C0C0}, {"clDkGray", 0x808080},
};

// The system colours' identifiers in the order of their numbers.
constexpr std::string_view system_colour_names[system_colour_count] = {
    "clScrollBar", "clBackground", "clActiveCaption", "clInactiveCaption", "clMenu", "clWindow",
    "clWindowFrame", "clMenuText", "clWindowText", "clCaptionText", "clActiveBorder", "clInactiveBorder",
    "clAppWorkSpace", "clHighlight", "clHighlightText", "clBtnFace", "clBtnShadow", "clGrayText",
    "clBtnText", "clInactiveCaptionText", "clBtnHighlight", "cl3DDkShadow", "cl3DLight", "clInfoText",
    "clInfoBk",
};

// Folding covers only A to Z; every other byte must match exactly.
bool same_ascii_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// "$" and "0x" select base 16, and from_chars takes a leading '-' but no '+'. The range runs from
// the smallest int32 to the largest uint32. Negatives wrap, so "-2147483643" becomes 0x80000005,
// system colour 5.
std::optional<std::uint32_t> number_of(std::string_view text) {
    int base = 10;
    if (text.starts_with('$')) {
        text.remove_prefix(1);
        base = 16;
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::uint32_t> colour_identifier(std::string_view name) {
    for (const auto& c : named_colours)
        if (same_ascii_text(name, c.name)) return c.value;
    // The index is the system colour number, so "clBtnFace" at 15 yields 0x8000000F.
    for (std::uint32_t i = 0; i < system_colour_count; ++i)
        if (same_ascii_text(name, system_colour_names[i])) return system_colour_flag | i;
    return std::nullopt;
}

std::uint32_t colour_value(std::string_view text) {
    text = trim_blanks(text);
    if (const auto n = number_of(text)) return *n;
    // An unknown text gives 0, the same value as clBlack.
    return colour_identifier(text).value_or(0);
}

}  // namespace zv

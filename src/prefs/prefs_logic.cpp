/*
 * Turns the preferences window's data into plain values with no widgets. It builds the choice
 * tables from numbered texts and lists the value names of each save group. It snapshots those
 * values from the settings store and writes them back a whole group at a time, returning the
 * groups' bits as the mask to save with. It also works out which dependent controls are enabled,
 * cleans the text of digit boxes and the update address, splits font values, and gives the fonts
 * page its defaults, which come from value_defs() through def_of.
 */
#include "prefs/prefs_logic.h"

#include <algorithm>
#include <utility>

#include "net/http.h"
#include "platform/codepage.h"
#include "platform/locale.h"

namespace zv {
namespace {

// A table of the given text fields, emptied.
void make_table(TMemoTableX& table, const t_texts& fields) {
    // Clearing first means that building the tables again on the same object starts from no rows,
    // rather than adding to the old ones.
    table.clear();
    table.fields_set(fields);
}

void fill_pairs(TMemoTableX& table, const char* value_field, const std::vector<std::pair<std::string, std::string>>& rows) {
    make_table(table, {"name", value_field});
    // Each row gives the shown text first and the stored value second, in the order fields_set was
    // given.
    for (const auto& [shown, value] : rows) table.addvalues({shown, value});
}

void fill_names(TMemoTableX& table, const std::vector<std::string>& names) {
    make_table(table, {"name"});
    for (const auto& name : names) table.addvalues({name});
}

// Gives the decimal texts of the numbers, in order: {8, 9} gives "8", "9".
std::vector<std::string> numbers(std::initializer_list<int> list) {
    std::vector<std::string> out;
    for (int n : list) out.push_back(int_to_str(n));
    return out;
}

// A linear search of value_defs() by name; null when the name has no definition, which the default
// helpers below treat as having no default.
const t_value_def* def_of(std::string_view name) {
    for (const auto& d : value_defs())
        if (d.name == name) return &d;
    return nullptr;
}

std::int32_t default_integer(std::string_view name) {
    std::int32_t n = 0;
    // A name with no definition gives 0.
    if (const t_value_def* d = def_of(name)) try_str_to_int(d->default_text, n);
    return n;
}

std::string default_text(std::string_view name) {
    const t_value_def* d = def_of(name);
    // A name with no definition gives an empty text.
    return d ? std::string(d->default_text) : std::string();
}

}  // namespace

void build_pref_tables(t_pref_tables& t, const t_text_source& text, const std::vector<std::string>& languages,
                       const std::vector<std::string>& font_names) {
    // The same rows are filtered again below to make the popup actions.
    const std::vector<std::pair<std::string, std::string>> actions = {
        {text(53), "omw"}, {text(54), "chn"}, {text(55), "odc"}, {text(75), "odb"}, {text(56), "omm"},
    };
    fill_pairs(t.actions, "sign", actions);

    std::vector<std::pair<std::string, std::string>> times;
    // The list shows seconds but stores milliseconds: 5 shows "5 " plus text 64 and stores "5000".
    // The one-minute row "60000" is appended after the loop.
    for (int seconds : {1, 2, 3, 5, 10, 15, 30, 45})
        times.emplace_back(int_to_str(seconds) + " " + text(64), int_to_str(seconds * 1000));
    times.emplace_back("1 " + text(65), "60000");
    fill_pairs(t.sound_time, "time", times);

    // The counts of times in the words of the language files: text 160 after 1 and 5, 161 after
    // 2 to 4; an empty count repeats until the sounds stop.
    fill_pairs(t.beep_count, "value",
               {{"1 " + text(160), "1"},
                {"2 " + text(161), "2"},
                {"3 " + text(161), "3"},
                {"4 " + text(161), "4"},
                {"5 " + text(160), "5"},
                {text(162), ""}});

    fill_pairs(t.save_folder, "sign", {{text(71), "udt"}, {text(72), "cdr"}, {text(73), "udr"}});

    fill_pairs(t.popup_style, "sign",
               {{text(104), "stn"},
                {text(105), "st1"},
                {text(106), "st2"},
                {text(107), "st3"},
                {text(152), "st4"},
                {text(192), "ntf"}});  // the desktop's notification service

    std::vector<std::pair<std::string, std::string>> popup_actions = {{text(115), "nth"}};
    // The popup actions are "nth" followed by every action except "chn": nth, omw, odc, odb, omm.
    for (const auto& row : actions)
        if (row.second != "chn") popup_actions.push_back(row);
    fill_pairs(t.popup_actions, "sign", popup_actions);

    fill_pairs(t.add_button, "sign", {{text(119), "none"}, {text(55), "odc"}, {text(75), "odb"}});

    fill_names(t.font_sizes, numbers({8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}));
    fill_names(t.font_names, font_names);
    fill_names(t.body_lines,
               numbers({5, 10, 15, 20, 30, 40, 50, 70, 90, 150, 300, 500, 1000, 1500, 2000, 3000}));

    std::vector<std::pair<std::string, std::string>> heights;
    // Twelve rows, from "50px" storing "50" up to "600px" storing "600".
    for (int px = 50; px <= 600; px += 50) heights.emplace_back(int_to_str(px) + "px", int_to_str(px));
    fill_pairs(t.picture_height, "value", heights);

    fill_pairs(t.alternative, "sign", {{text(150), "ptxt"}, {text(151), "html"}});
    fill_pairs(t.reply_by, "sign", {{text(173), "edef"}, {text(174), "smtp"}});

    std::vector<std::pair<std::string, std::string>> langs;
    // A language is shown and stored under its own name.
    for (const auto& name : languages) langs.emplace_back(name, name);
    fill_pairs(t.languages, "sign", langs);
}

// ---- values and groups ----------------------------------------------------------------------

const std::vector<t_pref_group>& pref_groups() {
    // Built once, on the first call. Each group's bit is what store_changed_groups adds to the
    // mask, and this order is the order in which the groups are compared and written.
    static const std::vector<t_pref_group> groups = {
        {group_language, {"Language"}},
        {group_actions, {"Action1", "Action2", "AddAction", "HideAfter"}},
        {group_display,
         {"FontSubject", "FontContent", "ColorA", "ColorB", "ColorC", "ColorD", "ColorE", "ColorF", "ColorG",
          "BackgroundE"}},
        {group_notice,
         {"PC_Speaker", "SoundWindows", "SoundOther", "SounOff", "NotifyNewOnly", "SoundFile", "SoundTime",
          "NoCheckIfLocked", "ShowWait", "ShowSplash", "CheckNewVersion", "UpdateURL", "TrayOnClose", "BeepCount"}},
        {group_manager,
         {"SaveFolder", "SaveUserFolder", "SaveDeleteFolder", "SaveOnDelete", "UseToReply", "ShowMailInfo",
          "ManagerRefresh", "ManagerGroup", "ShowHTML", "LongBreak", "BodyLines", "BodyWithHeader", "ShowPartly",
          "GraphicPX", "HTMLtoText", "StretchGraphic", "ShowPrinterDlg", "AlternativeContent"}},
        {group_popup, {"PopupStyle", "WPAction1", "WPAction2", "ShowWHint"}},
    };
    return groups;
}

t_pref_values read_pref_values(const t_registry& settings) {
    t_pref_values values;
    for (const auto& group : pref_groups())
        for (std::string_view name : group.names) values.emplace(std::string(name), settings.get(name));
    return values;
}

unsigned store_changed_groups(t_registry& settings, const t_pref_values& values) {
    unsigned mask = 0;
    for (const auto& group : pref_groups()) {
        // A group counts as changed when any of its names present in `values` differs from the
        // stored text. Names missing from `values` never make a group changed.
        const bool changed = std::any_of(group.names.begin(), group.names.end(), [&](std::string_view name) {
            auto found = values.find(name);
            return found != values.end() && found->second != settings.get(name);
        });
        if (!changed) continue;
        // Once a group has changed, every value of it that is present is written, not only the
        // ones that differ. The group is then saved as a whole.
        for (std::string_view name : group.names) {
            auto found = values.find(name);
            if (found == values.end()) continue;
            const t_value_def* def = def_of(name);
            // Values defined as integers go in through set_integer: "255" for ColorA is stored as
            // the integer 255. A text that does not parse is skipped and keeps its old stored
            // value, yet the group's bit is still set.
            if (def && def->type == value_type::integer) {
                std::int32_t n = 0;
                if (try_str_to_int(found->second, n)) settings.set_integer(name, n);
            } else {
                settings.set(name, found->second);
            }
        }
        // If only Language differed, the result is exactly group_language.
        mask |= group.bit;
    }
    return mask;
}

// ---- dependencies -----------------------------------------------------------------------------

t_pref_enables pref_enables(const t_pref_switches& s) {
    t_pref_enables e;
    // The "Other sound" box is enabled only while the desktop sound is unticked. The sound file
    // controls need that and also "Other sound" ticked.
    e.sound_other = !s.sound_windows;
    e.sound_file = e.sound_other && s.sound_other;
    e.sound_time = s.sound_off;
    e.popup_actions = s.popup_style != "stn";
    e.hide_after = s.add_action != "none";
    e.manager_options = s.show_mail_info;
    // The HTML options and the picture height also need manager_options, so unticking "Show
    // content" disables them whatever their own boxes hold.
    e.html_options = e.manager_options && s.show_html;
    e.picture_height = e.manager_options && s.stretch_graphic;
    e.body_lines = s.body_with_header;
    e.user_folder = s.save_folder == "udr";
    e.delete_folder = s.save_on_delete;
    return e;
}

// ---- digit boxes --------------------------------------------------------------------------------

std::string number_text(std::string_view box_text) {
    // Empty text and any non-digit (a sign, a blank) are rejected before parsing. "007" parses to
    // 7 and gives "7"; "-1" gives ""; a digit run too large for try_str_to_int gives "" as well.
    if (box_text.empty() || !std::all_of(box_text.begin(), box_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    std::int32_t n = 0;
    return try_str_to_int(box_text, n) ? int_to_str(n) : std::string();
}

std::string left_box_text(std::string_view box_text, std::string_view when_empty) {
    std::string number = number_text(box_text);
    // The body lines box left holding "" or "abc" shows body_lines_when_empty, "20"; "030" shows
    // "30".
    return number.empty() ? std::string(when_empty) : number;
}

// ---- the update check's address -----------------------------------------------------------------

std::optional<std::string> update_url_value(std::string_view box_text) {
    box_text = trim_controls(box_text);
    if (box_text.empty()) return std::string();
    if (!fetchable_url(box_text) || split_url(box_text).host.empty()) return std::nullopt;
    return std::string(box_text);
}

// ---- fonts and colours ----------------------------------------------------------------------------

t_font_text split_font(std::string_view stored) {
    // The split is at the first comma only: "10,Arial, Bold" gives size "10" and name "Arial,
    // Bold". With no comma the whole text becomes the size and the name is empty.
    const std::size_t comma = stored.find(',');
    if (comma == std::string_view::npos) return {std::string(stored), {}};
    return {std::string(stored.substr(0, comma)), std::string(stored.substr(comma + 1))};
}

// Reverses split_font when there is a comma: {"10", "Arial"} gives "10,Arial".
std::string join_font(const t_font_text& font) { return font.size + "," + font.name; }

const std::array<std::string_view, element_colour_count>& colour_names() {
    static const std::array<std::string_view, element_colour_count> names = {"ColorA", "ColorB", "ColorC", "ColorD",
                                                                             "ColorE", "ColorF", "ColorG"};
    return names;
}

t_fonts_page default_fonts_page() {
    t_fonts_page page;
    // Each colour takes the integer default of its own value name, in colour_names() order. The
    // fonts take the split default texts.
    for (int i = 0; i < element_colour_count; ++i) page.colours[i] = default_integer(colour_names()[i]);
    page.background = default_integer("BackgroundE");
    page.subject = split_font(default_text("FontSubject"));
    page.content = split_font(default_text("FontContent"));
    return page;
}

const std::array<std::uint32_t, 16>& text_custom_colours() {
    static const std::array<std::uint32_t, 16> colours = {
        0x1C18AB, 0x110F6A, 0x00A7D7, 0x006988, 0xF06009, 0x8F3905, 0x72AF7B, 0x498152,
        0x88811E, 0xCC2FD5, 0x801B85, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0x444444,
    };
    return colours;
}

const std::array<std::uint32_t, 16>& background_custom_colours() {
    static const std::array<std::uint32_t, 16> colours = {
        0xBBFFFF, 0xCECDF8, 0xB9EFFF, 0xB4FCEA, 0xFDD9C4, 0xFBA775, 0xCDE2D0, 0x6DAD77,
        0xEFEBB6, 0xF0BFF2, 0xE38EE8, 0x000091, 0xC4FFC4, 0xFFB7B7, 0xD4D4D4, 0x858585,
    };
    return colours;
}

std::int32_t colour_from_rgb(int red, int green, int blue) {
    auto byte = [](int v) { return static_cast<std::int32_t>(std::clamp(v, 0, 255)); };
    // Each part is clamped to 0..255, then red goes in the low byte: (255, 0, 0) gives 0x0000FF,
    // and (0, 0, 300) gives 0xFF0000 because blue is clamped to 255.
    return byte(red) | byte(green) << 8 | byte(blue) << 16;
}

}  // namespace zv

// What the preferences window knows without widgets: its choice lists as record tables, the
// values it edits, which controls depend on which, the digit boxes, the defaults of the fonts
// page, and how its values go back into the settings store group by group.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/RegistryN.h"
#include "records/MemoBaseX.h"

namespace zv {

// A user-interface text by number (windows-1251), as t_registry::text gives it.
using t_text_source = std::function<std::string(int index)>;

// The choice lists. Every table has the text field "name" that the list shows; the lists that
// store something other than what they show have a second text field with the stored value:
// "sign", "time" (milliseconds) or "value". Font sizes, font names and body lines show and store
// "name" itself.
struct t_pref_tables {
    TMemoTableX actions;         // name, sign: "omw", "chn", "odc", "odb", "omm"
    TMemoTableX sound_time;      // name, time: "1000" ... "60000"
    TMemoTableX beep_count;      // name, value: "1" ... "5", empty for a loop
    TMemoTableX save_folder;     // name, sign: "udt", "cdr", "udr"
    TMemoTableX popup_style;     // name, sign: "stn", "st1" ... "st4", "ntf"
    TMemoTableX popup_actions;   // name, sign: "nth", "omw", "odc", "odb", "omm"
    TMemoTableX add_button;      // name, sign: "none", "odc", "odb"
    TMemoTableX font_sizes;      // name
    TMemoTableX font_names;      // name
    TMemoTableX body_lines;      // name
    TMemoTableX picture_height;  // name, value: "50" ... "600"
    TMemoTableX alternative;     // name, sign: "ptxt", "html"
    TMemoTableX reply_by;        // name, sign: "edef", "smtp"
    TMemoTableX languages;       // name, sign: the language's name
};

// Makes every list anew: the texts from `text`, the languages as the settings store lists them,
// the font names as the system has them.
void build_pref_tables(t_pref_tables& tables, const t_text_source& text, const std::vector<std::string>& languages,
                       const std::vector<std::string>& font_names);

// The values the window edits, by their names in the settings store, as texts: switches "yes" or
// "no", colours as decimal 32-bit integers (0x00BBGGRR, or a system colour), fonts as "size,name".
using t_pref_values = std::map<std::string, std::string, std::less<>>;

// A save group of the settings store and the values of it that the window edits.
struct t_pref_group {
    unsigned bit;
    std::vector<std::string_view> names;
};
// The six groups the window edits, in the order they are compared.
const std::vector<t_pref_group>& pref_groups();

// Every value of pref_groups() as the settings store holds it now.
t_pref_values read_pref_values(const t_registry& settings);

// Compares `values` with the settings store group by group; of each group in which at least one
// value differs, stores every value (colours as integers) and adds the group's bit. Returns those
// bits, the mask to save with; 0 when nothing differs. A value missing from `values` counts as
// unchanged.
unsigned store_changed_groups(t_registry& settings, const t_pref_values& values);

// ---- the controls that depend on others -----------------------------------------------------

// The state of the controlling options.
struct t_pref_switches {
    bool sound_windows = false;     // "Desktop's mail sound" ticked
    bool sound_other = false;       // "Other sound" ticked
    bool sound_off = false;         // "Off sound notification after" ticked
    std::string popup_style;        // the selected popup style
    std::string add_action;         // the selected additional button
    bool show_mail_info = false;    // "Show content of messages" ticked
    bool show_html = false;         // "Show source text of letters in HTML format" ticked
    bool stretch_graphic = false;   // "Stretch draw big pictures on height" ticked
    bool body_with_header = false;  // "Get with headline several lines letter" ticked
    std::string save_folder;        // the selected save folder
    bool save_on_delete = false;    // "Save deleted messages" ticked
};

// Which dependent controls are enabled.
struct t_pref_enables {
    bool sound_other = false;      // the "Other sound" box
    bool sound_file = false;       // sound file box, its browse and test buttons, beep count and its label
    bool sound_time = false;       // the sound time list
    bool popup_actions = false;    // both click action lists, their labels, "Show hint for buttons"
    bool hide_after = false;       // "Then hide program"
    bool manager_options = false;  // show source, hyphenation, stretch pictures, printer dialog
    bool html_options = false;     // "Convert to text", the alternative content list and its label
    bool picture_height = false;   // the picture height list
    bool body_lines = false;       // the body lines box and the box of ShowPartly
    bool user_folder = false;      // the save folder box and its browse button
    bool delete_folder = false;    // the deleted messages' folder box and its browse button
};

t_pref_enables pref_enables(const t_pref_switches& switches);

// ---- digit boxes --------------------------------------------------------------------------

// A box's text as a number on OK: "007" gives "7"; a text that is not a whole number of decimal
// digits within 32 bits gives an empty text.
std::string number_text(std::string_view box_text);

// What a digit box shows when the user leaves it: its number, or `when_empty` when it holds none.
std::string left_box_text(std::string_view box_text, std::string_view when_empty);

// What the body lines box shows when left empty.
inline constexpr std::string_view body_lines_when_empty = "20";

// ---- the update check's address -------------------------------------------------------------

// What the UpdateURL box stores on OK: its text without surrounding blanks, when that is empty (no
// check) or an http:// or https:// address with a host; nothing when the address cannot be asked.
std::optional<std::string> update_url_value(std::string_view box_text);

// ---- fonts and colours ----------------------------------------------------------------------

// A font value "size,name" split at its first comma.
struct t_font_text {
    std::string size, name;
};
t_font_text split_font(std::string_view stored);
std::string join_font(const t_font_text& font);

// The seven text colours (ColorA to ColorG: subject, sender, attachments, content, hints, HTML
// text, link text), the background of the hints and the two fonts.
inline constexpr int element_colour_count = 7;
struct t_fonts_page {
    std::array<std::int32_t, element_colour_count> colours{};
    std::int32_t background = 0;
    t_font_text subject, content;
};

// The fonts page as a fresh installation has it: the defaults of the settings store.
t_fonts_page default_fonts_page();

// The value names of the seven text colours, in order.
const std::array<std::string_view, element_colour_count>& colour_names();

// The sixteen custom colours the colour dialog offers (0x00BBGGRR).
const std::array<std::uint32_t, 16>& text_custom_colours();
const std::array<std::uint32_t, 16>& background_custom_colours();

// A colour of red, green and blue (0 to 255 each) as the settings store keeps it, 0x00BBGGRR.
std::int32_t colour_from_rgb(int red, int green, int blue);

}  // namespace zv

// The preferences: their table of defaults and groups, reading (with the one-time migration from
// the system-wide file) and saving by groups.
#include <cstdlib>

#include "accounts/RegistryN.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "platform/settings_file.h"

namespace zv {
namespace {

// The colour value names (integers in the file); every other value is text.
const std::vector<t_value_def> defs = {
    {"Language", "English", group_language, value_type::text},
    {"MainWindowPos", "", group_main_window, value_type::text},
    {"MailWindowPos", "", group_mail_window, value_type::text},
    {"SplitMailPos", "", group_mail_window, value_type::text},
    {"SplitTrashPos", "", group_mail_window, value_type::text},
    {"Action1", "omw", group_actions, value_type::text},
    {"Action2", "odc", group_actions, value_type::text},
    {"AddAction", "odc", group_actions, value_type::text},
    {"HideAfter", "yes", group_actions, value_type::text},
    {"ColorA", "1841323", group_display, value_type::integer},  // 0x1C18AB
    {"ColorB", "9386245", group_display, value_type::integer},  // 0x8F3905
    {"ColorC", "-2147483630", group_display, value_type::integer},  // clBtnText
    {"ColorD", "-2147483630", group_display, value_type::integer},
    {"ColorE", "198", group_display, value_type::integer},  // 0x0000C6
    {"ColorF", "-2147483630", group_display, value_type::integer},
    {"ColorG", "8388608", group_display, value_type::integer},  // 0x800000
    {"BackgroundE", "12320767", group_display, value_type::integer},  // 0xBBFFFF
    {"FontSubject", "14,Sans Serif", group_display, value_type::text},
    {"FontContent", "12,Times New Roman", group_display, value_type::text},
    {"PC_Speaker", "yes", group_notice, value_type::text},
    {"SoundWindows", "yes", group_notice, value_type::text},
    {"SoundOther", "no", group_notice, value_type::text},
    {"SoundFile", "", group_notice, value_type::text},
    {"BeepCount", "1", group_notice, value_type::text},
    {"SoundTime", "10000", group_notice, value_type::text},
    {"SounOff", "yes", group_notice, value_type::text},
    {"NotifyNewOnly", "yes", group_notice, value_type::text},
    {"NoCheckIfLocked", "yes", group_notice, value_type::text},
    {"ShowWait", "yes", group_notice, value_type::text},
    {"ShowSplash", "yes", group_notice, value_type::text},
    {"CheckNewVersion", "yes", group_notice, value_type::text},
    {"UpdateURL", "", group_notice, value_type::text},
    {"TrayOnClose", "yes", group_notice, value_type::text},
    {"SaveFolder", "udt", group_manager, value_type::text},
    {"SaveUserFolder", "c:\\", group_manager, value_type::text},
    {"SaveDeleteFolder", "", group_manager, value_type::text},
    {"UseToReply", "smtp", group_manager, value_type::text},
    {"ShowMailInfo", "yes", group_manager, value_type::text},
    {"ManagerRefresh", "no", group_manager, value_type::text},
    {"ManagerGroup", "yes", group_manager, value_type::text},
    {"SaveOnDelete", "yes", group_manager, value_type::text},
    {"ShowHTML", "yes", group_manager, value_type::text},
    {"LongBreak", "yes", group_manager, value_type::text},
    {"BodyWithHeader", "yes", group_manager, value_type::text},
    {"BodyLines", "20", group_manager, value_type::text},
    {"ShowPartly", "no", group_manager, value_type::text},
    {"HTMLtoText", "yes", group_manager, value_type::text},
    {"StretchGraphic", "yes", group_manager, value_type::text},
    {"GraphicPX", "300", group_manager, value_type::text},
    {"ShowPrinterDlg", "no", group_manager, value_type::text},
    {"AlternativeContent", "text", group_manager, value_type::text},
    {"PopupStyle", "st1", group_popup, value_type::text},
    {"WPAction1", "odc", group_popup, value_type::text},
    {"WPAction2", "omm", group_popup, value_type::text},
    {"ShowWHint", "yes", group_popup, value_type::text},
};

// The value whose presence in the system-wide file marks that its group was set up there.
constexpr std::pair<std::string_view, unsigned> group_markers[] = {
    {"Language", group_language}, {"MainWindowPos", group_main_window}, {"MailWindowPos", group_mail_window},
    {"Action1", group_actions},   {"ColorA", group_display},            {"PC_Speaker", group_notice},
    {"SaveFolder", group_manager}, {"PopupStyle", group_popup},
};

const std::string empty_text;

// "size,name" with the size kept only when it is a number, and at most 52.
std::string normalized_font(std::string_view stored, std::string_view current) {
    std::size_t comma = stored.find(',');
    std::string_view size_text = stored.substr(0, comma);
    std::string_view name = comma == std::string_view::npos ? std::string_view{} : stored.substr(comma + 1);
    std::size_t old_comma = current.find(',');
    std::string size(current.substr(0, old_comma));
    std::string font_name(old_comma == std::string_view::npos ? std::string_view{} : current.substr(old_comma + 1));
    std::int32_t n;
    if (try_str_to_int(size_text, n)) size = int_to_str(n > 52 ? 52 : n);
    if (!name.empty()) font_name = std::string(name);
    return size + "," + font_name;
}

}  // namespace

const std::vector<t_value_def>& value_defs() { return defs; }

void t_registry::set_defaults() {
    values_.clear();
    for (const auto& d : defs) values_.push_back({std::string(d.name), value{std::string(d.default_text), d.type, d.group}});
    // Russian under a Russian locale, English otherwise.
    if (places_.locale.rfind("ru", 0) == 0) set("Language", "Russian");
}

const t_registry::value* t_registry::find(std::string_view name) const {
    for (const auto& [n, v] : values_)
        if (n == name) return &v;
    return nullptr;
}

t_registry::value* t_registry::find(std::string_view name) {
    return const_cast<value*>(static_cast<const t_registry*>(this)->find(name));
}

const std::string& t_registry::get(std::string_view name) const {
    const value* v = find(name);
    return v ? v->text : empty_text;
}

std::int32_t t_registry::get_integer(std::string_view name) const {
    std::int32_t n = 0;
    try_str_to_int(get(name), n);
    return n;
}

void t_registry::set(std::string_view name, std::string text) {
    value* v = find(name);
    if (!v) return;
    // A font keeps its size when the new size is not a number, and its name when none is given.
    v->text = name == "FontSubject" || name == "FontContent" ? normalized_font(text, v->text) : std::move(text);
}

void t_registry::set_integer(std::string_view name, std::int32_t n) { set(name, int_to_str(n)); }

void t_registry::read_from(const t_settings_file& file) {
    for (auto& [name, v] : values_) {
        if (v.type == value_type::integer) {
            if (auto n = file.get_integer(name)) v.text = int_to_str(*n);
            continue;
        }
        auto text = file.get_string(name);
        if (!text) continue;
        if (name == "FontSubject" || name == "FontContent") v.text = normalized_font(*text, v.text);
        else if (name == "Language" && *text == "RU") v.text = "Russian";
        else if (name == "Language" && *text == "EN") v.text = "English";
        else v.text = *text;
    }
}

void t_registry::write_groups(t_settings_file& file, unsigned mask) const {
    for (const auto& [name, v] : values_) {
        if (!(v.group & mask)) continue;
        if (v.type == value_type::integer) {
            std::int32_t n = 0;
            try_str_to_int(v.text, n);
            file.set_integer(name, n);
        } else {
            file.set_string(name, v.text);
        }
    }
}

void t_registry::read_all() {
    t_settings_file user(places_.settings_file);
    if (user.load()) {
        read_from(user);
        return;
    }
    // A file that is there but cannot be read leaves the defaults; saving refuses to replace it.
    if (user.load_error().empty()) {
        // A first start after a system-wide set-up: take its values, and keep for this user the
        // groups that were set up there.
        t_settings_file system(places_.system_settings_file);
        if (system.load()) {
            read_from(system);
            unsigned mask = 0;
            for (const auto& [marker, group] : group_markers)
                if (system.has(marker)) mask |= group;
            if (mask && !places_.read_only) {
                write_groups(user, mask);
                try {
                    user.save();
                } catch (const Exception&) {
                    // The user's file cannot be written: the values still hold for this run.
                }
            }
        }
    }
}

bool t_registry::save(unsigned mask) {
    t_settings_file file(places_.settings_file);
    // The file keeps the groups outside the mask: when it cannot be read, writing it would lose them.
    if (!file.load() && !file.load_error().empty()) {
        boxes_.error(file.load_error() + "\rThe settings are not saved, so that those in the file are not lost.");
        return false;
    }
    write_groups(file, mask);
    try {
        file.save();
    } catch (const Exception& e) {
        boxes_.error(e.what());
        return false;
    }
    return true;
}

}  // namespace zv

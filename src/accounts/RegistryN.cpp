/*
 * Works out the settings store's paths and loads its values, texts, presets and accounts, and
 * opens desktop programs and links for the user. The constructor's order matters: defaults come
 * before the INI read, and paths before the language list. The texts store is made only after
 * read_all, so text() during reading falls back to the built-in texts. Failures to start a program
 * or open a link are shown through the message boxes given at construction, and the call returns
 * false.
 */
#include "accounts/RegistryN.h"

#include <cstdlib>
#include <fstream>

#include "accounts/program_layout.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/files.h"

#ifndef ZV_VERSION
// Used when the build passes no version; program_build takes this text.
#define ZV_VERSION "0.0.0.0"
#endif

namespace zv {
namespace fs = std::filesystem;

t_registry_places t_registry_places::for_this_program(const fs::path& program_file) {
    t_registry_places p;
    p.program_file = program_file;
    // The data folder is set only for an installed layout. Otherwise it stays empty and the
    // accounts file stays beside the program.
    p.settings_file = config_home() / "Zidirevor" / "Setup.ini";
    p.system_settings_file = "/etc/xdg/Zidirevor/Setup.ini";
    const t_program_layout layout = program_layout(p.program_file, t_build_folders::of_this_build());
    p.resource_folder = layout.resource_folder;
    if (layout.installed) p.data_folder = data_home() / "zidirevor";
    // An unset LANG leaves locale empty.
    if (const char* lang = std::getenv("LANG")) p.locale = lang;
    return p;
}

t_registry::t_registry(t_registry_places places, t_message_boxes& boxes) : places_(std::move(places)), boxes_(boxes) {
    set_defaults();
    derive_paths();
    languages_ = t_texts_store::language_list(languages_folder);
    read_all();
    texts_ = std::make_unique<t_texts_store>(languages_folder);
    load_presets();
    load_accounts();
}

void t_registry::derive_paths() {
    program_folder = places_.program_file.parent_path();
    // An empty resource folder means the resources sit beside the program.
    resource_folder = places_.resource_folder.empty() ? program_folder : places_.resource_folder;
    languages_folder = resource_folder / "Languages";
    program_build = ZV_VERSION;

    // The accounts file is named after the program with .inf, so /opt/z/zidirevor gives
    // /opt/z/zidirevor.inf, which moves into the data folder when that folder exists or can be
    // made.
    const fs::path beside = fs::path(places_.program_file).replace_extension(".inf");
    fs::path folder = places_.data_folder;
    accounts_file = beside;
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Errors go to ec instead of throwing; a folder that cannot be made leaves the file beside
        // the program.
        if (fs::is_directory(folder, ec)) {
            accounts_file = folder / beside.filename();
            // An accounts file that lay beside the program comes along once; nothing is overwritten.
            if (!places_.read_only && !fs::exists(accounts_file, ec) && fs::exists(beside, ec))
                fs::copy_file(beside, accounts_file, ec);
        }
    }
    // Every other data path follows the accounts file, wherever it ended up.
    data_folder = accounts_file.parent_path();
    trash_folder = data_folder / "Folders" / "Trash";
    send_folder = data_folder / "Folders" / "Send";
    address_book = data_folder / "abook.tbl";
    grid_layout_file = fs::path(accounts_file).replace_extension(".ini");
}

// Until texts_ is made in the constructor, the built-in texts are used.
std::string t_registry::text(int index) { if (texts_) return texts_->text(index, get("Language"));
    const char* builtin = builtin_text(index);
    return builtin ? builtin : "(unknown string)";
}

// ---- the desktop ---------------------------------------------------------------------------

bool t_registry::autostart() const { return autostart_exists(const_cast<t_registry*>(this)->text(154)); }

void t_registry::set_autostart(bool enabled) {
    // The entry is named by the text of the current language; entries named in another language
    // (left by a language change) are removed, so that the program never starts twice and turning
    // autostart off really turns it off.
    const std::string current = text(154);
    for (const std::string& language : languages_) {
        const std::string other = texts_->text(154, language);
        if (other != current) autostart_set(other, places_.program_file, false);
    }
    autostart_set(current, places_.program_file, enabled);
}

void t_registry::refresh_default_programs() {
    mail_program = default_mail_program();
    browser = default_browser();
}

namespace {

bool start_program(const t_default_program& program, t_message_boxes& boxes) {
    std::string error;
    if (!program.found()) {
        boxes.error(win("No default program is set up on this desktop."));
        return false;
    }
    if (start_detached(program.command, error)) return true;
    boxes.error(error);
    return false;
}

}  // namespace

bool t_registry::open_mail_program() {
    refresh_default_programs();
    return start_program(mail_program, boxes_);
}

bool t_registry::open_browser() {
    refresh_default_programs();
    return start_program(browser, boxes_);
}

bool t_registry::open_mailto(std::string_view recipient, std::string_view subject) {
    // "name <address>": the name loses every "?", which would start the link's query.
    std::string name(recipient), address;
    std::size_t open = recipient.rfind('<');
    if (open != std::string_view::npos) {
        name = std::string(recipient.substr(0, open));
        std::size_t close = recipient.find('>', open);
        address = std::string(recipient.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
    } else {
        name.clear();
        address = std::string(recipient);
    }
    std::string cleaned;
    for (char c : name)
        if (c != '?') cleaned += c;
    while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
    const std::string link = "mailto:" + cleaned + " <" + address + ">?subject=" + std::string(subject);
    std::string error;
    // The link is built as program text and converted to UTF-8 only for the desktop.
    if (open_with_desktop(win_to_utf8(link), error)) return true;
    boxes_.error(error);
    return false;
}

}  // namespace zv

// The settings store: every preference of the program as a text or a number, the paths of its
// files, the user-interface texts in the chosen language, the server presets, the default mail
// program and browser, and the account table with its file.
//
// The preferences live in an INI file ($XDG_CONFIG_HOME/Zidirevor/Setup.ini), read once at
// creation and written back by groups; a system-wide file (/etc/xdg/Zidirevor/Setup.ini) is read
// once when the user has none yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/texts.h"
#include "platform/desktop.h"
#include "accounts/account_passwords.h"
#include "platform/keyring.h"
#include "records/MemoBaseX.h"

namespace zv {

// Message boxes as the logic needs them; windows and tests implement them.
class t_message_boxes {
public:
    virtual ~t_message_boxes() = default;
    virtual void warning(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
    virtual void information(const std::string& text) = 0;
    virtual bool question(const std::string& text) = 0;  // true for "Yes"
};

// Value types and save groups of the preferences.
enum class value_type { text, integer };
enum t_save_group : unsigned {
    group_language = 0x001,
    group_main_window = 0x002,
    group_mail_window = 0x008,
    group_actions = 0x010,
    group_display = 0x020,
    group_notice = 0x040,
    group_manager = 0x080,
    group_popup = 0x100,
    group_all = 0x1FB,
};

struct t_value_def {
    std::string_view name;
    std::string_view default_text;  // for integers, the decimal default
    unsigned group;
    value_type type;
};

// Every preference in the order of the table; Language's default depends on the locale.
const std::vector<t_value_def>& value_defs();

// Where the store finds and keeps its files. Tests give their own folders.
struct t_registry_places {
    std::filesystem::path program_file;       // the program the user starts ("zidirevor")
    std::filesystem::path settings_file;      // the user's INI file
    std::filesystem::path system_settings_file;
    std::filesystem::path resource_folder;    // holds Languages/ and srv.txt
    std::filesystem::path data_folder;        // empty: beside the program, or relocated when installed
    std::string locale;                       // LANG of the environment
    bool read_only = false;                   // write no file (a check from the command line)
    // The places of the program whose command is `program_file`: the settings and accounts files
    // are named after it and its folder decides the layout. The desktop program, which the
    // command starts from the same folder, passes the command's path.
    static t_registry_places for_this_program(const std::filesystem::path& program_file);
};

class t_registry {
public:
    t_registry(t_registry_places places, t_message_boxes& boxes);

    // ---- preferences ----
    const std::string& get(std::string_view name) const;
    std::int32_t get_integer(std::string_view name) const;
    bool is_yes(std::string_view name) const { return get(name) == "yes"; }
    void set(std::string_view name, std::string value);
    void set_integer(std::string_view name, std::int32_t value);
    void read_all();
    // Writes the groups of the mask into the settings file, keeping the other values it holds.
    // A failure, or a file that is there but cannot be read (then nothing is written), is shown
    // as an error box; false then.
    bool save(unsigned mask);

    // ---- texts ----
    std::string text(int index);
    const std::vector<std::string>& languages() const { return languages_; }

    // ---- accounts ----
    TMemoSystTableX accounts;
    // Whether an accounts file was there when the accounts were last loaded; false at the very
    // first start, when the table holds only the sample account.
    bool accounts_file_existed = false;
    void load_accounts();
    // Writes the accounts file; the passwords of the accounts in the keyring are left out.
    void save_accounts();
    // The desktop's keyring for the passwords (account_passwords.h); null keeps every password
    // in the accounts file. Shared with the workers that use it.
    std::shared_ptr<t_keyring> keyring;
    // Keyring items that an edit or a removal left under a key no account has (account_edits.h);
    // the next keyring run moves or removes them.
    std::vector<t_keyring_leftover> keyring_leftovers;
    // Waits up to 20 s for the account's check to end, calling serve() meanwhile so that the
    // workers' completion calls run; raises Exception (text 27) when it does not end. The account
    // is found again by its identity after the wait; false when it has left the table meanwhile.
    bool delete_account(const t_record* account, const std::function<void()>& serve, int timeout_ms = 20000);

    // ---- presets ----
    TMemoTableX pop3_presets;  // name, port, ssl, top, http
    TMemoTableX smtp_presets;  // name, port, ssl
    void load_presets();

    // ---- paths ----
    std::filesystem::path program_folder, resource_folder, languages_folder;
    std::filesystem::path accounts_file, data_folder, trash_folder, send_folder, address_book, grid_layout_file;
    std::string program_build;

    // ---- the desktop ----
    bool autostart() const;
    void set_autostart(bool enabled);
    t_default_program mail_program, browser;
    void refresh_default_programs();
    bool open_mail_program();
    bool open_browser();
    bool open_mailto(std::string_view recipient, std::string_view subject);

    t_message_boxes& boxes() { return boxes_; }

private:
    struct value {
        std::string text;
        value_type type;
        unsigned group;
    };
    const value* find(std::string_view name) const;
    value* find(std::string_view name);
    void set_defaults();
    void derive_paths();
    void read_from(const class t_settings_file& file);
    void write_groups(class t_settings_file& file, unsigned mask) const;
    void define_account_fields();
    void add_sample_account();

    t_registry_places places_;
    t_message_boxes& boxes_;
    std::vector<std::pair<std::string, value>> values_;
    std::vector<std::string> languages_;
    std::unique_ptr<t_texts_store> texts_;
};

}  // namespace zv

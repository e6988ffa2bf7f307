// What the desktop offers the program: its folders, the autostart entry, the default mail program
// and browser, and starting programs, documents and links. Paths are the file system's own
// (UTF-8); texts for the user are windows-1251.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// XDG folders, each honouring its environment variable and falling back as the XDG rules say.
std::filesystem::path config_home();   // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path data_home();     // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path runtime_dir();   // $XDG_RUNTIME_DIR, else the temp folder
std::filesystem::path temp_dir();      // $TMPDIR or /tmp
std::filesystem::path desktop_dir();   // xdg-user-dir DESKTOP (user-dirs.dirs), else ~/Desktop
std::filesystem::path autostart_dir();  // config_home()/autostart
std::filesystem::path executable_path();  // /proc/self/exe

// Creates the folder and its missing parents with mode 0700, as the XDG rules ask of the folders
// a program makes for its files; raises Exception when it cannot.
void create_folders(const std::filesystem::path& folder);

// The autostart entry: a .desktop file in autostart_dir() named after `name` (windows-1251; the
// file name is made safe), starting `command`.
bool autostart_exists(std::string_view name);
void autostart_set(std::string_view name, const std::filesystem::path& command, bool enabled);

// A default program of the desktop, from `xdg-mime query default <mime type>` and its .desktop file.
struct t_default_program {
    std::string name;      // Name= (windows-1251)
    std::string command;   // Exec= with its field codes (%u, %U, %f ...) removed
    std::string icon;      // Icon=
    std::string desktop_file;  // the .desktop file's id, e.g. "thunderbird.desktop"
    bool found() const { return !desktop_file.empty(); }
};
t_default_program default_mail_program();  // x-scheme-handler/mailto
t_default_program default_browser();       // x-scheme-handler/https
// The desktop entry's program, parsed from a .desktop file's text (for tests and the above).
t_default_program parse_desktop_entry(std::string_view text, std::string_view id);

// Splits a command line (windows-1251) into its arguments by the quoting rules of a desktop
// entry's Exec: blanks separate, double quotes group, and inside them a backslash makes the next
// ", `, $ or \ literal. Empty when the line has no argument or an unterminated quote.
std::vector<std::string> split_command_line(std::string_view command_line);

// Starts a command line (windows-1251, split as above) detached from the program (its own
// session, no zombies); false with the system's error text when it cannot be started.
bool start_detached(const std::string& command_line, std::string& error);
// xdg-open of a target (windows-1251) passed as one argument: a document, a folder, a web
// address or a mailto link.
bool open_with_desktop(const std::string& target, std::string& error);
// xdg-open of a file by its path as the file system has it (UTF-8), whatever its characters.
bool open_file_with_desktop(const std::filesystem::path& file, std::string& error);

// The Qt platform the program asks for: "xcb" where an X display exists (with Wayland as the
// fallback when a Wayland display exists too); empty when the user chose one in QT_QPA_PLATFORM
// or no X display exists.
std::string preferred_qt_platform(const char* chosen, const char* x_display, const char* wayland_display);

}  // namespace zv

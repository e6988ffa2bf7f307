#include "platform/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

extern char** environ;

namespace zv {
namespace fs = std::filesystem;

namespace {

// ---- Folders -------------------------------------------------------------------------------------

// A folder variable of the XDG rules: set, not empty and absolute; a relative path is invalid and
// the variable is then ignored.
std::optional<fs::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

fs::path home_dir() {
    if (auto home = absolute_variable("HOME")) return *home;
    // No usable $HOME: the password database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        return fs::path(result->pw_dir);
    }
    return fs::path("/");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Calls `on_line` for every line of a text, without the line end.
template <class F>
void for_each_line(std::string_view text, F on_line) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line);
    }
}

// The desktop folder of user-dirs.dirs: XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path in
// double quotes, a backslash making the next character literal. The last valid line counts.
std::optional<fs::path> desktop_dir_from_user_dirs(std::string_view text) {
    constexpr std::string_view key = "XDG_DESKTOP_DIR";
    std::optional<fs::path> found;
    for_each_line(text, [&](std::string_view line) {
        line = trim(line);
        if (line.substr(0, key.size()) != key) return;
        line = trim(line.substr(key.size()));
        if (line.empty() || line.front() != '=') return;
        line = trim(line.substr(1));
        if (line.empty() || line.front() != '"') return;
        std::string value;
        bool closed = false;
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) return;
        std::string path;
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            path = home_dir().string() + value.substr(5);
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            return;  // relative: invalid
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        found = fs::path(path);
    });
    return found;
}

[[noreturn]] void folder_error(const fs::path& folder, int err) {
    throw Exception("Cannot create folder \"" + utf8_to_win(folder.string()) + "\". " +
                    utf8_to_win(std::strerror(err)));
}

// ---- Desktop entries -----------------------------------------------------------------------------

// The escapes of a desktop entry's string values: \s \n \t \r \\. Any other backslash stays.
std::string entry_unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char e = value[i + 1];
            constexpr std::string_view codes = "sntr\\";
            constexpr std::string_view plain = " \n\t\r\\";
            size_t k = codes.find(e);
            if (k != std::string_view::npos) {
                out += plain[k];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string entry_escape(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == ' ' && i == 0) {
            out += "\\s";  // the reader drops the blanks after "="
        } else {
            out += c;
        }
    }
    return out;
}

// One argument of an Exec line: quoted when it has a reserved character, with " ` $ \ escaped
// inside the quotes; "%" is always doubled, since a single one starts a field code.
std::string quote_exec_argument(std::string_view arg) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quoted = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quoted) out += '"';
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quoted) out += '"';
    return out;
}

// Exec without its field codes; "%%" becomes "%". A code that stood alone takes its blank along.
std::string remove_field_codes(std::string_view exec) {
    constexpr std::string_view codes = "fFuUdDnNickvm";
    std::string out;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '%' || i + 1 == exec.size()) {
            out += exec[i];
            continue;
        }
        char code = exec[i + 1];
        if (code == '%') {
            out += '%';
            ++i;
        } else if (codes.find(code) != std::string_view::npos) {
            ++i;
            bool next_is_end = i + 1 == exec.size() || is_blank(exec[i + 1]);
            if (next_is_end && !out.empty() && is_blank(out.back())) out.pop_back();
        } else {
            out += exec[i];  // not a field code: kept as written
        }
    }
    return std::string(trim(out));
}

// The Exec quoting: blanks separate the arguments, double quotes group, and inside them a
// backslash makes the next " ` $ or \ literal (before any other character it stays itself).
// Outside quotes every character but a blank and " is literal. False on an unterminated quote.
bool split_arguments(std::string_view line, std::vector<std::string>& args) {
    constexpr std::string_view quoted_escapes = "\"`$\\";
    args.clear();
    std::string current;
    bool in_argument = false;
    bool in_quotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (in_quotes) {
            if (c == '"') {
                in_quotes = false;
            } else if (c == '\\' && i + 1 < line.size() && quoted_escapes.find(line[i + 1]) != std::string_view::npos) {
                current += line[++i];
            } else {
                current += c;
            }
        } else if (is_blank(c) || c == '\n' || c == '\r') {
            if (in_argument) args.push_back(std::move(current));
            current.clear();
            in_argument = false;
        } else if (c == '"') {
            in_quotes = true;
            in_argument = true;
        } else {
            current += c;
            in_argument = true;
        }
    }
    if (in_quotes) return false;
    if (in_argument) args.push_back(std::move(current));
    return true;
}

// ---- Processes -----------------------------------------------------------------------------------

struct fd_guard {
    int fd = -1;
    ~fd_guard() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The program's file: as given when it has a "/", else the first executable of $PATH. The error
// number of the failed search otherwise.
std::optional<std::string> find_program(const std::string& program, int& err) {
    if (program.find('/') != std::string::npos) return program;
    const char* path_variable = std::getenv("PATH");
    std::string_view path = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
    err = ENOENT;
    for (;;) {
        size_t colon = path.find(':');
        std::string_view dir = path.substr(0, colon);
        std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            err = EACCES;
        }
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool spawn_detached(std::vector<std::string> args, std::string& error) {
    int err = 0;
    auto file = find_program(args[0], err);
    if (!file) {
        error = utf8_to_win(std::strerror(err));
        return false;
    }
    std::vector<char*> argv = argv_of(args);

    // The started program's exec closes the write end; a failed exec writes its error number.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = utf8_to_win(std::strerror(errno));
        return false;
    }
    fd_guard read_end{fds[0]};
    fd_guard write_end{fds[1]};

    pid_t child = ::fork();
    if (child < 0) {
        error = utf8_to_win(std::strerror(errno));
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                int e = errno;
                (void)!::write(fds[1], &e, sizeof e);
            }
            ::_exit(0);  // the grandchild goes to init, so nobody has to reap it
        }
        // What the program ignored or blocked is none of the started program's business.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) ::sigaction(s, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd > 0) {
            ::dup2(null_fd, 0);
            ::close(null_fd);
        }
        ::execve(file->c_str(), argv.data(), environ);
        int e = errno;
        (void)!::write(fds[1], &e, sizeof e);
        ::_exit(127);
    }

    write_end.close();
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(read_end.fd, &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        error = utf8_to_win(std::strerror(child_error));
        return false;
    }
    error.clear();
    return true;
}

// Runs a program and returns what it wrote to its standard output, or nothing when it cannot be
// started, fails, or takes longer than `limit` (it is then killed with its process group).
std::optional<std::string> run_for_output(std::vector<std::string> args, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    auto remaining_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        return static_cast<int>(left < 0 ? 0 : left);
    };

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    fd_guard read_end{fds[0]};
    fd_guard write_end{fds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so that a kill reaches its children
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv = argv_of(args);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    write_end.close();
    if (spawned != 0) return std::nullopt;

    constexpr size_t max_output = 65536;
    std::string output;
    bool timed_out = false;
    for (;;) {
        pollfd p{read_end.fd, POLLIN, 0};
        int r = ::poll(&p, 1, remaining_ms());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            timed_out = r == 0;
            break;
        }
        char buffer[4096];
        ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < max_output) output.append(buffer, static_cast<size_t>(n));
    }
    read_end.close();

    int status = 0;
    for (;;) {
        if (!timed_out) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return output;  // reaped elsewhere (SIGCHLD ignored): the output is all we know
        }
        if (timed_out || remaining_ms() == 0) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        ::poll(nullptr, 0, 10);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// ---- Default programs ----------------------------------------------------------------------------

std::vector<fs::path> data_dirs() {
    std::vector<fs::path> dirs{data_home()};
    const char* variable = std::getenv("XDG_DATA_DIRS");
    std::string_view list = variable != nullptr ? variable : "";
    size_t before = dirs.size();
    while (!list.empty()) {
        size_t colon = list.find(':');
        std::string_view dir = list.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
        list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
    }
    if (dirs.size() == before) {
        dirs.emplace_back("/usr/local/share");
        dirs.emplace_back("/usr/share");
    }
    return dirs;
}

// A desktop file id names the file's path below applications/ with "/" turned into "-", so
// "foo-bar.desktop" may be foo/bar.desktop. Only folders that exist are tried.
std::optional<fs::path> find_desktop_file(const fs::path& dir, std::string_view rest, int depth = 0) {
    std::error_code ec;
    fs::path candidate = dir / rest;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (depth >= 16) return std::nullopt;
    for (size_t i = 1; i + 1 < rest.size(); ++i) {
        if (rest[i] != '-') continue;
        std::string_view folder = rest.substr(0, i);
        if (folder == "." || folder == "..") continue;
        if (fs::is_directory(dir / folder, ec)) {
            if (auto found = find_desktop_file(dir / folder, rest.substr(i + 1), depth + 1)) return found;
        }
    }
    return std::nullopt;
}

t_default_program default_program(const char* mime_type) {
    auto output = run_for_output({"xdg-mime", "query", "default", mime_type}, std::chrono::seconds(5));
    if (!output) return {};
    // The first id of the first line (some versions print the list of mimeapps.list as it is).
    std::string_view id = *output;
    id = id.substr(0, id.find('\n'));
    id = trim(id.substr(0, id.find(';')));
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
        id.find('\0') != std::string_view::npos) {
        return {};
    }
    for (const fs::path& dir : data_dirs()) {
        auto file = find_desktop_file(dir / "applications", id);
        if (!file) continue;
        // The first file in the order of the folders is the one that counts.
        try {
            return parse_desktop_entry(read_file(*file), id);
        } catch (const Exception&) {
            return {};
        }
    }
    return {};
}

}  // namespace

// ---- Folders -------------------------------------------------------------------------------------

fs::path config_home() { return absolute_variable("XDG_CONFIG_HOME").value_or(home_dir() / ".config"); }

fs::path data_home() { return absolute_variable("XDG_DATA_HOME").value_or(home_dir() / ".local" / "share"); }

fs::path runtime_dir() { return absolute_variable("XDG_RUNTIME_DIR").value_or(temp_dir()); }

fs::path temp_dir() { return absolute_variable("TMPDIR").value_or(fs::path("/tmp")); }

fs::path desktop_dir() {
    try {
        if (auto dir = desktop_dir_from_user_dirs(read_file(config_home() / "user-dirs.dirs"))) return *dir;
    } catch (const Exception&) {
        // no user-dirs.dirs: the usual folder
    }
    return home_dir() / "Desktop";
}

fs::path autostart_dir() { return config_home() / "autostart"; }

fs::path executable_path() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

void create_folders(const fs::path& folder) {
    if (folder.empty()) return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        folder_error(folder, ENOTDIR);
    }
    fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) create_folders(parent);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        int err = errno;
        // Made meanwhile by someone else, or "a/b/" after "a/b": fine when it is a folder.
        if (err != EEXIST || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder_error(folder, err);
    }
}

// ---- Autostart -----------------------------------------------------------------------------------

namespace {

// zidirevor-<name>.desktop, the name's characters other than A-Z a-z 0-9 . _ - each made a "-".
fs::path autostart_file(std::string_view name) {
    std::string safe;
    for (char c : win_to_utf8(name)) {
        auto u = static_cast<unsigned char>(c);
        if ((u & 0xC0) == 0x80) continue;  // the rest of a character already replaced
        bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                     u == '_' || u == '-';
        safe += plain ? c : '-';
    }
    return autostart_dir() / ("zidirevor-" + safe + ".desktop");
}

// The entry is there when its name is, even as a link.
bool entry_present(const fs::path& file) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(file, ec));
}

}  // namespace

bool autostart_exists(std::string_view name) { return entry_present(autostart_file(name)); }

void autostart_set(std::string_view name, const fs::path& command, bool enabled) {
    fs::path file = autostart_file(name);
    bool exists = entry_present(file);
    if (enabled == exists) return;  // as asked already; an entry the user edited stays as it is
    if (!enabled) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            int err = errno;
            throw Exception("Cannot delete file \"" + utf8_to_win(file.string()) + "\". " +
                            utf8_to_win(std::strerror(err)));
        }
        return;
    }
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + entry_escape(win_to_utf8(name)) + "\n";
    text += "Exec=" + entry_escape(quote_exec_argument(command.string())) + "\n";
    text += "Icon=zidirevor\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    text += "Terminal=false\n";
    create_folders(file.parent_path());
    write_file_atomic(file, text, 0644);
}

// ---- Default programs ----------------------------------------------------------------------------

t_default_program parse_desktop_entry(std::string_view text, std::string_view id) {
    std::optional<std::string> name, exec, icon;
    bool in_entry = false;
    for_each_line(text, [&](std::string_view line) {
        line = trim(line);
        if (line.empty() || line.front() == '#') return;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            return;
        }
        if (!in_entry) return;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // Localized keys (Name[ru]) are other keys; the first of a key counts.
        auto take = [&](std::optional<std::string>& slot) {
            if (!slot) slot = entry_unescape(value);
        };
        if (key == "Name") take(name);
        if (key == "Exec") take(exec);
        if (key == "Icon") take(icon);
    });

    t_default_program program;
    if (!exec) return program;
    std::string command = remove_field_codes(*exec);
    if (command.empty()) return program;
    std::string_view stem = id;
    if (stem.size() > 8 && stem.substr(stem.size() - 8) == ".desktop") stem.remove_suffix(8);
    program.name = utf8_to_win(name && !name->empty() ? std::string_view(*name) : stem);
    program.command = utf8_to_win(command);
    program.icon = icon ? utf8_to_win(*icon) : std::string();
    program.desktop_file = std::string(id);
    return program;
}

t_default_program default_mail_program() { return default_program("x-scheme-handler/mailto"); }

t_default_program default_browser() { return default_program("x-scheme-handler/https"); }

// ---- Starting programs ---------------------------------------------------------------------------

std::vector<std::string> split_command_line(std::string_view command_line) {
    std::vector<std::string> args;
    if (!split_arguments(command_line, args)) args.clear();
    return args;
}

bool start_detached(const std::string& command_line, std::string& error) {
    std::vector<std::string> args;
    if (!split_arguments(command_line, args)) {
        error = "Unterminated quote in the command line";
        return false;
    }
    if (args.empty()) {
        error = "The command line is empty";
        return false;
    }
    for (auto& arg : args) arg = win_to_utf8(arg);
    return spawn_detached(std::move(args), error);
}

namespace {

// xdg-open of one target (UTF-8). A failure names the target and the program: the system's word
// alone ("No such file or directory") would seem to say that the target is missing.
bool open_with_xdg_open(const std::string& target, std::string& error) {
    int err = 0;
    if (!find_program("xdg-open", err)) {
        error = utf8_to_win("Cannot open \"" + target + "\": the program xdg-open " +
                            (err == ENOENT ? "was not found on the PATH" : "cannot be started") + " (" +
                            std::strerror(err) + "); it comes with the package xdg-utils");
        return false;
    }
    if (spawn_detached({"xdg-open", target}, error)) return true;
    error = utf8_to_win("Cannot open \"" + target + "\" with xdg-open: ") + error;
    return false;
}

}  // namespace

bool open_with_desktop(const std::string& target, std::string& error) {
    return open_with_xdg_open(win_to_utf8(target), error);
}

bool open_file_with_desktop(const fs::path& file, std::string& error) { return open_with_xdg_open(file.string(), error); }

std::string preferred_qt_platform(const char* chosen, const char* x_display, const char* wayland_display) {
    auto set = [](const char* v) { return v && *v; };
    if (set(chosen) || !set(x_display)) return {};
    return set(wayland_display) ? "xcb;wayland" : "xcb";
}

}  // namespace zv

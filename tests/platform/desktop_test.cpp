/*
 * Tests the desktop integration helpers with real processes, files and environment variables. It
 * covers XDG folder lookup, the desktop folder from user-dirs.dirs, writing and removing autostart
 * entries, and parsing desktop entries and command lines. It also covers starting programs
 * detached, opening targets through xdg-open, finding default programs through xdg-mime, choosing
 * a Qt platform and reading stored colour texts. Each case builds its files in a fresh temporary
 * folder and sets variables through env_var, which restores them when it goes out of scope, so no
 * case sees another's settings. Small scripts placed on PATH play the part of xdg-open and
 * xdg-mime, and no_children confirms each launch left no process for the test to reap.
 */
#include "platform/desktop.h"
#include "platform/colours.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/codepage.h"
#include "platform/colours.h"
#include "platform/errors.h"
#include "platform/files.h"

using namespace zv;
namespace fs = std::filesystem;

namespace {

// A fresh folder from mkdtemp, removed with everything in it when the object is destroyed.
struct scratch_dir {
    fs::path path;
    scratch_dir() {
        char name[] = "/tmp/zv-desktop-XXXXXX";
        // mkdtemp rewrites the X's of the writable buffer in place and returns it, so path holds
        // the created folder's name.
        path = mkdtemp(name);
    }
    ~scratch_dir() { fs::remove_all(path); }
};

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class env_var {
public:
    // The old value is saved before the change, so the destructor can restore a variable that
    // existed or unset one that did not.
    env_var(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Delegates with the path's c_str. setenv copies the string, so the path need not outlive the
    // call.
    env_var(const char* name, const fs::path& value) : env_var(name, value.c_str()) {}
    ~env_var() {
        if (saved_) {
            setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    // A copy would make two objects restore the same variable, so copying is removed.
    env_var(const env_var&) = delete;
    env_var& operator=(const env_var&) = delete;

private:
    std::string name_;
    // Empty when the variable was unset, which is different from being set to an empty string.
    std::optional<std::string> saved_;
};

// Written atomically with mode 0755, so the script is complete and executable the moment it
// appears on PATH.
void write_script(const fs::path& file, const std::string& text) {
    write_file_atomic(file, text, 0755);
}

// The file's text once it is there (the writers rename it into place), or nothing after 2 s.
std::optional<std::string> wait_for_file(const fs::path& file) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The error_code overload does not throw; a failed check counts as not there yet, and the
        // loop polls every 10 ms.
        if (fs::exists(file, ec)) return read_file(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// True when the test program has no child left, running or a zombie.
bool no_children() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

TEST(Desktop, XdgFolders) {
    using folder_fn = fs::path (*)();
    struct row {
        const char* what;
        folder_fn folder;
        const char* variable;
        const char* value;  // nullptr: unset
        const char* expected;
    };
    // Empty and relative values are refused and the default is used instead. Config and data fall
    // back to HOME-based folders, the runtime folder to TMPDIR, and the temp folder to /tmp.
    const row rows[] = {
        {"config set", config_home, "XDG_CONFIG_HOME", "/x/conf", "/x/conf"},
        {"config unset", config_home, "XDG_CONFIG_HOME", nullptr, "/home/tester/.config"},
        {"config empty", config_home, "XDG_CONFIG_HOME", "", "/home/tester/.config"},
        {"config relative", config_home, "XDG_CONFIG_HOME", "conf", "/home/tester/.config"},
        {"data set", data_home, "XDG_DATA_HOME", "/x/data", "/x/data"},
        {"data unset", data_home, "XDG_DATA_HOME", nullptr, "/home/tester/.local/share"},
        {"data relative", data_home, "XDG_DATA_HOME", "./data", "/home/tester/.local/share"},
        {"runtime set", runtime_dir, "XDG_RUNTIME_DIR", "/run/user/1000", "/run/user/1000"},
        {"runtime unset", runtime_dir, "XDG_RUNTIME_DIR", nullptr, "/var/zv-temp"},
        {"runtime relative", runtime_dir, "XDG_RUNTIME_DIR", "run", "/var/zv-temp"},
        {"temp set", zv::temp_dir, "TMPDIR", "/scratch", "/scratch"},
        {"temp unset", zv::temp_dir, "TMPDIR", nullptr, "/tmp"},
        {"temp relative", zv::temp_dir, "TMPDIR", "tmp", "/tmp"},
        {"autostart set", autostart_dir, "XDG_CONFIG_HOME", "/x/conf", "/x/conf/autostart"},
        {"autostart unset", autostart_dir, "XDG_CONFIG_HOME", nullptr, "/home/tester/.config/autostart"},
    };
    // Each row starts from the same base: HOME and TMPDIR set and the three XDG variables unset.
    // The guards live inside the loop, so each iteration ends by destroying them in reverse order,
    // which puts every variable back.
    for (const auto& r : rows) {
        env_var home("HOME", "/home/tester");
        env_var tmp("TMPDIR", "/var/zv-temp");
        env_var config("XDG_CONFIG_HOME", nullptr);
        env_var data("XDG_DATA_HOME", nullptr);
        env_var runtime("XDG_RUNTIME_DIR", nullptr);
        // Declared last, so it overrides whichever setting above belongs to the variable this row
        // tests, TMPDIR included.
        env_var tested(r.variable, r.value);
        EXPECT_EQ(r.folder(), fs::path(r.expected)) << r.what;
    }
    // program_invocation_name is the GNU global holding argv[0]; canonical resolves it against the
    // current folder and through symlinks.
    EXPECT_EQ(executable_path(), fs::canonical(program_invocation_name));
}

TEST(Desktop, DesktopFolderFromUserDirs) {
    struct row {
        const char* what;
        std::optional<std::string> user_dirs;  // nothing: no file
        const char* expected;
    };
    // Only a quoted value starting with $HOME/ or / is accepted. Escaped quotes are undone and
    // trailing slashes dropped. Comments and other keys are ignored, and the last valid line wins.
    // With no valid line, or no file at all, the result is $HOME/Desktop.
    const row rows[] = {
        {"no file", std::nullopt, "/home/tester/Desktop"},
        {"home relative", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", "/home/tester/Рабочий стол"},
        {"absolute", "XDG_DESKTOP_DIR=\"/data/desk/\"\n", "/data/desk"},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "/home/tester"},
        {"comments and other folders",
         "# XDG_DESKTOP_DIR=\"$HOME/commented\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DESKTOP_DIRECTORY=\"$HOME/other key\"\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n",
         "/home/tester/Desk"},
        {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", "/home/tester/a\"b"},
        {"relative is invalid", "XDG_DESKTOP_DIR=\"Desk\"\n", "/home/tester/Desktop"},
        {"unquoted is invalid", "XDG_DESKTOP_DIR=$HOME/Desk\n", "/home/tester/Desktop"},
        {"unterminated is invalid", "XDG_DESKTOP_DIR=\"$HOME/Desk\n", "/home/tester/Desktop"},
        {"$HOMEX is not $HOME", "XDG_DESKTOP_DIR=\"$HOMEX/Desk\"\n", "/home/tester/Desktop"},
        {"last valid line wins", "XDG_DESKTOP_DIR=\"/first\"\r\nXDG_DESKTOP_DIR=\"/second\"\r\nXDG_DESKTOP_DIR=\"bad\"\r\n",
         "/second"},
    };
    for (const auto& r : rows) {
        scratch_dir dir;
        env_var home("HOME", "/home/tester");
        env_var config("XDG_CONFIG_HOME", dir.path);
        // The file goes in the folder XDG_CONFIG_HOME points at, so each row reads only its own
        // copy; a row without text writes no file.
        if (r.user_dirs) write_file_atomic(dir.path / "user-dirs.dirs", *r.user_dirs);
        EXPECT_EQ(desktop_dir(), fs::path(r.expected)) << r.what;
    }
}

TEST(Desktop, AutostartEntries) {
    struct row {
        std::string name;  // windows-1251
        fs::path command;
        const char* file;
        const char* exec_line;  // as it stands in the file
    };
    // The file name keeps ASCII letters, digits, dots and underscores and turns anything else into
    // a hyphen. Exec quotes the path only when it holds a blank or a special character. Inside the
    // quotes it escapes ", $, backquote and backslash, then doubles every backslash, and it writes
    // % as %%.
    const row rows[] = {
        // the prefix's "-", then one for each character of "Зидиревор "
        {win("Зидиревор Mail"), "/opt/My Apps/zidirevor", "zidirevor-----------Mail.desktop",
         "Exec=\"/opt/My Apps/zidirevor\""},
        {"zv.test_1", "/usr/bin/zidirevor", "zidirevor-zv.test_1.desktop", "Exec=/usr/bin/zidirevor"},
        {"a/b:c", "/opt/a \"q\" $HOME `x` \\ 100%/zv", "zidirevor-a-b-c.desktop",
         "Exec=\"/opt/a \\\\\"q\\\\\" \\\\$HOME \\\\`x\\\\` \\\\\\\\ 100%%/zv\""},
        {"percent", "/opt/100%/zv", "zidirevor-percent.desktop", "Exec=/opt/100%%/zv"},
    };
    scratch_dir dir;
    // XDG_CONFIG_HOME points at a folder that does not exist yet, so autostart_set must create the
    // autostart folder itself, checked after the loop for mode 0700.
    env_var config("XDG_CONFIG_HOME", dir.path / "config");
    for (const auto& r : rows) {
        fs::path file = dir.path / "config" / "autostart" / r.file;
        // Absence is checked first, so an entry written by an earlier row cannot be mistaken for
        // this one.
        EXPECT_FALSE(autostart_exists(r.name)) << r.file;
        autostart_set(r.name, r.command, true);
        ASSERT_TRUE(autostart_exists(r.name)) << r.file;
        std::string text = read_file(file);
        EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=" + win_to_utf8(r.name) + "\n" + r.exec_line +
                            "\nIcon=zidirevor\nX-GNOME-Autostart-enabled=true\nTerminal=false\n");
        // What the desktop reads from the entry is the program's path as one argument.
        t_default_program read_back = parse_desktop_entry(text, r.file);
        EXPECT_EQ(read_back.name, r.name);
        // Parsing the written entry and splitting its command must give back the path as one
        // windows-1251 argument, however it was escaped.
        EXPECT_EQ(split_command_line(read_back.command), std::vector<std::string>{utf8_to_win(r.command.string())})
            << read_back.command;
    }
    struct stat st {};
    ASSERT_EQ(stat((dir.path / "config" / "autostart").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Asked again, an entry that is there stays as the user left it.
    const row& r = rows[0];
    fs::path file = dir.path / "config" / "autostart" / r.file;
    write_file_atomic(file, "[Desktop Entry]\nExec=edited by the user\n");
    // Setting the entry on again only writes when no file exists, so the content is not compared
    // or refreshed.
    autostart_set(r.name, r.command, true);
    EXPECT_EQ(read_file(file), "[Desktop Entry]\nExec=edited by the user\n");

    // Turning it off deletes the file. Turning it off again, with nothing left to delete, must not
    // throw.
    autostart_set(r.name, r.command, false);
    EXPECT_FALSE(autostart_exists(r.name));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NO_THROW(autostart_set(r.name, r.command, false));
    EXPECT_TRUE(autostart_exists(rows[1].name));  // the others stay
}

TEST(Desktop, ParseDesktopEntry) {
    struct row {
        const char* what;
        std::string text;
        std::string id;
        bool found;
        std::string name;  // windows-1251
        std::string command;
        std::vector<std::string> args;
        std::string icon;
    };
    // Only the [Desktop Entry] group counts, Name beats a localized Name[..] wherever either
    // stands, and the first of a repeated key wins. Blanks around keys and values and CR are
    // trimmed, and a missing Name falls back to the id without .desktop. Field codes are dropped,
    // %% becomes %, unknown codes such as %q stay, and string escapes like \s are undone before
    // the Exec quoting is read.
    const row rows[] = {
        {"usual entry with a localized name",
         "[Desktop Entry]\nName=Thunderbird\nName[ru]=Почта Thunderbird\nExec=/usr/lib/thunderbird/thunderbird %u\n"
         "Icon=thunderbird\nType=Application\n",
         "thunderbird.desktop", true, "Thunderbird", "/usr/lib/thunderbird/thunderbird",
         {"/usr/lib/thunderbird/thunderbird"}, "thunderbird"},
        {"localized name first", "[Desktop Entry]\nName[ru]=Почта\nName=Mail\nExec=mail\n", "m.desktop", true, "Mail",
         "mail", {"mail"}, ""},
        {"Cyrillic name", "[Desktop Entry]\nName=Почта\nExec=mail\n", "m.desktop", true, win("Почта"), "mail",
         {"mail"}, ""},
        {"every field code", "[Desktop Entry]\nName=A\nExec=app %f %F %u %U %d %D %n %N %i %c %k %v %m --x\n",
         "a.desktop", true, "A", "app --x", {"app", "--x"}, ""},
        {"codes inside arguments and %%", "[Desktop Entry]\nName=A\nExec=app --url=%u 100%% %q\n", "a.desktop",
         true, "A", "app --url= 100% %q", {"app", "--url=", "100%", "%q"}, ""},
        {"quoted path", "[Desktop Entry]\nName=M\nExec=\"/opt/My Mail/mail\" --compose %U\nIcon=/opt/My Mail/m.png\n",
         "m.desktop", true, "M", "\"/opt/My Mail/mail\" --compose", {"/opt/My Mail/mail", "--compose"},
         "/opt/My Mail/m.png"},
        {"string escapes before the quoting",
         "[Desktop Entry]\nName=A\\sB\nExec=\"/opt/a\\\\\\\\b/\\\\$c\" %u\n", "a.desktop", true, "A B",
         "\"/opt/a\\\\b/\\$c\"", {"/opt/a\\b/$c"}, ""},
        {"missing Name: the id", "[Desktop Entry]\nExec=mail\n", "mail-client.desktop", true, "mail-client", "mail",
         {"mail"}, ""},
        {"other groups ignored",
         "[Desktop Action compose]\nName=Compose\nExec=other\n[Desktop Entry]\nName=Real\nExec=real %u\n"
         "[Desktop Action new]\nExec=new\nName=New\nIcon=new\n",
         "r.desktop", true, "Real", "real", {"real"}, ""},
        {"blanks, CR LF, comments, first key wins",
         "# comment\r\n\r\n[Desktop Entry]\r\nName = Mail \r\nName=Second\r\nExec = mail  -x \r\n", "m.desktop", true,
         "Mail", "mail  -x", {"mail", "-x"}, ""},
        {"no Exec", "[Desktop Entry]\nName=Nothing\n", "n.desktop", false, "", "", {}, ""},
        {"only field codes", "[Desktop Entry]\nName=Nothing\nExec=%u\n", "n.desktop", false, "", "", {}, ""},
        {"no Desktop Entry group", "[Other]\nName=X\nExec=x\n", "x.desktop", false, "", "", {}, ""},
        {"not a desktop file", std::string("\x7f" "ELF\0\0\xff", 7), "x.desktop", false, "", "", {}, ""},
    };
    for (const auto& r : rows) {
        t_default_program p = parse_desktop_entry(r.text, r.id);
        EXPECT_EQ(p.found(), r.found) << r.what;
        // desktop_file carries the id only when an entry was found, and found needs an Exec that
        // still holds something once field codes are removed.
        EXPECT_EQ(p.desktop_file, r.found ? r.id : "") << r.what;
        EXPECT_EQ(p.name, r.name) << r.what;
        EXPECT_EQ(p.command, r.command) << r.what;
        // Splitting the stored command gives the argument list a launcher would use, so each row
        // checks both forms.
        EXPECT_EQ(split_command_line(p.command), r.args) << r.what;
        EXPECT_EQ(p.icon, r.icon) << r.what;
    }
}

TEST(Desktop, SplitCommandLine) {
    struct row {
        std::string line;
        std::vector<std::string> args;
    };
    // Only double quotes group. Inside them a backslash escapes just ", backquote, $ and
    // backslash, and stays literal before anything else. Outside quotes a backslash is literal and
    // single quotes are plain characters. An unterminated quote, including one whose closing quote
    // is escaped, gives an empty list rather than a partial one.
    const row rows[] = {
        {"a b \t c", {"a", "b", "c"}},
        {"  \"a b\" c  ", {"a b", "c"}},
        {"\"x\\\"y\\`z\\$w\\\\v\"", {"x\"y`z$w\\v"}},
        {"\"keep \\n and \\q\"", {"keep \\n and \\q"}},
        {"--name=\"a b\"c", {"--name=a bc"}},
        {"\"\" x", {"", "x"}},
        {"a\\ b", {"a\\", "b"}},
        {"'single quoted'", {"'single", "quoted'"}},
        {win("\"/home/я/мой файл\""), {win("/home/я/мой файл")}},
        {"", {}},
        {"   ", {}},
        {"\"unterminated", {}},
        {"a \"b\\\"", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(split_command_line(r.line), r.args) << r.line;
}

TEST(Desktop, StartDetachedReportsFailures) {
    scratch_dir dir;
    fs::path not_executable = dir.path / "plain";
    // Mode 0644 leaves the script without execute permission, which should give EACCES.
    write_file_atomic(not_executable, "#!/bin/sh\n", 0644);
    struct row {
        std::string command_line;
        bool started;
        int error;  // the system error expected, or 0 for a message of our own
    };
    // When the program cannot be run, the message is strerror of the system error in windows-1251;
    // a folder given as the program also gives EACCES. A line that cannot be split, such as an
    // unterminated quote or blanks only, gets a message of its own.
    const row rows[] = {
        {"/bin/true", true, 0},
        {"\"/bin/sh\" -c \"exit 3\"", true, 0},  // started; how it ends is its own business
        {"true", true, 0},                       // found on $PATH
        {"/nonexistent/zv-no-such-program", false, ENOENT},
        {"zv-no-such-program-on-path --x", false, ENOENT},
        {not_executable.string(), false, EACCES},
        {dir.path.string(), false, EACCES},
        {"\"/bin/true", false, 0},
        {"   ", false, 0},
    };
    for (const auto& r : rows) {
        // Seeded with a non-empty value so the test sees that success clears the message and
        // failure replaces it.
        std::string error = "stale";
        EXPECT_EQ(start_detached(r.command_line, error), r.started) << r.command_line;
        if (r.started) {
            EXPECT_EQ(error, "") << r.command_line;
        } else if (r.error != 0) {
            EXPECT_EQ(error, utf8_to_win(std::strerror(r.error))) << r.command_line;
        } else {
            EXPECT_NE(error, "") << r.command_line;
            EXPECT_NE(error, "stale") << r.command_line;
        }
        // Checked after every row: whether or not it started, nothing may be left running or as a
        // zombie for the test to reap.
        EXPECT_TRUE(no_children()) << r.command_line;
    }
}

TEST(Desktop, StartDetachedRunsTheProgramInItsOwnSession) {
    scratch_dir dir;
    fs::path out = dir.path / "out";
    fs::path session = dir.path / "session";
    std::string error;
    // Writing under a temporary name and then renaming makes the file appear whole, since
    // wait_for_file reads it as soon as it exists.
    ASSERT_TRUE(start_detached("/bin/sh -c \"echo x > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" +
                                   out.string() + "'\"",
                               error))
        << error;
    EXPECT_EQ(wait_for_file(out), "x\n");
    // $$ is the shell's own number; the session is field 6 of its stat line.
    ASSERT_TRUE(start_detached("/bin/sh -c \"cut -d' ' -f6 /proc/\\$\\$/stat > '" + session.string() + ".tmp' && mv '" +
                                   session.string() + ".tmp' '" + session.string() + "'\"",
                               error))
        << error;
    auto sid = wait_for_file(session);
    ASSERT_TRUE(sid.has_value());
    EXPECT_NE(std::atoi(sid->c_str()), 0);
    // A nonzero session id that differs from the test's own shows the program runs in a new
    // session, not the caller's.
    EXPECT_NE(std::atoi(sid->c_str()), getsid(0));
    // Both launches have finished as far as the test is concerned, and neither left a child for it
    // to reap.
    EXPECT_TRUE(no_children());
}

TEST(Desktop, OpenWithDesktopPassesTheTargetWhole) {
    scratch_dir dir;
    fs::path bin = dir.path / "bin";
    fs::create_directory(bin);
    fs::path out = dir.path / "args";
    std::string error;
    {
        // No xdg-open there yet: the message names the missing program and what was to be opened.
        env_var path("PATH", bin);
        // With PATH holding only the empty bin folder, xdg-open cannot be found. The message
        // quotes the target, names the program and the system error, and names the package that
        // provides it.
        EXPECT_FALSE(open_with_desktop("https://example.org/", error));
        EXPECT_EQ(error, "Cannot open \"https://example.org/\": the program xdg-open was not found on the PATH (" +
                             utf8_to_win(std::strerror(ENOENT)) + "); it comes with the package xdg-utils");
        const fs::path page = dir.path / "preview.html";
        EXPECT_FALSE(open_file_with_desktop(page, error));
        EXPECT_EQ(error, "Cannot open \"" + page.string() + "\": the program xdg-open was not found on the PATH (" +
                             utf8_to_win(std::strerror(ENOENT)) + "); it comes with the package xdg-utils");
    }
    // The xdg-open script writes its argument count and first argument, renamed into place, so the
    // test sees whether the target arrived as exactly one argument.
    write_script(bin / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + out.string() + ".tmp' && /bin/mv '" +
                                       out.string() + ".tmp' '" + out.string() + "'\n");
    env_var path("PATH", bin);
    // The target mixes Cyrillic, blanks, double quotes and $HOME, so any splitting or expansion on
    // the way would change the count or the text.
    const std::string target = win("/home/я/file with \"quotes\" and $HOME.txt");
    ASSERT_TRUE(open_with_desktop(target, error)) << error;
    // xdg-open receives the target in UTF-8, converted from the windows-1251 string passed in.
    EXPECT_EQ(wait_for_file(out), "1|" + win_to_utf8(target));
}

TEST(Desktop, DefaultProgramsFromXdgMime) {
    scratch_dir dir;
    fs::path bin = dir.path / "bin";
    fs::create_directories(bin);
    // The mail program's entry lives in a subfolder of the user's applications; the browser's is
    // in the first system folder, with a shadowed one after it.
    fs::create_directories(dir.path / "home/applications/zv/mail");
    // The id zv-mail-client.desktop finds this file at zv/mail/client.desktop, so hyphens in an id
    // can match folder separators below the applications folder.
    write_file_atomic(dir.path / "home/applications/zv/mail/client.desktop",
                      "[Desktop Entry]\nName=Почта\nExec=\"/opt/zv mail/mail\" -compose %u\nIcon=zv-mail\n");
    fs::create_directories(dir.path / "sys1/applications");
    fs::create_directories(dir.path / "sys2/applications");
    write_file_atomic(dir.path / "sys1/applications/zv-web.desktop", "[Desktop Entry]\nName=Web\nExec=web %U\n");
    write_file_atomic(dir.path / "sys2/applications/zv-web.desktop", "[Desktop Entry]\nName=Shadowed\nExec=no\n");

    env_var path("PATH", bin);
    env_var data_home("XDG_DATA_HOME", dir.path / "home");
    // The relative entry in XDG_DATA_DIRS is skipped, and sys1 is searched before sys2, so sys2's
    // entry of the same id is never read.
    std::string data_dirs = "relative/ignored:" + (dir.path / "sys1").string() + ":" + (dir.path / "sys2").string();
    env_var data_dirs_var("XDG_DATA_DIRS", data_dirs.c_str());

    struct row {
        const char* what;
        const char* script;  // nullptr: no xdg-mime at all
        const char* mail;    // expected desktop file ids, "" for none
        const char* browser;
    };
    // The script answers only "query default" for the two scheme handlers. From an answer like '
    // zv-web.desktop;other.desktop;' the first id is taken, trimmed. A failing exit even with
    // output, an empty answer, an id with no entry or an id holding a path all give no program.
    const row rows[] = {
        {"both found",
         "#!/bin/sh\n[ \"$1 $2\" = 'query default' ] || exit 1\ncase \"$3\" in\n"
         "x-scheme-handler/mailto) echo zv-mail-client.desktop ;;\n"
         "x-scheme-handler/https) echo ' zv-web.desktop;other.desktop;' ;;\n*) exit 1 ;;\nesac\n",
         "zv-mail-client.desktop", "zv-web.desktop"},
        {"no xdg-mime", nullptr, "", ""},
        {"no default", "#!/bin/sh\nexit 0\n", "", ""},
        {"xdg-mime fails", "#!/bin/sh\necho zv-web.desktop\nexit 4\n", "", ""},
        {"no such entry", "#!/bin/sh\necho missing.desktop\n", "", ""},
        {"no paths in ids", "#!/bin/sh\necho ../sys1/applications/zv-web.desktop\n", "", ""},
    };
    for (const auto& r : rows) {
        // The previous row's script is removed first, so the no-xdg-mime row really has none.
        fs::remove(bin / "xdg-mime");
        if (r.script != nullptr) write_script(bin / "xdg-mime", r.script);
        t_default_program mail = default_mail_program();
        t_default_program browser = default_browser();
        EXPECT_EQ(mail.desktop_file, r.mail) << r.what;
        EXPECT_EQ(browser.desktop_file, r.browser) << r.what;
        EXPECT_TRUE(no_children()) << r.what;
        // Fields are checked only when found; the Exec field code is gone while the quoted path is
        // kept as written.
        if (mail.found()) {
            EXPECT_EQ(mail.name, win("Почта"));
            EXPECT_EQ(mail.command, "\"/opt/zv mail/mail\" -compose");
            EXPECT_EQ(mail.icon, "zv-mail");
        }
        if (browser.found()) {
            EXPECT_EQ(browser.name, "Web");
            EXPECT_EQ(browser.command, "web");
        }
    }
}

TEST(Desktop, PreferredQtPlatform) {
    struct row {
        const char *chosen, *x, *wayland, *want;
    } rows[] = {
        {nullptr, ":0", nullptr, "xcb"},
        {nullptr, ":0", "wayland-0", "xcb;wayland"},  // XWayland: the popup can be placed
        {"wayland", ":0", "wayland-0", ""},           // the user's choice stands
        {nullptr, nullptr, "wayland-0", ""},          // no X display: Qt decides
        {"", "", "", ""},
    };
    // The arguments are the user's chosen platform, the X display and the Wayland display. Without
    // a choice, an X display gives xcb, and with both displays wayland is added as a fallback. An
    // empty answer leaves the choice to Qt, and empty strings act like unset ones.
    for (const row& r : rows) EXPECT_EQ(preferred_qt_platform(r.chosen, r.x, r.wayland), r.want) << (r.x ? r.x : "-");
}

TEST(Colours, StoredColourTexts) {
    const std::pair<const char*, std::uint32_t> rows[] = {
        {"$00BDF4", 0x00BDF4}, {"0x0000FF", 0x0000FF}, {"255", 255},         {" 128 ", 128},
        {"clRed", 0x0000FF},   {"clnavy", 0x800000},   {"clBtnFace", 0x8000000F}, {"-2147483633", 0x8000000F},
        {"$8000000F", 0x8000000F}, {"clInfoBk", 0x80000018}, {"bogus", 0}, {"", 0}, {"$", 0},
        {"12abc", 0},          {"99999999999", 0},
    };
    // Values are in blue-green-red order, so clRed is 0x0000FF. $ or 0x hex, decimal with blanks
    // around it, negative decimal and cl names in any case are all accepted. Anything else gives
    // 0, including empty text, a bare $, trailing junk or a number too large.
    for (const auto& [text, expected] : rows) EXPECT_EQ(colour_value(text), expected) << text;
}

// Entry point of the "zidirevor" command: what the command line asks for (a check of every account
// from a terminal, the inbox list, a download, the version, a reader for the program's table
// files), or else the desktop program with the watcher. This executable does not link Qt.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "accounts/RegistryN.h"
#include "accounts/account_passwords.h"
#include "platform/keyring.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/terminal_text.h"
#include "records/MemoBaseX.h"
#include "manager/manager_commands.h"
#include "watch/check_command.h"
#include "watch/program_files.h"

namespace {

void usage() {
    std::puts("Usage: zidirevor [--check] [--list [ACCOUNT]] [--save ACCOUNT FOLDER] [--version] [--help]\n"
              "                 [--dump-table FILE]\n"
              "  (no option)         start the mail watcher\n"
              "  --check             check every enabled account once and print one line per account:\n"
              "                      name, message count (-1 after an error) and state; exit status 0\n"
              "                      when every check succeeded, 1 otherwise\n"
              "  --list [ACCOUNT]    list the messages on the server of every enabled account (or of the\n"
              "                      account named), one a line, tab-separated: account, number, date,\n"
              "                      from, subject, size, attachment (1/0), spam or not addressed to the\n"
              "                      account (1/0); exit status 1 when an account failed\n"
              "  --save ACCOUNT FOLDER\n"
              "                      save every message of the account into FOLDER as .eml files named\n"
              "                      after their subjects, leaving them on the server; prints how many\n"
              "  --version           print the version\n"
              "  --dump-table FILE   print a table file (\"MT1.1\" stream) as text, one record a line");
}

// Message boxes of a terminal: the text goes to standard error, made harmless for the terminal
// (an error may quote a server's answer).
class terminal_boxes : public zv::t_message_boxes {
public:
    void warning(const std::string& t) override { show("warning", t); }
    void error(const std::string& t) override { show("error", t); }
    void information(const std::string& t) override { show("information", t); }
    bool question(const std::string& t) override {
        show("question", t);
        return false;
    }

private:
    static void show(const char* kind, const std::string& t) {
        std::fprintf(stderr, "zidirevor: %s: %s\n", kind, zv::terminal_text(zv::win_to_utf8(t)).c_str());
    }
};

int dump_table(const char* file) {
    zv::TMemoTableX table;
    try {
        table.loadfromfile(file);
    } catch (const zv::Exception& e) {
        std::fprintf(stderr, "zidirevor: %s\n", zv::terminal_text(e.utf8()).c_str());
        return 1;
    }
    // The tables hold what servers sent (subjects, senders): each value is made harmless for the
    // terminal, its tabs and line breaks blanks, so that a record stays one line.
    auto text = [](const std::string& win) { return zv::terminal_text(zv::win_to_utf8(win)); };
    std::printf("table \"%s\": %d fields, %d records\n", text(table.name).c_str(), table.fieldscount(),
                table.count());
    std::string line;
    for (int i = 0; i < table.fieldscount(); ++i) {
        if (i) line += '\t';
        line += text(table.fields(i).name + ":" + std::string(zv::fieldtype_name(table.fields(i).type)));
    }
    std::puts(line.c_str());
    for (int r = 0; r < table.count(); ++r) {
        line.clear();
        for (int i = 0; i < table.fieldscount(); ++i) {
            if (i) line += '\t';
            line += text(table.get_item(r)->get_asstring(i));
        }
        std::puts(line.c_str());
    }
    return 0;
}

// The settings of a command-line work: read only, since a running watcher owns the files.
zv::t_registry_places command_places() {
    zv::t_registry_places places = zv::t_registry_places::for_this_program(zv::executable_path());
    places.read_only = true;
    return places;
}

int check_command() {
    terminal_boxes boxes;
    zv::t_registry settings(command_places(), boxes);
    settings.keyring = zv::make_secret_service_keyring();  // the check workers fetch the passwords
    return zv::check_all_accounts(settings, stdout);
}

int list_command(const char* account) {
    terminal_boxes boxes;
    zv::t_registry settings(command_places(), boxes);
    settings.keyring = zv::make_secret_service_keyring();  // the workers fetch the passwords
    return zv::list_messages(settings, account ? account : "", stdout, stderr);
}

int save_command(const char* account, const char* folder) {
    terminal_boxes boxes;
    zv::t_registry settings(command_places(), boxes);
    settings.keyring = zv::make_secret_service_keyring();  // the workers fetch the passwords
    return zv::save_messages(settings, account, folder, stdout, stderr);
}

// The watcher runs in the desktop program beside this one, which gets the same arguments (Qt's
// own, such as -platform, among them) and the same process, so a desktop session's signals reach
// it.
int start_desktop_program(char** argv) {
    const std::filesystem::path desktop = zv::executable_path().parent_path() / zv::desktop_program_name;
    std::string name = desktop.string();
    argv[0] = name.data();
    ::execv(name.c_str(), argv);
    const int err = errno;
    std::fprintf(stderr, "zidirevor: cannot start the desktop program %s: %s\n", zv::terminal_text(name).c_str(),
                 std::strerror(err));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' || !std::strncmp(argv[i], "-platform", 9) || !std::strncmp(argv[i], "-style", 6)) break;
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("zidirevor %s\n", ZV_VERSION);
            return 0;
        }
        if (!std::strcmp(argv[i], "--check")) return check_command();
        if (!std::strcmp(argv[i], "--list")) return list_command(i + 1 < argc ? argv[i + 1] : nullptr);
        if (!std::strcmp(argv[i], "--save") && i + 2 < argc) return save_command(argv[i + 1], argv[i + 2]);
        if (!std::strcmp(argv[i], "--dump-table") && i + 1 < argc) return dump_table(argv[i + 1]);
        if (!std::strcmp(argv[i], "--help")) {
            usage();
            return 0;
        }
        if (!std::strcmp(argv[i], "--save") || !std::strcmp(argv[i], "--dump-table")) {
            std::fprintf(stderr, "zidirevor: %s needs %s\n", argv[i],
                         argv[i][2] == 's' ? "an account and a folder: --save ACCOUNT FOLDER" : "a file: --dump-table FILE");
            return 2;
        }
        std::fprintf(stderr, "zidirevor: unknown option %s\n", zv::terminal_text(argv[i]).c_str());
        usage();
        return 2;
    }
    return start_desktop_program(argv);
}

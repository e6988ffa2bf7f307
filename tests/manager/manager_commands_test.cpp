// "zidirevor --list" and "zidirevor --save" end to end: the built program, copied with an accounts
// file of its own (made with the program's own settings store) beside it, on the test Dovecot.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "accounts/RegistryN.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "support/quiet_boxes.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

using namespace zv;
namespace fs = std::filesystem;
using zv::testing::test_servers;

namespace {

// Exit status of one run (-1 when popen fails), what the program wrote to standard output, and
// what it wrote to standard error.
struct result {
    int status;
    std::string out, err;
};

// Each test gets its own copy of the program under root/bin and an accounts file beside it under
// root/config. The carol and alice boxes on the test servers are emptied and filled again before
// each test.
class Commands : public ::testing::Test {
protected:
    // root holds the program, its settings, its data and any output folder. The redirected
    // standard error lives in errors instead, so files(), which walks root, never sees it.
    zv::testing::temp_dir root, errors;
    // The first message has encoded words in From and Subject, a tab in the Subject, a Date and a
    // body line that begins with a dot. The second is multipart and is addressed to someone else.
    // The third has the same Subject as the second.
    const std::vector<std::string> carols = {
        "From: =?utf-8?B?0JDQvdC90LA=?= <anna@example.org>\r\nTo: carol@example.org\r\n"
        "Subject: =?utf-8?B?0J/RgNC40LLQtdGC?=\tand a tab\r\nDate: Mon, 2 Sep 2024 10:00:00 +0000\r\n\r\nbody\r\n.dot\r\n",
        "From: b@example.org\r\nTo: someone@example.org\r\nSubject: Re: 1/2\r\n"
        "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\nhi\r\n--x--\r\n",
        "From: b@example.org\r\nTo: carol@example.org\r\nSubject: Re: 1/2\r\n\r\nagain\r\n"};
    const std::string alices = "From: c@example.org\r\nTo: alice@example.org\r\nSubject: for alice\r\n\r\nx\r\n";
    // The size a listing prints is the byte count of the whole message, in decimal.
    std::string size(const std::string& m) const { return std::to_string(m.size()); }

    void SetUp() override {
        if (!test_servers().available()) GTEST_SKIP() << "the POP3 test servers are not running";
        fs::create_directories(root.path / "bin");
        // The program is run from this copy, which places.program_file below names.
        fs::copy_file(ZV_PROGRAM, root.path / "bin" / "zidirevor");
        test_servers().clear("carol");
        for (const std::string& m : carols) test_servers().deliver("carol", m);
        test_servers().clear("alice");
        test_servers().deliver("alice", alices);

        zv::testing::quiet_boxes boxes;
        t_registry_places places;
        places.program_file = root.path / "bin" / "zidirevor";
        places.settings_file = root.path / "config" / "Zidirevor" / "Setup.ini";
        places.system_settings_file = root.path / "none.ini";
        places.resource_folder = root.path;
        // The accounts are written with the program's own settings store, so the file has the
        // layout the program reads.
        t_registry settings(places, boxes);
        TMemoSystTableX& a = settings.accounts;
        // The new store starts with one account at index 0, and six copies of it make seven
        // accounts, indexes 0 to 6, as fault(6) needs.
        for (int i = 0; i < 6; ++i) a.add()->copyvalues(*a.get_item(0));
        // Names go through utf8_to_win before they are stored, which is how "Кэрол" can be both
        // stored and named on the command line. check 1 puts an account in a plain --list, check 0
        // leaves it out.
        auto set = [&](int i, const std::string& name, const char* user, const char* password, int check) {
            t_record* r = a.get_item(i);
            r->set_asstring("name", utf8_to_win(name));
            r->set_asstring("server", test_servers().host());
            r->set_asinteger("port", test_servers().pop3_port());
            r->set_asstring("user", user);
            r->set_asstring("password", password);
            r->set_asinteger("check", check);
        };
        set(0, "Кэрол", "carol", "carolpw", 1);
        set(1, "alice", "alice", "alicepw", 1);
        set(2, "wrong", "alice", "nope", 0);  // disabled
        set(3, "off", "carol", "carolpw", 0);
        // Scripted servers, disabled so that only a command naming them reaches them.
        auto fault = [&](int i, const char* scenario) {
            set(i, scenario, "u", "p", 0);
            // The port is set after set() so that this account reaches the scripted server for the
            // scenario rather than Dovecot.
            a.get_item(i)->set_asinteger("port", test_servers().fault_port(scenario));
        };
        fault(4, "nouidl");
        fault(5, "cut");
        fault(6, "huge");
        // The file is written into root/config/Zidirevor, under the folder the run's
        // XDG_CONFIG_HOME names.
        settings.save_accounts();
    }

    std::string environment() const {
        // TZ=UTC makes the +0000 Date print as 10:00:00. With the data folder inside root,
        // anything the program writes there shows up in files().
        return "TZ=UTC XDG_CONFIG_HOME=" + (root.path / "config").string() + " XDG_DATA_HOME=" + (root.path / "data").string();
    }

    // Runs the program with private configuration and data folders, in UTC.
    result run(const std::string& arguments) {
        // Standard error goes to a file while standard output comes through the pipe, so the two
        // are read apart.
        const fs::path err = errors.path / "stderr";
        const std::string command =
            environment() + " " + (root.path / "bin" / "zidirevor").string() + " " + arguments + " 2>" + err.string();
        result r;
        FILE* p = popen(command.c_str(), "r");
        char buf[4096];
        std::size_t n;
        while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        // pclose returns the wait status, and WEXITSTATUS takes the program's exit code from it.
        r.status = p ? WEXITSTATUS(pclose(p)) : -1;
        r.err = read_file(err);
        return r;
    }

    // Sorted paths relative to root, so two calls can be compared to show that a command created
    // or removed nothing.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root.path))
            names.push_back(fs::relative(e.path(), root.path).string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(Commands, ListPrintsEveryEnabledAccountsMessages) {
    const auto before = files();
    result r = run("--list");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The mixed message may have an attachment (its TOP text cannot tell) and is not carol's.
    const std::string alice_line = "alice\t1\t\tc@example.org\tfor alice\t" + size(alices) + "\t0\t0\n";
    // The sender and subject are printed decoded, and the tab is kept inside the subject field.
    // Only the multipart message, not addressed to carol, has both flags set.
    EXPECT_EQ(r.out, "Кэрол\t1\t02.09.2024 10:00:00\tАнна <anna@example.org>\tПривет and a tab\t" + size(carols[0]) +
                         "\t0\t0\n"
                         "Кэрол\t2\t\tb@example.org\tRe: 1/2\t" + size(carols[1]) + "\t1\t1\n"
                         "Кэрол\t3\t\tb@example.org\tRe: 1/2\t" + size(carols[2]) + "\t0\t0\n" + alice_line);

    r = run("--list alice");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, alice_line);

    // A named account is listed even when disabled; its failure is the exit status.
    r = run("--list wrong");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zidirevor: Account: wrong: Error: -ERR [AUTH] Authentication failed.\n");
    r = run("--list nobody");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zidirevor: there is no account named \"nobody\"\n");
    // Neither listings nor failed lookups wrote to the settings or data folders.
    EXPECT_EQ(files(), before);  // nothing written
}

TEST_F(Commands, SaveWritesEveryMessageAndLeavesThemOnTheServer) {
    const fs::path out = root.path / "out";
    fs::create_directory(out);
    result r = run("--save Кэрол " + out.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    // In file names ':', '/' and the tab become '_', and the second file with the same name gets
    // "[1]".
    EXPECT_EQ(zv::testing::file_names(out), (std::vector<std::string>{"Re_ 1_2.eml", "Re_ 1_2[1].eml", "Привет_and a tab.eml"}));
    EXPECT_EQ(read_file(out / "Привет_and a tab.eml"), carols[0]);
    EXPECT_EQ(read_file(out / "Re_ 1_2.eml"), carols[1]);
    EXPECT_EQ(read_file(out / "Re_ 1_2[1].eml"), carols[2]);
    // All three messages are still listed: saving deletes nothing on the server.
    r = run("--list Кэрол");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;

    // A folder that does not exist fails the run with status 1. A missing operand is a usage error
    // with status 2.
    r = run("--save Кэрол " + (root.path / "missing").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;
    r = run("--save Кэрол");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zidirevor: --save needs an account and a folder: --save ACCOUNT FOLDER\n");
}

TEST_F(Commands, WithoutUidlEveryMessageIsSavedAndListedWhole) {
    // The server has no UIDL, two of its messages share a Message-ID, and the third has a NUL
    // byte in a header field before its Subject.
    const fs::path out = root.path / "out";
    fs::create_directory(out);
    result r = run("--save nouidl " + out.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    ASSERT_EQ(zv::testing::file_names(out), (std::vector<std::string>{"third.eml", "twin 1.eml", "twin 2.eml"}));
    EXPECT_NE(read_file(out / "twin 1.eml").find("twin 1 end\r\n"), std::string::npos);
    EXPECT_NE(read_file(out / "twin 2.eml").find("twin 2 end\r\n"), std::string::npos);
    // All 150 bytes were saved, including those after the NUL byte, and the listing below reports
    // the same size and the Subject found after that NUL.
    EXPECT_EQ(read_file(out / "third.eml").size(), 150u);

    r = run("--list nouidl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("nouidl\t3\t\td@example.org\tthird\t150\t0\t0\n"), std::string::npos) << r.out;
}

TEST_F(Commands, AMessageCutShortIsNotSaved) {
    const fs::path out = root.path / "out";
    fs::create_directory(out);
    result r = run("--save cut " + out.string());
    EXPECT_EQ(r.status, 1);
    // The count is printed even when the run fails, here 0.
    EXPECT_EQ(r.out, "0\n");
    EXPECT_NE(r.err.find("No data of message"), std::string::npos) << r.err;
    EXPECT_TRUE(zv::testing::file_names(out).empty());  // no file, and no temporary one
}

TEST_F(Commands, AnInterruptedSaveKeepsWhatCameWholeAndLeavesNoTemporaryFile) {
    // A file that a killed run left behind: its writer is gone.
    const fs::path out = root.path / "out";
    fs::create_directory(out);
    // The child exits at once, so its pid names a process that no longer runs, and the planted
    // temporary file has a writer that is gone.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const fs::path left = out / (".zv-" + std::to_string(gone) + "-7.tmp");
    write_file_atomic(left, "half a message");

    for (const int signal : {SIGINT, SIGTERM}) {
        const fs::path stdout_file = errors.path / "stdout", stderr_file = errors.path / "stderr";
        // fork and execl, unlike popen, give the program's own pid, so the signal reaches it and
        // not a shell.
        const pid_t child = fork();
        if (child == 0) {
            setenv("TZ", "UTC", 1);
            setenv("XDG_CONFIG_HOME", (root.path / "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (root.path / "data").c_str(), 1);
            // Exit codes 99 and 98 mark a failed redirection or exec, so they cannot be mistaken
            // for a status of the program.
            if (!freopen(stdout_file.c_str(), "w", stdout) || !freopen(stderr_file.c_str(), "w", stderr)) _exit(99);
            execl((root.path / "bin" / "zidirevor").c_str(), "zidirevor", "--save", "huge", out.c_str(), nullptr);
            _exit(98);
        }
        // Interrupted once the first batch of messages is in the folder.
        auto saved = [&] {
            std::size_t n = 0;
            for (const std::string& name : zv::testing::file_names(out)) n += name.ends_with(".eml");
            return n;
        };
        // Waits up to 600 × 50 ms = 30 s for the first .eml file.
        for (int waited = 0; saved() == 0 && waited < 600; ++waited) usleep(50000);
        kill(child, signal);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // The program exits with 128 plus the signal: 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const std::string printed = read_file(stdout_file);
        const std::size_t count = saved();
        EXPECT_GT(count, 0u);
        // The number printed equals the .eml files present, so every file that is there counts as
        // saved.
        EXPECT_EQ(printed, std::to_string(count) + "\n");
        EXPECT_NE(read_file(stderr_file).find("stopped by a signal; the " + std::to_string(count)), std::string::npos)
            << read_file(stderr_file);
        if (signal == SIGINT) {
            EXPECT_NE(read_file(stderr_file).find("removed 1 unfinished file that an interrupted save left"), std::string::npos)
                << read_file(stderr_file);
        }
        for (const std::string& name : zv::testing::file_names(out)) EXPECT_TRUE(name.ends_with(".eml")) << name;
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    }
}

// A subject's escape sequences (window title, clear screen) and an argument's reach the terminal
// only as U+FFFD: neither the listing nor an error line can drive it.
TEST_F(Commands, ServerTextsCannotDriveTheTerminal) {
    test_servers().clear("alice");
    const std::string message = "From: Red\x1B[31m <red@example.org>\r\nTo: alice@example.org\r\n"
                                "Subject: x \x1B]0;title\x07 hi \x1B[2J\r\n\r\nx\r\n";
    test_servers().deliver("alice", message);
    // UTF-8 bytes of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    result listed = run("--list alice");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find('\x1B'), std::string::npos) << listed.out;
    // Each ESC and the BEL became one U+FFFD, while the printable rest of each sequence is kept.
    EXPECT_EQ(listed.out, "alice\t1\t\tRed" + r + "[31m <red@example.org>\tx " + r + "]0;title" + r + " hi " + r +
                              "[2J\t" + size(message) + "\t0\t0\n");

    // The shell's printf puts ESC and BEL into the argument, and the double quotes keep it a
    // single argument.
    result named = run("--list \"$(printf 'x\\033[2J\\007')\"");
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "zidirevor: there is no account named \"x" + r + "[2J" + r + "\"\n");
}

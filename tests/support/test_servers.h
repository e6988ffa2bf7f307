// The POP3 servers of the integration tests, started by tests/servers/pop3-servers: their
// addresses, the mail boxes of the Dovecot users, and what the fault server heard.
//
// The servers' folder comes from the environment variable ZV_TEST_SERVERS (or, when it is unset,
// from the macro ZV_TEST_SERVERS_DIR if the build defines one); its file "env" holds KEY=VALUE
// lines. Without it available() is false, and a test should GTEST_SKIP().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zv::testing {

class TestServers {
public:
    // The servers named by ZV_TEST_SERVERS, read once.
    static const TestServers& get() {
        static const TestServers servers(default_dir());
        return servers;
    }

    // The servers whose folder is dir; not available() when dir/env cannot be read.
    explicit TestServers(std::filesystem::path dir) : dir_(std::move(dir)) {
        if (dir_.empty()) return;
        std::ifstream in(dir_ / "env");
        if (!in) return;
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
            values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        available_ = values_.count("POP3_PORT") && values_.count("MAIL_ROOT");
    }

    bool available() const { return available_; }
    const std::filesystem::path& dir() const { return dir_; }

    // The value of key in the env file; "" when it has none.
    std::string value(std::string_view key) const {
        auto it = values_.find(std::string(key));
        return it == values_.end() ? std::string() : it->second;
    }

    // Dovecot: plain POP3 and POP3 over TLS from the first byte, both on host() (127.0.0.1).
    // The certificate names only tls_host() ("localhost"): a client that checks host names must
    // refuse it when it connects by host().
    std::string host() const { return value("POP3_HOST"); }
    std::string tls_host() const { return value("POP3_TLS_HOST"); }
    std::uint16_t pop3_port() const { return port("POP3_PORT"); }
    std::uint16_t pop3s_port() const { return port("POP3S_PORT"); }
    // The certificate authority (PEM) that signed the server's certificate.
    std::string ca_file() const { return value("CA_FILE"); }
    std::filesystem::path mail_root() const { return value("MAIL_ROOT"); }

    // The fault server's port for a scenario ("noauth", "msn", "slowlisting"...); 0 if unknown.
    std::uint16_t fault_port(std::string_view scenario) const {
        std::string key = "FAULT_";
        for (char c : scenario) key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return port(key + "_PORT");
    }

    // Puts a message into the user's maildir (new/), as a mail delivery agent would: written
    // under tmp/, then renamed, owned by the mail user. The text is stored as given; Dovecot
    // sends lines ended by LF or CRLF alike as CRLF. Returns the file's path.
    std::filesystem::path deliver(std::string_view user, std::string_view message_text) const {
        auto box = maildir(user);
        static std::atomic<unsigned> counter{0};
        auto now = std::chrono::system_clock::now().time_since_epoch();
        auto usec = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        std::ostringstream name;
        name << usec / 1000000 << ".M" << usec % 1000000 << 'P' << ::getpid() << 'Q' << ++counter
             << ".zv-tests";
        auto tmp = box / "tmp" / name.str();
        {
            std::ofstream out(tmp, std::ios::binary);
            out.write(message_text.data(), static_cast<std::streamsize>(message_text.size()));
            if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
        }
        ::chmod(tmp.c_str(), 0600);
        give_to_mail(tmp);
        auto target = box / "new" / name.str();
        std::filesystem::rename(tmp, target);
        return target;
    }

    // Removes every message of the user, with Dovecot's uidlist and index files, so that the
    // next session numbers and UIDs the mail box afresh. Dovecot's UIDVALIDITY counter is kept:
    // the UIDL strings ("<uidvalidity>.<uid>") of the new mail box differ from the old ones.
    void clear(std::string_view user) const {
        auto root = user_dir(user);
        std::error_code ec;
        if (std::filesystem::exists(root, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(root)) {
                auto name = entry.path().filename().string();
                if (name.rfind("dovecot-uidvalidity", 0) == 0) continue;
                std::filesystem::remove_all(entry.path());
            }
        }
        maildir(user);
    }

    // The lines that the fault server's n-th connection (from 1) of a scenario received,
    // without their line ends; empty when there was no such connection.
    std::vector<std::string> transcript(std::string_view scenario, int n) const {
        std::vector<std::string> lines;
        std::ifstream in(transcript_path(scenario, n, ".log"), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // The lines beginning with `command` that the scenario's connections after the first
    // `before` received, each followed by "|", once the last of them has closed.
    std::string commands_since(std::string_view scenario, int before, std::string_view command) const {
        const int last = connections(scenario);
        wait_closed(scenario, last);
        std::string heard;
        for (int n = before + 1; n <= last; ++n)
            for (const std::string& line : transcript(scenario, n))
                if (line.rfind(command, 0) == 0) heard += line + "|";
        return heard;
    }

    // The exact bytes that connection received.
    std::string raw_transcript(std::string_view scenario, int n) const {
        return read_file(transcript_path(scenario, n, ".raw"));
    }

    // How many connections the fault server has had for a scenario so far.
    int connections(std::string_view scenario) const {
        int n = 0;
        while (std::filesystem::exists(transcript_path(scenario, n + 1, ".log"))) ++n;
        return n;
    }

    // Waits (up to timeout) until the fault server has closed its n-th connection of a
    // scenario, so that its transcript is complete. False on time out.
    bool wait_closed(std::string_view scenario, int n,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        auto done = transcript_path(scenario, n, ".closed");
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(done)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Message n (1 or 2) of the fault server's common mail box, exactly as RETR delivers it
    // once unstuffed, and its header as "TOP n 0" delivers it (with the empty line after it).
    std::string fault_message(int n) const {
        return read_file(fault_dir() / ("message-" + std::to_string(n) + ".eml"));
    }
    std::string fault_top(int n) const {
        return read_file(fault_dir() / ("top-" + std::to_string(n) + "-0.eml"));
    }

private:
    static std::filesystem::path default_dir() {
        if (const char* dir = std::getenv("ZV_TEST_SERVERS"); dir && *dir) return dir;
#ifdef ZV_TEST_SERVERS_DIR
        return ZV_TEST_SERVERS_DIR;
#else
        return {};
#endif
    }

    std::uint16_t port(const std::string& key) const {
        auto text = value(key);
        return text.empty() ? 0 : static_cast<std::uint16_t>(std::stoul(text));
    }

    std::filesystem::path fault_dir() const {
        auto dir = value("FAULT_MESSAGES");
        return dir.empty() ? dir_ / "fault" : std::filesystem::path(dir);
    }

    std::filesystem::path transcript_path(std::string_view scenario, int n,
                                          const char* suffix) const {
        auto dir = value("TRANSCRIPTS");
        std::filesystem::path base = dir.empty() ? dir_ / "transcripts" : std::filesystem::path(dir);
        return base / (std::string(scenario) + "-" + std::to_string(n) + suffix);
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path user_dir(std::string_view user) const {
        if (!available_) throw std::runtime_error("the POP3 test servers are not running");
        if (user.empty() || user.find('/') != std::string_view::npos || user == "." || user == "..")
            throw std::invalid_argument("bad user name: " + std::string(user));
        return mail_root() / std::string(user);
    }

    // The user's maildir, made with cur/, new/ and tmp/ when missing.
    std::filesystem::path maildir(std::string_view user) const {
        auto root = user_dir(user);
        for (auto path : {root, root / "cur", root / "new", root / "tmp"}) {
            if (::mkdir(path.c_str(), 0700) == 0) {
                give_to_mail(path);
            } else if (errno != EEXIST) {
                throw std::system_error(errno, std::generic_category(), "mkdir " + path.string());
            }
        }
        return root;
    }

    // Dovecot reads and moves the files as the mail user.
    void give_to_mail(const std::filesystem::path& path) const {
        auto uid = static_cast<uid_t>(std::stoul(value("MAIL_UID")));
        auto gid = static_cast<gid_t>(std::stoul(value("MAIL_GID")));
        if (::chown(path.c_str(), uid, gid) != 0 && ::geteuid() != uid)
            throw std::system_error(errno, std::generic_category(), "chown " + path.string());
    }

    std::filesystem::path dir_;
    std::map<std::string, std::string> values_;
    bool available_ = false;
};

// The servers named by ZV_TEST_SERVERS.
inline const TestServers& test_servers() { return TestServers::get(); }

}  // namespace zv::testing

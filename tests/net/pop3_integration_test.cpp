// The POP3 session against a real Dovecot (plain and implicit TLS) and a scripted fault server.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "mime/codecs.h"
#include "net/Encryption.h"
#include "net/pop3.h"
#include "pop3_session.h"
#include "support/test_servers.h"

using namespace zv;
using zv::testing::recorder;
using zv::testing::test_servers;

namespace {

const std::string message_a =
    "From: Alice <alice@example.com>\r\nSubject: first\r\nMessage-ID: <a1@example.com>\r\n\r\n"
    "Hello\r\n.hidden line\r\n.\r\nend\r\n";
const std::string message_b = "From: Bob <bob@example.com>\r\nSubject: second\r\nMessage-ID: <b2@example.com>\r\n\r\nBye\r\n";

class Pop3 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test_servers().available()) GTEST_SKIP() << "the POP3 test servers are not running";
        setenv("SSL_CERT_FILE", test_servers().ca_file().c_str(), 1);
    }
    static const std::string& host() {
        static const std::string h = test_servers().host();
        return h;
    }
    static int port(const char* scenario) { return test_servers().fault_port(scenario); }
    // A fresh mail box for alice holding the two messages.
    void fill_alice() {
        test_servers().clear("alice");
        test_servers().deliver("alice", message_a);
        test_servers().deliver("alice", message_b);
    }
    // The lines the fault server heard on the connection a call made.
    template <class F>
    std::vector<std::string> heard(const char* scenario, F call, int connection = 1) {
        const int before = test_servers().connections(scenario);
        call();
        const int n = before + connection;
        test_servers().wait_closed(scenario, n);
        return test_servers().transcript(scenario, n);
    }
};

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "|";
    return s;
}

}  // namespace

TEST_F(Pop3, CheckCountAndUidlAgainstDovecot) {
    fill_alice();
    recorder log;
    ASSERT_TRUE(pop3_check_headers(host(), "alice", "alicepw", test_servers().pop3_port(), log.proc(), nullptr, nullptr,
                                   pop3_no_list | pop3_want_uidl))
        << log.first_error();
    ASSERT_EQ(log.of_kind(ev_count).size(), 1u);
    EXPECT_EQ(log.of_kind(ev_count)[0].value, 2);
    ASSERT_EQ(log.of_kind(ev_uidl).size(), 1u);
    const std::string listing = log.of_kind(ev_uidl)[0].text;
    EXPECT_EQ(listing.rfind("1 ", 0), 0u);
    EXPECT_NE(listing.find("\r\n2 "), std::string::npos);
    // Dovecot offers LOGIN and PLAIN to the bare AUTH: the login is AUTH LOGIN, and no secret is shown.
    const std::string sent = log.all_sent();
    EXPECT_NE(sent.find("AUTH LOGIN\r\n"), std::string::npos);
    EXPECT_EQ(sent.find("alicepw"), std::string::npos);
    EXPECT_EQ(sent.find(TEncryption::base64_encode("alicepw")), std::string::npos);
    EXPECT_EQ(log.errors(), 0);
}

TEST_F(Pop3, CheckWithListAndTopGivesEveryHeader) {
    fill_alice();
    recorder log;
    ASSERT_TRUE(pop3_check(host(), "alice", "alicepw", test_servers().pop3_port(), log.proc(), nullptr, nullptr,
                           pop3_want_uidl, 0))
        << log.first_error();
    auto headers = log.of_kind(ev_message);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].text, message_a.substr(0, message_a.find("\r\n\r\n") + 2));  // without CR LF "." CR LF
    EXPECT_EQ(headers[1].text.rfind("From: Bob", 0), 0u);
    EXPECT_NE(log.all_sent().find("CAPA\r\nTOP 1 0\r\nTOP 2 0\r\n"), std::string::npos) << log.all_sent();
    auto progress = log.of_kind(ev_progress);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].text, "2");
}

TEST_F(Pop3, ReadWithRetrAndTopIsByteExact) {
    for (std::uint32_t flags : {0u, static_cast<std::uint32_t>(pop3_read_with_top)}) {
        fill_alice();
        recorder log;
        ASSERT_TRUE(pop3_read(host(), "alice", "alicepw", "1 <a1@example.com> 0 ;2", test_servers().pop3_port(),
                              log.proc(), nullptr, nullptr, flags))
            << log.first_error();
        ASSERT_EQ(log.record_texts.size(), 2u);
        EXPECT_EQ(log.record_texts[0], message_a);  // dot-unstuffed, last line end kept
        EXPECT_EQ(log.record_texts[1], message_b);
        // Dovecot offers PIPELINING: both downloads go out before the first answer is read.
        const std::string first = flags ? "TOP 1 99999999\r\n" : "RETR 1\r\n";
        const std::string second = flags ? "TOP 2 99999999\r\n" : "RETR 2\r\n";
        EXPECT_NE(log.all_sent().find("CAPA\r\n" + first + second), std::string::npos) << log.all_sent();
    }
}

TEST_F(Pop3, DeleteVerifiedByUidlAndByMessageId) {
    fill_alice();
    recorder check;
    ASSERT_TRUE(pop3_check_headers(host(), "alice", "alicepw", test_servers().pop3_port(), check.proc(), nullptr,
                                   nullptr, pop3_no_list | pop3_want_uidl));
    const std::string listing = check.of_kind(ev_uidl).at(0).text;
    const std::string uid1 = listing.substr(2, listing.find("\r\n") - 2);

    recorder del;
    ASSERT_TRUE(pop3_delete(host(), "alice", "alicepw", test_servers().pop3_port(), "1   " + uid1 + ";2 <b2@example.com>",
                            del.proc(), nullptr, nullptr, 0))
        << del.first_error();
    EXPECT_EQ(del.of_kind(ev_confirm_delete).size(), 2u);
    recorder after;
    ASSERT_TRUE(pop3_check_headers(host(), "alice", "alicepw", test_servers().pop3_port(), after.proc(), nullptr,
                                   nullptr, pop3_no_list));
    EXPECT_EQ(after.of_kind(ev_count).at(0).value, 0);

    // A Message-ID that is not in the header stops before DELE.
    fill_alice();
    recorder wrong;
    EXPECT_FALSE(pop3_delete(host(), "alice", "alicepw", test_servers().pop3_port(), "1 <nobody@example.com>",
                             wrong.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(wrong.first_error(), "1 Message-ID not found: <nobody@example.com>");
    EXPECT_EQ(wrong.all_sent().find("DELE"), std::string::npos);
}

TEST_F(Pop3, WrongPasswordIsOneReport) {
    recorder log;  // the callback leaves the credentials as they are
    EXPECT_FALSE(pop3_check_headers(host(), "alice", "wrong", test_servers().pop3_port(), log.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.first_error(), "1 -ERR [AUTH] Authentication failed.");
    EXPECT_EQ(log.of_kind(ev_credentials).size(), 1u);
}

TEST_F(Pop3, TlsVerifiedRefusedAndAccepted) {
    fill_alice();
    recorder ok;
    EXPECT_TRUE(pop3_check_headers(test_servers().tls_host(), "alice", "alicepw", test_servers().pop3s_port(), ok.proc(),
                                   nullptr, nullptr, pop3_tls | pop3_no_list))
        << ok.first_error();
    EXPECT_EQ(ok.of_kind(ev_count).at(0).value, 2);

    // The certificate names "localhost", not 127.0.0.1: refused, and nothing at all is sent.
    recorder refused;
    EXPECT_FALSE(pop3_check_headers("127.0.0.1", "alice", "alicepw", test_servers().pop3s_port(), refused.proc(), nullptr,
                                    nullptr, pop3_tls | pop3_no_list));
    ASSERT_EQ(refused.errors(), 1);
    EXPECT_EQ(refused.of_kind(ev_socket_error).size(), 1u);
    EXPECT_NE(refused.first_error().find("certificate"), std::string::npos) << refused.first_error();
    EXPECT_TRUE(refused.of_kind(ev_sent).empty());

    recorder read;  // reading and deleting over TLS too
    ASSERT_TRUE(pop3_read(test_servers().tls_host(), "alice", "alicepw", "1;2", test_servers().pop3s_port(), read.proc(),
                          nullptr, nullptr, pop3_tls | pop3_delete_after_read))
        << read.first_error();
    ASSERT_EQ(read.record_texts.size(), 2u);
    EXPECT_EQ(read.record_texts[0], message_a);
    EXPECT_EQ(read.of_kind(ev_confirm_delete).size(), 2u);

    recorder accepted;
    EXPECT_TRUE(pop3_check_headers("127.0.0.1", "alice", "alicepw", test_servers().pop3s_port(), accepted.proc(), nullptr,
                                   nullptr, pop3_tls | pop3_no_list | pop3_accept_unverified))
        << accepted.first_error();

    // A plain-text server asked for TLS: the handshake fails and no command goes out in clear.
    recorder plain;
    EXPECT_FALSE(pop3_check_headers(host(), "alice", "alicepw", test_servers().pop3_port(), plain.proc(), nullptr,
                                    nullptr, pop3_tls | pop3_accept_unverified));
    EXPECT_TRUE(plain.of_kind(ev_sent).empty());
    EXPECT_EQ(plain.of_kind(ev_socket_error).size(), 1u);
}

struct login_case {
    const char* scenario;
    const char* transcript;
};
std::ostream& operator<<(std::ostream& out, const login_case& c) { return out << c.scenario; }

class Pop3Login : public Pop3, public ::testing::WithParamInterface<login_case> {};

TEST_P(Pop3Login, UsesTheBestMethodOffered) {
    recorder log;
    bool ok = false;
    auto lines = heard(GetParam().scenario, [&] {
        ok = pop3_check_headers(host(), "u", "p", port(GetParam().scenario), log.proc(), nullptr, nullptr,
                                pop3_no_list | pop3_want_uidl);
    });
    EXPECT_TRUE(ok) << log.first_error();
    std::string heard_text = joined(lines);
    // The secrets of the login differ from run to run (NTLM); compare the commands around them.
    EXPECT_EQ(heard_text.substr(0, std::string(GetParam().transcript).size()), GetParam().transcript) << heard_text;
    EXPECT_NE(heard_text.find("STAT|UIDL|QUIT|"), std::string::npos) << heard_text;
}

INSTANTIATE_TEST_SUITE_P(
    Methods, Pop3Login,
    ::testing::Values(login_case{"noauth", "AUTH|USER u|PASS p|STAT|"}, login_case{"plainonly", "AUTH|auth PLAIN|AHUAcA==|STAT|"},
                      login_case{"loginonly", "AUTH|AUTH LOGIN|dQ==|cA==|STAT|"}, login_case{"msn", "AUTH|AUTH MSN|TlRMTVNTUAAB"},
                      login_case{"drip", "AUTH|USER u|PASS p|STAT|"},
                      // The AUTH list comes a moment after its "+OK": it is read whole, not taken
                      // for the answers of the commands after it.
                      login_case{"authsplit", "AUTH|AUTH LOGIN|dQ==|cA==|STAT|"}),
    [](const auto& info) { return std::string(info.param.scenario); });

TEST_F(Pop3, ShortNtlmChallengeIsAProtocolError) {
    recorder log;
    EXPECT_FALSE(pop3_check_headers(host(), "u", "p", port("msnshort"), log.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.first_error(), "1 The server's NTLM challenge cannot be read");
}

TEST_F(Pop3, NewCredentialsReconnect) {
    recorder log;
    log.new_user = "u2";
    log.new_password = "p2";
    const int before = test_servers().connections("credentials");
    EXPECT_TRUE(pop3_check_headers(host(), "u", "p", port("credentials"), log.proc(), nullptr, nullptr, pop3_no_list))
        << log.first_error();
    test_servers().wait_closed("credentials", before + 2);
    EXPECT_NE(joined(test_servers().transcript("credentials", before + 1)).find("USER u|PASS p|"), std::string::npos);
    EXPECT_NE(joined(test_servers().transcript("credentials", before + 2)).find("USER u2|PASS p2|"), std::string::npos);
}

TEST_F(Pop3, ReadUnstuffsAndKeepsNulBytes) {
    recorder log;
    ASSERT_TRUE(pop3_read(host(), "u", "p", "1;2", port("noauth"), log.proc(), nullptr, nullptr, 0)) << log.first_error();
    ASSERT_EQ(log.record_texts.size(), 2u);
    EXPECT_EQ(log.record_texts[0], test_servers().fault_message(1));
    EXPECT_NE(log.record_texts[0].find('\0'), std::string::npos);
    EXPECT_EQ(log.record_texts[1], test_servers().fault_message(2));
}

TEST_F(Pop3, RefusalsAndMismatches) {
    recorder list;  // UIDL refused: the check goes on with LIST, which is refused too
    EXPECT_FALSE(pop3_check(host(), "u", "p", port("errors"), list.proc(), nullptr, nullptr, pop3_want_uidl, 0));
    EXPECT_EQ(list.first_error(), "0 -ERR no list");

    recorder retr;
    EXPECT_FALSE(pop3_read(host(), "u", "p", "1", port("errors"), retr.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(retr.first_error(), "1 -ERR no such message\r\n");

    recorder uidl;
    auto lines = heard("uidlchanged", [&] {
        EXPECT_FALSE(pop3_read(host(), "u", "p", "1  120 fault-uid-1", port("uidlchanged"), uidl.proc(), nullptr, nullptr, 0));
    });
    EXPECT_EQ(uidl.first_error(), "1 Message UIDL not found: fault-uid-1");
    EXPECT_EQ(joined(lines).find("RETR"), std::string::npos);
}

TEST_F(Pop3, HugeListingGrowsTheBuffer) {
    recorder log;
    ASSERT_TRUE(pop3_check_headers(host(), "u", "p", port("huge"), log.proc(), nullptr, nullptr, pop3_no_list | pop3_want_uidl))
        << log.first_error();
    EXPECT_EQ(log.of_kind(ev_count).at(0).value, 200000);
    const std::string listing = log.of_kind(ev_uidl).at(0).text;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 199999);
}

TEST_F(Pop3, StopFlagRaisedMidway) {
    recorder log;
    std::atomic<std::int32_t> stop{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        stop = 1;
    });
    EXPECT_FALSE(pop3_check_headers(host(), "u", "p", port("slowlisting"), log.proc(), nullptr, &stop,
                                    pop3_no_list | pop3_want_uidl));
    stopper.join();
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.first_error(), "806 " + win("Сancelled user"));
}

TEST_F(Pop3, StopFlagEndsTheWaitForASilentServer) {
    // Raised while the session waits for the greeting: the stop ends the wait (reported as the
    // user's stop), instead of the wait running out and reporting a missing reply.
    recorder log;
    std::atomic<std::int32_t> stop{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = 1;
    });
    EXPECT_FALSE(pop3_check_headers(host(), "u", "p", port("silent"), log.proc(), nullptr, &stop, 0));
    stopper.join();
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.first_error(), "806 " + win("Сancelled user"));
}

TEST_F(Pop3, SilenceAndAStoppedMessage) {
    recorder silent;
    EXPECT_FALSE(pop3_check_headers(host(), "u", "p", port("silent"), silent.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(silent.first_error(), "807 No response");

    recorder stops;
    EXPECT_FALSE(pop3_read(host(), "u", "p", "1", port("stops"), stops.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(stops.first_error(), "808 No data of message");
    EXPECT_EQ(stops.errors(), 1);
}

TEST_F(Pop3, UnresolvableHostIsASocketError) {
    recorder log;
    EXPECT_FALSE(pop3_check_headers("no-such-host.invalid", "u", "p", 110, log.proc(), nullptr, nullptr, 0));
    ASSERT_EQ(log.of_kind(ev_socket_error).size(), 1u);
    EXPECT_EQ(log.of_kind(ev_socket_error)[0].value, wsa_host_not_found);
}

TEST_F(Pop3, StatWithoutACountIsAnError) {
    recorder log;
    EXPECT_FALSE(pop3_check_headers(host(), "u", "p", port("badstat"), log.proc(), nullptr, nullptr, pop3_no_list));
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.first_error(), "1 The server's STAT answer cannot be read: +OK mailbox ready");
    EXPECT_TRUE(log.of_kind(ev_count).empty());
}

TEST_F(Pop3, NewCredentialsKeepTls) {
    // The reconnect after a rejected password speaks TLS again: a plain one would get no
    // greeting from the TLS port.
    fill_alice();
    recorder log;
    log.new_user = "alice";
    log.new_password = "alicepw";
    EXPECT_TRUE(pop3_check_headers(test_servers().tls_host(), "alice", "wrong", test_servers().pop3s_port(), log.proc(),
                                   nullptr, nullptr, pop3_tls | pop3_no_list))
        << log.first_error();
    EXPECT_EQ(log.of_kind(ev_credentials).size(), 1u);
    ASSERT_EQ(log.of_kind(ev_count).size(), 1u);
    EXPECT_EQ(log.of_kind(ev_count)[0].value, 2);
}

TEST_F(Pop3, StopFlagEndsATlsHandshakeWithoutAnswer) {
    // The server takes the connection and never answers the TLS hello.
    recorder log;
    std::atomic<std::int32_t> stop{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = 1;
    });
    EXPECT_FALSE(pop3_check_headers(host(), "u", "p", port("silent"), log.proc(), nullptr, &stop,
                                    pop3_tls | pop3_accept_unverified));
    stopper.join();
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.first_error(), "806 " + win("Сancelled user"));
    EXPECT_TRUE(log.of_kind(ev_sent).empty());
}

struct reset_case {
    const char* scenario;
    std::uint32_t flags;
};
std::ostream& operator<<(std::ostream& out, const reset_case& c) { return out << c.scenario; }

class Pop3PeerReset : public Pop3, public ::testing::WithParamInterface<reset_case> {};

TEST_P(Pop3PeerReset, NeverKillsTheProcess) {
    // The server resets the connection after the first command. The session runs in a child
    // process whose SIGPIPE has its default action, as in a program that never ignored it: a
    // write to the dead socket (a command, or the TLS close-notify) would kill it.
    const int server_port = port(GetParam().scenario);
    const std::uint32_t flags = GetParam().flags;
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            recorder log;
            const bool ok = pop3_check_headers(host(), "u", "p", server_port, log.proc(), nullptr, nullptr, flags);
            std::_Exit(!ok && log.errors() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, Pop3PeerReset,
                         ::testing::Values(reset_case{"reset", 0}, reset_case{"tlsreset", pop3_tls | pop3_accept_unverified}),
                         [](const auto& info) { return std::string(info.param.scenario); });

struct stop_case {
    const char* name;
    const char* scenario;
    std::int32_t kind;      // the report whose answer is "stop"
    const char* text;       // ...when its text begins with this
    const char* first_error;
    int errors;             // a rejected login is reported before the stop
};
std::ostream& operator<<(std::ostream& out, const stop_case& c) { return out << c.name; }

class Pop3CallbackStop : public Pop3, public ::testing::WithParamInterface<stop_case> {};

TEST_P(Pop3CallbackStop, EndsTheSessionForGood) {
    const stop_case& c = GetParam();
    recorder log;
    log.new_user = "u2";  // for the credentials scenario
    log.new_password = "p2";
    t_event_proc inner = log.proc();
    auto proc = [&](std::int32_t kind, std::intptr_t value, const char* text, void* data) -> std::int32_t {
        const std::int32_t answer = inner(kind, value, text, data);
        const bool match = kind == ev_credentials || std::string(text ? text : "").rfind(c.text, 0) == 0;
        return kind == c.kind && match ? 1 : answer;
    };
    const int before = test_servers().connections(c.scenario);
    EXPECT_FALSE(pop3_check_headers(host(), "u", "p", port(c.scenario), proc, nullptr, nullptr, pop3_no_list | pop3_want_uidl));
    EXPECT_EQ(log.errors(), c.errors);
    EXPECT_EQ(log.first_error(), c.first_error == std::string("806") ? "806 " + win("Сancelled user") : c.first_error);
    int stops = 0;
    for (const auto& r : log.of_kind(ev_protocol_error)) stops += r.value == err_user_stop;
    EXPECT_EQ(stops, 1);
    test_servers().wait_closed(c.scenario, before + 1);
    EXPECT_EQ(test_servers().connections(c.scenario), before + 1);  // no reconnect after a stop
}

INSTANTIATE_TEST_SUITE_P(
    Reports, Pop3CallbackStop,
    ::testing::Values(stop_case{"greeting", "noauth", ev_received, "+OK fault server ready", "806", 1},
                      stop_case{"count", "noauth", ev_count, "", "806", 1},
                      stop_case{"listing", "noauth", ev_uidl, "", "806", 1},
                      stop_case{"quit_answer", "noauth", ev_received, "+OK bye", "806", 1},
                      stop_case{"credentials", "credentials", ev_credentials, "", "1 -ERR [AUTH] wrong password", 2}),
    [](const auto& info) { return std::string(info.param.name); });

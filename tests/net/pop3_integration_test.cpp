// The POP3 session against a real Dovecot (plain and implicit TLS) and a scripted fault server.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "mime/codecs.h"
#include "net/Encryption.h"
#include "net/pop3.h"
#include "net/pop3_capabilities.h"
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
        forget_all_capabilities();  // every test starts as a fresh process: CAPA not asked yet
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
    // Dovecot offers PIPELINING (asked before the login): the check's first commands go with the
    // login's last line, the headers and QUIT together.
    EXPECT_EQ(log.exchange(), "<|> CAPA|<|> AUTH|<|> AUTH LOGIN|<|> ******|<|> ******|> STAT|> UIDL|> LIST|<|<|<|<|"
                              "> TOP 1 0|> TOP 2 0|> QUIT|<|<|<|");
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
        // Dovecot offers PIPELINING: both downloads go out before the first answer is read; QUIT
        // waits for the last message. CAPA comes before the login, and only in the first session
        // of the process.
        const std::string read = flags ? "> TOP 1 99999999|> TOP 2 99999999|" : "> RETR 1|> RETR 2|";
        const std::string capa = flags ? "" : "> CAPA|<|";
        EXPECT_EQ(log.exchange(), "<|" + capa + "> AUTH|<|> AUTH LOGIN|<|> ******|<|> ******|<|" + read + "<|<|> QUIT|<|");
    }
}

namespace {

int capa_count(const recorder& log) {
    int n = 0;
    for (const auto& r : log.of_kind(ev_sent)) n += r.text == "CAPA\r\n";
    return n;
}

}  // namespace

TEST_F(Pop3, CapabilitiesAreAskedOncePerAccountInAProcess) {
    fill_alice();
    test_servers().clear("bench0");
    const int dovecot = test_servers().pop3_port();
    const std::uint32_t check = pop3_no_list | pop3_want_uidl;
    // The answer is remembered: the next check of the account asks no CAPA and still sends
    // STAT, UIDL and QUIT together; reading the same account asks none either.
    recorder first, second, read;
    ASSERT_TRUE(pop3_check_headers(host(), "alice", "alicepw", dovecot, first.proc(), nullptr, nullptr, check));
    ASSERT_TRUE(pop3_check_headers(host(), "alice", "alicepw", dovecot, second.proc(), nullptr, nullptr, check));
    ASSERT_TRUE(pop3_read(host(), "alice", "alicepw", "1;2", dovecot, read.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(capa_count(first), 1);
    EXPECT_EQ(capa_count(second), 0);
    EXPECT_EQ(capa_count(read), 0);
    EXPECT_NE(second.exchange().find("> STAT|> UIDL|> QUIT|<|<|<|"), std::string::npos) << second.exchange();
    EXPECT_EQ(second.of_kind(ev_uidl).size(), 1u);

    // Another user of the same server is another account. Its mail box is empty: the UIDL sent
    // ahead is answered with an empty listing, which is dropped (no UIDL report, as for any
    // empty box), and the check succeeds.
    recorder other;
    ASSERT_TRUE(pop3_check_headers(host(), "bench0", "benchpw", dovecot, other.proc(), nullptr, nullptr, check))
        << other.first_error();
    EXPECT_EQ(capa_count(other), 1);
    EXPECT_NE(other.exchange().find("> STAT|> UIDL|> QUIT|<|<|<|"), std::string::npos) << other.exchange();
    ASSERT_EQ(other.of_kind(ev_count).size(), 1u);
    EXPECT_EQ(other.of_kind(ev_count)[0].value, 0);
    EXPECT_TRUE(other.of_kind(ev_uidl).empty());

    // A refusal is an answer too: the second session of a server without CAPA asks nothing and
    // sends one command at a time.
    recorder refused, after_refusal;
    ASSERT_TRUE(pop3_check_headers(host(), "u", "p", port("noauth"), refused.proc(), nullptr, nullptr, check));
    ASSERT_TRUE(pop3_check_headers(host(), "u", "p", port("noauth"), after_refusal.proc(), nullptr, nullptr, check));
    EXPECT_EQ(capa_count(refused), 1);
    EXPECT_EQ(capa_count(after_refusal), 0);
    EXPECT_NE(after_refusal.exchange().find("> STAT|<|> UIDL|<|> QUIT|<|"), std::string::npos) << after_refusal.exchange();

    // Sessions of one account on many threads at once: each asks at most once, and every one
    // of them ends well.
    forget_all_capabilities();
    constexpr int threads = 6, rounds = 3;
    std::vector<recorder> logs(threads * rounds);
    std::vector<int> ok(threads * rounds, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int k = 0; k < rounds; ++k) {
                const int i = t * rounds + k;
                ok[i] = pop3_check_headers(host(), "alice", "alicepw", dovecot, logs[i].proc(), nullptr, nullptr, check);
            }
        });
    for (auto& w : workers) w.join();
    int asked = 0;
    for (int i = 0; i < threads * rounds; ++i) {
        EXPECT_TRUE(ok[i]) << logs[i].first_error();
        EXPECT_EQ(logs[i].of_kind(ev_count).at(0).value, 2);
        asked += capa_count(logs[i]);
    }
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, threads);
}

namespace {

// The commands in flight, replayed from a session's reports: a command is in flight from its
// line being sent until the report that its answer has been read whole.
struct in_flight {
    int most = 0;                  // most commands in flight at once
    long long most_bytes = 0;      // most expected answer bytes in flight while more than one was
    std::size_t most_lines = 0;    // most command bytes in flight
    int most_large = 0;            // most large messages in flight at once
};

in_flight replay(const recorder& log, const std::string& verb, std::int32_t done_kind,
                 const std::vector<std::size_t>& sizes, std::size_t large) {
    in_flight f;
    std::deque<std::pair<std::size_t, std::size_t>> flying;  // (answer size, line bytes)
    long long bytes = 0;
    std::size_t lines = 0;
    int large_now = 0;
    for (const auto& r : log.reports) {
        if (r.kind == ev_sent && r.text.rfind(verb + " ", 0) == 0) {
            const std::size_t n = std::stoul(r.text.substr(verb.size() + 1));
            flying.emplace_back(sizes.at(n - 1), r.text.size());
            bytes += static_cast<long long>(sizes.at(n - 1));
            lines += r.text.size();
            large_now += sizes.at(n - 1) >= large;
            f.most = std::max(f.most, static_cast<int>(flying.size()));
            if (flying.size() > 1) f.most_bytes = std::max(f.most_bytes, bytes);
            f.most_lines = std::max(f.most_lines, lines);
            f.most_large = std::max(f.most_large, large_now);
        } else if (r.kind == done_kind && !flying.empty()) {
            bytes -= static_cast<long long>(flying.front().first);
            lines -= flying.front().second;
            large_now -= flying.front().first >= large;
            flying.pop_front();
        }
    }
    return f;
}

}  // namespace

TEST_F(Pop3, PipeliningWindowIsCountedInBytes) {
    // Four large messages, then sixty small ones.
    constexpr std::size_t large = 40000;
    std::vector<std::string> messages;
    for (int n = 1; n <= 64; ++n) {
        std::string m = "From: w@example.com\r\nSubject: window " + std::to_string(n) + "\r\n\r\n";
        const std::size_t size = n <= 4 ? large : 300;
        while (m.size() + 2 < size) m += std::string(std::min<std::size_t>(70, size - m.size() - 4), 'x') + "\r\n";
        m.resize(size - 2, 'y');
        m += "\r\n";
        messages.push_back(m);
    }
    test_servers().clear("alice");
    for (const auto& m : messages) test_servers().deliver("alice", m);
    std::vector<std::size_t> sizes;
    std::string requests;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        sizes.push_back(messages[i].size());
        requests += std::to_string(i + 1) + "  " + std::to_string(messages[i].size()) + ";";
    }

    // Reading, with room for 64 KiB of answers: a large message goes alone, the small ones go
    // together, far more of them than any fixed count of commands would let go.
    recorder read;
    t_pop3 reader(test_servers().pop3_port(), host(), t_pop3::work::read);
    reader.window.answer_bytes = 64 << 10;
    reader.requests = parse_requests(requests);
    reader.user = "alice";
    reader.password = "alicepw";
    reader.event_proc = read.proc();
    ASSERT_TRUE(reader.run()) << read.first_error();
    ASSERT_EQ(read.record_texts.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(read.record_texts[i], messages[i]) << i;
    const in_flight reads = replay(read, "RETR", ev_record, sizes, large);
    EXPECT_EQ(reads.most_large, 1);
    EXPECT_LE(reads.most_bytes, 64 << 10);
    EXPECT_GE(reads.most, 60);

    // Listing the headers with room for 64 bytes of command lines: never more lines in flight
    // than that, and still several at once.
    recorder list;
    t_pop3 lister(test_servers().pop3_port(), host(), t_pop3::work::check);
    lister.window.command_bytes = 64;
    lister.user = "alice";
    lister.password = "alicepw";
    lister.flags = pop3_want_uidl;
    lister.event_proc = list.proc();
    ASSERT_TRUE(lister.run()) << list.first_error();
    ASSERT_EQ(list.of_kind(ev_message).size(), messages.size());
    const in_flight tops = replay(list, "TOP", ev_message, sizes, large);
    EXPECT_LE(tops.most_lines, 64u);
    EXPECT_GE(tops.most, 4);
}

TEST_F(Pop3, PipelinedAnswersInOneBytePieces) {
    // A server that offers PIPELINING and sends every answer one byte at a time: the answers
    // sent ahead are told apart exactly as whole ones.
    recorder check;
    ASSERT_TRUE(pop3_check(host(), "u", "p", port("pipedrip"), check.proc(), nullptr, nullptr, pop3_want_uidl, 0))
        << check.first_error();
    EXPECT_NE(check.exchange().find("> PASS ******|> STAT|> UIDL|> LIST|<|<|<|<|> TOP 1 0|> TOP 2 0|> QUIT|<|<|<|"),
              std::string::npos)
        << check.exchange();
    auto headers = check.of_kind(ev_message);
    ASSERT_EQ(headers.size(), 2u);
    for (int n = 1; n <= 2; ++n) {
        const std::string top = test_servers().fault_top(n);
        EXPECT_EQ(headers[n - 1].text, top.substr(0, top.size() - 2));  // without the empty line
    }
    EXPECT_EQ(check.of_kind(ev_uidl).at(0).text, "1 fault-uid-1\r\n2 fault-uid-2");

    recorder read;
    ASSERT_TRUE(pop3_read(host(), "u", "p", "1  120 fault-uid-1;2  180 fault-uid-2", port("pipedrip"), read.proc(),
                          nullptr, nullptr, 0))
        << read.first_error();
    EXPECT_NE(read.exchange().find("> UIDL 1|> RETR 1|> UIDL 2|> RETR 2|<|<|<|<|> QUIT|<|"), std::string::npos)
        << read.exchange();
    ASSERT_EQ(read.record_texts.size(), 2u);
    EXPECT_EQ(read.record_texts[0], test_servers().fault_message(1));
    EXPECT_EQ(read.record_texts[1], test_servers().fault_message(2));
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

    // A reply that names the message in In-Reply-To and References is not that message.
    test_servers().clear("alice");
    test_servers().deliver("alice", "Message-ID: <reply@example.com>\r\nIn-Reply-To: <orig@example.com>\r\n"
                                    "References:\r\n <orig@example.com>\r\nSubject: Re: x\r\n\r\nbody\r\n");
    recorder reply;
    EXPECT_FALSE(pop3_delete(host(), "alice", "alicepw", test_servers().pop3_port(), "1 <orig@example.com>",
                             reply.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(reply.all_sent().find("DELE"), std::string::npos);
    // The field itself, folded and in any case, is found.
    test_servers().clear("alice");
    test_servers().deliver("alice", "message-id:\r\n <folded@example.com>\r\nSubject: x\r\n\r\nbody\r\n");
    recorder folded;
    EXPECT_TRUE(pop3_delete(host(), "alice", "alicepw", test_servers().pop3_port(), "1 <folded@example.com>",
                            folded.proc(), nullptr, nullptr, 0))
        << folded.first_error();
    EXPECT_NE(folded.all_sent().find("DELE 1"), std::string::npos);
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
    // Before the login, the first session of an account in a process asks CAPA (these servers
    // refuse it, so nothing goes with the login's last line).
    ::testing::Values(login_case{"noauth", "CAPA|AUTH|USER u|PASS p|STAT|"},
                      login_case{"plainonly", "CAPA|AUTH|auth PLAIN|AHUAcA==|STAT|"},
                      login_case{"loginonly", "CAPA|AUTH|AUTH LOGIN|dQ==|cA==|STAT|"},
                      login_case{"msn", "CAPA|AUTH|AUTH MSN|TlRMTVNTUAAB"}, login_case{"drip", "CAPA|AUTH|USER u|PASS p|STAT|"},
                      // The AUTH list comes a moment after its "+OK": it is read whole, not taken
                      // for the answers of the commands after it.
                      login_case{"authsplit", "CAPA|AUTH|AUTH LOGIN|dQ==|cA==|STAT|"}),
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

    // The connection ends once as many bytes came as "+OK" announced, but those count the
    // stuffing dots: the text is cut, and a cut text is no message, whatever its length.
    for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(pop3_delete_after_read)}) {
        recorder cut;
        const int before = test_servers().connections("cut");
        EXPECT_FALSE(pop3_read(host(), "u", "p", "1", port("cut"), cut.proc(), nullptr, nullptr, flags));
        EXPECT_EQ(cut.first_error(), "808 No data of message");
        EXPECT_TRUE(cut.record_texts.empty());
        EXPECT_EQ(test_servers().commands_since("cut", before, "DELE"), "");
    }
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
    // The commands sent with the rejected login went with its connection; the new session sent
    // its own and read its own answers.
    EXPECT_NE(log.exchange().find("> ******|> STAT|> QUIT|<|<|> AUTH|"), std::string::npos) << log.exchange();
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
                      // Stopped with the listing and QUIT sent ahead: one report, no reconnect.
                      stop_case{"pipelined", "pipedrip", ev_count, "", "806", 1},
                      stop_case{"credentials", "credentials", ev_credentials, "", "1 -ERR [AUTH] wrong password", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines a transcript holds before and after the fault server's "* TLS" mark, joined.
std::pair<std::string, std::string> split_at_tls(const std::vector<std::string>& lines) {
    std::pair<std::string, std::string> parts;
    bool secure = false;
    for (const auto& line : lines) {
        if (line == "* TLS") secure = true;
        else (secure ? parts.second : parts.first) += line + "|";
    }
    return parts;
}

TEST_F(Pop3, StlsOnThePlainPortChecksAndReads) {
    fill_alice();
    const std::uint32_t stls = pop3_stls | pop3_no_list;
    recorder check;
    ASSERT_TRUE(pop3_check_headers(test_servers().tls_host(), "alice", "alicepw", test_servers().pop3_port(),
                                   check.proc(), nullptr, nullptr, stls))
        << check.first_error();
    EXPECT_EQ(check.of_kind(ev_count).at(0).value, 2);
    // CAPA in plain text, STLS, then CAPA again under TLS before the login.
    EXPECT_EQ(check.exchange().substr(0, 32), "<|> CAPA|<|> STLS|<|> CAPA|<|> A") << check.exchange();

    recorder read;
    ASSERT_TRUE(pop3_read(test_servers().tls_host(), "alice", "alicepw", "1;2", test_servers().pop3_port(), read.proc(),
                          nullptr, nullptr, pop3_stls))
        << read.first_error();
    ASSERT_EQ(read.record_texts.size(), 2u);
    EXPECT_EQ(read.record_texts[0], message_a);
    EXPECT_EQ(read.record_texts[1], message_b);

    // A rejected password: the new connection upgrades again before the new credentials go out.
    recorder again;
    again.new_user = "alice";
    again.new_password = "alicepw";
    EXPECT_TRUE(pop3_check_headers(test_servers().tls_host(), "alice", "wrong", test_servers().pop3_port(), again.proc(),
                                   nullptr, nullptr, stls))
        << again.first_error();
    EXPECT_EQ(again.of_kind(ev_credentials).size(), 1u);
    EXPECT_NE(again.exchange().find("> ******|> STAT|> QUIT|<|<|> CAPA|<|> STLS|<|> CAPA|<|> AUTH|"), std::string::npos)
        << again.exchange();

    // The certificate names "localhost", not 127.0.0.1: the handshake fails and nothing follows STLS.
    recorder refused;
    EXPECT_FALSE(pop3_check_headers("127.0.0.1", "alice", "alicepw", test_servers().pop3_port(), refused.proc(), nullptr,
                                    nullptr, stls));
    EXPECT_EQ(refused.all_sent(), "CAPA\r\nSTLS\r\n");
    ASSERT_EQ(refused.of_kind(ev_socket_error).size(), 1u);
    EXPECT_NE(refused.first_error().find("certificate"), std::string::npos) << refused.first_error();

    recorder accepted;
    EXPECT_TRUE(pop3_check_headers("127.0.0.1", "alice", "alicepw", test_servers().pop3_port(), accepted.proc(), nullptr,
                                   nullptr, stls | pop3_accept_unverified))
        << accepted.first_error();
}

struct stls_fault_case {
    const char* scenario;
    const char* error;  // what the one report says; empty when the session succeeds
};
std::ostream& operator<<(std::ostream& out, const stls_fault_case& c) { return out << c.scenario; }

class Pop3StlsFault : public Pop3, public ::testing::WithParamInterface<stls_fault_case> {};

// Whatever the server does with STLS, no user name nor password crosses the wire in plain text,
// and nothing the server said before the handshake is read as an answer after it.
TEST_P(Pop3StlsFault, NoCredentialsWithoutTls) {
    const auto& c = GetParam();
    recorder log;
    bool ok = false;
    const auto lines = heard(c.scenario, [&] {
        ok = pop3_check_headers(test_servers().tls_host(), "u", "p", port(c.scenario), log.proc(), nullptr, nullptr,
                                pop3_stls | pop3_no_list | pop3_want_uidl);
    });
    const auto [plain, secure] = split_at_tls(lines);
    EXPECT_EQ(plain, "CAPA|" + std::string(std::string_view(c.scenario) == "nostls" ? "" : "STLS|"));
    for (const auto& r : log.of_kind(ev_received)) EXPECT_EQ(r.text.find("injected"), std::string::npos) << r.text;
    if (*c.error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(log.errors(), 1);
        EXPECT_NE(log.first_error().find(c.error), std::string::npos) << log.first_error();
        EXPECT_EQ(secure, "");
    } else {
        EXPECT_TRUE(ok) << log.first_error();
        EXPECT_EQ(secure.substr(0, 32), "CAPA|AUTH|USER u|PASS p|STAT|UID") << secure;
        EXPECT_EQ(log.of_kind(ev_count).at(0).value, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Pop3StlsFault,
                         ::testing::Values(stls_fault_case{"nostls", "does not offer STLS"},
                                           stls_fault_case{"stlsrefused", "refused STLS (-ERR TLS not available now)"},
                                           stls_fault_case{"stlsinject", ""}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// A server that trickles message texts out one byte every 200 ms never lets a wait time out; the
// session's deadline ends it with one report, nothing read counts, and no DELE follows. The
// deadline is 1 s here, and the floor rate gives the data of each case one second more.
struct deadline_case {
    const char* name;
    t_pop3::work work;
    const char* requests;
    std::uint32_t flags;
    long long floor_rate;  // bytes per second: the case's data at this rate is one second
};
std::ostream& operator<<(std::ostream& out, const deadline_case& c) { return out << c.name; }

class Pop3Deadline : public Pop3, public ::testing::WithParamInterface<deadline_case> {};

TEST_P(Pop3Deadline, TrickledTextEndsAtTheDeadline) {
    const deadline_case& c = GetParam();
    recorder log;
    const std::vector<std::string> lines = heard("trickle", [&] {
        t_pop3 session(port("trickle"), host(), c.work);
        session.user = "u";
        session.password = "p";
        session.event_proc = log.proc();
        session.flags = c.flags;
        session.requests = parse_requests(c.requests);
        session.budget.base_ms = 1000;
        session.budget.per_command_ms = 0;
        session.budget.floor_rate = c.floor_rate;
        EXPECT_FALSE(session.run());
    });
    EXPECT_EQ(log.errors(), 1);
    // The code is that of the wait the deadline cut short (807 or 808); the text names the deadline.
    const std::string error = log.first_error();
    EXPECT_EQ(error.substr(error.find(' ') + 1), "The server did not finish within 2 s") << error;
    EXPECT_TRUE(log.records.empty());
    EXPECT_TRUE(log.of_kind(ev_confirm_delete).empty());
    const std::string said = joined(lines);
    EXPECT_EQ(said.find("DELE"), std::string::npos) << said;
    EXPECT_EQ(said.find("QUIT"), std::string::npos) << said;
}

TEST_F(Pop3, ATextOfUnknownSizeGetsTimeAsItArrives) {
    // "+OK" without a size and no size in the request: a text that keeps coming at a working
    // pace outlasts the bare deadline, one dripped a byte at a time does not.
    auto read = [&](const char* requests, recorder& log) {
        t_pop3 session(port("unsized"), host(), t_pop3::work::read);
        session.user = "u";
        session.password = "p";
        session.event_proc = log.proc();
        session.requests = parse_requests(requests);
        session.budget.base_ms = 500;  // the steady text takes a second
        session.budget.per_command_ms = 0;
        session.budget.floor_rate = 100'000;
        return session.run();
    };
    recorder steady;
    ASSERT_TRUE(read("1", steady)) << steady.first_error();
    ASSERT_EQ(steady.record_texts.size(), 1u);
    EXPECT_EQ(steady.record_texts[0].size(), 200'000u);

    recorder dripped;
    EXPECT_FALSE(read("2", dripped));
    const std::string error = dripped.first_error();
    EXPECT_EQ(error.substr(error.find(' ') + 1), "The server did not finish within 1 s") << error;
    EXPECT_TRUE(dripped.record_texts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Works, Pop3Deadline,
    ::testing::Values(
        // STAT "2 300": the listings (128 bytes a message) and the headers (300 bytes at most).
        deadline_case{"check", t_pop3::work::check, "", pop3_want_uidl, 2 * 128 + 300},
        // The size the request gives; the server's "+OK 120 octets" adds nothing to it.
        deadline_case{"read_sized_request", t_pop3::work::read, "1  120 fault-uid-1", pop3_delete_after_read, 120},
        // No size in the request: the server's "+OK 120 octets" gives the time.
        deadline_case{"read_announced", t_pop3::work::read, "1", pop3_delete_after_read, 120},
        // A deletion verified by the Message-ID in the header: a header's worth of time.
        deadline_case{"delete_by_message_id", t_pop3::work::erase, "1 <one@example.org>", 0, 4096}),
    [](const auto& info) { return std::string(info.param.name); });

// The SMTP session against a real SMTP server (aiosmtpd, plain and implicit TLS, with AUTH), a
// scripted fault server, and http_get against a local HTTP server. What the server received is
// read back with Python's email package.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "mime/codecs.h"
#include "mime/html.h"
#include "net/Encryption.h"
#include "net/http.h"
#include "net/smtp.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "pop3_session.h"
#include "support/smtp_servers.h"

using namespace zv;
using zv::testing::recorder;
using zv::testing::smtp_servers;

namespace {

namespace fs = std::filesystem;

// Fixture that every test in this file builds on. It skips when the test servers are down, points
// SSL_CERT_FILE at the test authority, and gives each test its own temporary directory.
class Smtp : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns before mkdtemp runs, so dir_ stays empty and TearDown removes
        // nothing.
        if (!smtp_servers().available()) GTEST_SKIP() << "the SMTP test servers are not running";
        // The last argument, 1, overwrites any earlier value. This matters because Https unsets
        // the variable for one case, and each following test's SetUp sets it again.
        setenv("SSL_CERT_FILE", smtp_servers().ca_file().c_str(), 1);
        // mkdtemp rewrites the six X's in place, so the template must be a writable array rather
        // than a string literal.
        char name[] = "/tmp/zv-smtp-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override {
        // The empty check covers a skipped SetUp, where no directory was ever made.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // A file of the given bytes; its path as the program holds paths (windows-1251).
    std::string file(const std::string& name_win, const std::string& bytes) {
        // Names come in windows-1251 and are turned into UTF-8 for the filesystem, so a Cyrillic
        // name becomes a real Cyrillic file name.
        fs::path path = dir_ / win_to_utf8(name_win);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is handed to smtp_send.
        std::ofstream(path, std::ios::binary) << bytes;
        return utf8_to_win(path.string());
    }
    // Sends to a unique recipient and returns what the server saved, read back.
    zv::testing::InspectedMessage send_and_inspect(const std::string& token, const std::string& body,
                                                   const std::string& attachments, std::uint32_t flags = 0,
                                                   std::string subject = "plain subject") {
        // Each send gets a fresh recorder, so first_error names only this send's fault.
        recorder log;
        // The count taken before sending lets the wait below skip messages stored by earlier
        // tests.
        const int before = smtp_servers().received_count();
        const bool tls = flags & smtp_tls;
        // Two recipients: the token makes the first one unique to this test, and the second has a
        // windows-1251 display name.
        const std::string to = token + "@example.com, " + win("Пётр") + " <peter@example.com>";
        // The smtp_tls flag picks both the TLS host name and the implicit-TLS port. On failure the
        // first reported error is printed.
        EXPECT_TRUE(smtp_send(tls ? smtp_servers().tls_host() : smtp_servers().host(), to,
                              win("Отправитель") + " <sender@example.com>", subject, body, attachments,
                              smtp_servers().user(), smtp_servers().password(),
                              tls ? smtp_servers().smtps_port() : smtp_servers().smtp_port(), log.proc(), nullptr,
                              nullptr, flags))
            << log.first_error();
        // The wait looks only at messages after number before. A result that is not above zero
        // fails the next check.
        int n = smtp_servers().wait_for_message_containing(token + "@example.com", before);
        EXPECT_GT(n, 0);
        // These are kept so that a test can check the envelope and the raw stored message after
        // this call returns.
        last_envelope_ = smtp_servers().envelope(n);
        last_message_ = n;
        return smtp_servers().inspect(n);
    }

    // The per-test directory made in SetUp. Every file() path lies inside it.
    fs::path dir_;
    // The envelope of the message most recently stored by send_and_inspect: its login name,
    // recipients and TLS use.
    zv::testing::SmtpEnvelope last_envelope_;
    // The server's number for that message, used to read its raw bytes.
    int last_message_ = 0;
};

// The bytes are a fixed function of the seed, so a failing attachment repeats from run to run.
// Each byte is an mt19937 output cut to char.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

}  // namespace

TEST_F(Smtp, PlainMessageArrivesDecodedAndByteForByte) {
    // The body is in windows-1251 with CRLF line ends. The part must keep these bytes unchanged
    // and declare that charset.
    const std::string body = win("Привет, мир!\r\nВторая строка\r\n");
    auto m = send_and_inspect("plain1", body, "", 0, win("Тема письма"));
    ASSERT_TRUE(m.ok) << m.error;
    // The inspector decodes header fields into UTF-8, so the expected subject and addresses are
    // written as plain UTF-8 text.
    EXPECT_EQ(m.subject, "Тема письма");
    EXPECT_EQ(m.to, "plain1@example.com, Пётр <peter@example.com>");
    EXPECT_EQ(m.from, "Отправитель <sender@example.com>");
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.parts[0].charset, "windows-1251");
    EXPECT_EQ(m.parts[0].data, body);  // the bytes as written, windows-1251
    ASSERT_TRUE(last_envelope_.auth_user.has_value());  // the server offers LOGIN and PLAIN: logged in
    EXPECT_EQ(*last_envelope_.auth_user, smtp_servers().user());
    // One RCPT TO per address in the comma-separated To line: two here.
    EXPECT_EQ(last_envelope_.rcpt_tos.size(), 2u);
}

TEST_F(Smtp, DotsAndLineEndsAreSafe) {
    // Traced: lone "." and ".." lines, ".x" ending in a bare LF, a lone CR, and no final line end.
    // The expected data turns the bare LF and CR into CRLF, adds a closing CRLF, and keeps the dot
    // lines as written.
    const std::string body = "first\r\n.\r\n..\r\n.x\nlone cr\rlast";
    auto m = send_and_inspect("dots1", body, "");
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.parts[0].data, "first\r\n.\r\n..\r\n.x\r\nlone cr\r\nlast\r\n");
}

TEST_F(Smtp, HtmlBodyAsKoi8Alternatives) {
    // HTML input makes a multipart/alternative in KOI8-R. The plain part is html_to_text of the
    // input and the second part is the HTML itself, each with a CRLF added at the end.
    const std::string html = win("<HTML><body><p>Привет</p><ul><li>раз<li>два</ul></body></html>");
    auto m = send_and_inspect("html1", html, "", smtp_tls);  // over implicit TLS too
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.content_type, "multipart/alternative");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].content_type, "text/plain");
    EXPECT_EQ(m.parts[0].charset, "koi8-r");
    EXPECT_EQ(m.parts[0].data, win_to_koi8(html_to_text(html)) + "\r\n");
    EXPECT_EQ(*m.parts[0].text, "\r\nПривет\r\n\r\n\u2558 раз\r\n\u2558 два\r\n");  // the bullet is KOI8 0xA9
    EXPECT_EQ(m.parts[1].content_type, "text/html");
    EXPECT_EQ(m.parts[1].charset, "koi8-r");
    EXPECT_EQ(m.parts[1].data, win_to_koi8(html) + "\r\n");
    // smtp_tls asked for implicit TLS, and the server's envelope records that the connection used
    // it.
    EXPECT_TRUE(last_envelope_.tls);
}

TEST_F(Smtp, AttachmentsArriveByteForByte) {
    // Sizes of 1 byte, 57 bytes and 1 MiB, with distinct seeds so that no two attachments share
    // bytes.
    const std::string one = random_bytes(1, 1), fiftyseven = random_bytes(57, 2), mega = random_bytes(1 << 20, 3);
    // The list mixes ";" and "; " as separators, so a blank after a semicolon must not become part
    // of the next path.
    const std::string attachments = file("one.bin", one) + ";" + file("57.pdf", fiftyseven) + "; " + file("big.zip", mega) +
                                     ";" + file(win("Отчёт.txt"), "report\r\n");
    auto m = send_and_inspect("attach1", win("Смотри вложения"), attachments);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.content_type, "multipart/mixed");
    struct {
        const char* name;
        const std::string* bytes;
        const char* type;
    } expected[] = {{"one.bin", &one, "application/octet-stream"}, {"57.pdf", &fiftyseven, "application/pdf"},
                    {"big.zip", &mega, "application/x-zip-compressed"}};
    for (const auto& e : expected) {
        const auto* part = m.attachment(e.name);
        ASSERT_NE(part, nullptr) << e.name;
        EXPECT_EQ(part->data, *e.bytes) << e.name;
        EXPECT_EQ(part->content_type, e.type) << e.name;
    }
    // The part is looked up by its UTF-8 name, so the windows-1251 file name must have been
    // labelled in a form the inspector decodes.
    const auto* cyrillic = m.attachment("Отчёт.txt");
    ASSERT_NE(cyrillic, nullptr);
    EXPECT_EQ(cyrillic->data, "report\r\n");
    // 57 bytes are exactly one base64 line of 76 characters.
    const std::string raw = smtp_servers().received_message(last_message_);
    // The search requires the whole line unwrapped, preceded by a line end and followed by an
    // empty line.
    EXPECT_NE(raw.find("\r\n" + TEncryption::base64_encode(fiftyseven) + "\r\n\r\n"), std::string::npos);
}

TEST_F(Smtp, LargeBodyIsStreamedWhole) {
    std::string body;
    // The body grows until it reaches at least 5u << 20 = 5,242,880 bytes of numbered CRLF lines.
    for (int i = 0; body.size() < (5u << 20); ++i) body += "line " + std::to_string(i) + " of a long text body\r\n";
    auto m = send_and_inspect("large1", body, "");
    ASSERT_TRUE(m.ok) << m.error;
    ASSERT_EQ(m.parts.size(), 1u);
    // Equal size and equal bytes show that no line was dropped, repeated or reordered on the way.
    EXPECT_EQ(m.parts[0].size, body.size());
    EXPECT_EQ(m.parts[0].data, body);
}

TEST_F(Smtp, LoginOnlyAndNoAuth) {
    recorder login;
    const int before = smtp_servers().received_count();
    // smtp_login_only must log in and quit without sending any mail.
    EXPECT_TRUE(smtp_send(smtp_servers().host(), "x@example.com", "me@example.com", "s", "b", "", smtp_servers().user(),
                          smtp_servers().password(), smtp_servers().smtp_port(), login.proc(), nullptr, nullptr,
                          smtp_login_only))
        << login.first_error();
    // No MAIL command at all, so nothing is queued for delivery.
    EXPECT_EQ(login.all_sent().find("MAIL"), std::string::npos);
    // The commands go out in lower case, as "auth LOGIN".
    EXPECT_NE(login.all_sent().find("auth LOGIN\r\n"), std::string::npos);
    EXPECT_NE(login.all_sent().find("quit\r\n"), std::string::npos);
    // The login succeeded, yet no sent-line report holds the password in base64.
    EXPECT_EQ(login.all_sent().find(TEncryption::base64_encode(smtp_servers().password())), std::string::npos);

    recorder direct;  // no AUTH offered: sent without a login
    // The user and password here are made up. The check is that they are never offered, not that
    // they would be accepted.
    EXPECT_TRUE(smtp_send(smtp_servers().host(), "noauth1@example.com", "me@example.com", "s", "b", "", "user", "pw",
                          smtp_servers().smtp_noauth_port(), direct.proc(), nullptr, nullptr, 0))
        << direct.first_error();
    // The leading CRLF matches an auth command at the start of any line after the first.
    EXPECT_EQ(direct.all_sent().find("\r\nauth "), std::string::npos);
    // The message still reaches the server without a login.
    EXPECT_GT(smtp_servers().wait_for_message_containing("noauth1@example.com", before), 0);
}

TEST_F(Smtp, FaultsAreReportedOnce) {
    const std::string host = smtp_servers().host();
    recorder rcpt;
    // The "refusedrcpt" server refuses one of the two recipients. The whole send fails with a
    // single error report, not one per recipient.
    EXPECT_FALSE(smtp_send(host, "good@example.com, bad@example.com", "me@example.com", "s", "b", "", "u", "p",
                           smtp_servers().fault_port("refusedrcpt"), rcpt.proc(), nullptr, nullptr, 0));
    EXPECT_EQ(rcpt.errors(), 1);
    // first_error joins the value and text with a blank, so this is value 550 with text "5.1.1 no
    // such user".
    EXPECT_EQ(rcpt.first_error(), "550 5.1.1 no such user");

    recorder auth;
    EXPECT_FALSE(smtp_send(host, "a@example.com", "me@example.com", "s", "b", "", "u", "p",
                           smtp_servers().fault_port("refusedauth"), auth.proc(), nullptr, nullptr, 0));
    // A refused login ends the send with the server's 535 reply as its one error.
    EXPECT_EQ(auth.first_error(), "535 5.7.8 authentication failed");

    recorder plain;  // only PLAIN offered
    EXPECT_TRUE(smtp_send(host, "a@example.com", "me@example.com", "s", "b", "", smtp_servers().user(),
                          smtp_servers().password(), smtp_servers().fault_port("plainonly"), plain.proc(), nullptr,
                          nullptr, 0))
        << plain.first_error();
    // With only PLAIN offered, the session logs in with PLAIN.
    EXPECT_NE(plain.all_sent().find("auth PLAIN\r\n"), std::string::npos);

    recorder missing;
    // The attachment path names a file that does not exist in the test directory, and the
    // credentials are empty.
    EXPECT_FALSE(smtp_send(host, "a@example.com", "me@example.com", "s", "b", utf8_to_win((dir_ / "nothing.bin").string()),
                           "", "", smtp_servers().fault_port("normal"), missing.proc(), nullptr, nullptr, 0));
    // The missing file is reported with the program's own code, 801, not a server reply.
    EXPECT_EQ(missing.first_error(), "801 Can Not Open Attachment File");
}

TEST_F(Smtp, StopFlagWhileAttachmentsGoOut) {
    // An 8u << 20 = 8,388,608-byte attachment, far more than the slow server takes in 1.5 s.
    const std::string big = file("big.bin", random_bytes(8u << 20, 4));
    std::atomic<std::int32_t> stop{0};
    recorder log;
    // The stop flag is raised from another thread while smtp_send is still sending the attachment.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stop = 1;
    });
    // The stop flag is passed as the cancel pointer. A raised flag must end the send with a
    // failure.
    EXPECT_FALSE(smtp_send(smtp_servers().host(), "a@example.com", "me@example.com", "s", "b", big, "u", "p",
                           smtp_servers().fault_port("slowdata"), log.proc(), nullptr, &stop, 0));
    // The join must come before the checks and before stop and stopper go out of scope; destroying
    // a joinable std::thread calls std::terminate.
    stopper.join();
    EXPECT_EQ(log.errors(), 1);
    // The cancel gives exactly one error, code 806.
    EXPECT_EQ(log.first_error(), "806 User cancel send mail");
    EXPECT_FALSE(log.of_kind(ev_progress).empty());  // some of the attachment went out first
}

TEST_F(Smtp, NoGreetingIsNoResponse) {
    recorder log;
    EXPECT_FALSE(smtp_send(smtp_servers().host(), "a@example.com", "me@example.com", "s", "b", "", "u", "p",
                           smtp_servers().fault_port("silent"), log.proc(), nullptr, nullptr, 0));
    // A server that accepts the connection but never greets gives 807.
    EXPECT_EQ(log.first_error(), "807 No Response");
}

// One HTTP fetch: the path on the local HTTP server and the exact body expected back.
struct http_case {
    const char* path;
    const char* body;  // "" for a failure
};
// Lets gtest print a case as its path in failure messages.
std::ostream& operator<<(std::ostream& out, const http_case& c) { return out << c.path; }

// Deriving from Smtp reuses its skip when the servers are down and its SSL_CERT_FILE setup.
class Http : public Smtp, public ::testing::WithParamInterface<http_case> {};

TEST_P(Http, GetsTheWholeBodyOrNothing) {
    // http_get returns either the whole body or an empty string, so a 404 or a redirect both come
    // back as "".
    EXPECT_EQ(http_get(smtp_servers().http_url(GetParam().path)), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Http,
    ::testing::Values(http_case{"/plain", "version 1.2.3.4\r\n"}, http_case{"/zadaridor_ur.txt", "1.0.0.5\r\n"},
                      http_case{"/missing", ""}, http_case{"/moved", ""}),
    [](const auto& info) { return std::string(info.param.path + 1 == std::string("zadaridor_ur.txt") ? "update_file" : info.param.path + 1); });

TEST_F(Smtp, HttpBodiesOfEveryShape) {
    std::string expected;
    // 5000 characters cycling a to z: index 26 is 'a' again, and 4999 gives 'a' + 7 = 'h'.
    for (int i = 0; i < 5000; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(http_get(smtp_servers().http_url("/drip")), expected);  // fifty small writes
    const std::string nolength = http_get(smtp_servers().http_url("/nolength"));
    // A body sent without Content-Length is only checked as non-empty.
    EXPECT_FALSE(nolength.empty());
    const std::string chunked = http_get(smtp_servers().http_url("/chunked"));
    EXPECT_FALSE(chunked.empty());
    // This holds when the body has no CR at all (both finds give npos), or when its first CR
    // begins a CRLF. A stray chunk-size line would break it.
    EXPECT_EQ(chunked.find('\r'), chunked.find("\r\n"));  // no chunk sizes leaked into the body
    EXPECT_EQ(http_get(smtp_servers().http_url("/big")), "");  // past the 1 MiB bound
    // A port that never answers yields an empty string rather than a hang.
    EXPECT_EQ(http_get("http://" + smtp_servers().host() + ":" + std::to_string(smtp_servers().http_silent_port()) + "/x"), "");
}

// Python's own file server takes only a path as request target (an absolute address finds no
// file); the fetch names the path, and the Host line the host with its port.
TEST_F(Smtp, HttpOriginServerGetsThePathWithTheHostLine) {
    // The count taken before the fetch attributes exactly one new logged request to this call.
    const std::size_t before = smtp_servers().http_requests(true).size();
    EXPECT_EQ(http_get(smtp_servers().files_url("/zadaridor_ur.txt")), "2.0.0.7\r\n");
    const auto requests = smtp_servers().http_requests(true);
    ASSERT_EQ(requests.size(), before + 1);
    // The request target is the path alone, with HTTP/1.1.
    EXPECT_EQ(requests.back().request_line, "GET /zadaridor_ur.txt HTTP/1.1");
    // The Host line carries the files server's port, read from the servers' FILES_PORT value.
    const std::string host = "Host: " + smtp_servers().host() + ":" + smtp_servers().value("FILES_PORT");
    EXPECT_NE(std::find(requests.back().header_lines.begin(), requests.back().header_lines.end(), host),
              requests.back().header_lines.end());
}

struct https_case {
    const char* name;
    bool trust_test_authority;  // SSL_CERT_FILE names the test CA; else the system's store serves
    bool by_address;            // 127.0.0.1, which the certificate (for "localhost") does not name
    const char* body;           // "" for a refused server
};
// Prints an HTTPS case by its name.
std::ostream& operator<<(std::ostream& out, const https_case& c) { return out << c.name; }

// Parameterised like Http on the same fixture.
class Https : public Smtp, public ::testing::WithParamInterface<https_case> {};

// https:// goes over TLS with the certificate and host name checked; a server the check refuses
// gets no request, not even in plain text.
TEST_P(Https, FetchesOnlyFromAVerifiedServer) {
    const https_case& c = GetParam();
    // Unsetting the variable applies to the whole process until the next SetUp sets it again. With
    // it unset, only the system's store can vouch for the server.
    if (!c.trust_test_authority) unsetenv("SSL_CERT_FILE");
    std::string url = smtp_servers().files_url("/zadaridor_ur.txt", true);
    // The TLS host name in the URL is swapped for the plain host address. The certificate does not
    // name that address, so the name check must fail.
    if (c.by_address) url.replace(url.find(smtp_servers().tls_host()), smtp_servers().tls_host().size(), smtp_servers().host());
    const std::size_t before = smtp_servers().http_requests(true).size();
    recorder log;
    t_http session(url);
    session.event_proc = log.proc();
    // run must succeed exactly when a body is expected, which is when the expected string is
    // non-empty.
    EXPECT_EQ(session.run(), *c.body != 0);
    EXPECT_EQ(session.body, c.body);
    if (*c.body) {
        // A verified fetch adds exactly one request to the server's log.
        EXPECT_EQ(smtp_servers().http_requests(true).size(), before + 1);
    } else {
        // A refused server gives one error, whose text mentions the certificate.
        EXPECT_EQ(log.errors(), 1);
        EXPECT_NE(log.first_error().find("certificate"), std::string::npos) << log.first_error();
        // An unchanged request count shows the refusal came before any request was written.
        EXPECT_EQ(smtp_servers().http_requests(true).size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Https,
                         ::testing::Values(https_case{"trusted", true, false, "2.0.0.7\r\n"},
                                           https_case{"untrusted_authority", false, false, ""},
                                           https_case{"other_host_name", true, true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only http:// and https:// addresses are fetched: any other (or none) makes no connection.
TEST_F(Smtp, HttpOtherSchemesMakeNoRequest) {
    // Host, port and path without a scheme. The loop adds three schemes in front and also tries
    // the bare form.
    const std::string place = smtp_servers().host() + ":" + std::to_string(smtp_servers().http_port()) + "/plain";
    for (const std::string& url : {"ftp://" + place, "file://" + place, "gopher://" + place, place}) {
        const std::size_t before = smtp_servers().http_requests().size();
        recorder log;
        t_http session(url);
        session.event_proc = log.proc();
        // Each of these fails and leaves the session in the failed state.
        EXPECT_FALSE(session.run()) << url;
        EXPECT_EQ(session.current(), http_state::failed);
        // The error repeats the refused address in parentheses after a fixed explanation.
        EXPECT_EQ(log.first_error(), "801 Not fetched: the address does not begin with http:// or https:// (" + url + ")");
        // http_get refuses the same addresses and returns an empty string.
        EXPECT_EQ(http_get(url), "");
        // The HTTP server's request count is unchanged, so no connection reached it.
        EXPECT_EQ(smtp_servers().http_requests().size(), before) << url;
    }
}

TEST_F(Smtp, SentBytesReportIsTheMessageAsComposed) {
    // Lines that begin with "." go out with another dot; the kind-8 reports carry the message
    // without those, so that a copy kept from them is what the server stores.
    const std::string body = "first\r\n.\r\n..two\r\n.x\r\nend\r\n";
    std::string composed;
    recorder log;
    t_event_proc inner = log.proc();
    // Wraps the recorder. For ev_sent_bytes, value points at the bytes and text gives their count
    // in decimal. The report is then passed on so the recorder still logs it.
    auto proc = [&](std::int32_t kind, std::intptr_t value, const char* text, void* data) -> std::int32_t {
        if (kind == ev_sent_bytes) composed.append(reinterpret_cast<const char*>(value), std::stoul(text));
        return inner(kind, value, text, data);
    };
    const int before = smtp_servers().received_count();
    ASSERT_TRUE(smtp_send(smtp_servers().host(), "composed1@example.com", "me@example.com", "s", body, "", "", "",
                          smtp_servers().smtp_port(), proc, nullptr, nullptr, 0))
        << log.first_error();
    const int n = smtp_servers().wait_for_message_containing("composed1@example.com", before);
    ASSERT_GT(n, 0);
    // The bytes from the reports must equal, byte for byte, what the server stored.
    EXPECT_EQ(composed, smtp_servers().received_message(n));
    // The dot lines appear here exactly as in the body, without the extra dot used on the wire.
    EXPECT_NE(composed.find("\r\n.\r\n..two\r\n.x\r\n"), std::string::npos);
}

// One address with a line end or NUL in it, and the word the error must use for the field it came
// from.
struct injection_case {
    const char* name;
    std::string to;
    std::string from;
    const char* field;  // named by the error
};
// Prints an injection case by its name.
std::ostream& operator<<(std::ostream& out, const injection_case& c) { return out << c.name; }

// Parameterised over the injection cases on the same fixture.
class SmtpInjection : public Smtp, public ::testing::WithParamInterface<injection_case> {};

TEST_P(SmtpInjection, LineEndsInAddressesAreRefused) {
    const injection_case& c = GetParam();
    recorder log;
    // The connection count taken before the send marks which transcripts belong to this send.
    const int before = smtp_servers().connections("normal");
    EXPECT_FALSE(smtp_send(smtp_servers().host(), c.to, c.from, "s", "b", "", "", "", smtp_servers().fault_port("normal"),
                           log.proc(), nullptr, nullptr, 0));
    // Exactly one error, naming the bad field.
    EXPECT_EQ(log.errors(), 1);
    EXPECT_NE(log.first_error().find(c.field), std::string::npos) << log.first_error();
    // Nothing of it reached the server: no command and no header line of its own.
    for (int n = before + 1; n <= smtp_servers().connections("normal"); ++n) {
        // Waiting for the close lets each transcript be read in full.
        smtp_servers().wait_closed("normal", n);
        for (const auto& line : smtp_servers().transcript("normal", n)) EXPECT_EQ(line.find("evil"), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, SmtpInjection,
    ::testing::Values(injection_case{"recipient_rcpt", "a@b.c\r\nRCPT TO:<evil@x>", "me@example.com", "recipient address"},
                      injection_case{"recipient_rcpt_open", "a@b.c\r\nRCPT TO:<evil@x> x", "me@example.com", "recipient address"},
                      injection_case{"recipient_bcc", "a@b.c\nBcc: evil@x", "me@example.com", "recipient address"},
                      injection_case{"recipient_nul", std::string("a@b.c\0evil@x", 13), "me@example.com", "recipient address"},
                      injection_case{"sender_rcpt", "a@b.c", "me@example.com\r\nRCPT TO:<evil@x>", "sender address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Smtp, LineEndsInSubjectAndFileNameMakeNoHeaderField) {
    // The file name itself carries a CRLF and a Bcc line, and the filesystem accepts it.
    const std::string attachment = file("a\r\nBcc: evil@x.txt", "attached\r\n");
    auto m = send_and_inspect("inject1", "b", attachment, 0, "s\r\nBcc: evil@x");
    ASSERT_TRUE(m.ok) << m.error;
    // No header of any letter case may be named Bcc.
    for (const auto& [name, value] : m.headers) EXPECT_NE(win_lowercase(name), "bcc") << value;
    const std::string raw = smtp_servers().received_message(last_message_);
    // The raw message holds no line that starts with "Bcc:".
    EXPECT_EQ(raw.find("\nBcc:"), std::string::npos) << raw;
    bool found = false;
    // The attachment still arrives despite its odd name.
    for (const auto& part : m.parts) found = found || part.data == "attached\r\n";
    EXPECT_TRUE(found);
}

// Where a callback answer of 1 is given: the report kind and the start of its text.
struct smtp_stop_case {
    const char* name;
    std::int32_t kind;
    const char* text;  // the report's text begins with this
};
// Prints a stop case by its name.
std::ostream& operator<<(std::ostream& out, const smtp_stop_case& c) { return out << c.name; }

// Parameterised over the stop points on the same fixture.
class SmtpCallbackStop : public Smtp, public ::testing::WithParamInterface<smtp_stop_case> {};

TEST_P(SmtpCallbackStop, EndsTheSessionForGood) {
    const smtp_stop_case& c = GetParam();
    recorder log;
    t_event_proc inner = log.proc();
    auto proc = [&](std::int32_t kind, std::intptr_t value, const char* text, void* data) -> std::int32_t {
        const std::int32_t answer = inner(kind, value, text, data);
        // rfind with position 0 is a starts-with test, and a null text counts as "". The empty
        // prefix of message_bytes matches the first ev_sent_bytes report.
        return kind == c.kind && std::string(text ? text : "").rfind(c.text, 0) == 0 ? 1 : answer;
    };
    EXPECT_FALSE(smtp_send(smtp_servers().host(), "a@example.com", "me@example.com", "s", "b", "", "", "",
                           smtp_servers().fault_port("normal"), proc, nullptr, nullptr, 0));
    EXPECT_EQ(log.errors(), 1);
    // The stop gives one 806 error, even when it comes after the message was accepted.
    EXPECT_EQ(log.first_error(), "806 User cancel send mail");
}

INSTANTIATE_TEST_SUITE_P(Reports, SmtpCallbackStop,
                         ::testing::Values(smtp_stop_case{"greeting", ev_received, "220 "},
                                           smtp_stop_case{"message_accepted", ev_received, "250 2.0.0 OK"},
                                           smtp_stop_case{"quit_answer", ev_received, "221"},
                                           smtp_stop_case{"message_bytes", ev_sent_bytes, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Smtp, HttpStopFlagAndDeadlineEndASlowServer) {
    // The server sends its header, then one byte of the body a second.
    const std::string url = smtp_servers().http_url("/slow");
    {
        recorder log;
        // The stop flag is raised 1.5 s in, while the slow body is still arriving.
        std::atomic<std::int32_t> stop{0};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            stop = 1;
        });
        t_http session(url);
        session.cancel_flag = &stop;
        session.event_proc = log.proc();
        EXPECT_FALSE(session.run());
        stopper.join();
        EXPECT_EQ(log.errors(), 1);
        EXPECT_EQ(log.first_error(), "806 User Cancel Download");
        // After a cancel the body is empty, with no partly read bytes left in it.
        EXPECT_TRUE(session.body.empty());
    }
    {
        recorder log;
        t_http session(url);
        // With a 2000 ms deadline, the error gives the limit in whole seconds: 2000 / 1000 = 2.
        session.deadline_ms = 2000;
        session.event_proc = log.proc();
        EXPECT_FALSE(session.run());
        EXPECT_EQ(log.errors(), 1);
        EXPECT_EQ(log.first_error(), "807 No Response within 2 s");
    }
    // A stop flag already raised before the fetch gives an empty string.
    std::atomic<std::int32_t> raised{1};
    EXPECT_EQ(http_get(url, &raised), "");
    // With 1500 as its third argument, the slow server again gives an empty string.
    EXPECT_EQ(http_get(url, nullptr, 1500), "");
}

TEST_F(Smtp, HttpCallbackStopOnTheHeaderEndsTheFetch) {
    recorder log;
    t_http session(smtp_servers().http_url("/plain"));
    t_event_proc inner = log.proc();
    session.event_proc = [&](std::int32_t kind, std::intptr_t value, const char* text, void* data) -> std::int32_t {
        const std::int32_t answer = inner(kind, value, text, data);
        // An answer of 1 to the first ev_received report stops the fetch with one 806 error.
        return kind == ev_received ? 1 : answer;
    };
    EXPECT_FALSE(session.run());
    EXPECT_EQ(log.errors(), 1);
    EXPECT_EQ(log.first_error(), "806 User Cancel Download");
}

// The lines a transcript holds before and after the fault server's "* TLS" mark, joined; the
// EHLO lines without the name, which depends on the machine.
std::pair<std::string, std::string> split_at_tls(const std::vector<std::string>& lines) {
    // Traced: {"ehlo h", "STARTTLS", "* TLS", "ehlo h"} gives {"ehlo|STARTTLS|", "ehlo|"}. The
    // mark itself is kept in neither half.
    std::pair<std::string, std::string> parts;
    bool secure = false;
    for (const auto& line : lines) {
        // Every line after the mark goes into the second string.
        if (line == "* TLS") secure = true;
        else (secure ? parts.second : parts.first) += line.substr(0, line.rfind("ehlo ", 0) == 0 ? 4 : line.npos) + "|";
    }
    return parts;
}

TEST_F(Smtp, StartTlsBeforeTheLogin) {
    recorder log;
    const int before = smtp_servers().received_count();
    // smtp_starttls with the TLS host name, so the certificate check can pass after the upgrade.
    ASSERT_TRUE(smtp_send(smtp_servers().tls_host(), "starttls1@example.com", "me@example.com", "s", "b", "",
                          smtp_servers().user(), smtp_servers().password(), smtp_servers().smtp_starttls_port(),
                          log.proc(), nullptr, nullptr, smtp_starttls))
        << log.first_error();
    const int n = smtp_servers().wait_for_message_containing("starttls1@example.com", before);
    ASSERT_GT(n, 0);
    const auto envelope = smtp_servers().envelope(n);
    // The message came in on the STARTTLS listener, and its envelope records TLS and the logged-in
    // user.
    EXPECT_EQ(envelope.listener, "starttls");
    EXPECT_TRUE(envelope.tls);
    EXPECT_EQ(envelope.auth_user, smtp_servers().user());
    // EHLO again under TLS: this server offers AUTH only there.
    EXPECT_NE(log.exchange().find("<|> STARTTLS|<|> ehlo "), std::string::npos) << log.exchange();

    // The certificate names "localhost", not 127.0.0.1: the handshake fails and nothing follows.
    recorder refused;
    // The plain host address is not named in the certificate, so the handshake must fail.
    EXPECT_FALSE(smtp_send(smtp_servers().host(), "x@example.com", "me@example.com", "s", "b", "", smtp_servers().user(),
                           smtp_servers().password(), smtp_servers().smtp_starttls_port(), refused.proc(), nullptr,
                           nullptr, smtp_starttls));
    // Everything sent after the first line is exactly STARTTLS. No second EHLO, auth or MAIL
    // follows the failed handshake.
    EXPECT_EQ(refused.all_sent().substr(refused.all_sent().find("\r\n") + 2), "STARTTLS\r\n");
    // Exactly one socket error, and its text mentions the certificate.
    ASSERT_EQ(refused.of_kind(ev_socket_error).size(), 1u);
    EXPECT_NE(refused.first_error().find("certificate"), std::string::npos) << refused.first_error();
}

// One misbehaving STARTTLS server and the text its single error must hold.
struct starttls_fault_case {
    const char* scenario;
    const char* error;  // what the one report says; empty when the message is sent
};
// Prints a fault case by its scenario name.
std::ostream& operator<<(std::ostream& out, const starttls_fault_case& c) { return out << c.scenario; }

// Parameterised over the STARTTLS fault scenarios on the same fixture.
class SmtpStartTlsFault : public Smtp, public ::testing::WithParamInterface<starttls_fault_case> {};

// Whatever the server does with STARTTLS, no login nor mail crosses the wire in plain text, and
// nothing the server said before the handshake is read as a reply after it.
TEST_P(SmtpStartTlsFault, NoCredentialsWithoutTls) {
    const auto& c = GetParam();
    recorder log;
    const int before = smtp_servers().connections(c.scenario);
    const bool ok = smtp_send(smtp_servers().tls_host(), "a@example.com", "me@example.com", "s", "b", "",
                              smtp_servers().user(), smtp_servers().password(), smtp_servers().fault_port(c.scenario),
                              log.proc(), nullptr, nullptr, smtp_starttls);
    // The connection numbered before + 1 is the one this send opened. Asserting its close first
    // makes its transcript complete.
    ASSERT_TRUE(smtp_servers().wait_closed(c.scenario, before + 1));
    const auto [plain, secure] = split_at_tls(smtp_servers().transcript(c.scenario, before + 1));
    // The forged line arrives in the go-ahead's packet and goes with it; no later reply holds it.
    bool after_go_ahead = false;
    for (const auto& r : log.of_kind(ev_received)) {
        if (after_go_ahead) {
            EXPECT_EQ(r.text.find("injected"), std::string::npos) << r.text;
        }
        // The go-ahead is found by its prefix, and every received report after it must lack the
        // forged text.
        after_go_ahead = after_go_ahead || r.text.rfind("220 2.0.0 ready to start TLS", 0) == 0;
    }
    if (*c.error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(log.errors(), 1);
        EXPECT_NE(log.first_error().find(c.error), std::string::npos) << log.first_error();
        // The "loginonly" server offers no STARTTLS, so the client stops after EHLO. The refusal
        // case gets as far as STARTTLS.
        EXPECT_EQ(plain, std::string_view(c.scenario) == "loginonly" ? "ehlo|" : "ehlo|STARTTLS|");
        // In a failure, nothing at all is sent after the TLS mark.
        EXPECT_EQ(secure, "");
    } else {
        EXPECT_TRUE(ok) << log.first_error();
        EXPECT_EQ(plain, "ehlo|STARTTLS|");
        // The first 27 characters cover EHLO, the LOGIN command and the start of the encoded login
        // answers, all after the TLS mark.
        EXPECT_EQ(secure.substr(0, 27), "ehlo|auth LOGIN|c2VuZGVy|c2") << secure;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SmtpStartTlsFault,
                         ::testing::Values(starttls_fault_case{"loginonly", "does not offer STARTTLS"},
                                           starttls_fault_case{"starttlsrefused",
                                                               "refused STARTTLS (454 4.7.0 TLS not available)"},
                                           starttls_fault_case{"starttlsinject", ""}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// A server that drips its replies one byte every 200 ms never lets a wait time out; the session's
// deadline (1 s here, and nothing more for the small message) ends it with one report.
TEST_F(Smtp, DrippedRepliesEndAtTheDeadline) {
    recorder log;
    // The session is built directly so that its time budget can be set.
    t_smtp session(smtp_servers().fault_port("drip"), smtp_servers().host());
    session.mail_to = "a@example.com";
    session.mail_from = "me@example.com";
    session.body = "b";
    session.event_proc = log.proc();
    // A one-second base and no time per command. A floor rate of 1 << 40 = 1,099,511,627,776
    // leaves the size share near zero for a one-byte body.
    session.budget.base_ms = 1000;
    session.budget.per_command_ms = 0;
    session.budget.floor_rate = 1ll << 40;
    EXPECT_FALSE(session.run());
    EXPECT_EQ(log.errors(), 1);
    // The error gives the deadline in whole seconds.
    EXPECT_EQ(log.first_error(), "807 The server did not finish within 1 s");
    EXPECT_EQ(log.all_sent(), "");  // not even EHLO: the greeting never came whole
}

// Sending is bounded the same way, in proportion to the message: 8 MiB to a server that reads a
// few hundred KB/s, with a floor rate of 8 MiB/s, ends a second or so after the base's one.
TEST_F(Smtp, SlowReaderEndsAtTheDeadline) {
    recorder log;
    t_smtp session(smtp_servers().fault_port("slowdata"), smtp_servers().host());
    session.mail_to = "a@example.com";
    session.mail_from = "me@example.com";
    session.body = "b";
    // An 8,388,608-byte attachment, matching the 8 MiB/s floor rate.
    session.attachments = file("big.bin", random_bytes(8u << 20, 5));
    session.event_proc = log.proc();
    session.budget.base_ms = 1000;
    session.budget.per_command_ms = 0;
    session.budget.floor_rate = 8ll << 20;
    EXPECT_FALSE(session.run());
    EXPECT_EQ(log.errors(), 1);
    const std::string error = log.first_error();
    // The leading blank matches the separator first_error puts after the error code, whatever that
    // code is.
    EXPECT_NE(error.find(" The server did not finish within 3 s"), std::string::npos) << error;
    EXPECT_FALSE(log.of_kind(ev_progress).empty());  // some of the attachment went out first
    // No sent line is ".\r\n", so the data was never ended and the server stored nothing.
    for (const auto& sent : log.of_kind(ev_sent)) EXPECT_NE(sent.text, ".\r\n");  // the message was never ended
}

/*
 * Checks the mail and web helpers against fixed inputs. It covers address lists formatted for the
 * SMTP envelope or for a message header, MIME types chosen from a file name's extension, the EHLO
 * name and the default port for each encryption mode, and how a URL is split and whether it may be
 * fetched. Each test calls a helper directly and compares what it returns; no connection is
 * opened.
 */
#include <gtest/gtest.h>

#include "net/Encryption.h"
#include "net/http.h"
#include "net/smtp.h"
#include "platform/errors.h"

using namespace zv;

TEST(SmtpAddresses, EnvelopeAndHeaderForms) {
    // The list mixes a bare address with a display name in windows-1251, so the header form has to
    // encode the name while the envelope form drops it.
    const std::string list = "bare@example.com, " + win("Иван Петров") + " <ivan@example.com>";
    EXPECT_EQ(format_addresses(list, ";", address_mode::envelope), "<bare@example.com>;<ivan@example.com>");
    // Here the separator carries CRLF and a tab so the folded header stays valid. The name becomes
    // a B-encoded word tagged windows-1251, and the address keeps its angle brackets.
    EXPECT_EQ(format_addresses(list, ",\r\n\t", address_mode::header),
              "bare@example.com,\r\n\t=?windows-1251?B?" + TEncryption::base64_encode(win("Иван Петров")) +
                  "?= <ivan@example.com>");
    // Blanks around entries are trimmed, and an empty entry between two separators is dropped
    // rather than written as empty brackets.
    EXPECT_EQ(format_addresses(" a@x ; ;b@y", ";", address_mode::envelope), "<a@x>;<b@y>");
    // A 20000-character input gives exactly 10000 characters, so the result's length is bounded
    // instead of growing with the input.
    EXPECT_EQ(format_addresses(std::string(20000, 'a'), ";", address_mode::envelope).size(), 10000u);
}

TEST(SmtpAttachments, TypeByExtension) {
    struct {
        const char* name;
        const char* type;
    } cases[] = {{"photo.JPG", "image/jpeg"}, {"/home/u/a.tiff", "image/tiff"}, {"notes.pas", "text/plain"},
                 {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
                 {"archive.tar.gz", "application/x-gzip"}, {"README", "application/octet-stream"},
                 {"dir.d/file", "application/octet-stream"}, {"x.unknown", "application/octet-stream"}};
    // Matching ignores the extension's case (JPG) and uses only the last extension (tar.gz gives
    // gzip). A dot in a folder name is not an extension. No extension or an unknown one gives
    // octet-stream.
    for (const auto& c : cases) EXPECT_EQ(attachment_type(c.name), c.type) << c.name;
}

TEST(SmtpEhlo, NameOfTheLocalHost) {
    // Letters are uppercased and every other character except digits and the hyphen becomes W.
    // Windows-1251 Cyrillic letters turn into Latin letters one for one.
    EXPECT_EQ(ehlo_name("my_host!1 x"), "MYWHOSTW1WX");
    EXPECT_EQ(ehlo_name(win("хост-Юла")), "XOCT-ULA");
    EXPECT_EQ(ehlo_name("localhost"), "LOCALHOST");
    // Port 0 means none was given, so 25 is used for plain, 465 for implicit TLS and 587 for
    // STARTTLS. A nonzero port is kept whatever the mode.
    EXPECT_EQ(smtp_default_port(0, 0), 25);
    EXPECT_EQ(smtp_default_port(0, smtp_tls), 465);
    EXPECT_EQ(smtp_default_port(0, smtp_starttls), 587);
    EXPECT_EQ(smtp_default_port(2525, smtp_starttls), 2525);
}

TEST(HttpUrl, Parts) {
    t_url u = split_url("http://update.example.com/files/zadaridor_ur.txt");
    EXPECT_EQ(u.host, "update.example.com");
    EXPECT_EQ(u.port, 80);
    EXPECT_EQ(u.path, "/files/zadaridor_ur.txt");
    // The referrer is the URL up to the last slash of the path, without the file name or that
    // slash.
    EXPECT_EQ(u.referrer, "http://update.example.com/files");
    t_url p = split_url("127.0.0.1:8080/plain");
    EXPECT_EQ(p.host, "127.0.0.1");
    EXPECT_EQ(p.port, 8080);
    EXPECT_EQ(split_url("http://host").path, "/");
    EXPECT_EQ(split_url("http://host:99999/x").host, "host:99999");  // not a port: left as the name
    EXPECT_EQ(u.scheme, "http");
    EXPECT_EQ(p.scheme, "");
    t_url s = split_url("HTTPS://update.example.com/v.txt");  // schemes in any case
    EXPECT_EQ(s.scheme, "https");
    EXPECT_EQ(s.port, 443);
    EXPECT_EQ(split_url("https://update.example.com:8443/v.txt").port, 8443);
    EXPECT_TRUE(fetchable_url("https://h/x"));
    EXPECT_TRUE(fetchable_url("Http://h/x"));
    // Only http and https count, in any letter case and followed by a double slash. Other schemes,
    // no scheme, an empty string, a longer scheme name and a single slash are all refused.
    for (const char* other : {"ftp://h/x", "file:///etc/passwd", "h/x", "", "httpx://h/x", "http:/h/x"})
        EXPECT_FALSE(fetchable_url(other)) << other;
}

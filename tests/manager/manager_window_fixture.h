// The mail manager window against the test Dovecot: a settings store of its own (window_fixture)
// with one account, bob's, whose mail box holds a small corpus: plain, HTML, attached,
// inline-picture, Cyrillic and spam-marked messages.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QtTest>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/FormMangX.h"
#include "platform/codepage.h"
#include "support/test_servers.h"
#include "watch/window_fixture.h"

namespace zv::testing {

// A picture of two colours, as a PNG in base64 lines.
inline std::string picture_base64() {
    // A 96 by 48 picture, first filled entirely with the blue background colour.
    QImage image(96, 48, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x60, 0xC0));
    // The amber rectangle covers x 24 to 71 and y 12 to 35, so it holds the picture's centre (48,
    // 24); the screens test looks for this amber inside the preview.
    for (int y = 12; y < 36; ++y)
        for (int x = 24; x < 72; ++x) image.setPixelColor(x, y, QColor(0xF0, 0xB0, 0x20));
    // QBuffer writes the PNG into this byte array in memory, and it must be opened for writing
    // before save can use it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::string b64 = bytes.toBase64().toStdString(), lines;
    // The base64 text is cut into lines of 76 characters, each ended by CRLF as a mail body needs;
    // for example, 200 characters give lines of 76, 76 and 48.
    for (std::size_t at = 0; at < b64.size(); at += 76) lines += b64.substr(at, 76) + "\r\n";
    return lines;
}

// One message of the corpus: the subject the grid shows for it, and the full raw text delivered to
// the server.
struct t_corpus_message {
    const char* subject;  // as the grid shows it (UTF-8)
    std::string text;
};

// In delivery order, which is the order of the listing.
inline const std::vector<t_corpus_message>& corpus() {
    // A function-local static, built once on the first call; only the inline-picture message calls
    // picture_base64 while it is built.
    static const std::vector<t_corpus_message> messages = {
        {"plain hello",
         "From: Alice <alice@example.com>\r\nTo: bob@example.com\r\nSubject: plain hello\r\n"
         "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <plain@example.com>\r\nX-Priority: 1\r\n\r\n"
         "Hello Bob,\r\nthe page is https://example.com/page and my address alice@example.com.\r\n"},
        {"html letter",
         "From: Carol <carol@example.com>\r\nTo: bob@example.com\r\nSubject: html letter\r\n"
         "Date: Mon, 7 Dec 2026 11:00:00 +0000\r\nMessage-ID: <html@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/html; charset=us-ascii\r\n\r\n"
         "<html><body><p>An <b>HTML</b> letter with a <a href=\"https://example.org/\">link</a>.</p></body></html>\r\n"},
        {"with attachment",
         "From: Dave <dave@example.com>\r\nTo: bob@example.com\r\nSubject: with attachment\r\n"
         "Date: Mon, 7 Dec 2026 12:00:00 +0000\r\nMessage-ID: <attached@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         "The report is attached.\r\n--b1\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQKJcfsj6IKJSVFT0YK\r\n--b1--\r\n"},
        {"inline picture",
         "From: Erin <erin@example.com>\r\nTo: bob@example.com\r\nSubject: inline picture\r\n"
         "Date: Mon, 7 Dec 2026 13:00:00 +0000\r\nMessage-ID: <picture@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"b2\"\r\n\r\n--b2\r\nContent-Type: text/plain\r\n\r\n"
         "A picture follows.\r\n--b2\r\nContent-Type: image/png; name=\"blue.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\nContent-ID: <blue@example.com>\r\n\r\n" +
             picture_base64() + "--b2--\r\n"},
        {"Привет, Боб",
         "From: =?utf-8?B?0JjQstCw0L0=?= <ivan@example.ru>\r\nTo: bob@example.com\r\n"
         "Subject: =?utf-8?B?0J/RgNC40LLQtdGCLCDQkdC+0LE=?=\r\nDate: Mon, 7 Dec 2026 14:00:00 +0000\r\n"
         "Message-ID: <cyrillic@example.ru>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\nЗдравствуйте, Боб!\r\n"},
        {"cheap pills",
         "From: Spammer <spam@example.net>\r\nTo: bob@example.com\r\nSubject: cheap pills\r\n"
         "Date: Mon, 7 Dec 2026 15:00:00 +0000\r\nMessage-ID: <spam@example.net>\r\nX-Spam-Flag: YES\r\n\r\n"
         "Buy now.\r\n"},
    };
    // The returned reference stays valid for the rest of the program, because it refers to the
    // static.
    return messages;
}

// Tests reach the account, the settings store, the message-box recorder and the temporary folder
// through the base fixture.
struct manager_window_fixture : window_fixture {
    // Both folders lie in the fixture's temporary folder; only saved is created here.
    std::filesystem::path trash = dir.path / "trash", saved = dir.path / "saved";

    manager_window_fixture() : window_fixture(1) {
        std::filesystem::create_directories(saved);
        // The trash folder is given with a trailing slash, and deletions keep a copy there because
        // SaveOnDelete is yes.
        settings->set("SaveDeleteFolder", trash.string() + "/");
        settings->set("SaveOnDelete", "yes");
        settings->set("ManagerGroup", "yes");
        settings->set("ShowMailInfo", "yes");
        // Account 0 is pointed at the test POP3 server as bob, and checked so it is listed.
        t_record& bob = account(0);
        bob.set_asstring("name", "bob's");
        bob.set_asstring("server", test_servers().host());
        bob.set_asinteger("port", test_servers().pop3_port());
        bob.set_asstring("user", "bob");
        bob.set_asstring("password", "bobpw");
        bob.set_asinteger("flags", 0);
        bob.set_asinteger("check", 1);
        bob.checked = true;
    }

    static void deliver_corpus() {
        // Clearing the box first means it holds exactly the six corpus messages, in delivery
        // order.
        test_servers().clear("bob");
        for (const t_corpus_message& m : corpus()) test_servers().deliver("bob", m.text);
    }

    // Opens the window on every account and waits for the listing.
    static void open_and_list(TForm5& form) {
        // QTRY_VERIFY_WITH_TIMEOUT fails the calling test and returns if the inbox is still busy
        // after 20 seconds.
        form.open_manager(t_open_mode::all_accounts);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
    }

    // The row of the inbox whose subject is that (UTF-8); -1 when none.
    static int row_of(TForm5& form, const std::string& subject) {
        // A linear search of the inbox; each stored subject is converted from the Windows codepage
        // to UTF-8 before it is compared, and the first matching row wins.
        for (int i = 0; i < form.manager().list.inbox.count(); ++i)
            if (win_to_utf8(form.manager().list.inbox.get_item(i)->get_asstring("subject")) == subject) return i;
        // -1 lets a test check that a deleted message has left the grid.
        return -1;
    }
};

}  // namespace zv::testing

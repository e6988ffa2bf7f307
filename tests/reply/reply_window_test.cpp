// The reply window against the test SMTP server: a message with a Cyrillic subject and two
// attachments arrives as sent (read back by Python's email package), the copy in Folders/Send is
// the message the server received, the address book takes the recipient; the notes that refuse a
// send; a failed send and a send stopped by Close leave the window usable (or gone) and no copy.
#include <QMimeData>
#include <QPointer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "net/smtp.h"
#include "platform/codepage.h"
#include "reply/FormReply.h"
#include "reply/reply_logic.h"
#include "accounts/account_passwords.h"
#include "support/memory_keyring.h"
#include "support/smtp_servers.h"
#include "toolkit/NotesX.h"
#include "toolkit/qt_text.h"
#include "watch/window_fixture.h"

using namespace zv;
using zv::testing::smtp_servers;
namespace fs = std::filesystem;

namespace {

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> sent_copies(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
}

QString utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

class reply_window_test : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void message_with_cyrillic_subject_and_two_attachments_arrives_as_sent();
    void notes_refuse_the_send_and_touch_nothing();
    void failed_send_enables_the_window_and_keeps_no_copy();
    void close_during_a_send_stops_it_and_keeps_no_copy();
    void address_book_entry_fills_only_an_empty_subject();
    void dropped_files_attach_and_dropped_text_goes_into_the_message();
    void a_keyring_password_is_fetched_and_its_absence_named();
    void keys_send_and_close_and_notes_show_their_page();
    void a_new_window_stands_centred_over_its_opener();

private:
    // A window sending through `port` of the test server, filled by the test.
    TForm3* open_window(std::uint16_t port);
    void wait_for_the_send(TForm3* window);

    std::unique_ptr<testing::window_fixture> fixture_;
    QPointer<TForm3> window_;
};

void reply_window_test::init() {
    if (!smtp_servers().available()) QSKIP("the SMTP test servers are not running");
    fixture_ = std::make_unique<testing::window_fixture>(1);
    t_record& account = fixture_->account(0);
    account.set_asstring("server2", smtp_servers().host());
    account.set_asstring("email", "Me <me@example.com>");
    account.set_asstring("user", smtp_servers().user());
    account.set_asstring("password", smtp_servers().password());
    account.set_asinteger("flags", 0);
}

void reply_window_test::cleanup() {
    hide_note();
    if (window_) delete window_.data();
    fixture_.reset();
}

TForm3* reply_window_test::open_window(std::uint16_t port) {
    fixture_->account(0).set_asstring("port2", std::to_string(port));
    window_ = show_reply(*fixture_->settings, "", "", &fixture_->account(0), "");
    return window_;
}

void reply_window_test::wait_for_the_send(TForm3* window) {
    QTRY_VERIFY_WITH_TIMEOUT(!window->sending(), 30000);
}

void reply_window_test::message_with_cyrillic_subject_and_two_attachments_arrives_as_sent() {
    const fs::path text_file = fixture_->dir.path / "notes.txt", picture = fixture_->dir.path / "картинка.png";
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7 % 256);
    std::ofstream(text_file, std::ios::binary) << "plain notes\r\n.starting with a dot\r\n";
    std::ofstream(picture, std::ios::binary) << binary;
    const std::string token = "token-" + std::to_string(::getpid()) + "-cyr";

    TForm3* window = open_window(smtp_servers().smtp_port());
    QCOMPARE(window->sender_list().currentText(), utf8("Me <me@example.com>"));
    window->recipient_box().setEditText(utf8("Анна <ann@example.com>"));
    window->subject_box().setText(utf8("Отчёт за март"));
    // Lines beginning with "." (a lone "." among them) must arrive, and be kept, as written.
    window->message_text().setPlainText(QString::fromStdString(token) + utf8("\nПривет!\n.one dot\n..two dots\n.\nend"));
    window->add_attachment(QString::fromStdString(text_file.string()));
    window->add_attachment(QString::fromStdString(picture.string()));
    QCOMPARE(window->attachment_list().topLevelItemCount(), 2);
    window->send();
    QVERIFY(window->sending());
    QVERIFY(!window->send_button().isEnabled());
    wait_for_the_send(window);
    QCOMPARE(fixture_->boxes.informations, std::vector<std::string>{"Message is sent.  "});
    QVERIFY(window->send_button().isEnabled());

    const int n = smtp_servers().wait_for_message_containing(token);
    QVERIFY(n > 0);
    const auto message = smtp_servers().inspect(n);
    QVERIFY2(message.ok, message.error.c_str());
    QCOMPARE(QString::fromStdString(message.subject), utf8("Отчёт за март"));
    QCOMPARE(QString::fromStdString(message.header("X-Mailer")),
             QString::fromStdString(reply_mailer_name(fixture_->settings->program_build)));
    QCOMPARE(message.parts.size(), std::size_t{3});
    QVERIFY(message.parts[0].text);
    QVERIFY(message.parts[0].text->find("\r\n.one dot\r\n..two dots\r\n.\r\nend") != std::string::npos);
    const auto* notes = message.attachment("notes.txt");
    const auto* png = message.attachment("картинка.png");
    QVERIFY(notes && png);
    QCOMPARE(notes->data, file_bytes(text_file));
    QVERIFY(png->data == binary);

    // The copy is the message exactly as the server stored it.
    const auto copies = sent_copies(fixture_->settings->send_folder);
    QCOMPARE(copies.size(), std::size_t{1});
    QCOMPARE(copies[0].extension().string(), std::string(".eml"));
    QVERIFY(file_bytes(copies[0]) == smtp_servers().received_message(n));

    // The recipient heads the address book, once, and its list.
    t_address_book book(fixture_->settings->address_book);
    QCOMPARE(QString::fromStdString(book.load()), QString());
    QCOMPARE(book.table.count(), 1);
    QCOMPARE(qt_text(book.table.get_item(0)->get_asstring("name")), utf8("Анна <ann@example.com>"));
    QCOMPARE(window->recipient_box().itemText(0), utf8("Анна <ann@example.com>"));
    QVERIFY(window->log().toPlainText().contains(utf8(">DATA")));
}

void reply_window_test::notes_refuse_the_send_and_touch_nothing() {
    TForm3* window = open_window(smtp_servers().smtp_port());
    const int before = smtp_servers().received_count();
    auto note_text = [] {
        auto* note = qobject_cast<t_note*>(current_note());
        return note ? qt_text(note->text()) : QString();
    };

    window->send();
    QCOMPARE(note_text(), utf8("<c=clnavy>Select recipient"));
    window->recipient_box().setEditText(utf8("ann@example.com"));
    window->send();
    QCOMPARE(note_text(), utf8("<c=clnavy>Write the subject"));
    window->subject_box().setText(utf8("Снова"));
    window->message_text().setPlainText(utf8("emoji \U0001F600 here"));
    window->send();
    QVERIFY(note_text().contains(utf8("U+1F600")));
    window->message_text().setPlainText(utf8("text"));

    // A file removed after it was added stops the send with its name and the system's reason.
    const fs::path file = fixture_->dir.path / "gone.pdf";
    std::ofstream(file) << "pdf";
    window->add_attachment(QString::fromStdString(file.string()));
    fs::remove(file);
    window->send();
    QCOMPARE(note_text(), utf8("<c=clnavy>Check the attachment</c>\r") + QString::fromStdString(file.string()) +
                              utf8("\rNo such file or directory"));
    QVERIFY(!window->sending());

    QTest::qWait(200);
    QCOMPARE(smtp_servers().received_count(), before);
    QVERIFY(!fs::exists(fixture_->settings->address_book));
    QVERIFY(sent_copies(fixture_->settings->send_folder).empty());
}

void reply_window_test::failed_send_enables_the_window_and_keeps_no_copy() {
    TForm3* window = open_window(smtp_servers().fault_port("refusedrcpt"));
    // The error box runs the event loop while it is shown, as a real one does.
    fixture_->boxes.while_shown = [] { QTest::qWait(300); };
    window->recipient_box().setEditText(utf8("bad@example.com"));
    window->subject_box().setText(utf8("refused"));
    window->send();
    wait_for_the_send(window);
    QCOMPARE(fixture_->boxes.errors.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(fixture_->boxes.errors[0]),
             utf8("When sending emails error occurred.  \r\r") + utf8("5.1.1 no such user"));
    for (QWidget* w : std::initializer_list<QWidget*>{&window->send_button(), &window->recipient_box(),
                                                      &window->subject_box(), &window->message_text()})
        QVERIFY(w->isEnabled());
    QVERIFY(window->log().toPlainText().contains(utf8("Account: account 0\nError: 5.1.1 no such user")));
    QVERIFY(sent_copies(fixture_->settings->send_folder).empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void reply_window_test::close_during_a_send_stops_it_and_keeps_no_copy() {
    // The slow server reads 64 KiB every 0.2 s: 4 MiB take far longer than the test waits.
    const fs::path big = fixture_->dir.path / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(4 << 20, 'x');
    TForm3* window = open_window(smtp_servers().fault_port("slowdata"));
    window->recipient_box().setEditText(utf8("ann@example.com"));
    window->subject_box().setText(utf8("slow"));
    window->add_attachment(QString::fromStdString(big.string()));
    window->send();
    QTRY_VERIFY_WITH_TIMEOUT(window->log().toPlainText().contains(utf8("Subject:")), 10000);
    QVERIFY(window->sending());
    window->close();
    QTRY_VERIFY(window_.isNull());
    QVERIFY(fixture_->boxes.errors.empty());
    QVERIFY(sent_copies(fixture_->settings->send_folder).empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void reply_window_test::address_book_entry_fills_only_an_empty_subject() {
    t_address_book book(fixture_->settings->address_book);
    update_address_book(book, "ann@example.com", "Last time", 46000.0);
    update_address_book(book, "bob@example.com", "Other", 46001.0);
    TForm3* window = open_window(smtp_servers().smtp_port());
    QCOMPARE(window->recipient_box().count(), 2);
    const int ann = window->recipient_box().findText(utf8("ann@example.com"));
    window->recipient_box().setCurrentIndex(ann);
    emit window->recipient_box().activated(ann);
    QCOMPARE(window->subject_box().text(), utf8("Last time"));
    window->subject_box().setText(utf8("Typed"));
    emit window->recipient_box().activated(window->recipient_box().findText(utf8("bob@example.com")));
    QCOMPARE(window->subject_box().text(), utf8("Typed"));
}

void reply_window_test::dropped_files_attach_and_dropped_text_goes_into_the_message() {
    TForm3* window = open_window(smtp_servers().smtp_port());
    const int first_height = window->attachment_list().height();
    std::vector<fs::path> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        files.push_back(fixture_->dir.path / name);
        std::ofstream(files.back()) << name;
    }
    // As a drag ends: the window is entered (and so becomes the drop's target), then dropped on.
    auto drop = [window](QMimeData* data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    };
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(QString::fromStdString(files[0].string()))});
    drop(&one);
    QCOMPARE(window->attachment_list().topLevelItemCount(), 1);
    QCOMPARE(window->attachment_list().height(), first_height);  // one file: the first height
    QMimeData three;
    three.setUrls({QUrl::fromLocalFile(QString::fromStdString(files[1].string())),
                   QUrl::fromLocalFile(QString::fromStdString(files[2].string())),
                   QUrl::fromLocalFile(QString::fromStdString(files[3].string()))});
    drop(&three);
    QCOMPARE(window->attachment_list().topLevelItemCount(), 4);
    QCOMPARE(window->attachment_list().topLevelItem(3)->text(1), utf8("1 KB"));
    const int four_high = window->attachment_list().height();
    QVERIFY(four_high > first_height);
    // Delete removes the selected files; the list keeps three rows' height while three remain.
    window->attachment_list().setCurrentItem(window->attachment_list().topLevelItem(0));
    QTest::keyClick(&window->attachment_list(), Qt::Key_Delete);
    QCOMPARE(window->attachment_list().topLevelItemCount(), 3);
    QCOMPARE(window->attachment_list().height(), four_high);
    QMimeData text;
    text.setText(utf8("dropped words"));
    drop(&text);
    QVERIFY(window->message_text().toPlainText().contains(utf8("dropped words")));
    QCOMPARE(window->attachment_list().topLevelItemCount(), 3);
}

// An account whose password is in the desktop's keyring and not in memory: the send fetches it
// on its worker; without it nothing is sent (the server would only refuse an empty password) and
// the keyring's reason is the error.
void reply_window_test::a_keyring_password_is_fetched_and_its_absence_named() {
    testing::memory_keyring keyring;
    fixture_->settings->keyring = std::shared_ptr<t_keyring>(&keyring, [](t_keyring*) {});
    t_record& account = fixture_->account(0);
    account.set_asstring("password", "");
    account.set_asinteger("flags", 0x4000);
    TForm3* window = open_window(smtp_servers().smtp_port());
    window->recipient_box().setEditText(utf8("ann@example.com"));
    window->subject_box().setText(utf8("from the keyring"));

    window->send();
    wait_for_the_send(window);
    QCOMPARE(fixture_->boxes.errors.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(fixture_->boxes.errors[0]),
             utf8("When sending emails error occurred.  \r\rThe desktop's keyring holds no password for this account"));
    QVERIFY(!window->log().toPlainText().contains(utf8("EHLO")));  // no session was started

    keyring.items[testing::memory_keyring::id(keyring_key_of(account))] = smtp_servers().password();
    const std::string token = "token-" + std::to_string(::getpid()) + "-keyring";
    window->message_text().setPlainText(QString::fromStdString(token));
    window->send();
    wait_for_the_send(window);
    QCOMPARE(fixture_->boxes.informations, std::vector<std::string>{"Message is sent.  "});
    QVERIFY(window->log().toPlainText().contains(utf8("AUTH")));
    QVERIFY(smtp_servers().wait_for_message_containing(token) > 0);
    delete window_.data();  // before the keyring it refers to goes
}

// Ctrl+Enter sends from the message text; a refused send shows the message page with its note
// even from the log page; Esc closes at once when nothing was typed, and asks when text was.
void reply_window_test::keys_send_and_close_and_notes_show_their_page() {
    TForm3* window = open_window(smtp_servers().smtp_port());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    window->message_text().setFocus();
    window->pages().setCurrentIndex(1);
    QTest::keyClick(&window->log(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(window->pages().currentIndex(), 0);
    auto* note = qobject_cast<t_note*>(current_note());
    QVERIFY(note);
    QCOMPARE(qt_text(note->text()), utf8("<c=clnavy>Select recipient"));
    QTRY_VERIFY(note_shown());
    QVERIFY(window->recipient_box().hasFocus());  // the note's control, on the page in front
    hide_note();

    window->recipient_box().setEditText(utf8("ann@example.com"));
    window->subject_box().setText(utf8("by keys"));
    window->message_text().setFocus();
    const std::string token = "token-" + std::to_string(::getpid()) + "-keys";
    QTest::keyClicks(&window->message_text(), QString::fromStdString(token));
    QVERIFY(window->typed());
    QTest::keyClick(&window->message_text(), Qt::Key_Enter, Qt::ControlModifier);  // the keypad's Enter
    QVERIFY(window->sending());
    wait_for_the_send(window);
    QCOMPARE(fixture_->boxes.informations, std::vector<std::string>{"Message is sent.  "});
    QVERIFY(smtp_servers().wait_for_message_containing(token) > 0);
    QVERIFY(!window->message_text().toPlainText().contains(QLatin1Char('\n')));  // Ctrl+Enter made no new line

    // What was typed went out: Esc asks nothing.
    QTest::keyClick(&window->message_text(), Qt::Key_Escape);
    QTRY_VERIFY(window_.isNull());
    QVERIFY(fixture_->boxes.others.empty());

    // Typed and not sent: Esc asks; "No" keeps the window, "Yes" closes it.
    window = open_window(smtp_servers().smtp_port());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClicks(&window->subject_box(), utf8("draft"));
    fixture_->boxes.answer = false;
    QTest::keyClick(&window->subject_box(), Qt::Key_Escape);
    QCOMPARE(fixture_->boxes.others, std::vector<std::string>{"The message is not sent. Close the window?"});
    QTest::qWait(50);
    QVERIFY(!window_.isNull() && window->isVisible());
    fixture_->boxes.answer = true;
    QTest::keyClick(&window->subject_box(), Qt::Key_Escape);
    QTRY_VERIFY(window_.isNull());
}

void reply_window_test::a_new_window_stands_centred_over_its_opener() {
    QWidget opener;
    opener.setGeometry(100, 60, 700, 520);
    opener.show();
    QVERIFY(QTest::qWaitForWindowExposed(&opener));
    window_ = show_reply(*fixture_->settings, "", "", nullptr, "", &opener);
    QVERIFY(QTest::qWaitForWindowExposed(window_.data()));
    const QPoint offset = window_->frameGeometry().center() - opener.frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

QTEST_MAIN(reply_window_test)

#include "reply_window_test.moc"

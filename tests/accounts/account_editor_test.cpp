// The account editor: what it shows of an account and what OK writes back, the SSL boxes and the
// presets, the emptied number boxes, the colour dialog, and the login test (its refusals, its
// busy state, closing the dialog while it runs). Built a second time with ZV_EDITOR_SERVER_TESTS
// to run the login test against the real POP3 and SMTP servers of the test fixtures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/FormAccnX.h"
#include "accounts/account_form.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "support/recorded_boxes.h"
#include "support/temp_dir.h"
#include "toolkit/NotesX.h"
#include "toolkit/bound_lists.h"
#ifdef ZV_EDITOR_SERVER_TESTS
#include "support/smtp_servers.h"
#include "support/test_servers.h"
#endif

using namespace zv;

using zv::testing::recorded_boxes;

namespace {

// Converts a string held in the program's codepage, the form the record fields and refusal texts
// use, into a QString through win_to_utf8. This lets the tests compare such strings with what Qt
// widgets show.
QString qt(const std::string& win_text) { return QString::fromUtf8(win_to_utf8(win_text)); }


// A settings store in a folder of its own (English texts) with its sample account and presets
// chosen by the test.
struct editor_fixture {
    testing::temp_dir dir;
    // Takes the message boxes that the registry and the editor show. Tests read errors,
    // informations and count() from it instead of seeing dialogs block.
    recorded_boxes boxes;
    std::unique_ptr<t_registry> settings;

    // Points every settings path into the temporary folder and opens the store read-only. It then
    // replaces the presets, so each test knows exactly which two POP3 and two SMTP presets the
    // server combos offer.
    editor_fixture() {
        t_registry_places places;
        places.program_file = dir.path / "bin" / "zidirevor";
        places.settings_file = dir.path / "Setup.ini";
        places.system_settings_file = dir.path / "none.ini";
        places.resource_folder = dir.path;
        // An empty locale: the English texts.
        places.read_only = true;
        settings = std::make_unique<t_registry>(places, boxes);
        // POP3 preset rows hold host, port, SSL switch, top switch and homepage, as
        // choosing_a_preset_fills_its_settings reads them back. The second row has an empty port,
        // so choosing it falls back to the port of its SSL switch: 110 for "0".
        settings->pop3_presets.clear();
        settings->pop3_presets.addvalues({"pop.example.org", "1995", "1", "1", "https://mail.example.org"});
        settings->pop3_presets.addvalues({"pop.plain.org", "", "0", "0", "http://plain.org"});
        // SMTP preset rows hold host, port and SSL switch; the second has no port.
        settings->smtp_presets.clear();
        settings->smtp_presets.addvalues({"smtp.example.org", "2465", "1"});
        settings->smtp_presets.addvalues({"smtp.plain.org", "", "0"});
    }
    // The registry's first account, the sample one every test edits; an account at index 0 is
    // taken to exist.
    t_record& account() { return *settings->accounts.get_item(0); }
};

// A loopback port that refuses connections (bound, not listening), or one that takes them and
// never answers (listening, never accepting).
class loopback_port {
public:
    // The address is zeroed, so port 0 asks the kernel for any free loopback port, and getsockname
    // reads back the one chosen. If bind or getsockname fails, port_ stays 0.
    explicit loopback_port(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
        // With listen and a backlog of 4, the kernel completes a client's connect into its queue,
        // yet nothing accepts, so the client waits for a greeting forever. Without listen, the
        // bound socket makes connects fail with a refusal.
        if (listening) ::listen(fd_, 4);
    }
    // Closing the socket frees the port; the object owns fd_ alone.
    ~loopback_port() { ::close(fd_); }
    std::string text() const { return std::to_string(port_); }
    // Whether a client has connected to the listening port (waiting up to `ms`).
    bool connected(int ms) const {
        // POLLIN on a listening socket means a connection is queued to be accepted. poll returns 1
        // then, and 0 when `ms` passes first.
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The test's user, password and servers, in one go.
void enter_login(TForm2& form, const QString& pop3, const QString& pop3_port, const QString& smtp,
                 const QString& smtp_port, const QString& user = "u", const QString& password = "p") {
    // Setting the combos' edit text, rather than choosing an index, fires no preset. The port and
    // security therefore stay as typed here. The default user and password pass check_before_test.
    const auto& c = form.controls();
    c.pop3_server->setEditText(pop3);
    c.pop3_port->setText(pop3_port);
    c.smtp_server->setEditText(smtp);
    c.smtp_port->setText(smtp_port);
    c.user->setText(user);
    c.password->setText(password);
}

}  // namespace

#ifndef ZV_EDITOR_SERVER_TESTS

namespace {

// Every field of a record as text, to see that nothing changed.
std::vector<std::string> all_values(const t_record& r) {
    // Reads the fields by index up to count(), so a before/after comparison covers every field,
    // including the password and colour.
    std::vector<std::string> out;
    for (int i = 0; i < r.count(); ++i) out.push_back(r.get_asstring(i));
    return out;
}

// Runs `edit` on the editor that edit_account_dialog opens, once it is shown.
void on_editor(std::function<void(TForm2&)> edit) {
    // edit_account_dialog blocks in its modal loop, so the edit can only run from a timer firing
    // inside that loop. It polls every 10 ms until a visible TForm2 is the active modal widget. It
    // stops and schedules its own deletion before calling `edit`, so `edit` runs once even when it
    // closes the dialog.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, edit] {
        if (auto* form = qobject_cast<TForm2*>(QApplication::activeModalWidget()); form && form->isVisible()) {
            poll->stop();
            poll->deleteLater();
            edit(*form);
        }
    });
    poll->start(10);
}

}  // namespace

// QtTest runs the private slots in declaration order. Each slot ending in _data supplies the rows
// for the slot of the same name without the suffix.
class account_editor_test : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void opening_shows_the_account();
    void password_note_says_where_the_password_is();
    void ok_keeps_the_other_flag_bits_data();
    void ok_keeps_the_other_flag_bits();
    void stored_port_stays_and_ssl_switches_it();
    void interval_is_shown_in_whole_minutes();
    void use_for_rows_make_colorf_data();
    void use_for_rows_make_colorf();
    void ok_stores_every_value_and_cancel_nothing();
    void choosing_a_preset_fills_its_settings();
    void emptied_number_boxes_show_their_defaults_data();
    void emptied_number_boxes_show_their_defaults();
    void number_rules_data();
    void number_rules();
    void colour_dialog_offers_the_custom_colours();
    void checks_before_the_test_data();
    void checks_before_the_test();
    void refused_test_shows_the_note_at_the_box();
    void unkept_character_keeps_the_dialog_open_data();
    void unkept_character_keeps_the_dialog_open();
    void test_reports_the_first_failing_server_data();
    void test_reports_the_first_failing_server();
    void closing_during_a_test_abandons_it();
};

// Runs after every test function. It hides a note left by a refusal, deletes at once the objects
// waiting on deleteLater (the polling timers, notes), and pops every override cursor still pushed.
// The next test then starts with no cursor, which refused_test_shows_the_note_at_the_box checks.
void account_editor_test::cleanup() {
    hide_note();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Beside the password box: the keyring for an account marked as kept there, else the file.
void account_editor_test::password_note_says_where_the_password_is() {
    editor_fixture f;
    t_record& a = f.account();
    // Flag 0x4000 marks the password as kept in the keyring, and the note follows it. With the
    // password field empty, the box shows nothing.
    a.set_asinteger("flags", 0x4000);
    a.set_asstring("password", "");
    TForm2 in_keyring(*f.settings, a);
    QCOMPARE(in_keyring.controls().password_note->text(), QString("The password is kept in the desktop's keyring"));
    QCOMPARE(in_keyring.controls().password->text(), QString());
}

void account_editor_test::opening_shows_the_account() {
    editor_fixture f;
    t_record& a = f.account();
    // win() stores the Cyrillic name in the codepage; the name box must show it back in UTF-8, so
    // both conversions are exercised.
    a.set_asstring("name", win("Рабочая почта"));
    a.set_asstring("server", "pop.example.com");
    a.set_asinteger("port", 995);
    a.set_asstring("server2", "smtp.example.com");
    a.set_asstring("port2", "587");
    a.set_asstring("user", "me");
    a.set_asstring("password", "secret");
    // As the other tests bear out, 0x100 selects SSL/TLS for POP3, 0x200 ticks use_top and 0x800
    // ticks accept_unverified. No SMTP bit is set, so SMTP shows None.
    a.set_asinteger("flags", 0x100 | 0x200 | 0x800);
    a.set_asstring("action1", "odc");
    a.set_asstring("action2", "omm");
    // colorf 6 is 2|4: rows 1 and 2 are checked and row 0 is not, as compared at the end.
    a.set_asinteger("colorf", 6);

    TForm2 form(*f.settings, a);
    const auto& c = form.controls();
    // The title and tab texts carry their blanks and are compared exactly.
    QCOMPARE(form.windowTitle(), QString(" Account"));
    QCOMPARE(c.pages->tabText(0), QString(" Properties "));
    QCOMPARE(c.pages->tabText(1), QString(" Addition "));
    QCOMPARE(c.pages->currentIndex(), 0);
    QCOMPARE(c.test->text(), QString("Checking account..."));
    QCOMPARE(c.select_colour->text(), QString("Select..."));
    QCOMPARE(c.accept_unverified->text(), QString("Accept an unverified certificate"));

    QCOMPARE(c.name->text(), QString::fromUtf8("Рабочая почта"));
    QCOMPARE(c.pop3_server->currentText(), QString("pop.example.com"));
    // The combo's list holds the two fixture presets, while its edit text is the account's own
    // server, which is not among them.
    QCOMPARE(c.pop3_server->count(), 2);  // the presets
    QCOMPARE(c.pop3_server->itemText(0), QString("pop.example.org"));
    QCOMPARE(c.pop3_port->text(), QString("995"));
    QCOMPARE(c.smtp_server->currentText(), QString("smtp.example.com"));
    QCOMPARE(c.smtp_port->text(), QString("587"));
    QCOMPARE(c.user->text(), QString("me"));
    QCOMPARE(c.password->text(), QString("secret"));
    QCOMPARE(c.password->echoMode(), QLineEdit::Password);
    QCOMPARE(c.password_note->text(), QString("The password is kept in the accounts file (scrambled, not encrypted)"));
    // 300,000 ms divided by 60,000 gives 5 minutes.
    QCOMPARE(c.interval->text(), QString("5"));  // the sample account's 300,000 ms
    QCOMPARE(c.pop3_security->currentText(), QString("SSL/TLS"));
    QCOMPARE(c.smtp_security->currentText(), QString("None"));
    QCOMPARE(c.smtp_security->count(), 3);
    QCOMPARE(c.smtp_security->itemText(2), QString("STARTTLS"));
    QVERIFY(c.use_top->isChecked());
    QVERIFY(c.accept_unverified->isChecked());
    QCOMPARE(c.action1->currentText(), QString("Open mail program on-default"));
    QCOMPARE(c.action2->currentText(), QString("Open manager of mail messages"));
    QCOMPARE(c.action1->count(), 5);
    // The text is the stored integer in hex after "$". The palette reads it with red in the low
    // byte: 0x00BDF4 gives red F4, green BD, blue 00.
    QCOMPARE(c.colour->text(), QString("$00BDF4"));
    QCOMPARE(c.colour->palette().color(QPalette::Window), QColor(0xF4, 0xBD, 0x00));
    QCOMPARE(c.use_for->count(), 3);
    QCOMPARE(c.use_for->item(0)->text(), QString("Main window"));
    QCOMPARE(c.use_for->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(c.use_for->item(1)->checkState(), Qt::Checked);
    QCOMPARE(c.use_for->item(2)->checkState(), Qt::Checked);
}

void account_editor_test::ok_keeps_the_other_flag_bits_data() {
    // Each row gives the stored flags, the choices made and the flags after OK. In "all cleared",
    // 0x10000|0x1|0x3F00 with every choice off ends as 0x10001: the editor rewrites only the bits
    // inside 0x3F00 and keeps the rest.
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("pop3_security");  // 0 none, 1 SSL/TLS, 2 STARTTLS
    QTest::addColumn<int>("smtp_security");
    QTest::addColumn<bool>("top");
    QTest::addColumn<bool>("unverified");
    QTest::addColumn<int>("expected");
    QTest::newRow("all cleared") << (0x10000 | 0x1 | 0x3F00) << 0 << 0 << false << false << 0x10001;
    // Taken together, the rows tie POP3 SSL/TLS to 0x100, top to 0x200, SMTP SSL/TLS to 0x400 and
    // unverified to 0x800. STARTTLS on both sides gives 0x1000|0x2000. The bits 0x40 and 0x4000
    // pass through untouched.
    QTest::newRow("boxes ticked") << 0x40 << 1 << 0 << true << true << (0x40 | 0x100 | 0x200 | 0x800);
    QTest::newRow("smtp only") << 0x4000 << 0 << 1 << false << false << (0x4000 | 0x400);
    QTest::newRow("starttls both") << 0x4000 << 2 << 2 << false << true << (0x4000 | 0x1000 | 0x2000 | 0x800);
    // Choices that match the stored flags give back exactly the stored value, 0x470F.
    QTest::newRow("as stored") << (0x4F0F & ~0x800) << 1 << 1 << true << false << (0x4F0F & ~0x800);
    QTest::newRow("starttls as stored") << 0x3000 << 2 << 2 << false << false << 0x3000;
}

void account_editor_test::ok_keeps_the_other_flag_bits() {
    QFETCH(int, stored);
    editor_fixture f;
    f.account().set_asinteger("flags", stored);
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();
    QFETCH(int, pop3_security);
    QFETCH(int, smtp_security);
    QFETCH(bool, top);
    QFETCH(bool, unverified);
    c.pop3_security->setCurrentIndex(pop3_security);
    c.smtp_security->setCurrentIndex(smtp_security);
    c.use_top->setChecked(top);
    c.accept_unverified->setChecked(unverified);
    // Writes the boxes into the record as OK would, without running the dialog's loop.
    form.accept_into_record();
    QTEST(f.account().get_asinteger("flags"), "expected");
}

void account_editor_test::stored_port_stays_and_ssl_switches_it() {
    editor_fixture f;
    f.account().set_asinteger("port", 1995);
    f.account().set_asstring("port2", "1465");
    f.account().set_asinteger("flags", 0x100 | 0x400);
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();
    // Non-standard stored ports are shown as stored, although the flags say SSL: loading does not
    // switch them.
    QCOMPARE(c.pop3_port->text(), QString("1995"));
    QCOMPARE(c.smtp_port->text(), QString("1465"));

    // Each choice puts its port in: None, SSL/TLS, STARTTLS.
    const struct {
        int choice;
        const char *pop3, *smtp;
    } ports[] = {{0, "110", "25"}, {2, "110", "587"}, {1, "995", "465"}};
    for (const auto& p : ports) {
        c.pop3_security->setCurrentIndex(p.choice);
        QCOMPARE(c.pop3_port->text(), QString(p.pop3));
        c.smtp_security->setCurrentIndex(p.choice);
        QCOMPARE(c.smtp_port->text(), QString(p.smtp));
    }

    form.accept_into_record();
    // port is stored as an integer, port2 as a string.
    QCOMPARE(f.account().get_asinteger("port"), 995);
    QCOMPARE(f.account().get_asstring("port2"), std::string("465"));
}

void account_editor_test::interval_is_shown_in_whole_minutes() {
    editor_fixture f;
    // 90,000 ms is 1.5 minutes. The box shows the truncated 1, and OK stores 1 × 60,000, so an
    // interval that is not a whole number of minutes shortens when saved.
    f.account().set_asinteger("interval", 90000);
    TForm2 form(*f.settings, f.account());
    QCOMPARE(form.controls().interval->text(), QString("1"));
    form.accept_into_record();
    QCOMPARE(f.account().get_asinteger("interval"), 60000);
}

void account_editor_test::use_for_rows_make_colorf_data() {
    // Row i sets bit 1<<i: rows 0 and 2 give 1+4 = 5, and all three give 7.
    QTest::addColumn<QList<int>>("checked_rows");
    QTest::addColumn<int>("colorf");
    QTest::newRow("none") << QList<int>{} << 0;
    QTest::newRow("main window") << QList<int>{0} << 1;
    QTest::newRow("main window and popup") << QList<int>{0, 2} << 5;
    QTest::newRow("all") << QList<int>{0, 1, 2} << 7;
}

void account_editor_test::use_for_rows_make_colorf() {
    QFETCH(QList<int>, checked_rows);
    editor_fixture f;
    f.account().set_asinteger("colorf", 6);
    TForm2 form(*f.settings, f.account());
    QListWidget* list = form.controls().use_for;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(checked_rows.contains(i) ? Qt::Checked : Qt::Unchecked);
    form.accept_into_record();
    QTEST(f.account().get_asinteger("colorf"), "colorf");
    // Even the "none" row stores 0 as a value, not a null.
    QVERIFY(!f.account().get_asnull("colorf"));
}

void account_editor_test::ok_stores_every_value_and_cancel_nothing() {
    editor_fixture f;
    f.account().set_asinteger("flags", 0x1000);
    // The same edits run before Cancel and before OK, so any difference in outcome comes from the
    // button alone.
    auto edit = [](TForm2& form) {
        const auto& c = form.controls();
        c.name->setText(QString::fromUtf8("Домашняя"));
        c.email->setText("Me <me@example.net>");
        c.pop3_server->setEditText("pop.example.net");
        c.pop3_port->setText("1110");
        c.smtp_server->setEditText("smtp.example.net");
        c.smtp_port->setText("");  // an empty box stores its default
        c.user->setText("me@example.net");
        c.password->setText("pw");
        c.interval->setText("12");
        c.homepage->setText("https://example.net");
        c.action1->select_value("oap");
        c.action2->select_value("chn");
        c.use_top->setChecked(true);
        // Unchecking row 1 is what leaves colorf at 4 below: only row 2's bit.
        c.use_for->item(1)->setCheckState(Qt::Unchecked);
        form.set_colour(0x123456);
    };

    // A snapshot of every field proves that Cancel writes nothing back.
    const std::vector<std::string> before = all_values(f.account());
    on_editor([&](TForm2& form) {
        edit(form);
        form.controls().cancel->click();
    });
    // edit_account_dialog returns false for Cancel and true for OK.
    QVERIFY(!edit_account_dialog(*f.settings, f.account(), nullptr));
    QCOMPARE(all_values(f.account()), before);

    on_editor([&](TForm2& form) {
        edit(form);
        form.controls().ok->click();
    });
    QVERIFY(edit_account_dialog(*f.settings, f.account(), nullptr));
    const t_record& a = f.account();
    QCOMPARE(a.get_asstring("name"), win("Домашняя"));
    QCOMPARE(a.get_asstring("email"), std::string("Me <me@example.net>"));
    QCOMPARE(a.get_asstring("server"), std::string("pop.example.net"));
    QCOMPARE(a.get_asinteger("port"), 1110);
    QCOMPARE(a.get_asstring("server2"), std::string("smtp.example.net"));
    // The emptied SMTP port box stored "25".
    QCOMPARE(a.get_asstring("port2"), std::string("25"));
    QCOMPARE(a.get_asstring("user"), std::string("me@example.net"));
    QCOMPARE(a.get_asstring("password"), std::string("pw"));
    QCOMPARE(a.get_asinteger("interval"), 12 * 60000);
    QCOMPARE(a.get_asstring("homepage"), std::string("https://example.net"));
    QCOMPARE(a.get_asstring("action1"), std::string("oap"));
    QCOMPARE(a.get_asstring("action2"), std::string("chn"));
    // The stored 0x1000 is kept, and ticking use_top adds 0x200; the security boxes were not
    // touched.
    QCOMPARE(a.get_asinteger("flags"), 0x1000 | 0x200);
    QCOMPARE(a.get_asinteger("colorf"), 4);
    // set_colour's value is stored exactly as given.
    QCOMPARE(a.get_asinteger("color"), 0x123456);
}

void account_editor_test::choosing_a_preset_fills_its_settings() {
    editor_fixture f;
    f.account().set_asinteger("port", 110);
    f.account().set_asstring("port2", "25");
    f.account().set_asinteger("flags", 0);
    f.account().set_asstring("homepage", "http://");
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();

    // The preset's own port stays: ticking its SSL box does not switch it to 995.
    c.pop3_server->setCurrentIndex(0);
    // setCurrentIndex alone does not emit activated, which Qt raises only for a user's choice, so
    // the test emits it itself. The editor fills the port, SSL, top and homepage from the preset
    // only on activated.
    emit c.pop3_server->activated(0);
    QCOMPARE(c.pop3_server->currentText(), QString("pop.example.org"));
    QCOMPARE(c.pop3_port->text(), QString("1995"));
    QCOMPARE(c.pop3_security->currentIndex(), 1);
    QVERIFY(c.use_top->isChecked());
    QCOMPARE(c.homepage->text(), QString("https://mail.example.org"));

    // A preset without a port gets the port of its SSL switch.
    c.pop3_server->setCurrentIndex(1);
    emit c.pop3_server->activated(1);
    QCOMPARE(c.pop3_port->text(), QString("110"));
    QCOMPARE(c.pop3_security->currentIndex(), 0);
    QVERIFY(!c.use_top->isChecked());
    QCOMPARE(c.homepage->text(), QString("http://plain.org"));

    c.smtp_server->setCurrentIndex(0);
    // The SMTP preset brings port 2465 and SSL/TLS.
    emit c.smtp_server->activated(0);
    QCOMPARE(c.smtp_port->text(), QString("2465"));
    QCOMPARE(c.smtp_security->currentIndex(), 1);
    QCOMPARE(c.pop3_port->text(), QString("110"));  // the POP3 side is left alone

    // Typing a host name is not choosing a preset.
    c.pop3_server->setEditText("pop.example.org.evil");
    QCOMPARE(c.pop3_port->text(), QString("110"));

    // The flags end as 0x400: SSL for SMTP from its preset, plain POP3 and no top from the second
    // POP3 preset.
    form.accept_into_record();
    QCOMPARE(f.account().get_asstring("server2"), std::string("smtp.example.org"));
    QCOMPARE(f.account().get_asstring("port2"), std::string("2465"));
    QCOMPARE(f.account().get_asinteger("flags"), 0x400);
}

void account_editor_test::emptied_number_boxes_show_their_defaults_data() {
    // Each row names the box to type in, the keys typed, and the text the box shows once focus
    // leaves it.
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("pop3 port emptied") << "pop3_port" << "" << "110";
    QTest::newRow("smtp port emptied") << "smtp_port" << "" << "25";
    QTest::newRow("interval emptied") << "interval" << "" << "5";
    // Leading zeros are dropped, letters are refused as keys, and a sixth digit is refused because
    // the box holds five.
    QTest::newRow("leading zeros") << "pop3_port" << "0995" << "995";
    QTest::newRow("letters refused") << "smtp_port" << "5a8x7" << "587";
    QTest::newRow("six digits refused") << "interval" << "123456" << "12345";
}

void account_editor_test::emptied_number_boxes_show_their_defaults() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    editor_fixture f;
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();
    QLineEdit* edit = box == "pop3_port" ? c.pop3_port : box == "smtp_port" ? c.smtp_port : c.interval;
    // Focus only moves inside a shown, active window, so the form is shown and activated first,
    // and the test waits for it.
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    // Selecting all and pressing Delete empties the box, so the typed keys replace the fixture's
    // value.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    c.user->setFocus();  // leaving the box
    QTRY_VERIFY(c.user->hasFocus());
    QTEST(edit->text(), "shown");
}

void account_editor_test::number_rules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");        // box_number(text, 110)
    QTest::addColumn<int>("minutes");     // interval_minutes(text)
    // box_number gives the default for empty or blank text and 0 for text that is not a number.
    // interval_minutes gives 5 in all three of those cases.
    QTest::newRow("empty") << "" << 110 << 5;
    QTest::newRow("blanks") << " \t" << 110 << 5;
    QTest::newRow("number") << "995" << 995 << 995;
    QTest::newRow("not a number") << "pop" << 0 << 5;
    // 99999 minutes is capped at 35791: 35,791 × 60,000 = 2,147,460,000 fits in a signed 32-bit
    // int, while 35,792 × 60,000 = 2,147,520,000 would not.
    QTest::newRow("too long an interval") << "99999" << 99999 << 35791;
}

void account_editor_test::number_rules() {
    QFETCH(QString, text);
    QTEST(box_number(text.toStdString(), 110), "port");
    QTEST(interval_minutes(text.toStdString()), "minutes");
}

void account_editor_test::colour_dialog_offers_the_custom_colours() {
    editor_fixture f;
    // The stored 0x84A8FD should preselect QColor(FD, A8, 84), by the same low-byte-red order.
    f.account().set_asinteger("color", 0x84A8FD);
    TForm2 form(*f.settings, f.account());
    form.show();
    QColor offered_first, offered_last, preselected;
    // Parented to the form, so the timer dies with it. It fires inside the colour dialog's modal
    // loop, which the click below enters and blocks in.
    auto* poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        // The editor fills the dialog's 16 custom colour slots before opening it; the first and
        // last slots are read here.
        offered_first = QColorDialog::customColor(0);
        offered_last = QColorDialog::customColor(15);
        preselected = dialog->currentColor();
        // Choosing QColor(12, 34, 56) makes the form's value 0x563412, red in the low byte.
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
    });
    poll->start(10);
    form.controls().select_colour->click();
    QCOMPARE(offered_first, QColor(0xF4, 0xDD, 0x0B));  // ColorA 0BDDF4, blue first
    QCOMPARE(offered_last, QColor(0xA8, 0xBA, 0xA0));   // ColorP A0BAA8
    QCOMPARE(preselected, QColor(0xFD, 0xA8, 0x84));
    QCOMPARE(form.colour(), 0x563412u);
    QCOMPARE(form.controls().colour->text(), QString("$563412"));
    QCOMPARE(form.controls().colour->palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
    form.accept_into_record();
    QCOMPARE(f.account().get_asinteger("color"), 0x563412);
}

void account_editor_test::checks_before_the_test_data() {
    // Each row gives the four entries, the control that the refusal points at, and the note text.
    // "none" with an empty message means the test may start.
    QTest::addColumn<QString>("pop3");
    QTest::addColumn<QString>("smtp");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("control");
    QTest::addColumn<QString>("message");
    const int server = int(t_test_control::pop3_server), user = int(t_test_control::user),
              password = int(t_test_control::password), none = int(t_test_control::none);
    const QString no_server = QString::fromUtf8("<c=clnavy>Укажите почтовый сервер");
    const QString no_user = QString::fromUtf8("<c=clnavy>Укажите пользователя");
    const QString no_password = QString::fromUtf8("<c=clnavy>Укажите пароль");
    // Servers are checked first, and either POP3 or SMTP is enough; then the user, then the
    // password. Blanks count as empty for servers and user, but a password of one blank passes.
    QTest::newRow("everything empty") << "" << "" << "" << "" << server << no_server;
    QTest::newRow("servers only blanks") << " \t" << "\r\n " << "u" << "p" << server << no_server;
    QTest::newRow("smtp only, no user") << "" << "smtp.x" << "" << "" << user << no_user;
    QTest::newRow("user only blanks") << "pop.x" << "" << "  " << "p" << user << no_user;
    QTest::newRow("no password") << "pop.x" << "" << "u" << "" << password << no_password;
    QTest::newRow("password of blanks counts") << "pop.x" << "" << "u" << " " << none << "";
    QTest::newRow("smtp only") << "" << "smtp.x" << "u" << "p" << none << "";
}

void account_editor_test::checks_before_the_test() {
    QFETCH(QString, pop3);
    QFETCH(QString, smtp);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    t_account_values v;
    v.server = pop3.toStdString();
    v.server2 = smtp.toStdString();
    v.user = user.toStdString();
    v.password = password.toStdString();
    // check_before_test works on the plain values, without a form.
    const t_test_refusal refusal = check_before_test(v);
    QTEST(int(refusal.control), "control");
    QCOMPARE(qt(refusal.message), message);
}

void account_editor_test::refused_test_shows_the_note_at_the_box() {
    editor_fixture f;
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();
    form.show();
    enter_login(form, "", "110", "", "25", "", "");
    // The refusal comes before any worker starts: nothing runs, the button stays enabled and no
    // cursor is pushed.
    form.start_test();
    QVERIFY(!form.test_running());
    QVERIFY(c.test->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // The note appears through the event loop, so the test polls for it.
    QTRY_VERIFY(note_shown());
    auto* note = qobject_cast<t_note*>(current_note());
    QVERIFY(note);
    QCOMPARE(qt(note->text()), QString::fromUtf8("<c=clnavy>Укажите почтовый сервер"));
    const QPoint box = c.pop3_server->mapToGlobal(QPoint(0, 0));
    // The note sits 17 pixels below the box's top, a fifth of the way across: (5x + width)/5 = x +
    // width/5. For example, x = 100 and width = 200 put it at 140.
    QCOMPARE(note->geometry().top(), box.y() + 17);
    QCOMPARE(note->geometry().left(), (4 * box.x() + box.x() + c.pop3_server->width()) / 5);
    // Focus may land on the editable combo or on its line edit.
    QVERIFY(form.focusWidget() == c.pop3_server || form.focusWidget() == c.pop3_server->lineEdit());

    // Next refusal: the user box.
    enter_login(form, "pop.x", "110", "", "25", " ", "p");
    form.start_test();
    QTRY_VERIFY(note_shown());
    QCOMPARE(qt(qobject_cast<t_note*>(current_note())->text()), QString::fromUtf8("<c=clnavy>Укажите пользователя"));
    QCOMPARE(form.focusWidget(), c.user);
    // Refusals use the note alone; no message box is recorded.
    QCOMPARE(f.boxes.count(), std::size_t(0));
}

// The boxes that take free text, by the field they fill.
QLineEdit* text_box(const t_account_controls& c, const QString& field) {
    // The server combos are reached through their line edits. Ports and interval are not in the
    // list, and an unknown field gives nullptr.
    if (field == "name") return c.name;
    if (field == "email") return c.email;
    if (field == "server") return c.pop3_server->lineEdit();
    if (field == "server2") return c.smtp_server->lineEdit();
    if (field == "user") return c.user;
    if (field == "password") return c.password;
    if (field == "homepage") return c.homepage;
    return nullptr;
}

void account_editor_test::unkept_character_keeps_the_dialog_open_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("page");
    // Each row gives the field, what is typed, the one character the codepage cannot keep, how the
    // note names it, and the tab page the box sits on. The emoji is two UTF-16 units in the
    // QString, yet it is named by one code point and selected whole.
    QTest::newRow("cjk name") << "name" << QString::fromUtf8("Почта 中") << QString::fromUtf8("中") << "U+4E2D" << 0;
    QTest::newRow("accent in the server") << "server" << QString::fromUtf8("pop.café.fr") << QString::fromUtf8("é") << "U+00E9" << 0;
    QTest::newRow("polish user") << "user" << QString::fromUtf8("Łukasz") << QString::fromUtf8("Ł") << "U+0141" << 0;
    QTest::newRow("emoji password") << "password" << QString::fromUtf8("pass😀word") << QString::fromUtf8("😀") << "U+1F600" << 0;
    QTest::newRow("smtp server") << "server2" << QString::fromUtf8("smtp.ąę.pl") << QString::fromUtf8("ą") << "U+0105" << 0;
    QTest::newRow("homepage on the second page") << "homepage" << QString::fromUtf8("https://例え.jp") << QString::fromUtf8("例") << "U+4F8B" << 1;
}

void account_editor_test::unkept_character_keeps_the_dialog_open() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, character);
    QFETCH(QString, code);
    QFETCH(int, page);
    editor_fixture f;
    // Taken before the form opens, so OK's refusal can be shown to store nothing.
    const std::vector<std::string> before = all_values(f.account());
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();
    form.show();
    enter_login(form, "pop.example.com", "110", "smtp.example.com", "25", "me", "secret");
    QLineEdit* box = text_box(c, field);
    QVERIFY(box);
    box->setText(typed);

    // OK waits: the note names the character, which is marked in its box; nothing is stored.
    c.ok->click();
    QVERIFY(form.isVisible());
    // The dialog is not run by exec, so result() stays Rejected, QDialog's initial value, unless
    // OK accepted.
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(all_values(f.account()), before);
    QTRY_VERIFY(note_shown());
    QCOMPARE(qt(qobject_cast<t_note*>(current_note())->text()),
             "<c=clnavy>This character cannot be kept, change it: " + code);
    // The tab holding the offending box is brought forward: page 1 for the homepage.
    QCOMPARE(c.pages->currentIndex(), page);
    QCOMPARE(box->selectedText(), character);
    QCOMPARE(box->text(), typed);  // what the user typed stays for him to change

    // The login test would send "?" in its place: it does not start either.
    hide_note();
    form.start_test();
    // The refusal comes before a worker starts, just as for empty entries.
    QVERIFY(!form.test_running());
    QTRY_VERIFY(note_shown());

    // Changed, it is taken.
    box->setText(QStringLiteral("plain"));
    c.ok->click();
    // Once the text is changed, OK accepts and the field holds it.
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(qt(f.account().get_asstring(field.toStdString())), QStringLiteral("plain"));
    QCOMPARE(f.boxes.count(), std::size_t(0));
}

void account_editor_test::test_reports_the_first_failing_server_data() {
    // Each row says which server boxes are filled and how the single error box must begin; "\r\r"
    // parts the heading from the session's own text. With both filled, POP3 is tested first, and
    // its failure is the only box.
    QTest::addColumn<bool>("pop3");
    QTest::addColumn<bool>("smtp");
    QTest::addColumn<QString>("start");
    QTest::newRow("smtp alone") << false << true << "Error: Server SMTP\r\r";
    QTest::newRow("pop3 alone") << true << false << "Error: POP3 Server\r\r";
    QTest::newRow("pop3 first") << true << true << "Error: POP3 Server\r\r";
}

void account_editor_test::test_reports_the_first_failing_server() {
    QFETCH(bool, pop3);
    QFETCH(bool, smtp);
    QFETCH(QString, start);
    editor_fixture f;
    // The refusing port serves both servers, so each session fails at once on connect.
    loopback_port refusing(false);
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();
    form.show();
    enter_login(form, pop3 ? "127.0.0.1" : "", refusing.text().c_str(), smtp ? " 127.0.0.1 " : "",
                refusing.text().c_str());

    form.start_test();
    // The test runs in a worker: while it does, the button is disabled and a wait cursor is
    // pushed.
    QVERIFY(form.test_running());
    QVERIFY(!c.test->isEnabled());
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // QTRY keeps the event loop turning, so the worker's result can arrive in the main thread; it
    // is bounded at 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!form.test_running(), 30000);
    QVERIFY(c.test->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // The test reports exactly one box, and it is an error.
    QCOMPARE(f.boxes.errors.size(), std::size_t(1));
    QVERIFY(f.boxes.informations.empty());
    const QString shown = qt(f.boxes.errors[0]);
    QVERIFY2(shown.startsWith(start), qPrintable(shown));
    QVERIFY2(shown.size() > start.size(), "the session's error text follows");
}

void account_editor_test::closing_during_a_test_abandons_it() {
    editor_fixture f;
    // A listening port that never accepts: the session connects and then waits.
    loopback_port silent(true);
    auto form = std::make_unique<TForm2>(*f.settings, f.account());
    form->show();
    enter_login(*form, "127.0.0.1", silent.text().c_str(), "", "25");
    form->start_test();
    QVERIFY(form->test_running());
    QVERIFY(silent.connected(10000));  // the session waits for a greeting that never comes
    form->reject();  // stops the session and waits for its worker
    QVERIFY(!form->test_running());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(form->controls().test->isEnabled());
    // Destroying the form and then waiting 50 ms lets any result already posted be delivered, and
    // none may show a box.
    form.reset();
    QTest::qWait(50);  // a result on its way would arrive now
    QCOMPARE(f.boxes.count(), std::size_t(0));
}

QTEST_MAIN(account_editor_test)

#else  // ZV_EDITOR_SERVER_TESTS

using zv::testing::smtp_servers;
using zv::testing::test_servers;

// Built only with ZV_EDITOR_SERVER_TESTS; it runs the login test against the fixtures' real POP3
// and SMTP servers.
class account_editor_servers_test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void correct_logins_pass_both_tests();
    void wrong_pop3_password_stops_before_smtp();
    void wrong_smtp_password_names_smtp();
    void unverified_certificate_box_data();
    void unverified_certificate_box();

private:
    // Runs the test button on a dialog with these entries; the boxes shown afterwards.
    void run_test(editor_fixture& f, const QString& pop3_port, const QString& smtp_port, const QString& user,
                  const QString& password, int pop3_security = 0, int smtp_security = 0, bool unverified = false,
                  bool with_pop3 = true, bool with_smtp = true);
};

void account_editor_servers_test::initTestCase() {
    // Skips every test of the class when either set of fixture servers is not running.
    if (!test_servers().available() || !smtp_servers().available()) QSKIP("the POP3 and SMTP test servers are not running");
}

void account_editor_servers_test::cleanup() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

// Security is chosen before the login entries, because choosing security rewrites the port boxes;
// enter_login then sets the fixture ports. An empty host leaves that server out of the test. Each
// run must show exactly one box, an information or an error.
void account_editor_servers_test::run_test(editor_fixture& f, const QString& pop3_port, const QString& smtp_port,
                                           const QString& user, const QString& password, int pop3_security,
                                           int smtp_security, bool unverified, bool with_pop3, bool with_smtp) {
    TForm2 form(*f.settings, f.account());
    const auto& c = form.controls();
    form.show();
    c.pop3_security->setCurrentIndex(pop3_security);
    c.smtp_security->setCurrentIndex(smtp_security);
    c.accept_unverified->setChecked(unverified);
    enter_login(form, with_pop3 ? "127.0.0.1" : "", pop3_port, with_smtp ? "127.0.0.1" : "", smtp_port, user,
                password);
    form.start_test();
    QVERIFY(form.test_running());
    QTRY_VERIFY_WITH_TIMEOUT(!form.test_running(), 60000);
    QVERIFY(c.test->isEnabled());
    QCOMPARE(f.boxes.count(), std::size_t(1));
}

void account_editor_servers_test::correct_logins_pass_both_tests() {
    // The fault server's "refusedrcpt" SMTP takes any credentials after AUTH LOGIN.
    editor_fixture f;
    // The connection count before the run identifies this run's SMTP session as number before + 1.
    const int before = smtp_servers().connections("refusedrcpt");
    run_test(f, QString::number(test_servers().pop3_port()),
             QString::number(smtp_servers().fault_port("refusedrcpt")), "alice", "alicepw");
    QCOMPARE(f.boxes.informations, std::vector<std::string>{"All tests completed successfully"});
    // Waits until that session has closed, so its transcript is complete before it is read.
    QVERIFY(smtp_servers().wait_closed("refusedrcpt", before + 1));
    const auto heard = smtp_servers().transcript("refusedrcpt", before + 1);
    // The AUTH command may arrive in either case.
    QVERIFY(std::find_if(heard.begin(), heard.end(), [](const std::string& l) {
                return l.rfind("auth", 0) == 0 || l.rfind("AUTH", 0) == 0;
            }) != heard.end());

    editor_fixture smtp_alone;  // the real SMTP server with its own user
    // With no POP3 host, only SMTP is tested, and the "110" is never dialled.
    run_test(smtp_alone, "110", QString::number(smtp_servers().smtp_port()), smtp_servers().user().c_str(),
             smtp_servers().password().c_str(), false, false, false, false, true);
    QCOMPARE(smtp_alone.boxes.informations.size(), std::size_t(1));
}

void account_editor_servers_test::wrong_pop3_password_stops_before_smtp() {
    editor_fixture f;
    const int before = smtp_servers().connections("refusedrcpt");
    run_test(f, QString::number(test_servers().pop3_port()),
             QString::number(smtp_servers().fault_port("refusedrcpt")), "alice", "wrong");
    QCOMPARE(f.boxes.errors.size(), std::size_t(1));
    const std::string& shown = f.boxes.errors[0];
    QVERIFY2(shown.rfind("Error: POP3 Server\r\r", 0) == 0, shown.c_str());
    QVERIFY2(shown.size() > std::string("Error: POP3 Server\r\r").size(), shown.c_str());
    // An unchanged count shows that no SMTP connection was made after POP3 failed.
    QCOMPARE(smtp_servers().connections("refusedrcpt"), before);  // no SMTP session after the failure
}

void account_editor_servers_test::wrong_smtp_password_names_smtp() {
    editor_fixture f;
    run_test(f, "110", QString::number(smtp_servers().smtp_port()), smtp_servers().user().c_str(), "wrong", false,
             false, false, false, true);
    QCOMPARE(f.boxes.errors.size(), std::size_t(1));
    const std::string& shown = f.boxes.errors[0];
    QVERIFY2(shown.rfind("Error: Server SMTP\r\r", 0) == 0, shown.c_str());
    QVERIFY2(shown.find("credentials invalid") != std::string::npos, shown.c_str());  // the server's 535 text
}

void account_editor_servers_test::unverified_certificate_box_data() {
    QTest::addColumn<bool>("pop3");
    QTest::addColumn<int>("security");  // 1 SSL/TLS, 2 STARTTLS on the plain port
    QTest::addColumn<bool>("unverified");
    QTest::addColumn<QString>("error_start");  // empty: success
    // The servers' certificates name "localhost" only; the test connects to 127.0.0.1.
    QTest::newRow("pop3s refused") << true << 1 << false << "Error: POP3 Server\r\r";
    QTest::newRow("pop3s accepted") << true << 1 << true << "";
    QTest::newRow("smtps refused") << false << 1 << false << "Error: Server SMTP\r\r";
    QTest::newRow("smtps accepted") << false << 1 << true << "";
    QTest::newRow("stls refused") << true << 2 << false << "Error: POP3 Server\r\r";
    QTest::newRow("stls accepted") << true << 2 << true << "";
    QTest::newRow("starttls refused") << false << 2 << false << "Error: Server SMTP\r\r";
    QTest::newRow("starttls accepted") << false << 2 << true << "";
}

void account_editor_servers_test::unverified_certificate_box() {
    QFETCH(bool, pop3);
    QFETCH(int, security);
    QFETCH(bool, unverified);
    QFETCH(QString, error_start);
    editor_fixture f;
    // Security 1 uses the implicit TLS port, and 2 uses STARTTLS on the plain port.
    const bool implicit = security == 1;
    if (pop3)
        run_test(f, QString::number(implicit ? test_servers().pop3s_port() : test_servers().pop3_port()), "25", "alice",
                 "alicepw", security, 0, unverified, true, false);
    else
        run_test(f, "110", QString::number(implicit ? smtp_servers().smtps_port() : smtp_servers().smtp_starttls_port()),
                 smtp_servers().user().c_str(), smtp_servers().password().c_str(), 0, security, unverified, false, true);
    if (error_start.isEmpty()) {
        QCOMPARE(f.boxes.informations.size(), std::size_t(1));
    } else {
        QCOMPARE(f.boxes.errors.size(), std::size_t(1));
        const QString shown = qt(f.boxes.errors[0]);
        QVERIFY2(shown.startsWith(error_start), qPrintable(shown));
        // A refusal must name the certificate in its text.
        QVERIFY2(shown.contains("certificate", Qt::CaseInsensitive), qPrintable(shown));
    }
}

QTEST_MAIN(account_editor_servers_test)

#endif  // ZV_EDITOR_SERVER_TESTS

#include "account_editor_test.moc"

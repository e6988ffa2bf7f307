// The first start: without an accounts file the main window opens with the account editor on the
// sample account, and the file is written, so that the next start stays quietly in the tray.
#include <QtTest>
#include <cstdint>
#include <limits>

#include "watch/FormMainX.h"
#include "watch/first_start.h"
#include "watch/window_fixture.h"

using namespace zv;
using zv::testing::window_fixture;

namespace {

struct t_editor_calls {
    int count = 0;
    std::string server;
    bool main_window_visible = false;
    int checks = 0;            // checks started
    int checks_while_open = 0;  // of them while the editor was open
};

// A main window whose checks never start and whose editor only records that it was opened.
std::unique_ptr<TForm1> quiet_form(t_registry& settings, t_editor_calls& calls, bool ok) {
    auto form = std::make_unique<TForm1>(settings, true);
    form->watcher().launch = [&calls](std::shared_ptr<t_pop3thread>) { ++calls.checks; };
    t_main_windows windows;
    TForm1* window = form.get();
    windows.account_editor = [&calls, window, ok](t_record& account) {
        ++calls.count;
        calls.server = account.get_asstring("server");
        calls.main_window_visible = window->isVisible();
        // The user reads the editor for a while: the sample account is not checked meanwhile
        // (it would only fail, with its example server, before the user has entered a real one).
        QTest::qWait(2500);
        calls.checks_while_open = calls.checks;
        return ok;
    };
    form->set_windows(std::move(windows));
    return form;
}

}  // namespace

class FirstStartTest : public QObject {
    Q_OBJECT

private slots:
    void first_start_opens_the_editor_then_later_starts_are_quiet_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("editor confirmed") << true;
        QTest::newRow("editor cancelled") << false;
    }
    void first_start_opens_the_editor_then_later_starts_are_quiet() {
        QFETCH(bool, ok);
        window_fixture f(1);
        // An interval longer than any time since the system's start that the 32-bit tick count
        // shows: "due at once" must not hang on how long the machine has been up.
        f.account(0).set_asinteger("interval", std::numeric_limits<std::int32_t>::max() - 1000);
        QVERIFY(!f.settings->accounts_file_existed);
        QVERIFY(!std::filesystem::exists(f.settings->accounts_file));
        {
            t_editor_calls calls;
            auto form = quiet_form(*f.settings, calls, ok);
            QVERIFY(!form->isVisible());
            QVERIFY(welcome_new_user(*form, *f.settings));
            QCOMPARE(calls.count, 1);
            QCOMPARE(calls.server, std::string("pop.example.com"));
            QVERIFY(calls.main_window_visible);  // the editor stands over the main window
            QCOMPARE(calls.checks_while_open, 0);
            QVERIFY(form->isVisible());
            QTRY_COMPARE(calls.checks, 1);  // then it is due at once
            QVERIFY(!welcome_new_user(*form, *f.settings));  // once per run
            QCOMPARE(calls.count, 1);
            form->end_program();
        }
        // Whatever the user chose, the file is there now.
        QVERIFY(std::filesystem::exists(f.settings->accounts_file));
        f.settings->load_accounts();
        QVERIFY(f.settings->accounts_file_existed);
        t_editor_calls later;
        auto form = quiet_form(*f.settings, later, true);
        QVERIFY(!welcome_new_user(*form, *f.settings));
        QCOMPARE(later.count, 0);
        QVERIFY(!form->isVisible());
    }
};

QTEST_MAIN(FirstStartTest)
#include "first_start_test.moc"

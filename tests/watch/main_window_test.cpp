// The notice's state machine and the main window's commands, keys and menus, under Qt's
// offscreen platform.
#include <QtTest>

#include "accounts/FormAccnX.h"
#include "prefs/FormPrefX.h"
#include "watch/FormMainX.h"
#include "watch/app_main.h"
#include "watch/window_fixture.h"

using namespace zv;
using zv::testing::window_fixture;

namespace {

// What the notice asked for, as a window would show it.
struct recorded_outputs : t_notice_outputs {
    // The starting values are those of an idle window: the main tray icon, nothing running, no
    // popups, and file_count -1, the same value stop_player sets, which sound_choices reads as "no
    // file is playing".
    bool main_icon = true, blink_timer = false, popup_open = false, system_sound = false, beeper = false;
    int popups = 0, system_plays = 0;
    std::string file;
    int file_count = -1;
    void set_tray_icon(bool main) override { main_icon = main; }
    void set_blink_timer(bool running) override { blink_timer = running; }
    // Each show_popup is counted rather than only flagged, so that a renewed notice can be told
    // apart from the first one.
    void show_popup() override { ++popups, popup_open = true; }
    void close_popup() override { popup_open = false; }
    // system_plays counts each start of the desktop's sound, so that a renewal which leaves the
    // sound running can be told apart from one that starts it again.
    void play_system_sound() override { ++system_plays, system_sound = true; }
    void stop_system_sound() override { system_sound = false; }
    // Keeps the last path and repeat count asked for; sound_choices compares the count against the
    // BeepCount setting.
    void play_file(const std::string& f, int count) override { file = f, file_count = count; }
    void stop_player() override { file_count = -1; }
    void start_beeper() override { beeper = true; }
    void end_beeper(bool) override { beeper = false; }
};

// No check starts by itself while the test looks: the first pass would find every account due.
void quiet(TForm1& form, std::vector<std::shared_ptr<t_pop3thread>>* started = nullptr) {
    // Checks the watcher launches are collected into started, if the caller gave a vector, and are
    // never run, so no POP3 traffic happens and the test decides what a launch means.
    form.watcher().launch = [started](std::shared_ptr<t_pop3thread> w) {
        if (started) started->push_back(std::move(w));
    };
    form.watcher().last_tick = system_tickclock().now();
}

// Column 1, because column 0 of each row carries the account's check box (see
// unchecking_an_account_disables_it), and a click there could toggle it. visualRect gives viewport
// coordinates, which is what the double-click on the viewport needs.
QPoint row_centre(TMemoGridX& grid, int row) { return grid.visualRect(grid.model()->index(row, 1)).center(); }

}  // namespace

// Every slot builds its own window_fixture and its own form, so no slot depends on the state
// another one leaves behind.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // ---- the notice ----

    void renewal_keeps_the_sound() {
        window_fixture f;
        recorded_outputs out;
        t_mail_notice notice(*f.settings, out);
        notice.notify_new_mail();
        QVERIFY(notice.running() && out.blink_timer && out.popup_open && out.system_sound && out.beeper);
        // The first notify_new_mail sets blink_step to 1, so five blinks bring it to 6. The check
        // below shows that the renewal leaves the step where it was.
        for (int i = 0; i < 5; ++i) notice.blink();
        notice.notify_new_mail();
        QCOMPARE(out.popups, 2);        // the popup is renewed
        QCOMPARE(out.system_plays, 1);  // the sound is not started again
        QCOMPARE(notice.blink_step, 6);
        QVERIFY(notice.sound_on && out.beeper);
    }

    // With the "stn" style the notice still blinks and plays its sound, but no popup is shown.
    void stn_gives_no_popup() {
        window_fixture f;
        f.settings->set("PopupStyle", "stn");
        recorded_outputs out;
        t_mail_notice notice(*f.settings, out);
        notice.notify_new_mail();
        QCOMPARE(out.popups, 0);
        QVERIFY(out.blink_timer && out.system_sound);
    }

    void sounds_stop_at_the_21st_step_and_blinking_goes_on() {
        window_fixture f;
        recorded_outputs out;
        t_mail_notice notice(*f.settings, out);
        notice.notify_new_mail();
        // Counting the steps: notify sets step 1 and 19 blinks reach step 20, with both sounds
        // still on. The next blink, step 21, stops the system sound and the beeper, while the
        // blink timer and the notice go on.
        for (int i = 0; i < 19; ++i) notice.blink();
        QCOMPARE(notice.blink_step, 20);
        QVERIFY(out.system_sound && out.beeper);
        notice.blink();
        QVERIFY(!out.system_sound && !out.beeper && !notice.sound_on);
        QVERIFY(out.blink_timer && notice.running());

        // Without SounOff the sound goes on until the user reacts.
        f.settings->set("SounOff", "no");
        // A new notice and new outputs on the changed settings. 200 blinks are far past step 21,
        // and the sound is still on.
        recorded_outputs out2;
        t_mail_notice endless(*f.settings, out2);
        endless.notify_new_mail();
        for (int i = 0; i < 200; ++i) endless.blink();
        QVERIFY(out2.system_sound);
    }

    void sound_choices() {
        window_fixture f;
        f.settings->set("SoundOther", "yes");
        f.settings->set("SoundFile", "/tmp/ding.wav");
        {
            recorded_outputs out;  // both ticked: only the desktop's sound
            t_mail_notice notice(*f.settings, out);
            notice.notify_new_mail();
            QVERIFY(out.system_sound);
            QCOMPARE(out.file_count, -1);
        }
        // With the desktop's sound and the speaker both off, the file alone plays. Its repeat
        // count comes from BeepCount: an empty value gives 1000, "3" gives 3, and a value that is
        // not a number ("x") gives 1.
        f.settings->set("SoundWindows", "no");
        f.settings->set("PC_Speaker", "no");
        for (auto [beep_count, repeats] : {std::pair{"", 1000}, {"3", 3}, {"x", 1}}) {
            f.settings->set("BeepCount", beep_count);
            recorded_outputs out;
            t_mail_notice notice(*f.settings, out);
            notice.notify_new_mail();
            QCOMPARE(out.file, std::string("/tmp/ding.wav"));
            QCOMPARE(out.file_count, repeats);
            QVERIFY(!out.system_sound && !out.beeper);
        }
    }

    // Blinking swaps the tray icon between steps. stop_notice must restore the main icon even when
    // it stops on a blink step, and it must also stop the timer and reset the step to 0.
    void stop_notice_restores_the_main_icon() {
        window_fixture f;
        f.settings->set("PopupStyle", "stn");
        TForm1 form(*f.settings, false);
        quiet(form);
        form.notice().notify_new_mail();
        form.notice().blink();  // step 2: main icon
        form.notice().blink();  // step 3: blink icon
        QVERIFY(!form.face().showing_main_icon());
        QVERIFY(form.face().blink_timer_running());
        form.notice().stop_notice();
        QVERIFY(form.face().showing_main_icon());
        QVERIFY(!form.face().blink_timer_running());
        QCOMPARE(form.notice().blink_step, 0);
    }

    // ---- menus ----

    void tray_menu_default_item_follows_the_notice() {
        window_fixture f;
        f.settings->set("PopupStyle", "stn");
        TForm1 form(*f.settings, false);
        quiet(form);
        QMenu menu;
        // The same menu is built twice. The expected list below has exactly ten entries, so a
        // rebuild replaces the items instead of adding to them.
        form.build_tray_menu(&menu);
        QVERIFY(menu.defaultAction());
        QCOMPARE(menu.defaultAction()->text(), QStringLiteral("Main window"));
        form.notice().notify_new_mail();
        form.build_tray_menu(&menu);
        QVERIFY(menu.defaultAction());
        QCOMPARE(menu.defaultAction()->text(), QStringLiteral("Mailer"));
        QStringList texts;
        for (QAction* a : menu.actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // The default item is the one the notice state picks: "Main window" when idle, "Mailer"
        // while a notice runs.
        QCOMPARE(texts, (QStringList{"Main window", "Mail Manager", "Force checking", "Write mail...", "Preferences...",
                                     "-", "Mailer", "Browser", "-", "Shutdown"}));
    }

    void tray_menu_default_item_follows_the_notice_the_menu_ended() {
        // Opening the tray menu ends the notice; its default item is still the one for a notice.
        window_fixture f;
        f.settings->set("PopupStyle", "stn");
        // Built with true as the second argument, because the check below needs the window to own
        // a tray icon with a context menu.
        TForm1 form(*f.settings, true);
        quiet(form);
        QVERIFY(form.face().tray() && form.face().tray()->contextMenu());
        QMenu& menu = *form.face().tray()->contextMenu();
        form.notice().notify_new_mail();
        // Sending aboutToShow directly stands in for the user opening the tray menu. The default
        // item is still "Mailer" although the notice has already ended, so the choice is made from
        // the state the notice had before it was stopped.
        emit menu.aboutToShow();
        QVERIFY(!form.notice().running());
        QVERIFY(menu.defaultAction());
        QCOMPARE(menu.defaultAction()->text(), QStringLiteral("Mailer"));
        emit menu.aboutToShow();  // no notice now
        QVERIFY(menu.defaultAction());
        QCOMPARE(menu.defaultAction()->text(), QStringLiteral("Main window"));
    }

    void account_menu_marks_the_double_click_action() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        // The account has mail (count 3), so its double-click action is action2, and "omm" is the
        // item the menu marks as default.
        f.account(1).set_asstring("action2", "omm");
        f.account(1).set_asinteger("count", 3);
        QMenu menu;
        form.build_account_menu(&menu, 1);
        QVERIFY(menu.defaultAction());
        QCOMPARE(menu.defaultAction()->text(), QStringLiteral("Mail Manager"));
    }

    // ---- the grid ----

    void double_click_runs_action2_with_mail_else_action1() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        std::vector<std::shared_ptr<t_pop3thread>> started;
        quiet(form, &started);
        int edits = 0;
        // Only the account editor (the first of the four windows) is given. It counts its calls
        // and returns false, so the edit is taken as cancelled.
        form.set_windows({[&](t_record&) { return ++edits, false; }, {}, {}, {}});
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        f.account(0).set_asstring("action1", "chn");
        f.account(0).set_asstring("action2", "oap");

        // Rows are {count, edits, checks}. With count 2 the account has mail, so action2 "oap"
        // runs and opens the editor once. With 0 or -1 (an error state), action1 "chn" runs and
        // starts one check. Each row clears thread, edits and started first, so every double-click
        // is judged on its own.
        for (auto [count, want_edits, want_checks] : {std::tuple{2, 1, 0}, {0, 0, 1}, {-1, 0, 1}}) {
            f.account(0).set_asinteger("count", count);
            f.account(0).set_asinteger("thread", 0);
            edits = 0;
            started.clear();
            QTest::mouseDClick(form.grid().viewport(), Qt::LeftButton, {}, row_centre(form.grid(), 0));
            QCOMPARE(edits, want_edits);
            QCOMPARE(static_cast<int>(started.size()), want_checks);
        }
    }

    // quiet() leaves the checks collected but not run. F5 ends the running notice at once and
    // marks every idle account for checking; the starts themselves only happen on the timer's next
    // pass.
    void f5_starts_every_idle_account_and_ends_the_notice() {
        window_fixture f;
        f.settings->set("PopupStyle", "stn");
        TForm1 form(*f.settings, false);
        std::vector<std::shared_ptr<t_pop3thread>> started;
        quiet(form, &started);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.notice().notify_new_mail();
        QTest::keyClick(&form.grid(), Qt::Key_F5);
        QVERIFY(!form.notice().running());
        // The next pass of the one-second timer starts all four.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(started.size()), 4, 1500);
    }

    void moving_accounts() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.grid().set_current_row(0);
        // Alt+Up on the first row and Alt+Down on the last row are no-ops. Alt+Down in between
        // swaps the account with the next one, and the current row follows it.
        QTest::keyClick(&form.grid(), Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(f.account(0).get_asstring("name"), std::string("account 0"));  // the first stays first
        QCOMPARE(form.grid().current_row(), 0);
        QTest::keyClick(&form.grid(), Qt::Key_Down, Qt::AltModifier);
        QCOMPARE(f.account(1).get_asstring("name"), std::string("account 0"));
        QCOMPARE(form.grid().current_row(), 1);
        form.grid().set_current_row(3);
        QTest::keyClick(&form.grid(), Qt::Key_Down, Qt::AltModifier);  // the last stays last
        QCOMPARE(f.account(3).get_asstring("name"), std::string("account 3"));
    }

    void a_moved_account_keeps_its_place_after_a_restart() {
        window_fixture f;
        {
            TForm1 form(*f.settings, false);
            quiet(form);
            // The flag is set to true by hand, so that its drop back to false can only come from
            // the move.
            form.watcher().accounts_saved = true;  // nothing else changed
            form.grid().set_current_row(0);
            QTest::keyClick(&form.grid(), Qt::Key_Down, Qt::AltModifier);
            QVERIFY(!form.watcher().accounts_saved);
        }  // the program ends: the order is saved
        // Reading the file again shows whether the order the form saved on destruction was
        // written.
        f.settings->load_accounts();
        QCOMPARE(f.account(0).get_asstring("name"), std::string("account 1"));
        QCOMPARE(f.account(1).get_asstring("name"), std::string("account 0"));
    }

    void unchecking_an_account_disables_it() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        QAbstractItemModel* model = form.grid().model();
        // Column 0 is the check box. Unchecking it must clear both the record's checked flag and
        // its "check" field, and must mark the accounts as needing to be saved.
        QVERIFY(model->setData(model->index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!f.account(2).checked);
        QCOMPARE(f.account(2).get_asinteger("check"), 0);
        QVERIFY(!form.watcher().accounts_saved);
    }

    // ---- actions ----

    void homepage_http_only_opens_the_browser_and_popup_clicks_run_their_actions() {
        window_fixture f;
        f.settings->set("PopupStyle", "stn");
        TForm1 form(*f.settings, false);
        quiet(form);
        f.account(0).set_asstring("homepage", "http://");
        form.account_action("ohp", 0);
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(f.mark("browser")), 5000);

        form.notice().notify_new_mail();
        form.popup_action(1);  // WPAction1 "odc": the mail program
        QVERIFY(!form.notice().running());
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(f.mark("mailer")), 5000);
    }

    void closing_asks_when_the_tray_does_not_take_the_window() {
        window_fixture f;
        // With TrayOnClose off, closing the window asks before shutting down. The quiet box
        // answers "No".
        f.settings->set("TrayOnClose", "no");
        f.boxes.answer = false;
        TForm1 form(*f.settings, false);
        quiet(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.close();
        // The expected text is compared exactly as the program shows it, trailing spaces included.
        QCOMPARE(f.boxes.shown.back(), std::string("Shutdown application?  "));
        QCOMPARE(form.watcher().shutting_down.load(), 0);  // "No": the program goes on
    }

    void insert_and_f10_open_the_program_windows() {
        window_fixture f(1);
        TForm1 form(*f.settings, false);
        quiet(form);
        form.set_windows(program_windows(*f.settings, form));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // Insert: the account editor on a new account; OK appends it.
        QTimer::singleShot(0, [] {
            auto* editor = dynamic_cast<TForm2*>(QApplication::activeModalWidget());
            QVERIFY(editor);
            editor->controls().name->setText(QStringLiteral("Bob"));
            editor->accept();
        });
        QTest::keyClick(&form.grid(), Qt::Key_Insert);
        // The fixture had one account, so OK appends the new one at index 1, checked and not yet
        // saved.
        QCOMPARE(f.settings->accounts.count(), 2);
        QCOMPARE(f.account(1).get_asstring("name"), std::string("Bob"));
        QVERIFY(f.account(1).checked);
        QVERIFY(!form.watcher().accounts_saved);

        // F10: the preferences window, which stays open meanwhile; Cancel.
        bool was_open = false;
        QTimer::singleShot(0, [&] {
            auto* prefs = dynamic_cast<TForm4*>(QApplication::activeModalWidget());
            QVERIFY(prefs);
            // Read while the dialog is still up, to show that preferences_open covers the whole
            // time the window stays open.
            was_open = form.preferences_open();
            prefs->reject();
        });
        QTest::keyClick(&form.grid(), Qt::Key_F10);
        QVERIFY(was_open);
        QVERIFY(!form.preferences_open());
    }

    // ---- the window's place ----

    void a_window_never_shown_stores_no_position() {
        // The form is built and destroyed without ever being shown, which must leave MainWindowPos
        // empty.
        window_fixture f;
        {
            TForm1 form(*f.settings, false);
            quiet(form);
        }
        QCOMPARE(f.settings->get("MainWindowPos"), std::string());
    }

    void first_start_centres_the_window_and_a_shown_one_is_stored() {
        window_fixture f;
        std::string stored;
        {
            TForm1 form(*f.settings, false);
            quiet(form);
            const QRect screen = QApplication::primaryScreen()->availableGeometry();
            // On a first start the window is centred in the work area, within 2 pixels counted as
            // the Manhattan distance between the two centres.
            QVERIFY2((form.geometry().center() - screen.center()).manhattanLength() <= 2,
                     qPrintable(QStringLiteral("window at %1,%2").arg(form.x()).arg(form.y())));
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // The stored setting must begin with "x,y," of the shown window. What follows those
            // two numbers is not checked.
            stored = std::to_string(form.x()) + "," + std::to_string(form.y()) + ",";
        }
        QVERIFY2(f.settings->get("MainWindowPos").starts_with(stored), f.settings->get("MainWindowPos").c_str());
    }

    void the_window_is_at_least_150_pixels_high() {
        window_fixture f;
        // Both an empty setting and a stored place with a small height must give a window at least
        // 150 pixels high. A later resize to 40 is clamped to 150.
        for (const char* stored : {"", "10,10,473,60"}) {
            f.settings->set("MainWindowPos", stored);
            TForm1 form(*f.settings, false);
            quiet(form);
            QVERIFY2(form.height() >= 150, stored);
            form.resize(form.width(), 40);
            QCOMPARE(form.height(), 150);
        }
    }

    // ---- what a check leaves on the window ----

    void the_count_label_shows_the_finished_check() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        // The worker is built directly and never launched. check_done is handed a worker that
        // looks finished, with a result of 3 and three UIDL lines.
        t_pop3thread worker(f.account(0), *f.settings, 1);
        worker.check_result = 3;
        worker.uidl_text = "1 a\r\n2 b\r\n3 c";
        form.watcher().check_done(worker);
        QCOMPARE(form.count_label().text(), QStringLiteral("Messages: 3"));
    }

    void an_exception_in_the_check_timer_stays_in_its_slot() {
        window_fixture f;
        // Each launch adds to launches; the first one throws, and its worker is never kept. Of the
        // four due accounts, the three other launches make up the count the test waits for, within
        // 10 seconds.
        for (int i = 0; i < 4; ++i) f.account(i).set_asinteger("tick", 600000);  // all due at the first pass
        TForm1 form(*f.settings, false);
        int launches = 0;
        std::vector<std::shared_ptr<t_pop3thread>> started;
        form.watcher().launch = [&](std::shared_ptr<t_pop3thread> w) {
            if (++launches == 1) throw std::runtime_error("no worker");
            started.push_back(std::move(w));
        };
        // The first pass ends at the exception; the timer goes on and the next passes start the rest.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(started.size()), 3, 10000);
    }

    void buttons_of_absent_windows_are_disabled() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        QVERIFY(!form.button(1).isEnabled());  // no account editor yet
        QVERIFY(!form.button(6).isEnabled());  // no mail manager
        // Buttons 1 and 2 both depend on the account editor, so giving that one window alone
        // enables both.
        form.set_windows({[](t_record&) { return true; }, {}, {}, {}});
        QVERIFY(form.button(1).isEnabled() && form.button(2).isEnabled());
        // The hint is compared with its markup, just as the button stores it.
        QCOMPARE(form.button(4).hint(), std::string("Force checking <b>F5"));
    }
};

// QTEST_MAIN makes the application object and runs every private slot in declaration order.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

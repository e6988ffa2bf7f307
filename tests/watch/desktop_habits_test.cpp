// The main window's Linux desktop habits, under Qt's offscreen platform: a way to end the program
// where the desktop has no tray, a tray that turns up later, a second start bringing the window
// forward, the keyboard's menu keys, and message box titles in the chosen language.
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "toolkit/qt_text.h"
#include "watch/FormMainX.h"
#include "watch/qt_boxes.h"
#include "watch/window_fixture.h"

using namespace zv;
using zv::testing::window_fixture;

namespace {

// No check starts by itself while the test looks.
void quiet(TForm1& form) {
    form.watcher().launch = [](std::shared_ptr<t_pop3thread>) {};
    form.watcher().last_tick = system_tickclock().now();
}

// The menu or box that opens next, as its texts; it is closed again at once.
struct t_popup_seen {
    QStringList texts;
    QRect geometry;
};

void record_next_popup(t_popup_seen& seen) {
    QTimer::singleShot(0, [&seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* a : menu->actions()) seen.texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        seen.geometry = menu->geometry();
        menu->close();
    });
}

}  // namespace

class DesktopHabitsTest : public QObject {
    Q_OBJECT

private slots:
    // ---- ending the program without a tray ----

    void without_a_tray_the_close_box_asks_even_when_the_tray_should_take_the_window() {
        window_fixture f;
        QCOMPARE(f.settings->get("TrayOnClose"), std::string("yes"));
        TForm1 form(*f.settings, false);
        quiet(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        f.boxes.answer = false;
        form.close();
        QCOMPARE(f.boxes.others, std::vector<std::string>{"Shutdown application?  "});
        QCOMPARE(form.watcher().shutting_down.load(), 0);  // "No": minimised, still running
        f.boxes.answer = true;
        form.close();
        QCOMPARE(f.boxes.others.size(), std::size_t(2));
        QVERIFY(form.watcher().shutting_down.load() != 0);
    }

    void ctrl_q_ends_the_program() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::keyClick(&form.grid(), Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(form.watcher().shutting_down.load() != 0);
        QVERIFY(f.boxes.shown.empty());  // a command, not a question
    }

    void account_menu_ends_the_program_only_without_a_tray() {
        window_fixture f;
        {
            TForm1 form(*f.settings, false);
            quiet(form);
            QMenu menu;
            form.build_account_menu(&menu, 0);
            QAction* last = menu.actions().back();
            QCOMPARE(last->text(), QStringLiteral("Shutdown\tCtrl+Q"));
            QVERIFY(menu.actions().at(menu.actions().size() - 2)->isSeparator());
            last->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(form.watcher().shutting_down.load() != 0, 5000);
            QVERIFY(f.boxes.shown.empty());
        }
        TForm1 form(*f.settings, true);
        quiet(form);
        QMenu menu;
        form.build_account_menu(&menu, 0);
        QCOMPARE(menu.actions().back()->text(), QStringLiteral("Properties"));  // the tray menu has it
    }

    // ---- a tray that turns up later ----

    void a_tray_found_later_takes_the_window_it_was_shown_for_data() {
        QTest::addColumn<int>("user_step");  // 0 nothing, 1 opened from the program, 2 a second start
        QTest::addColumn<bool>("stays_visible");
        QTest::newRow("shown only for want of a tray") << 0 << false;
        QTest::newRow("opened by the user") << 1 << true;
        QTest::newRow("brought forward by a second start") << 2 << true;
    }
    void a_tray_found_later_takes_the_window_it_was_shown_for() {
        QFETCH(int, user_step);
        QFETCH(bool, stays_visible);
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        bool offered = false;
        form.tray_available = [&offered] { return offered; };
        form.show_without_tray();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.looking_for_tray());
        if (user_step == 1) form.command(cmd_open_main_window);
        if (user_step == 2) form.bring_forward();

        form.look_for_tray();  // the panel is not there yet
        QVERIFY(!form.has_tray() && form.isVisible() && form.looking_for_tray());

        offered = true;
        form.look_for_tray();
        QVERIFY(form.has_tray());
        QVERIFY(!form.looking_for_tray());
        QCOMPARE(form.face().tray()->toolTip(), QStringLiteral("Messages: 0"));
        QCOMPARE(form.isVisible(), stays_visible);
        QVERIFY(form.tray_available);  // still set: the search simply ended
    }

    void the_search_runs_on_its_own_timer_until_a_tray_is_found() {
        window_fixture f;
        TForm1 form(*f.settings, false);
        quiet(form);
        int asked = 0;
        form.tray_available = [&asked] { return ++asked >= 2; };
        form.show_without_tray();
        QTRY_VERIFY_WITH_TIMEOUT(form.has_tray(), 20000);
        QCOMPARE(asked, 2);
        QVERIFY(!form.looking_for_tray());
    }

    void a_second_start_brings_the_hidden_window_forward() {
        window_fixture f;
        TForm1 form(*f.settings, true);
        quiet(form);
        QVERIFY(!form.isVisible());
        form.bring_forward();
        QVERIFY(form.isVisible());
    }

    // ---- the keyboard's menu keys ----

    void menu_key_and_shift_f10_open_the_account_menu_at_the_current_row_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void menu_key_and_shift_f10_open_the_account_menu_at_the_current_row() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        window_fixture f;
        TForm1 form(*f.settings, true);
        quiet(form);
        form.move(40, 40);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.grid().set_current_row(2);
        t_popup_seen seen;
        record_next_popup(seen);
        QTest::keyClick(&form.grid(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!seen.texts.isEmpty());
        QCOMPARE(seen.texts.first(), QStringLiteral("Check mailbox"));
        QCOMPARE(seen.texts.last(), QStringLiteral("Properties"));
        const QRect row = form.grid().visualRect(form.grid().model()->index(2, 1));
        const QRect on_screen(form.grid().viewport()->mapToGlobal(row.topLeft()), row.size());
        QVERIFY2(seen.geometry.top() >= on_screen.top() && seen.geometry.top() <= on_screen.bottom(),
                 qPrintable(QStringLiteral("menu at %1, row %2..%3")
                                .arg(seen.geometry.top()).arg(on_screen.top()).arg(on_screen.bottom())));
        QVERIFY(!form.preferences_open());  // Shift+F10 is not F10
    }

    // ---- message box titles ----

    void box_titles_follow_the_chosen_language_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("English") << "English" << QStringList{" Warning", " Error", " Information", " Question"};
        QTest::newRow("Russian")
            << "Russian" << QStringList{" Предупреждение", " Ошибка", " Информация", " Вопрос"};
        QTest::newRow("a language without titles of its own")
            << "German" << QStringList{" Warning", " Error", " Information", " Question"};
    }
    void box_titles_follow_the_chosen_language() {
        QFETCH(QString, language);
        QFETCH(QStringList, titles);
        window_fixture f;
        f.settings->set("Language", win_text(language));
        t_qt_boxes boxes([&f] { return f.settings->get("Language"); });
        QStringList seen;
        auto answer_next = [&seen] {
            QTimer::singleShot(0, [&seen] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box);
                seen << box->windowTitle();
                QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                (yes ? yes : box->buttons().first())->click();
            });
        };
        answer_next();
        boxes.warning("w");
        answer_next();
        boxes.error("e");
        answer_next();
        boxes.information("i");
        answer_next();
        QVERIFY(boxes.question("q?"));
        QCOMPARE(seen, titles);
    }

    // A box stands over the window the user works in, not in the screen's corner or middle, and
    // is wide enough for its whole title even when its text is short.
    void a_box_stands_over_the_active_window_with_its_whole_title() {
        window_fixture f;
        t_qt_boxes boxes([] { return std::string("English"); });
        QWidget window;
        window.setGeometry(10, 10, 360, 260);  // away from the middle of the screen
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QRect box_place;
        QString title;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            box_place = box->frameGeometry();
            title = box->windowTitle();
            box->buttons().first()->click();
        });
        boxes.information("Message is sent.  ");
        QCOMPARE(title, QStringLiteral(" Information"));
        QVERIFY2(window.frameGeometry().contains(box_place.center()),
                 qPrintable(QStringLiteral("box at %1,%2").arg(box_place.x()).arg(box_place.y())));
        // The title's text and the title bar's icon and buttons beside it.
        QVERIFY(box_place.width() >= QFontMetrics(QApplication::font()).horizontalAdvance(title) + 150);
    }
};

QTEST_MAIN(DesktopHabitsTest)
#include "desktop_habits_test.moc"

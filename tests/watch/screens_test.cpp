// The main window and every popup style on a real X server (the test fixture's Xvfb): each is
// shown, photographed from the screen, and checked at a few pixels. The photographs are kept in
// $ZV_SCREENSHOTS for a person to look at.
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include "platform/errors.h"
#include "support/run_command.h"
#include "support/screenshot.h"
#include "support/test_display.h"
#include "toolkit/NotesX.h"
#include "watch/FormMainX.h"
#include "watch/window_fixture.h"

using namespace zv;
using zv::testing::window_fixture;

namespace {

using zv::testing::photograph;

bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// No check starts while the test looks: a check would change the counts.
void quiet(TForm1& form) {
    form.watcher().launch = [](std::shared_ptr<t_pop3thread>) {};
    form.watcher().last_tick = system_tickclock().now();
}

#define QCOMPARE_COLOUR(actual, expected) \
    QVERIFY2(near(actual, expected), qPrintable(QStringLiteral("%1 instead of %2").arg((actual).name(), (expected).name())))

}  // namespace

class ScreensTest : public QObject {
    Q_OBJECT

private slots:
    void main_window_shows_the_state_colours() {
        window_fixture f(3);
        f.account(0).set_asinteger("count", -1);
        f.account(0).set_asstring("state", "-ERR [AUTH] Authentication failed.");
        f.account(1).set_asinteger("count", 2);
        f.account(1).set_asstring("state", "Messages: 2");
        f.account(2).set_asstring("state", "Messages: 0");
        TForm1 form(*f.settings, false);
        quiet(form);
        form.move(40, 40);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.grid().set_current_row(2);
        QTest::qWait(300);
        const QImage shot = photograph(form, "main_window");

        // A point at the right end of a row's state cell, clear of its text.
        auto state_pixel = [&](int row) {
            const QRect cell = form.grid().visualRect(form.grid().model()->index(row, 1));
            const QPoint at = form.grid().viewport()->mapTo(&form, QPoint(cell.right() - 4, cell.center().y()));
            return shot.pixelColor(at);
        };
        QCOMPARE_COLOUR(state_pixel(0), QColor(0xFF, 0xC8, 0xC8));  // the failed check
        QCOMPARE_COLOUR(state_pixel(1), QColor(0xC8, 0xF0, 0xC8));  // mail waiting
        QVERIFY(!near(state_pixel(2), QColor(0xFF, 0xC8, 0xC8)));
    }

    void popup_styles_render_at_the_bottom_right() {
        struct style {
            const char* name;
            QColor frame, top, bottom;
        };
        const QColor face = QApplication::palette().color(QPalette::Button);
        const style styles[] = {
            {"st1", QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xFF, 0xFF), QColor(0xDD, 0xDD, 0xDD)},
            {"st2", QColor(0xC0, 0xC0, 0xC0), QColor(0xFF, 0xFF, 0xFF), QColor(0xDD, 0xDD, 0xDD)},
            {"st3", QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xFF, 0xFF), face},
            {"st4", QColor(0xC0, 0xC0, 0xC0), QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xFF, 0xFF)},
            // No notification service answers here: the desktop notification falls back to st1.
            {"ntf", QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xFF, 0xFF), QColor(0xDD, 0xDD, 0xDD)},
        };
        window_fixture f(2);
        f.account(0).set_asinteger("count", 3);
        f.account(1).set_asinteger("count", 1);
        f.account(1).set_asinteger("colorf", 4);
        TForm1 form(*f.settings, false);
        quiet(form);
        std::vector<int> reasons;
        form.face().popup().on_click = [&](int reason) { reasons.push_back(reason); };
        const QRect area = QApplication::primaryScreen()->availableGeometry();
        for (const style& s : styles) {
            f.settings->set("PopupStyle", s.name);
            form.face().show_popup();
            QTRY_VERIFY_WITH_TIMEOUT(form.face().popup().window() && form.face().popup().window()->isVisible(), 3000);
            QPointer<QWidget> open = form.face().popup().window();
            QTest::qWait(700);  // the show animation ends
            QVERIFY2(open, qPrintable(QStringLiteral("the popup closed by itself: %1").arg(reasons.empty() ? -1 : reasons.back())));
            QWidget& popup = *open;
            QCOMPARE(popup.geometry().bottomRight(), area.bottomRight());
            QVERIFY(popup.width() >= 170 && popup.height() >= 30);
            const QImage shot = photograph(popup, (std::string("popup_") + s.name).c_str());
            QCOMPARE_COLOUR(shot.pixelColor(0, popup.height() / 2), s.frame);
            QCOMPARE_COLOUR(shot.pixelColor(2, 1), s.top);
            QCOMPARE_COLOUR(shot.pixelColor(2, popup.height() - 2), s.bottom);
            form.face().close_popup();
            QTRY_VERIFY_WITH_TIMEOUT(!form.face().popup().window(), 3000);
        }
    }

    // With a panel's tray on the display, hiding the window to the tray (a click on the icon)
    // leaves the icon there: it is the one way back to the window.
    void hiding_to_the_tray_keeps_its_icon() {
        int status = 0;
        const std::string pid = zv::testing::run_command(
            "command -v trayer >/dev/null && { trayer --edge bottom --align right --widthtype pixel --width 80 "
            "--height 28 >/dev/null 2>&1 & echo $!; }",
            status);
        if (pid.empty()) {
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") QFAIL("trayer is not installed");
            QSKIP("trayer is not installed");
        }
        struct stop_panel {
            std::string pid;
            ~stop_panel() { std::system(("kill " + pid).c_str()); }
        } panel{pid};
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        window_fixture f(1);
        TForm1 form(*f.settings, true);
        quiet(form);
        QVERIFY(form.has_tray());
        auto tray_icon_window = []() -> QWidget* {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QSystemTrayIconSys")) return w;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(tray_icon_window() && tray_icon_window()->isVisible(), 5000);
        form.open_main_window();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.hide_to_tray();
        QVERIFY(!form.isVisible());
        QTest::qWait(200);
        QVERIFY(tray_icon_window() && tray_icon_window()->isVisible());
    }

    void field_note_is_readable_on_any_theme() {
        // Dark blue text on the light info colour, whatever the desktop's tool tips look like.
        show_note_at_point(200, 200, win("<c=clnavy>Укажите пароль"));
        QTRY_VERIFY_WITH_TIMEOUT(note_shown() && current_note() && current_note()->isVisible(), 3000);
        QTest::qWait(200);
        QWidget& note = *current_note();
        QCOMPARE(note.pos(), QPoint(200, 217));
        const QImage shot = photograph(note, "field_note");
        QCOMPARE_COLOUR(shot.pixelColor(2, note.height() - 3), QColor(0xFF, 0xFF, 0xE1));
        bool navy = false;  // some pixel of the text is dark blue
        for (int y = 0; y < shot.height() && !navy; ++y)
            for (int x = 0; x < shot.width() && !navy; ++x) {
                const QColor c = shot.pixelColor(x, y);
                navy = c.blue() > 90 && c.red() < 60 && c.green() < 60;
            }
        QVERIFY(navy);
        hide_note();
    }
};

int main(int argc, char** argv) {
    if (!zv::testing::use_test_display()) {
        std::fprintf(stderr, "no X server from the xvfb fixture (ZV_XVFB_DIR)\n");
        return 1;
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no notification service: "ntf" shows the window
    QApplication app(argc, argv);
    ScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "screens_test.moc"

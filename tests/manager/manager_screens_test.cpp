// The mail manager window on a real X server (the test fixture's Xvfb) against the test Dovecot:
// the inbox with a message's preview, the trash tab and the protocol log, photographed from the
// screen into $ZV_SCREENSHOTS for a person to look at, and checked at a few pixels.
#include <QScreen>
#include <QtTest>

#include "manager_window_fixture.h"
#include "support/screenshot.h"
#include "support/test_display.h"

using namespace zv;
using zv::testing::manager_window_fixture;
using zv::testing::test_servers;

namespace {

using zv::testing::photograph;

// Whether some pixel of the area is near the colour.
bool has_colour(const QImage& shot, QRect area, QColor colour) {
    area = area.intersected(shot.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
                std::abs(c.blue() - colour.blue()) < 12)
                return true;
        }
    return false;
}

}  // namespace

class ManagerScreensTest : public QObject {
    Q_OBJECT

private slots:
    void inbox_trash_and_log() {
        if (!test_servers().available()) QSKIP("the POP3 test servers are not running");
        manager_window_fixture f;
        f.deliver_corpus();
        f.settings->set("MailWindowPos", "20,20,900,640");
        TForm5 form(*f.settings);
        f.open_and_list(form);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The inline picture, read and shown after its text.
        form.grid(tab_inbox).setFocus();
        form.grid(tab_inbox).set_current_row(f.row_of(form, "inline picture"));
        form.get_command();
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        QTest::qWait(300);
        const QImage inbox = photograph(form, "manager_inbox");
        QWidget& viewer = form.viewer(tab_inbox);
        const QRect viewer_area(viewer.mapTo(&form, QPoint(0, 0)), viewer.size());
        QVERIFY(has_colour(inbox, viewer_area, QColor(0xF0, 0xB0, 0x20)));  // the picture's middle

        // Delete one message to the trash, then show the trash tab.
        form.grid(tab_inbox).set_current_row(f.row_of(form, "html letter"));
        form.delete_command(false);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        form.pages().setCurrentIndex(tab_trash);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().trash_busy() && form.grid(tab_trash).model()->rowCount() == 1, 10000);
        form.grid(tab_trash).setFocus();
        QTest::qWait(300);
        photograph(form, "manager_trash");

        form.pages().setCurrentIndex(tab_log);
        QTest::qWait(300);
        const QImage log = photograph(form, "manager_log");
        QWidget& text = form.log_view();
        const QRect log_area(text.mapTo(&form, QPoint(0, 0)), text.size());
        QVERIFY(has_colour(log, log_area, QColor(0x00, 0x00, 0x80)));  // the commands sent, in navy
    }
};

int main(int argc, char** argv) {
    if (!zv::testing::use_test_display()) {
        std::fprintf(stderr, "no X server from the xvfb fixture (ZV_XVFB_DIR)\n");
        return 1;
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    ManagerScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "manager_screens_test.moc"

// The mail manager window on the offscreen platform against the test Dovecot: the grid after a
// refresh, the preview after a get, save as, delete with and without Shift, stop and Ctrl+G during
// a long listing, keys, the row menu, and the main window's popup opening the window.
#include <QApplication>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "manager/message_list.h"
#include "toolkit/contrast.h"
#include "manager_window_fixture.h"
#include "watch/FormMainX.h"
#include "watch/app_main.h"

using namespace zv;
using zv::testing::manager_window_fixture;
using zv::testing::test_servers;
namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string utf8(const std::string& win) { return win_to_utf8(win); }

std::string source_of(const t_record& r) {
    const t_memo m = r.get_asmemo(in_source);
    return m.data ? std::string(m.data, static_cast<std::size_t>(m.length)) : std::string();
}

// The number of messages in bob's box, by a session of our own.
int server_count() {
    int count = -1;
    pop3_check_headers(
        test_servers().host(), "bob", "bobpw", test_servers().pop3_port(),
        [&](std::int32_t kind, std::intptr_t value, const char*, void*) -> std::int32_t {
            if (kind == ev_count) count = static_cast<int>(value);
            return 0;
        },
        nullptr, nullptr, pop3_no_list);
    return count;
}

void select_row(TForm5& form, int tab, int row) {
    form.grid(tab).setFocus();
    form.grid(tab).set_current_row(row);
}

#define SKIP_WITHOUT_SERVERS() \
    if (!test_servers().available()) QSKIP("the POP3 test servers are not running")

}  // namespace

class ManagerWindowTest : public QObject {
    Q_OBJECT

private slots:
    void refresh_fills_the_grid_with_its_columns_and_colours() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.deliver_corpus();
        f.account(0).set_asinteger("colorf", 2);
        f.account(0).set_asstring("color", "0x00FFCC99");
        f.settings->set("BodyWithHeader", "no");
        TForm5 form(*f.settings);
        f.open_and_list(form);
        QCOMPARE(form.windowTitle(), QStringLiteral(" Mail Manager"));
        QCOMPARE(form.manager().list.inbox.count(), 6);
        QCOMPARE(form.grid(tab_inbox).model()->rowCount(), 6);
        QCOMPARE(form.status_label().text(), QStringLiteral("Messages: 6"));
        // Columns and their headers, in order.
        QStringList headers;
        for (int c = 0; c < form.grid(tab_inbox).model()->columnCount(); ++c)
            headers << form.grid(tab_inbox).model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Sender", "Subject", "Date", "Size", "Account"}));
        QCOMPARE(form.grid(tab_inbox).columnWidth(1), 223);
        QVERIFY(form.grid(tab_inbox).model()->flags(form.grid(tab_inbox).model()->index(0, 0)) & Qt::ItemIsUserCheckable);

        const int plain = f.row_of(form, "plain hello"), spam = f.row_of(form, "cheap pills"),
                  attached = f.row_of(form, "with attachment"), cyrillic = f.row_of(form, "Привет, Боб");
        QVERIFY(plain >= 0 && spam >= 0 && attached >= 0 && cyrillic >= 0);
        QCOMPARE(utf8(form.cell_text(tab_inbox, cyrillic, "from")), std::string("Иван <ivan@example.ru>"));
        QCOMPARE(utf8(form.cell_text(tab_inbox, plain, "acname")), std::string("bob's"));
        // Priority 1 has the high-priority icon; the others not.
        QVERIFY(form.cell_look(tab_inbox, plain, "from", false).priority_icon_high);
        QVERIFY(!form.cell_look(tab_inbox, spam, "from", false).priority_icon_high);
        // Spam: the subject in the spam colour, but not on the highlighted row. Nothing read yet:
        // every size in the not-received colour. Both keep the palette's pale hue, drawn dark
        // enough to be read on the row (4.5:1).
        const QColor row_colour = form.grid(tab_inbox).palette().color(QPalette::Base);
        const std::pair<QColor, QColor> drawn_and_pale[] = {
            {form.cell_look(tab_inbox, spam, "subject", false).text, QColor(0xD0, 0xD0, 0xA6)},
            {form.cell_look(tab_inbox, plain, "size", false).text, QColor(0xBB, 0xD8, 0xB1)},
        };
        for (const auto& [drawn, pale] : drawn_and_pale) {
            QVERIFY(drawn.isValid());
            QVERIFY2(contrast_ratio(drawn, row_colour) >= 4.5, qPrintable(drawn.name()));
            QVERIFY(std::abs(drawn.toHsl().hslHue() - pale.toHsl().hslHue()) <= 3);
        }
        QVERIFY(!form.cell_look(tab_inbox, spam, "subject", true).text.isValid());
        QVERIFY(!form.cell_look(tab_inbox, plain, "subject", false).text.isValid());
        // The attachment has its clip in the size column, beside the size, never over it.
        QVERIFY(form.cell_look(tab_inbox, attached, "size", false).attachment_icon);
        QVERIFY(!form.cell_look(tab_inbox, plain, "size", false).attachment_icon);
        // The account's colour behind its name.
        QCOMPARE(form.cell_look(tab_inbox, plain, "acname", false).background, QColor(0x99, 0xCC, 0xFF));
        // Drawing every cell goes through the same code without a fault, and the size and the
        // subject are drawn in those colours.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.grid(tab_inbox).viewport()->repaint();
        const QImage drawn = form.grid(tab_inbox).viewport()->grab().toImage();
        // The text's darkest pixel (its strokes' core, the edges being smoothed into the white)
        // is the colour.
        const auto drawn_in = [&](int row, int column, const QColor& colour) {
            const QRect area = form.grid(tab_inbox).visualRect(form.grid(tab_inbox).model()->index(row, column));
            QColor darkest = Qt::white;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left() + 20; x <= area.right(); ++x)  // right of an icon
                    if (drawn.pixelColor(x, y).lightness() < darkest.lightness()) darkest = drawn.pixelColor(x, y);
            return std::abs(darkest.red() - colour.red()) < 24 && std::abs(darkest.green() - colour.green()) < 24 &&
                   std::abs(darkest.blue() - colour.blue()) < 24;
        };
        QVERIFY(form.grid(tab_inbox).current_row() != spam);  // drawn as an unselected row
        QVERIFY(drawn_in(spam, 3, form.cell_look(tab_inbox, spam, "size", false).text));
        QVERIFY(drawn_in(spam, 1, form.cell_look(tab_inbox, spam, "subject", false).text));

        // The clip and the size side by side, never one over the other: in the column as the
        // window makes it (where sizes up to ten megabytes show whole) and in a column as narrow
        // as the design's 53 pixels (where a long size is cut instead).
        TMemoGridX& grid = form.grid(tab_inbox);
        const int size_column = 3;
        QCOMPARE(grid.model_of().field_of(size_column), std::string("size"));
        const QRect cell = grid.visualRect(grid.model()->index(attached, size_column));
        const QRect narrow(cell.topLeft(), QSize(53, cell.height()));
        for (const std::int32_t bytes : {1, 50000, 1048576, 10485760}) {
            form.manager().list.inbox.get_item(attached)->set_asinteger(in_size, bytes);
            const QString text = QString::fromStdString(form.cell_text(tab_inbox, attached, "size"));
            for (const QRect& column : {cell, narrow}) {
                const auto places = TForm5::size_cell_places(column, text, true, grid.fontMetrics(), grid.style());
                QVERIFY2(!places.clip.intersects(places.text), qPrintable(text));
                QVERIFY(column.contains(places.clip) && column.contains(places.text));
                if (column == cell) QCOMPARE(places.shown, text);  // whole, not cut
            }
        }
    }

    void size_column_edges_in_the_grid() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.deliver_corpus();
        TForm5 form(*f.settings);
        f.open_and_list(form);
        const std::pair<std::int32_t, const char*> cases[] = {
            {0, "0 KB "}, {1, "1 KB "}, {1535, "1 KB "}, {1536, "2 KB "}, {1537, "2 KB "}, {2560, "2 KB "},
            {1048576, "1,024 KB "},
        };
        t_record* r = form.manager().list.inbox.get_item(0);
        for (const auto& [bytes, shown] : cases) {
            r->set_asinteger(in_size, bytes);
            QCOMPARE(form.cell_text(tab_inbox, 0, "size"), std::string(shown));
        }
    }

    void get_fills_the_preview_and_ctrl_s_saves() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.deliver_corpus();
        f.settings->set("BodyWithHeader", "no");
        TForm5 form(*f.settings);
        f.open_and_list(form);
        const int plain = f.row_of(form, "plain hello");
        select_row(form, tab_inbox, plain);
        QVERIFY(form.viewer(tab_inbox).toPlainText().contains(QStringLiteral("Message is not received")));
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        const t_record& r = *form.manager().list.inbox.get_item(plain);
        QCOMPARE(source_of(r), zv::testing::corpus()[0].text);
        QVERIFY(form.viewer(tab_inbox).toPlainText().contains(QStringLiteral("Hello Bob,")));
        QVERIFY(!form.viewer(tab_inbox).toPlainText().contains(QStringLiteral("Message is not received")));
        QVERIFY(!form.cell_look(tab_inbox, plain, "size", false).text.isValid());

        // Save as, one message: the dialog proposes the subject; the file gets the source byte for byte.
        std::vector<zv::t_save_question> asked;
        form.ask_save_path = [&](const zv::t_save_question& q) {
            asked.push_back(q);
            return f.saved / "one.eml";
        };
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked[0].name, std::string("plain hello.eml"));
        QCOMPARE(file_text(f.saved / "one.eml"), zv::testing::corpus()[0].text);

        // Several checked rows: the messages not yet read are read, and all go to the folder chosen.
        const int html = f.row_of(form, "html letter"), cyrillic = f.row_of(form, "Привет, Боб");
        form.manager().list.inbox.get_item(html)->checked = true;
        form.manager().list.inbox.get_item(cyrillic)->checked = true;
        fs::create_directories(f.saved / "many");
        form.ask_save_path = [&](const zv::t_save_question& q) {
            asked.push_back(q);
            return f.saved / "many" / "whatever.eml";
        };
        form.button(TForm5::b_save).click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        QCOMPARE(asked.back().name, std::string("Message.eml"));  // in the interface's language
        const std::vector<fs::path> files = files_in(f.saved / "many");
        QCOMPARE(files.size(), std::size_t(2));
        QCOMPARE(files[0].filename().string(), std::string("html letter.eml"));
        QCOMPARE(files[1].filename().string(), std::string("Привет, Боб.eml"));
        QCOMPARE(file_text(files[1]), zv::testing::corpus()[4].text);
        QVERIFY(f.boxes.errors.empty());
    }

    void delete_keeps_a_trash_copy_unless_shift_is_held() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.deliver_corpus();
        TForm5 form(*f.settings);
        f.open_and_list(form);
        form.show();
        // Delete: the question names the subject; the message goes to the trash, then off the server.
        select_row(form, tab_inbox, f.row_of(form, "plain hello"));
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        QCOMPARE(f.boxes.others.back(), std::string("Delete message: plain hello?\r"));
        QCOMPARE(form.manager().list.inbox.count(), 5);
        QCOMPARE(f.row_of(form, "plain hello"), -1);
        QCOMPARE(server_count(), 5);
        std::vector<fs::path> trash = files_in(f.trash);
        QCOMPARE(trash.size(), std::size_t(1));
        QCOMPARE(file_text(trash[0]), zv::testing::corpus()[0].text);

        // The trash tab reads the folder when first shown.
        form.pages().setCurrentIndex(tab_trash);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().trash_busy() && form.grid(tab_trash).model()->rowCount() == 1, 10000);
        QCOMPARE(utf8(form.cell_text(tab_trash, 0, "subject")), std::string("plain hello"));
        QCOMPARE(form.status_label().text(), QStringLiteral("Messages: 1"));
        QVERIFY(!form.button(TForm5::b_get).isEnabled());
        QVERIFY(form.viewer(tab_trash).toPlainText().contains(QStringLiteral("Hello Bob,")));

        // Shift+Delete on the inbox: gone from the server, nothing more in the trash.
        form.pages().setCurrentIndex(tab_inbox);
        select_row(form, tab_inbox, f.row_of(form, "cheap pills"));
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_Delete, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        QCOMPARE(f.row_of(form, "cheap pills"), -1);
        QCOMPARE(server_count(), 4);
        QCOMPARE(files_in(f.trash).size(), std::size_t(1));

        // Three checked rows: the question counts them, whatever row is current.
        for (int i = 0; i < 3; ++i) form.manager().list.inbox.get_item(i)->checked = true;
        f.boxes.answer = false;  // "No" ends the command
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_Delete);
        QCOMPARE(f.boxes.others.back(), std::string("Delete selected messages (3)?\r"));
        QVERIFY(!form.manager().inbox_busy());
        QCOMPARE(form.manager().list.inbox.count(), 4);

        // Deleting on the trash tab removes the file.
        f.boxes.answer = true;
        form.pages().setCurrentIndex(tab_trash);
        select_row(form, tab_trash, 0);
        QTest::keyClick(&form.grid(tab_trash), Qt::Key_Delete);
        QCOMPARE(files_in(f.trash).size(), std::size_t(0));
        QCOMPARE(form.grid(tab_trash).model()->rowCount(), 0);
    }

    void stop_ends_a_long_listing_and_ctrl_g_waits_for_it() {
        SKIP_WITHOUT_SERVERS();
        const int port = test_servers().fault_port("huge");
        if (port == 0) QSKIP("no fault server");
        manager_window_fixture f;
        f.account(0).set_asinteger("port", port);
        f.account(0).set_asstring("user", "u");
        f.account(0).set_asstring("password", "p");
        TForm5 form(*f.settings);
        form.open_manager(t_open_mode::all_accounts);
        QTRY_VERIFY_WITH_TIMEOUT(form.manager().list.inbox.count() > 100, 20000);
        QVERIFY(form.manager().inbox_busy());
        QVERIFY(form.button(TForm5::b_stop).isEnabled());
        QVERIFY(!form.button(TForm5::b_get).isEnabled());
        QVERIFY(!form.button(TForm5::b_refresh).isEnabled());
        // The grid follows the listing in batches.
        QTRY_VERIFY_WITH_TIMEOUT(form.grid(tab_inbox).model()->rowCount() > 100, 5000);
        select_row(form, tab_inbox, 0);
        const QString status = form.status_label().text();
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_G, Qt::ControlModifier);
        QVERIFY(form.manager().inbox_busy());
        QVERIFY(!form.status_label().text().startsWith(QStringLiteral("Get message from")));

        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 10000);
        QVERIFY(form.manager().list.inbox.count() < 200000);
        QCOMPARE(form.grid(tab_inbox).model()->rowCount(), form.manager().list.inbox.count());
        // A stop the user asked for is no error: the inbox stays in front, the errors tab gets
        // no mark, and the status says the work was stopped.
        QCOMPARE(form.pages().currentIndex(), int(tab_inbox));
        QVERIFY(!form.manager().had_errors());
        QVERIFY(form.pages().tabIcon(tab_log).isNull());
        QCOMPARE(form.status_label().text(),
                 QStringLiteral("Canceled get messages. Messages: %1").arg(form.manager().list.inbox.count()));
        QVERIFY(form.button(TForm5::b_refresh).isEnabled());
        QVERIFY(!form.button(TForm5::b_stop).isEnabled());
        QVERIFY(!form.log_view().toPlainText().contains(QStringLiteral(">RETR")));
        Q_UNUSED(status);
    }

    void esc_stops_from_the_errors_tab() {
        SKIP_WITHOUT_SERVERS();
        const int port = test_servers().fault_port("huge");
        if (port == 0) QSKIP("no fault server");
        // The first account fails at once and brings the errors tab forward while the second
        // one's listing goes on.
        manager_window_fixture f;
        f.account(0).set_asstring("password", "wrong");
        t_record& huge = *f.settings->accounts.add();
        huge.copyvalues(f.account(0));
        huge.set_asstring("name", "huge");
        huge.set_asinteger("port", port);
        huge.set_asstring("user", "u");
        huge.set_asstring("password", "p");
        huge.checked = true;
        TForm5 form(*f.settings);
        form.show();
        form.open_manager(t_open_mode::all_accounts);
        QTRY_VERIFY_WITH_TIMEOUT(form.manager().list.inbox.count() > 100, 20000);
        QCOMPARE(form.pages().currentIndex(), int(tab_log));
        QVERIFY(form.manager().inbox_busy());
        QVERIFY(form.button(TForm5::b_stop).isEnabled());
        QVERIFY(!form.button(TForm5::b_refresh).isEnabled());
        QTest::keyClick(&form.log_view(), Qt::Key_Escape);
        QVERIFY(form.manager().stopped());
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 10000);
        QVERIFY(form.manager().list.inbox.count() < 200000);
        QVERIFY(!form.button(TForm5::b_stop).isEnabled());
        // The error before the stop is still one.
        QVERIFY(form.manager().had_errors());
        QVERIFY(form.log_view().toPlainText().contains(QStringLiteral("Account: bob's")));
    }

    void split_positions_are_stored_when_closing_on_another_tab() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.deliver_corpus();
        f.settings->set("SplitMailPos", "150");
        f.settings->set("SplitTrashPos", "");
        TForm5 form(*f.settings);
        f.open_and_list(form);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_COMPARE(form.preview_panel(tab_inbox).height(), 150);
        // The user drags the inbox preview higher, then closes the window on the errors tab.
        auto* split = qobject_cast<QSplitter*>(form.preview_panel(tab_inbox).parentWidget());
        QVERIFY(split);
        const int total = split->sizes().value(0) + split->sizes().value(1);
        split->setSizes({total - 210, 210});
        QTRY_COMPARE(form.preview_panel(tab_inbox).height(), 210);
        form.pages().setCurrentIndex(tab_log);
        form.close();
        QCOMPARE(f.settings->get("SplitMailPos"), std::string("210"));
        // The trash page was never shown: it has no height of its own to keep.
        QCOMPARE(f.settings->get("SplitTrashPos"), std::string(""));
    }

    void keys_and_row_menu() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.deliver_corpus();
        TForm5 form(*f.settings);
        f.open_and_list(form);
        const int attached = f.row_of(form, "with attachment");
        select_row(form, tab_inbox, attached);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);

        // The row menu: its codes in order, get the default, reply disabled without a way to reply.
        QMenu menu;
        form.build_row_menu(menu, tab_inbox, attached);
        QStringList codes;
        for (QAction* a : menu.actions())
            if (!a->isSeparator()) codes << a->data().toString();
        QCOMPARE(codes, (QStringList{"get", "sav", "hdr", "src", "rpl", "del"}));
        QCOMPARE(menu.defaultAction()->data().toString(), QStringLiteral("get"));
        auto action = [&](const char* code) {
            for (QAction* a : menu.actions())
                if (a->data().toString() == QLatin1String(code)) return a;
            return static_cast<QAction*>(nullptr);
        };
        QVERIFY(!action("rpl")->isEnabled());
        QVERIFY(action("del")->isEnabled());
        QVERIFY(!form.button(TForm5::b_reply).isEnabled());
        // With the desktop's mail program for replies, reply works.
        f.settings->set("UseToReply", "edef");
        form.build_row_menu(menu, tab_inbox, attached);
        QVERIFY(action("rpl")->isEnabled());

        // The headers window shows the header up to its blank line.
        action("hdr")->trigger();
        QTRY_VERIFY(form.text_window() != nullptr);
        QCOMPARE(form.text_window()->windowTitle(), QStringLiteral(" Internet headers"));
        const QString headers = form.text_window()->findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY(headers.contains(QStringLiteral("Subject: with attachment")));
        QVERIFY(!headers.contains(QStringLiteral("The report is attached")));

        // F7: the parts list of the shown message (after its get).
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        QVERIFY(form.viewer(tab_inbox).toPlainText().contains(QStringLiteral("report.pdf")));
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_F7);
        QCOMPARE(f.boxes.informations.size(), std::size_t(1));
        QVERIFY(utf8(f.boxes.informations[0]).find("report.pdf") != std::string::npos);

        // The corner cell checks all, then unchecks all.
        form.grid(tab_inbox).on_corner_click();
        for (int i = 0; i < 6; ++i) QVERIFY(form.manager().list.inbox.get_item(i)->checked);
        form.grid(tab_inbox).on_corner_click();
        for (int i = 0; i < 6; ++i) QVERIFY(!form.manager().list.inbox.get_item(i)->checked);

        // F5 lists again, whichever control has the focus (here the tabs); every item of the menu
        // is disabled while it runs.
        QTest::keyClick(form.pages().tabBar(), Qt::Key_F5);
        QVERIFY(form.manager().inbox_busy());
        form.build_row_menu(menu, tab_inbox, 0);
        for (QAction* a : menu.actions()) QVERIFY(a->isSeparator() || !a->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!form.manager().inbox_busy(), 20000);
        QCOMPARE(form.manager().list.inbox.count(), 6);

        // The errors tab disables every command; F6 asks for the main window.
        int main_window = 0;
        form.on_main_window = [&] { ++main_window; };
        QTest::keyClick(&form.grid(tab_inbox), Qt::Key_F6);
        QCOMPARE(main_window, 1);
        form.pages().setCurrentIndex(tab_log);
        for (auto b : {TForm5::b_get, TForm5::b_save, TForm5::b_delete, TForm5::b_reply, TForm5::b_refresh, TForm5::b_stop})
            QVERIFY(!form.button(b).isEnabled());
        QVERIFY(form.log_view().toPlainText().contains(QStringLiteral(">STAT")));
        // Their keys do nothing there; F6 still works.
        QTest::keyClick(&form.log_view(), Qt::Key_F5);
        QVERIFY(!form.manager().inbox_busy());
        QTest::keyClick(&form.log_view(), Qt::Key_F6);
        QCOMPARE(main_window, 2);
    }

    void a_failing_account_marks_the_errors_tab() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.account(0).set_asstring("password", "wrong");
        TForm5 form(*f.settings);
        f.open_and_list(form);
        QCOMPARE(form.pages().currentIndex(), int(tab_log));
        QVERIFY(!form.pages().tabIcon(tab_log).isNull());
        QCOMPARE(form.status_label().text(), QStringLiteral("There were errors"));
        QVERIFY(form.log_view().toPlainText().contains(QStringLiteral("Account: bob's")));
    }

    void the_popup_s_right_click_opens_the_manager_for_all_accounts() {
        SKIP_WITHOUT_SERVERS();
        manager_window_fixture f;
        f.deliver_corpus();
        TForm1 form(*f.settings, false);
        form.watcher().launch = [](std::shared_ptr<t_pop3thread>) {};
        form.set_windows(program_windows(*f.settings, form));
        form.popup_action(2);  // WPAction2 is "omm"
        TForm5* manager = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = dynamic_cast<TForm5*>(w); m && m->isVisible()) manager = m;
        QVERIFY(manager);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->manager().inbox_busy(), 20000);
        QCOMPARE(manager->manager().list.inbox.count(), 6);
        // The account menu's "omm" opens it for that account, with the account in the caption.
        form.account_action("omm", 0);
        QCOMPARE(manager->windowTitle(), QStringLiteral(" Mail Manager [bob's]"));
        QTRY_VERIFY_WITH_TIMEOUT(!manager->manager().inbox_busy(), 20000);
        manager->close();
        QVERIFY(manager->closed());
        QVERIFY(!f.settings->get("MailWindowPos").empty());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ManagerWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "manager_window_test.moc"

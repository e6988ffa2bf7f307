// The main window's commands and action codes: what buttons, keys, menus, the tray and the popup
// end in.
#include <QApplication>
#include <QKeyEvent>
#include <QThread>

#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "toolkit/qt_text.h"
#include "watch/FormMainX.h"

namespace zv {

void TForm1::command(int number) {
    switch (number) {
        case cmd_open_main_window:
            open_main_window();
            break;
        case cmd_force_checking:
            watcher_.force_checking();
            break;
        case cmd_mail_manager:
            if (windows_.mail_manager) windows_.mail_manager(-1);
            break;
        case cmd_mail_program:
            notice_.stop_notice();
            settings_.open_mail_program();
            break;
        case cmd_browser:
            notice_.stop_notice();
            settings_.open_browser();
            break;
        case cmd_close:
            end_program();
            break;
        case cmd_preferences: {
            notice_.stop_notice();
            if (preferences_open_ || !windows_.preferences) break;
            preferences_open_ = true;
            update_buttons();
            const bool ok = windows_.preferences();
            preferences_open_ = false;
            if (ok) {
                setup_additional_button();
                if (!settings_.is_yes("ShowWait")) clear_progress_images();
            }
            repaint_accounts();
            break;
        }
        case cmd_write_mail:
            notice_.stop_notice();
            if (windows_.write_mail) windows_.write_mail(mg_main_.current_row());
            break;
        default:
            break;
    }
}

void TForm1::run_code(const std::string& code) {
    if (code == "omw") open_main_window();
    else if (code == "chn") command(cmd_force_checking);
    else if (code == "odc") settings_.open_mail_program();
    else if (code == "odb") settings_.open_browser();
    else if (code == "omm") command(cmd_mail_manager);
}

void TForm1::account_action(const std::string& code, int row) {
    t_record* account = settings_.accounts.get_item(row);
    if (!account) return;
    if (code == "chn") {
        if (watcher_.start_check(account)) repaint_accounts();
    } else if (code == "ohp") {
        const std::string page = account->get_asstring("homepage");
        if (page.empty() || page == "http://") {
            settings_.open_browser();
            return;
        }
        std::string error;
        if (!open_with_desktop(page, error)) settings_.boxes().error(error);
    } else if (code == "odc") {
        settings_.open_mail_program();
    } else if (code == "oap") {
        edit_account(row);
    } else if (code == "omm") {
        if (windows_.mail_manager) windows_.mail_manager(row);
    } else if (code == "move_up" || code == "move_dn") {
        mg_main_.set_current_row(row);
        move_account(code == "move_up" ? -1 : 1);
    }
}

void TForm1::tray_action(bool notice_running) {
    bool done = false;
    if (notice_running) {
        const std::string code = settings_.get("Action2");
        done = true;
        if (code == "omw") open_main_window();
        else if (code == "chn") command(cmd_force_checking);
        else if (code == "odc") done = settings_.open_mail_program();
        else if (code == "odb") done = settings_.open_browser();
        else if (code == "omm") command(cmd_mail_manager);
    }
    if (done) return;
    const std::string code = settings_.get("Action1");
    if (code == "omw") {
        if (isVisible() && !isMinimized()) hide_to_tray();
        else open_main_window();
    } else {
        run_code(code);
    }
}

void TForm1::popup_action(int reason) {
    if (reason < 1 || reason > 3 || shut_down_) return;
    notice_.stop_notice();
    if (reason == 1) run_code(settings_.get("WPAction1"));
    else if (reason == 2) run_code(settings_.get("WPAction2"));
}

void TForm1::open_main_window() {
    if (preferences_open_) return;
    shown_for_want_of_tray_ = false;  // the user wants the window: a tray found later leaves it
    if (was_maximized_) showMaximized();
    else showNormal();
    raise();
    activateWindow();
}

void TForm1::bring_forward() {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    open_main_window();
}

void TForm1::hide_to_tray() {
    // Without a tray the window cannot disappear: it is minimised instead.
    if (!has_tray()) {
        showMinimized();
        return;
    }
    // The other windows close; not the popup, an open menu, or the tray icon itself, which on X11
    // is a window of Qt's own (closing it took the icon out of the tray, leaving no way back).
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w != face_.popup().window() && w->isVisible() && !w->inherits("QMenu") &&
            !w->inherits("QSystemTrayIconSys"))
            w->close();
    hide();
}

void TForm1::move_account(int delta) {
    const int from = mg_main_.current_row();
    const int to = from + delta;
    if (from < 0 || to < 0 || to >= settings_.accounts.count()) return;
    // The new order is written with the next save, also when nothing else changes.
    settings_.accounts.exchange(from, to);
    watcher_.accounts_saved = false;
    mg_main_.refresh();
    mg_main_.set_current_row(to);
}

void TForm1::new_account() {
    if (!windows_.account_editor) return;
    notice_.stop_notice();
    const int row = zv::new_account(settings_, windows_.account_editor);
    if (row < 0) return;
    watcher_.accounts_saved = false;
    repaint_accounts();
    mg_main_.set_current_row(row);
}

void TForm1::edit_account(int row) {
    t_record* account = settings_.accounts.get_item(row);
    if (!account || !windows_.account_editor) return;
    notice_.stop_notice();
    if (!zv::edit_account(settings_, *account, windows_.account_editor)) return;
    repaint_accounts();
    watcher_.accounts_saved = false;
}

void TForm1::remove_account(int row) {
    if (row < 0 || row >= settings_.accounts.count()) return;
    try {
        // While the account's check ends, the workers' completion calls run, but no key or click
        // reaches the window: a second Delete or a move would change the table under the wait.
        const bool removed = zv::remove_account(settings_, row, [] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        });
        if (!removed) return;
    } catch (const Exception& e) {
        settings_.boxes().error(e.what());
        return;
    }
    progress_images_.clear();  // a freed record's address may come back for another record
    watcher_.accounts_saved = false;
    repaint_accounts();
}

void TForm1::setup_additional_button() {
    settings_.refresh_default_programs();
    const std::string code = settings_.get("AddAction");
    const t_default_program* program = code == "odc" ? &settings_.mail_program
                                       : code == "odb" ? &settings_.browser
                                                       : nullptr;
    if (!program) {
        ButnX5_.hide();
        return;
    }
    QIcon icon = QIcon::fromTheme(qt_text(program->icon));
    ButnX5_.setIcon(icon.isNull() ? face_.main_icon() : icon);
    ButnX5_.set_hint(program->name);
    ButnX5_.show();
}

// ---- keys ------------------------------------------------------------------------------------------

bool TForm1::form_key_down(QKeyEvent& event) {
    if (event.modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier)) return false;
    TButnX* target = nullptr;
    switch (event.key()) {
        case Qt::Key_Insert: target = &ButnX1_; break;
        case Qt::Key_Return:
        case Qt::Key_Enter: target = &ButnX2_; break;
        case Qt::Key_Delete: target = &ButnX3_; break;
        case Qt::Key_F5: target = &ButnX4_; break;
        case Qt::Key_F6: target = &ButnX6_; break;
        case Qt::Key_F9: target = &ButnX8_; break;
        case Qt::Key_F10: target = &ButnX7_; break;
        default: return false;
    }
    if (target->isEnabled()) target->click();
    return true;
}

bool TForm1::grid_key(QKeyEvent& event) {
    if (event.modifiers() != Qt::AltModifier) return false;
    if (event.key() == Qt::Key_Up) move_account(-1);
    else if (event.key() == Qt::Key_Down) move_account(1);
    else return false;
    return true;
}

// Keys of the desktop's habits: Ctrl+Q ends the program (the one way to end it from the keyboard
// where there is no tray); the Menu key and Shift+F10 open the account menu at the current row.
bool TForm1::window_key(QKeyEvent& event) {
    // Ctrl+Q itself rather than the platform's "quit" key, which some platforms leave unbound.
    if (event.key() == Qt::Key_Q && event.modifiers() == Qt::ControlModifier) {
        command(cmd_close);
        return true;
    }
    const bool menu_key = event.key() == Qt::Key_Menu && event.modifiers() == Qt::NoModifier;
    const bool shift_f10 = event.key() == Qt::Key_F10 && event.modifiers() == Qt::ShiftModifier;
    if (!menu_key && !shift_f10) return false;
    const int row = mg_main_.current_row();
    if (row >= 0) {
        const QRect cell = mg_main_.visualRect(mg_main_.model()->index(row, 1));
        open_account_menu(row, mg_main_.viewport()->mapToGlobal(QPoint(cell.left() + 16, cell.center().y())));
    }
    return true;
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (form_key_down(*event) || window_key(*event)) return;
    QWidget::keyPressEvent(event);
}

}  // namespace zv

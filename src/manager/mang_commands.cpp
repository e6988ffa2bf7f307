// The mail manager window's commands: opening, refresh, stop, get, save as, delete, reply, the
// text windows, the keys, the row menu and the state of the command buttons.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "manager/FormMangX.h"
#include "manager/message_files.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/locale.h"
#include "toolkit/icons.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace fs = std::filesystem;

// Opens or reopens the window for every account or for one account. The list is refreshed when the
// ManagerRefresh setting says so, on the first opening, or when the mode or the account differs
// from the last opening. A reopening with the same choice otherwise keeps the list as it was and
// only brings the window forward.
void TForm5::open_manager(t_open_mode mode, t_record* account) {
    closed_ = false;
    state_stored_ = false;
    // In all-accounts mode the account is dropped, so two all-accounts openings always compare
    // equal below whatever record the caller passed.
    if (mode == t_open_mode::all_accounts) account = nullptr;
    const bool changed = !opened_ || mode != last_mode_ || account != last_account_;
    opened_ = true;
    last_mode_ = mode;
    last_account_ = account;
    std::string caption = " " + settings_.text(32);
    if (account) caption += " [" + account->get_asstring("name") + "]";
    setWindowTitle(qt_text(caption));
    setup_additional_button();
    if (settings_.is_yes("ManagerRefresh") || changed) {
        // The account filter is only changed after wait_for_workers() has returned.
        wait_for_workers();
        manager_->list.account_filter = account;
        PageControl1_.setCurrentIndex(tab_inbox);
        refresh_command();
    }
    if (isMinimized()) showNormal();
    else show();
    // The errors tab is never marked as seen; the other tabs are marked once the window shows
    // them.
    if (PageControl1_.currentIndex() != tab_log) page_seen_[PageControl1_.currentIndex()] = true;
    raise();
    activateWindow();
    // Keyboard use starts in the grid of the tab shown.
    if (PageControl1_.currentIndex() != tab_log) grid(PageControl1_.currentIndex()).setFocus();
}

// ---- commands --------------------------------------------------------------------------------------

void TForm5::refresh_command() {
    const int tab = PageControl1_.currentIndex();
    // Refreshing the trash rereads the folder instead of asking the servers, and it does nothing
    // while the trash reader is still at work.
    if (tab == tab_trash) {
        if (manager_->trash_busy()) return;
        // Cleared before the list is emptied, so that no later comparison meets a pointer to a
        // record that is gone.
        shown_[tab_trash] = nullptr;
        te_dele_.clear_preview();
        manager_->list.trash.clear();
        mg_dele_.refresh();
        // tab_changed only starts a reader while trash_loaded is false and no reader is busy;
        // clearing the flag here is what makes the next line read the folder again.
        manager_->list.trash_loaded = false;
        tab_changed(tab_trash);  // loads it again
        return;
    }
    if (manager_->inbox_busy()) return;
    shown_[tab_inbox] = nullptr;  // the records go: a new one may take an old one's place
    te_mail_.clear_preview();
    clear_error_mark();
    manager_->refresh();
    mg_main_.refresh();
    // The timer paces the grid's redraws while the listing fills the inbox; sync_inbox_rows stops
    // it once the inbox is no longer busy.
    batch_timer_.start();
    update_commands();
}

void TForm5::stop_command() { manager_->stop(); }

void TForm5::get_command(int row) {
    // Fetching is refused while either worker runs, even one busy with the trash.
    if (manager_->inbox_busy() || manager_->trash_busy()) return;
    const int tab = PageControl1_.currentIndex();
    if (tab != tab_inbox) return;
    // A row of zero or more comes from the row menu and names that row; a negative row, as the
    // keys give, means the grid's current row.
    t_record* target = row >= 0 ? record_at(tab_inbox, row) : current_record(tab_inbox);
    if (!target) return;
    clear_error_mark();
    manager_->get_messages(target, row >= 0);
    update_commands();
}

void TForm5::save_command(int row) {
    if (manager_->inbox_busy() || manager_->trash_busy()) return;
    const int tab = PageControl1_.currentIndex();
    if (tab == tab_log) return;
    t_record* target = row >= 0 ? record_at(tab, row) : current_record(tab);
    if (!target) return;
    // One message goes to a file named after its subject; several to the folder of the name chosen.
    const bool several = row < 0 && checked_count(tab) > 0;
    t_save_question q;
    q.folder = save_folder();
    q.name = valid_file_name((several ? settings_.text(179) : target->get_asstring("subject")) + ".eml");
    q.filter = qt_text(settings_.text(74)) + QStringLiteral(" (*.eml);;") + qt_text(settings_.text(88)) +
               QStringLiteral(" (*)");
    q.default_suffix = QStringLiteral("eml");
    // With no save dialog installed the path stays empty, which counts the same as a cancelled
    // dialog.
    const fs::path chosen = ask_save_path ? ask_save_path(q) : fs::path();
    if (chosen.empty()) return;
    // For several messages only the folder of the chosen name is used. For example,
    // "/home/x/Messages.eml" becomes "/home/x/", with the trailing separator added by joining an
    // empty part.
    const fs::path save_to = several ? chosen.parent_path() / "" : chosen;
    if (tab == tab_trash) {
        manager_->save_trash(target, row >= 0, save_to);
        return;
    }
    clear_error_mark();
    manager_->get_messages(target, row >= 0, save_to);
    update_commands();
}

void TForm5::delete_command(bool shift, int row) {
    const int tab = PageControl1_.currentIndex();
    if (tab == tab_log) return;
    // The inbox also needs the delete button enabled, which update_commands ties to a current row
    // and an idle inbox.
    if (tab == tab_inbox && (!buttons_[b_delete]->isEnabled() || manager_->inbox_busy())) return;
    if (tab == tab_trash && manager_->trash_busy()) return;
    t_record* target = row >= 0 ? record_at(tab, row) : current_record(tab);
    if (!target) return;
    // Checked rows count only when the command does not come from the row menu.
    const int checked = row >= 0 ? 0 : checked_count(tab);
    t_record* about = target;
    // With exactly one row checked, the question names that row's subject rather than the current
    // row's. The loop keeps the last checked row, which here is the only one.
    if (checked == 1) {
        TMemoTableX& table = tab == tab_inbox ? manager_->list.inbox : manager_->list.trash;
        for (int i = 0; i < table.count(); ++i)
            if (table.get_item(i)->checked) about = table.get_item(i);
    }
    // With two or more checked, the question gives their number instead, for example "(5)?".
    const std::string question = checked > 1
        ? settings_.text(87) + " (" + int_to_str(checked) + ")?\r"
        : settings_.text(41) + ": " + about->get_asstring("subject") + "?\r";
    if (!settings_.boxes().question(question)) return;
    if (tab == tab_trash) {
        PageControl1_.setCurrentIndex(tab_trash);
        // Cleared so that the forced preview after the deletion is built again from the current
        // row.
        shown_[tab_trash] = nullptr;
        try {
            manager_->delete_trash(target, row >= 0);
        } catch (const Exception& e) {
            settings_.boxes().error(e.what());
        }
        show_preview(tab_trash, true);
        return;
    }
    // The question let the event loop run: a listing may have begun meanwhile.
    if (manager_->inbox_busy()) return;
    // Shift held at the moment of the click counts the same as Shift+Delete, so a button or menu
    // click with Shift held takes the same path.
    shift = shift || (QApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
    clear_error_mark();
    manager_->delete_messages(target, row >= 0, shift);
    update_commands();
}

void TForm5::reply_command(int row) {
    const int tab = PageControl1_.currentIndex();
    // The same conditions that disable the reply button also make its key do nothing.
    if (tab == tab_log || !buttons_[b_reply]->isEnabled()) return;
    t_record* r = row >= 0 ? record_at(tab, row) : current_record(tab);
    if (!r) return;
    // preview_for reuses the preview already shown when the row is the one on display, instead of
    // building it again.
    const t_reply_text reply = reply_text(*r, preview_for(tab, r), settings_, &manager_->list);
    // The "edef" setting hands the reply to a mailto opening. Otherwise the reply window callback
    // gets it; when neither applies, nothing happens.
    if (settings_.get("UseToReply") == "edef") settings_.open_mailto(reply.to, reply.subject);
    else if (reply_window) reply_window(reply);
}

void TForm5::headers_command(int row, bool source) {
    const int tab = PageControl1_.currentIndex();
    // Only an explicit row works here: a negative row gives no record and the command does
    // nothing.
    const t_record* r = record_at(tab, row);
    if (!r) return;
    if (source) open_text_window(settings_.text(101), source_text(*r, settings_));
    else open_text_window(settings_.text(47), internet_headers_text(*r));
}

void TForm5::parts_list_command() {
    const int tab = PageControl1_.currentIndex();
    if (tab == tab_log) return;
    const t_preview& preview = viewer(tab).preview();
    if (!preview.has_parts()) return;
    settings_.boxes().information(parts_list_text(preview));
}

void TForm5::open_text_window(const std::string& title, const std::string& text) {
    // The dialog deletes itself when it is closed; text_window_ only tracks the most recent one.
    auto* window = new QDialog(this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(qt_text(" " + title));
    auto* l = new QVBoxLayout(window);
    auto* edit = new QPlainTextEdit(window);
    edit->setReadOnly(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    edit->setFont(mono);
    std::string lines = text;
    // The program's own line breaks (CR alone, or CR LF) become the widget's.
    std::string shown;
    shown.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == '\r') {
            shown += '\n';
            if (i + 1 < lines.size() && lines[i + 1] == '\n') ++i;
        } else {
            shown += lines[i];
        }
    }
    edit->setPlainText(qt_text(shown));
    l->addWidget(edit);
    window->resize(640, 420);
    connect(window, &QObject::destroyed, this, [this, window] {
        // Cleared only if this is still the tracked window, so closing an older window leaves a
        // newer one tracked.
        if (text_window_ == window) text_window_ = nullptr;
    });
    text_window_ = window;
    window->show();
}

void TForm5::run_menu_code(const std::string& code, int row) {
    // A code not listed below does nothing.
    if (code == "get") get_command(row);
    else if (code == "sav") save_command(row);
    else if (code == "del") delete_command(false, row);
    else if (code == "hdr") headers_command(row, false);
    else if (code == "src") headers_command(row, true);
    else if (code == "rpl") reply_command(row);
}

void TForm5::build_row_menu(QMenu& menu, int tab, int row) {
    menu.clear();
    // Every item is disabled while the worker of this grid's tab runs.
    const bool busy = tab == tab_inbox ? manager_->inbox_busy() : manager_->trash_busy();
    const bool can_reply = settings_.get("UseToReply") == "edef" || static_cast<bool>(reply_window);
    struct t_item {
        std::string text, code;
        bool enabled;
    };
    std::vector<t_item> items;
    // Fetching is only offered in the inbox, and it becomes the menu's default action below.
    if (tab == tab_inbox) items.push_back({settings_.text(94) + "\tCtrl+G", "get", true});
    items.push_back({settings_.text(50) + "...\tCtrl+S", "sav", true});
    items.push_back({settings_.text(47), "hdr", true});
    items.push_back({settings_.text(101), "src", true});
    items.push_back({settings_.text(128) + "...\tCtrl+R", "rpl", can_reply});
    // An item with an empty code stands for the separator.
    items.push_back({});
    items.push_back({settings_.text(tab == tab_inbox ? 43 : 41) + "\tDelete", "del", true});
    for (const t_item& item : items) {
        if (item.code.empty()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(qt_text(item.text));
        action->setData(QString::fromStdString(item.code));
        action->setEnabled(item.enabled && !busy);
        if (item.code == "get") menu.setDefaultAction(action);
        // Queued, so that the menu is closed before a question or a dialog opens.
        connect(action, &QAction::triggered, this, [this, code = item.code, row] {
            QMetaObject::invokeMethod(
                this, [this, code, row] { guarded("row menu", [&] { run_menu_code(code, row); }); }, Qt::QueuedConnection);
        });
    }
}

// ---- keys -------------------------------------------------------------------------------------------

bool TForm5::window_key(QKeyEvent& event) {
    // Only Shift, Ctrl and Alt are compared, so other modifiers such as the keypad flag do not
    // stop a key from matching.
    const auto mods = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Esc stops from every tab, as the stop button does; F6 works everywhere too.
    if (mods == Qt::NoModifier && event.key() == Qt::Key_Escape) {
        stop_command();
        return true;
    }
    if (mods == Qt::NoModifier && event.key() == Qt::Key_F6) {
        if (on_main_window) on_main_window();
        return true;
    }
    // The errors tab has no other commands: their keys do nothing there, as their buttons are disabled.
    if (PageControl1_.currentIndex() == tab_log) return false;
    if (mods == Qt::NoModifier) {
        switch (event.key()) {
            case Qt::Key_F5: refresh_command(); return true;
            default: break;
        }
    }
    if (mods == Qt::ControlModifier) {
        switch (event.key()) {
            case Qt::Key_G: get_command(); return true;
            case Qt::Key_S: save_command(); return true;
            case Qt::Key_R: reply_command(); return true;
            default: break;
        }
    }
    return false;
}

bool TForm5::grid_key(QKeyEvent& event, int tab) {
    const auto mods = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    // Delete and Shift+Delete both delete; Shift is passed on as the flag.
    if (event.key() == Qt::Key_Delete && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        delete_command(mods == Qt::ShiftModifier);
        return true;
    }
    if (event.key() == Qt::Key_F7 && mods == Qt::NoModifier) {
        parts_list_command();
        return true;
    }
    // The row menu from the keyboard: the Menu key or Shift+F10, at the current row.
    if ((event.key() == Qt::Key_Menu && mods == Qt::NoModifier) || (event.key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        TMemoGridX& g = grid(tab);
        const int row = g.current_row();
        // With no current row the key is still consumed, but no menu opens.
        if (row < 0) return true;
        // The menu opens 16 pixels inside column 1 of the current row, level with the middle of
        // the row.
        const QRect cell = g.visualRect(g.model()->index(row, 1));
        QMenu menu;
        build_row_menu(menu, tab, row);
        menu.exec(g.viewport()->mapToGlobal(QPoint(cell.left() + 16, cell.center().y())));
        return true;
    }
    // The space bar checks the current row, as a click on its mark does.
    return false;
}

bool TForm5::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses are examined; every other event goes on to the default filter.
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto& key = static_cast<QKeyEvent&>(*event);
    bool handled = false;
    // Window keys are tried first, so Esc and F6 work from any widget; grid keys only apply to
    // events on the two grids.
    guarded("mail manager key", [&] {
        handled = window_key(key);
        if (!handled && watched == &mg_main_) handled = grid_key(key, tab_inbox);
        if (!handled && watched == &mg_dele_) handled = grid_key(key, tab_trash);
    });
    return handled || QWidget::eventFilter(watched, event);
}

// ---- state -------------------------------------------------------------------------------------------

void TForm5::update_commands() {
    const int tab = PageControl1_.currentIndex();
    const bool can_reply = settings_.get("UseToReply") == "edef" || static_cast<bool>(reply_window);
    // Stop (as Esc) stops every work, from every tab: the first error brings the errors tab
    // forward while other accounts may still be listing.
    buttons_[b_stop]->setEnabled(manager_->inbox_busy() || manager_->trash_busy());
    if (tab == tab_log) {
        // The errors tab offers no commands except stop, and no progress bar.
        for (t_button b : {b_get, b_save, b_delete, b_reply, b_refresh}) buttons_[b]->setEnabled(false);
        LablX1_.setText(manager_->had_errors() ? qt_text(settings_.text(171)) : QString());
        ProgressBar1_.hide();
        place_progress();
        return;
    }
    // Everything below depends only on whether the worker of the tab on display is busy.
    const bool busy = tab == tab_inbox ? manager_->inbox_busy() : manager_->trash_busy();
    const bool row = current_record(tab) != nullptr;
    buttons_[b_refresh]->setEnabled(!busy);
    buttons_[b_reply]->setEnabled(!busy && row && can_reply);
    buttons_[b_delete]->setEnabled(!busy && row);
    buttons_[b_save]->setEnabled(!busy && row);
    buttons_[b_get]->setEnabled(tab == tab_inbox && !busy && row);
    buttons_[b_delete]->set_hint(settings_.text(tab == tab_inbox ? 43 : 41) + "  <b>Delete");
    LablX1_.setText(qt_text(tab == tab_inbox ? inbox_status_ : trash_status_));
    // The inbox bar follows its own visibility flag; the trash bar shows exactly while the trash
    // reader runs.
    ProgressBar1_.setVisible(tab == tab_inbox ? inbox_progress_visible_ : manager_->trash_busy());
    ProgressBar1_.setValue(tab == tab_inbox ? inbox_progress_ : trash_progress_);
    place_progress();
}

void TForm5::tab_changed(int tab) {
    // A tab counts as seen only while the window is visible, so setting the tab before the window
    // is shown marks nothing.
    if (tab != tab_log && isVisible()) page_seen_[tab] = true;
    // The trash is read when its tab is first shown.
    if (tab == tab_trash && !manager_->list.trash_loaded && !manager_->trash_busy()) {
        trash_progress_ = 0;
        // The reader appends to the trash list on its own thread: the grid lets go of the list
        // until the reading is over.
        mg_dele_.bind(nullptr, {"from", "subject", "date", "size"}, settings_.is_yes("ManagerGroup"));
        // While the list is unbound, record_at gives no trash records, so commands and cells
        // cannot reach rows the reader is still appending.
        trash_bound_ = false;
        trash_status_ = settings_.text(170);
        // A false result means no reader was started, so the grid takes the list back at once;
        // otherwise set_trash_status rebinds it when the reading ends.
        if (!manager_->read_trash()) {
            mg_dele_.bind(&manager_->list.trash, {"from", "subject", "date", "size"}, settings_.is_yes("ManagerGroup"));
            trash_bound_ = true;
        }
    }
    if (tab != tab_log) show_preview(tab, false);
    update_commands();
}

void TForm5::check_all(int tab) {
    // Rows can only be checked in grouped mode.
    if (!settings_.is_yes("ManagerGroup")) return;
    if (tab == tab_trash && manager_->trash_busy()) return;
    TMemoTableX& table = tab == tab_inbox ? manager_->list.inbox : manager_->list.trash;
    const int checked = checked_count(tab);
    // Everything is checked when fewer rows are checked than unchecked, and everything is cleared
    // otherwise. For example, with 10 rows and 3 checked, 3 < 7, so all 10 become checked; with 5
    // checked, 5 < 5 is false, so all are cleared.
    const bool mark = checked < table.count() - checked;
    for (int i = 0; i < table.count(); ++i) table.get_item(i)->checked = mark;
    grid(tab).viewport()->update();
}

t_record* TForm5::record_at(int tab, int row) const {
    if (tab == tab_log || row < 0) return nullptr;
    // Trash rows are hidden while the reader runs or the grid is unbound, because the reader
    // appends to that list on its own thread.
    if (tab == tab_trash && (manager_->trash_busy() || !trash_bound_)) return nullptr;
    const TMemoTableX& table = tab == tab_inbox ? manager_->list.inbox : manager_->list.trash;
    // A row past the end of the table gives null instead of a record.
    return row < table.count() ? table.get_item(row) : nullptr;
}

t_record* TForm5::current_record(int tab) const {
    if (tab == tab_log) return nullptr;
    // grid() is non-const, so constness is cast away here only to read the current row.
    return record_at(tab, const_cast<TForm5*>(this)->grid(tab).current_row());
}

int TForm5::checked_count(int tab) const {
    // Outside grouped mode, and in the trash while it is being read, nothing counts as checked.
    if (!settings_.is_yes("ManagerGroup") || (tab == tab_trash && manager_->trash_busy())) return 0;
    const TMemoTableX& table = tab == tab_inbox ? manager_->list.inbox : manager_->list.trash;
    int n = 0;
    for (int i = 0; i < table.count(); ++i) n += table.get_item(i)->checked ? 1 : 0;
    return n;
}

// Removes the error icon that show_errors_tab puts on the errors tab.
void TForm5::clear_error_mark() { PageControl1_.setTabIcon(tab_log, QIcon()); }

fs::path TForm5::save_folder() const {
    // "udt" means the desktop folder and "udr" the process's current folder; any other value uses
    // the user's own folder, converted by win_to_utf8.
    const std::string& where = settings_.get("SaveFolder");
    if (where == "udt") return desktop_dir();
    if (where == "udr") return fs::current_path();
    return fs::path(win_to_utf8(settings_.get("SaveUserFolder")));
}

}  // namespace zv

// The main window: the toolbar, the account grid and the place where every user action of the
// watcher arrives (buttons, keys, the grid, the tray, the popup). All of them end in a numbered
// command or an action code. It also runs the one-second check timer that saves changed accounts
// and runs the scheduler pass, and the orderly shutdown that waits for running checks while still
// serving their completion calls.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <unordered_map>

#include "accounts/account_edits.h"
#include "toolkit/MemoGridX.h"
#include "toolkit/controls.h"
#include "toolkit/qt_main_thread.h"
#include "watch/actions.h"
#include "watch/notice.h"
#include "watch/notice_face.h"
#include "watch/watch_logic.h"

namespace zv {

// The windows the main window opens; each is absent until it exists, and its buttons and menu
// items are disabled meanwhile.
struct t_main_windows {
    t_account_editor account_editor;               // edits an account; true for OK
    std::function<bool()> preferences;             // the modal preferences window; true for OK
    std::function<void(int account)> mail_manager;  // -1: every enabled account
    std::function<void(int account)> write_mail;    // a new message from the account
};

class TForm1 : public QWidget {
public:
    // `with_tray`: the desktop offers a tray; without one the window is the program.
    TForm1(t_registry& settings, bool with_tray);
    ~TForm1() override;

    // The other windows, as they come to exist; their buttons follow.
    void set_windows(t_main_windows windows);

    bool has_tray() const { return face_.tray() != nullptr; }
    // Shows the window at start on a desktop without a tray. While there is none, the desktop is
    // asked every few seconds whether it offers one now (a panel started after the program); the
    // first time it does, the icon is added and this window hides, unless the user opened it.
    void show_without_tray();
    // One such look; the timer calls it.
    void look_for_tray();
    bool looking_for_tray() const { return tray_search_timer_.isActive(); }
    // Whether the desktop offers a tray now; tests replace it.
    std::function<bool()> tray_available;
    // A second start of the program asks for the window: the one open dialog, else the main window.
    void bring_forward();
    // The orderly end: stop the checks (storing their results), save, and leave the event loop.
    void end_program();
    // Holds the scheduler (no check starts, nothing is saved) while a dialog needs it quiet.
    void pause_checks(bool paused);

    // ---- commands and actions ----
    void command(int number);
    void account_action(const std::string& code, int row);
    void tray_action(bool notice_running);
    void popup_action(int reason);
    void run_code(const std::string& code);  // "omw", "chn", "odc", "odb", "omm"
    void open_main_window();
    void hide_to_tray();
    void move_account(int delta);
    void new_account();
    void edit_account(int row);
    void remove_account(int row);
    void setup_additional_button();
    // Takes the texts anew, after the language changed.
    void apply_texts();

    // ---- parts the tests look at ----
    t_watcher& watcher() { return watcher_; }
    t_mail_notice& notice() { return notice_; }
    t_notice_face& face() { return face_; }
    TMemoGridX& grid() { return mg_main_; }
    TButnX& button(int n);  // ButnX1 .. ButnX8
    QLabel& count_label() { return LablX1_; }
    // The menus as they would be shown now (built anew).
    QMenu* build_tray_menu(QMenu* into);
    QMenu* build_account_menu(QMenu* into, int row);
    // Opens the account menu of a row at a screen position (mouse, Menu key, Shift+F10).
    void open_account_menu(int row, QPoint at);
    bool preferences_open() const { return preferences_open_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build_toolbar();
    void build_grid();
    void connect_tray();
    bool form_key_down(QKeyEvent& event);
    bool grid_key(QKeyEvent& event);
    bool window_key(QKeyEvent& event);
    bool draw_cell(QStyleOptionViewItem& option, int row, const std::string& field);
    const QPixmap& progress_image(t_record& account, const QPalette& palette);
    void fill_menu(QMenu* menu, const std::vector<t_menu_item>& items, const std::function<void(const std::string&)>& run);
    void check_timer_tick();
    void repaint_accounts();
    void update_buttons();
    void clear_progress_images();
    bool ask_shutdown();
    void shutdown();
    void restore_position();
    void save_position();

    t_registry& settings_;
    t_main_windows windows_;
    t_notice_face face_;
    t_mail_notice notice_;
    t_qt_main_thread main_thread_;
    t_watcher watcher_;
    TPanlX PanlX1_;
    TButnX ButnX1_, ButnX2_, ButnX3_, ButnX4_, ButnX5_, ButnX6_, ButnX7_, ButnX8_;
    QLabel LablX1_;
    TMemoGridX mg_main_;
    QMenu tray_menu_;
    QTimer check_timer_;
    QTimer tray_click_timer_;
    QTimer tray_search_timer_;
    bool shown_for_want_of_tray_ = false;
    std::unordered_map<const t_record*, QPixmap> progress_images_;
    bool preferences_open_ = false;
    bool was_maximized_ = false;
    bool shut_down_ = false;
    bool position_known_ = false;  // read from the settings or shown: worth storing
};

// The desktop reports a locked screen (org.freedesktop.ScreenSaver or logind); "not locked" when
// neither answers.
bool is_workstation_locked();

}  // namespace zv

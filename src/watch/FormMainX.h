// The main window: the account grid, the one-second check timer that saves changed accounts and
// runs the scheduler pass, and the orderly shutdown that waits for running checks while still
// serving their completion calls. Its full look (toolbar, menus, notice) comes later; the logic
// lives in t_watcher.
#pragma once

#include <QAbstractTableModel>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include "watch/watch_logic.h"

namespace zv {

// Blocking calls from the workers into the main thread, through Qt's event loop.
class t_qt_main_thread : public QObject, public t_main_thread {
public:
    void call(const std::function<void()>& f) override;
};

// The account table as the grid shows it: name with the enabled check mark, and state.
class t_account_model : public QAbstractTableModel {
public:
    t_account_model(t_registry& settings, t_watcher& watcher) : settings_(settings), watcher_(watcher) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void refresh();

private:
    t_registry& settings_;
    t_watcher& watcher_;
};

// The notice until the real one exists: it records what was asked of it.
class t_recorded_notice : public t_notice {
public:
    int notices = 0;
    void notify_new_mail() override;
    void stop_notice() override;
};

class TForm1 : public QWidget {
public:
    explicit TForm1(t_registry& settings);
    ~TForm1() override;

    // True while a desktop tray holds the program; without one the window stays shown.
    bool has_tray() const { return tray_ != nullptr; }
    // The orderly end: stop the checks (storing their results), save, and leave the event loop.
    void end_program();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void check_timer_tick();
    void shutdown();
    void restore_position();
    void save_position();
    void update_count_label();

    t_registry& settings_;
    t_recorded_notice notice_;
    t_qt_main_thread main_thread_;
    t_watcher watcher_;
    t_account_model model_;
    QTableView grid_;
    QLabel count_label_;
    QTimer check_timer_;
    QSystemTrayIcon* tray_ = nullptr;
    bool shut_down_ = false;
};

// The desktop reports a locked screen (org.freedesktop.ScreenSaver or logind); "not locked" when
// neither answers.
bool is_workstation_locked();

}  // namespace zv

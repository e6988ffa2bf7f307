#include "watch/FormMainX.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include "platform/codepage.h"
#include "platform/locale.h"
#include "toolkit/qt_text.h"
#include "toolkit/window_place.h"
#include "platform/guard.h"

namespace zv {
namespace {


constexpr int design_width = 473, design_height = 243;
constexpr int min_height = 150;

}  // namespace

TForm1::TForm1(t_registry& settings, bool with_tray)
    : settings_(settings),
      face_(settings, with_tray),
      notice_(settings, face_),
      watcher_(settings, notice_, main_thread_, system_tickclock()) {
    const QStringList version = QStringLiteral(ZV_VERSION).split(QLatin1Char('.'));
    setWindowTitle(QStringLiteral(" Zidirevor %1.%2").arg(version.value(0), version.value(1)));
    setWindowIcon(face_.main_icon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_toolbar();
    build_grid();
    layout->addWidget(&PanlX1_);
    layout->addWidget(&mg_main_, 1);
    // The window can change only its height.
    resize(design_width, design_height);
    setFixedWidth(design_width);
    setMinimumHeight(min_height);
    restore_position();

    watcher_.repaint = [this] { repaint_accounts(); };
    face_.on_blink = [this] { guarded("blink", [this] { notice_.blink(); }); };
    face_.popup().on_click = [this](int reason) { guarded("popup", [this, reason] { popup_action(reason); }); };
    connect_tray();
    setup_additional_button();
    apply_texts();
    connect(&check_timer_, &QTimer::timeout, this, [this] { check_timer_tick(); });
    check_timer_.start(1000);
    tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    connect(&tray_search_timer_, &QTimer::timeout, this, [this] { look_for_tray(); });
}

TForm1::~TForm1() { shutdown(); }

void TForm1::build_toolbar() {
    PanlX1_.setParent(this);
    PanlX1_.setFixedHeight(33);
    PanlX1_.set_colours(QColor(0xFF, 0xFF, 0xFF), palette().color(QPalette::Button));
    struct button {
        TButnX& b;
        int x;
        const char* glyph;
        std::function<void()> click;
    };
    const button buttons[] = {
        {ButnX1_, 16, "tb_new", [this] { new_account(); }},
        {ButnX2_, 41, "tb_properties", [this] { edit_account(mg_main_.current_row()); }},
        {ButnX3_, 66, "tb_remove", [this] { remove_account(mg_main_.current_row()); }},
        {ButnX4_, 100, "tb_check", [this] { notice_.stop_notice(); command(cmd_force_checking); }},
        {ButnX6_, 125, "tb_manager", [this] { notice_.stop_notice(); command(cmd_mail_manager); }},
        {ButnX8_, 159, "tb_write", [this] {
             if (windows_.write_mail) windows_.write_mail(mg_main_.current_row());
         }},
        {ButnX7_, 423, "tb_preferences", [this] { command(cmd_preferences); }},
    };
    for (const button& b : buttons) {
        b.b.setParent(&PanlX1_);
        b.b.move(b.x, 4);
        b.b.setIcon(program_icon(b.glyph));
        connect(&b.b, &QToolButton::clicked, this, [click = b.click] { guarded("button", click); });
    }
    ButnX5_.setParent(&PanlX1_);
    ButnX5_.setFixedSize(37, 25);
    ButnX5_.move(377, 4);
    connect(&ButnX5_, &QToolButton::clicked, this, [this] {
        guarded("button", [this] {
            notice_.stop_notice();
            run_code(settings_.get("AddAction"));
            if (settings_.is_yes("HideAfter")) hide_to_tray();
        });
    });
    LablX1_.setParent(&PanlX1_);
    LablX1_.move(199, 9);
    LablX1_.resize(170, 16);
}

void TForm1::apply_texts() {
    const std::pair<TButnX*, std::pair<int, const char*>> hints[] = {
        {&ButnX1_, {44, "Insert"}}, {&ButnX2_, {45, "Enter"}}, {&ButnX3_, {3, "Delete"}}, {&ButnX4_, {4, "F5"}},
        {&ButnX6_, {32, "F6"}},     {&ButnX8_, {184, "F9"}},   {&ButnX7_, {46, "F10"}},
    };
    for (const auto& [b, hint] : hints) b->set_hint(settings_.text(hint.first) + " <b>" + hint.second);
    repaint_accounts();
}

void TForm1::build_grid() {
    mg_main_.bind(&settings_.accounts, {"name", "state"}, true);
    mg_main_.set_column_width("name", 214);
    mg_main_.set_column_width("state", 175);
    mg_main_.horizontalHeader()->setStretchLastSection(true);
    mg_main_.draw_cell = [this](QPainter&, QStyleOptionViewItem& o, int row, const std::string& field) {
        return draw_cell(o, row, field);
    };
    mg_main_.on_key = [this](QKeyEvent& e) { return form_key_down(e) || grid_key(e) || window_key(e); };
    mg_main_.on_double_click = [this](int row) {
        guarded("double click", [this, row] {
            if (const t_record* r = settings_.accounts.get_item(row)) account_action(double_click_action(*r), row);
        });
    };
    mg_main_.on_context = [this](int row, QPoint at) { open_account_menu(row, at); };
    mg_main_.model_of().on_check_changed = [this](t_record& r) {
        r.set_asinteger("check", r.checked ? 1 : 0);
        watcher_.accounts_saved = false;
    };
    connect(mg_main_.selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { update_buttons(); });
    if (settings_.accounts.count() > 0) mg_main_.set_current_row(0);
}

void TForm1::connect_tray() {
    QSystemTrayIcon* tray = face_.tray();
    if (!tray) return;
    face_.set_tip(settings_.text(26) + ": 0");
    // The menu is built anew each time it opens; opening it ends the notice.
    tray->setContextMenu(&tray_menu_);
    // Its default item follows the notice as it was when the user opened the menu.
    connect(&tray_menu_, &QMenu::aboutToShow, this, [this] {
        guarded("tray menu", [this] {
            build_tray_menu(&tray_menu_);
            notice_.stop_notice();
        });
    });
    // Desktops that speak the StatusNotifier protocol send one activation per click and no double
    // click; X11 trays send a click before the double click. A click therefore waits for the
    // double-click time, and either way the tray action runs once.
    tray_click_timer_.setSingleShot(true);
    tray_click_timer_.setInterval(QApplication::doubleClickInterval());
    auto act = [this] {
        if (shut_down_) return;
        guarded("tray", [this] {
            tray_action(notice_.running());
            notice_.stop_notice();
        });
    };
    connect(&tray_click_timer_, &QTimer::timeout, this, act);
    connect(tray, &QSystemTrayIcon::activated, this, [this, act](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            tray_click_timer_.start();
        } else if (reason == QSystemTrayIcon::DoubleClick) {
            tray_click_timer_.stop();
            act();
        }
    });
}

void TForm1::show_without_tray() {
    show();
    shown_for_want_of_tray_ = true;
    // A panel started after the program (both at login) offers its tray a few seconds later.
    tray_search_timer_.start(3000);
}

void TForm1::look_for_tray() {
    if (has_tray() || shut_down_) {
        tray_search_timer_.stop();
        return;
    }
    if (!tray_available || !tray_available()) return;
    tray_search_timer_.stop();
    face_.add_tray();
    connect_tray();
    repaint_accounts();  // the tip
    // The window was there only because the tray was not; a window the user opened, or one with a
    // dialog over it, stays.
    if (shown_for_want_of_tray_ && !preferences_open_ && !QApplication::activeModalWidget()) hide();
    shown_for_want_of_tray_ = false;
}

TButnX& TForm1::button(int n) {
    TButnX* all[] = {&ButnX1_, &ButnX2_, &ButnX3_, &ButnX4_, &ButnX5_, &ButnX6_, &ButnX7_, &ButnX8_};
    return *all[std::clamp(n, 1, 8) - 1];
}

void TForm1::set_windows(t_main_windows w) {
    windows_ = std::move(w);
    update_buttons();
}

void TForm1::update_buttons() {
    const bool row = mg_main_.current_row() >= 0;
    ButnX1_.setEnabled(static_cast<bool>(windows_.account_editor));
    ButnX2_.setEnabled(row && windows_.account_editor);
    ButnX3_.setEnabled(row);
    ButnX6_.setEnabled(static_cast<bool>(windows_.mail_manager));
    ButnX8_.setEnabled(static_cast<bool>(windows_.write_mail));
    ButnX7_.setEnabled(windows_.preferences && !preferences_open_);
}

void TForm1::pause_checks(bool paused) {
    if (paused) check_timer_.stop();
    else if (!shut_down_) check_timer_.start();
}

void TForm1::check_timer_tick() {
    if (shut_down_ || watcher_.shutting_down.load() != 0) return;
    // The timer's slot: what a pass throws is reported and stays here; the next tick goes on.
    guarded("check timer", [this] {
        // While the screen is locked nothing happens and no time passes for the scheduler: the
        // locked time is credited to every account at the first pass afterwards.
        if (settings_.is_yes("NoCheckIfLocked") && is_workstation_locked()) return;
        if (!watcher_.accounts_saved) {
            settings_.save_accounts();
            watcher_.accounts_saved = true;
            watcher_.passwords_due = true;
        }
        // Passwords the file still holds go to the desktop's keyring, on a worker.
        if (watcher_.passwords_due) watcher_.sync_passwords();
        const bool started = watcher_.pass();
        if (started || settings_.is_yes("ShowWait")) mg_main_.viewport()->update();
        if (started) repaint_accounts();
    });
}

void TForm1::repaint_accounts() {
    mg_main_.refresh();
    update_buttons();
    const std::string text = settings_.text(26) + ": " + int_to_str(watcher_.total_count);
    LablX1_.setText(qt_text(text));
    if (!shut_down_) face_.set_tip(text);
}

// ---- closing, minimising, shutting down ----------------------------------------------------------

bool TForm1::ask_shutdown() { return settings_.boxes().question(settings_.text(10) + "  "); }

void TForm1::closeEvent(QCloseEvent* event) {
    if (shut_down_) {
        event->accept();
        return;
    }
    event->ignore();
    // Without a tray the close box cannot hide the program anywhere: it asks, as when the tray
    // does not take the window.
    if (settings_.is_yes("TrayOnClose") && has_tray()) {
        hide_to_tray();
        return;
    }
    if (!ask_shutdown()) {
        hide_to_tray();  // "No" turns the close into a minimise, which hides to the tray
        return;
    }
    end_program();
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (!(windowState() & Qt::WindowMinimized)) {
        was_maximized_ = windowState() & Qt::WindowMaximized;
        return;
    }
    // Minimising hides to the tray, unless the close box does that already.
    if (!settings_.is_yes("TrayOnClose") && has_tray())
        QTimer::singleShot(0, this, [this] { hide_to_tray(); });
}

void TForm1::end_program() {
    guarded("shutdown", [this] { shutdown(); });  // the program ends however the shutdown went
    QApplication::quit();
}

void TForm1::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    check_timer_.stop();
    tray_click_timer_.stop();
    notice_.stop_notice();
    notice_.stop_sound(true);
    face_.set_tip(settings_.text(165));
    // Every running check is asked to stop; its completion call still runs (served here) and
    // stores its result before the wait ends.
    watcher_.stop_all([] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    });
    face_.hide_tray();
    if (!watcher_.accounts_saved) {
        settings_.save_accounts();
        watcher_.accounts_saved = true;
    }
    save_position();
}

void TForm1::restore_position() {
    // At first start (nothing stored, or nothing readable) the window stands in the middle of the
    // screen.
    QScreen* primary = QApplication::primaryScreen();
    const QRect primary_area = primary ? primary->availableGeometry() : QRect(0, 0, 1024, 768);
    move(primary_area.center() - rect().center());
    const std::optional<QRect> stored = stored_window_place(settings_.get("MainWindowPos"));
    if (!stored) return;
    // Left, top and height; the width stays as designed. The window is kept whole on the screen
    // where it was, or on the primary screen when that screen is gone.
    QScreen* screen = QApplication::screenAt(stored->topLeft() + QPoint(20, 20));
    if (!screen) screen = QApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int stored_h = stored->height();
    const int h = std::clamp(stored_h > 0 ? stored_h : height(), min_height, std::max(min_height, area.height()));
    const int left = std::clamp(stored->left(), area.left(), std::max(area.left(), area.right() + 1 - width()));
    const int top = std::clamp(stored->top(), area.top(), std::max(area.top(), area.bottom() + 1 - h));
    resize(width(), h);
    move(left, top);
    position_known_ = true;
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    position_known_ = true;
}

void TForm1::save_position() {
    if (!position_known_) return;  // a window that never stood anywhere keeps what was stored
    settings_.set("MainWindowPos", int_to_str(x()) + "," + int_to_str(y()) + "," + int_to_str(width()) + "," +
                                       int_to_str(height()));
    settings_.save(group_main_window);
}

bool is_workstation_locked() {
    // The desktop's screen saver first; then logind's view of this session. Each answers within
    // 200 ms or counts as "not locked", so a missing service never holds up the timer.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                             QStringLiteral("org.freedesktop.ScreenSaver"), session);
        if (saver.isValid()) {
            saver.setTimeout(200);
            QDBusReply<bool> active = saver.call(QStringLiteral("GetActive"));
            if (active.isValid()) return active.value();
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return false;
    QDBusInterface login(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
                         QStringLiteral("org.freedesktop.login1.Session"), system);
    if (!login.isValid()) return false;
    login.setTimeout(200);
    const QVariant locked = login.property("LockedHint");
    return locked.isValid() && locked.toBool();
}

}  // namespace zv

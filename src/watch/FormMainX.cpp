#include "watch/FormMainX.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QHeaderView>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale.h"

namespace zv {
namespace {

QString qt_text(const std::string& win_text) { return QString::fromUtf8(win_to_utf8(win_text)); }

}  // namespace

void t_qt_main_thread::call(const std::function<void()>& f) {
    if (QThread::currentThread() == thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(this, [&f] { f(); }, Qt::BlockingQueuedConnection);
}

// ---- the grid's model ----------------------------------------------------------------------

int t_account_model::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : settings_.accounts.count(); }

int t_account_model::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant t_account_model::data(const QModelIndex& index, int role) const {
    const t_record* r = settings_.accounts.get_item(index.row());
    if (!r) return {};
    if (role == Qt::DisplayRole) return qt_text(r->get_asstring(index.column() == 0 ? "name" : "state"));
    if (role == Qt::CheckStateRole && index.column() == 0) return r->checked ? Qt::Checked : Qt::Unchecked;
    return {};
}

QVariant t_account_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return qt_text(section == 0 ? settings_.text(8) : settings_.text(26));
}

Qt::ItemFlags t_account_model::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool t_account_model::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0) return false;
    t_record* r = settings_.accounts.get_item(index.row());
    r->checked = value.toInt() == Qt::Checked;
    r->set_asinteger("check", r->checked ? 1 : 0);
    watcher_.accounts_saved = false;
    emit dataChanged(index, index);
    return true;
}

void t_account_model::refresh() {
    beginResetModel();
    endResetModel();
}

void t_recorded_notice::notify_new_mail() {
    ++notices;
    std::fprintf(stderr, "zidirevor: new mail\n");
}

void t_recorded_notice::stop_notice() {}

// ---- the window ----------------------------------------------------------------------------

TForm1::TForm1(t_registry& settings)
    : settings_(settings), watcher_(settings, notice_, main_thread_, system_tickclock()), model_(settings, watcher_) {
    setWindowTitle(QStringLiteral("Zidirevor"));
    auto* layout = new QVBoxLayout(this);
    grid_.setModel(&model_);
    grid_.horizontalHeader()->setStretchLastSection(true);
    grid_.verticalHeader()->hide();
    grid_.setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(&grid_);
    layout->addWidget(&count_label_);
    resize(360, 300);
    restore_position();
    watcher_.repaint = [this] { model_.refresh(); };

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
        tray_->setToolTip(qt_text(settings_.text(26) + ": 0"));
        tray_->show();
        connect(tray_, &QSystemTrayIcon::activated, this, [this] { show(); });
    }
    connect(&check_timer_, &QTimer::timeout, this, [this] { check_timer_tick(); });
    check_timer_.start(1000);
}

TForm1::~TForm1() { shutdown(); }

void TForm1::check_timer_tick() {
    if (shut_down_ || watcher_.shutting_down.load() != 0) return;
    // While the screen is locked nothing happens and no time passes for the scheduler: the locked
    // time is credited to every account at the first pass afterwards.
    if (settings_.is_yes("NoCheckIfLocked") && is_workstation_locked()) return;
    if (!watcher_.accounts_saved) {
        settings_.save_accounts();
        watcher_.accounts_saved = true;
    }
    const bool started = watcher_.pass();
    if (started || settings_.is_yes("ShowWait")) model_.refresh();
    update_count_label();
}

void TForm1::update_count_label() {
    const QString text = qt_text(settings_.text(26) + ": " + int_to_str(watcher_.total_count));
    count_label_.setText(text);
    if (tray_) tray_->setToolTip(text);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // With a tray the close box hides the window to it; the program ends by its menu or a signal.
    if (tray_ && settings_.is_yes("TrayOnClose") && !shut_down_) {
        hide();
        event->ignore();
        return;
    }
    event->accept();
    end_program();
}

void TForm1::end_program() {
    shutdown();
    QApplication::quit();
}

void TForm1::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    check_timer_.stop();
    if (tray_) tray_->setToolTip(qt_text(settings_.text(165)));
    // Every running check is asked to stop; its completion call still runs (served here) and
    // stores its result before the wait ends.
    watcher_.stop_all([] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    });
    if (tray_) tray_->hide();
    if (!watcher_.accounts_saved) {
        settings_.save_accounts();
        watcher_.accounts_saved = true;
    }
    save_position();
}

void TForm1::restore_position() {
    const std::string& stored = settings_.get("MainWindowPos");
    int v[4] = {0, 0, 0, 0};
    int n = 0;
    for (std::size_t at = 0; n < 4 && at <= stored.size();) {
        std::size_t comma = stored.find(',', at);
        std::int32_t x;
        if (!try_str_to_int(stored.substr(at, comma - at), x)) return;
        v[n++] = x;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (n < 4) return;
    // Left, Top and Height; the width stays as designed. The window is kept reachable.
    QRect screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->geometry() : QRect(0, 0, 1024, 768);
    int left = v[0], top = v[1];
    if (left > screen.width() - 20) left = screen.width() - width();
    if (top > screen.height() - 20) top = screen.height() - height();
    move(left, top);
    resize(width(), v[3] > 0 ? v[3] : height());
}

void TForm1::save_position() {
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

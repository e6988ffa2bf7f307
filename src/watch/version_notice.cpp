/*
 * Builds and shows the notice of a newer build. The t_update_check is given a post function that
 * queues work onto this object's thread, so the answer reaches answered() on the main thread.
 * answered() compares the announced version with the program's build and creates a
 * t_version_window, which places itself in the corner and slides in after the delay. A click or
 * close_notice() fades the window out and deletes it; the QPointer window_ then becomes null, so a
 * later check() can run again.
 */
#include "watch/version_notice.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cstdio>

#include "accounts/RegistryN.h"
#include "platform/codepage.h"
#include "toolkit/controls.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace {

constexpr int window_height = 100;
constexpr int slide_ms = 300, fade_ms = 100;
const QColor gradient_end(0xBE, 0xF2, 0xB5);
const QColor message_colour(0x00, 0x00, 0x80);  // navy
const QColor frame_colour(0xC0, 0xC0, 0xC0);

class t_version_window : public QWidget {
public:
    t_version_window(QString title, QString message, int delay_ms) : title_(std::move(title)), message_(std::move(message)) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("CheckVersion"));
        title_font_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        title_font_.setPointSize(16);
        const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon_ = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(icon_size, icon_size);
        const int width = 80 + icon_size + QFontMetrics(title_font_).horizontalAdvance(title_);
        // The message in the default font must fit as well, or it would be cut at the right.
        const int message_width = 66 + QFontMetrics(font()).horizontalAdvance(message_) + 14;
        setFixedSize(std::max(width, message_width), window_height);
        place();
        // The window stays hidden until this timer fires, so window() is already non-null during
        // the delay.
        QTimer::singleShot(delay_ms, this, [this] { appear(); });
    }

    // Fades out, then goes.
    void take_down() {
        // A window still waiting out its delay was never shown, so it is deleted at once; the
        // pending timer has this window as its context and is dropped with it.
        if (!isVisible()) {
            deleteLater();
            return;
        }
        fade_out_and_delete(*this, fade_ms);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, Qt::white);
        gradient.setColorAt(1, gradient_end);
        p.fillRect(rect(), gradient);
        p.drawPixmap(20, 20, icon_);
        p.setPen(Qt::black);
        p.setFont(title_font_);
        // The title's top sits at y 22 and the message's top at y 60, both inside the fixed height
        // of 100.
        p.drawText(QPoint(65, 22 + QFontMetrics(title_font_).ascent()), title_);
        p.setPen(message_colour);
        p.setFont(font());
        p.drawText(QPoint(66, 60 + QFontMetrics(font()).ascent()), message_);
        p.setPen(frame_colour);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) take_down();
    }

private:
    // Touches the right and bottom edges of the primary screen's work area.
    void place() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // With no primary screen an 800x600 area is assumed, which puts the window at x 800 minus
        // its width, y 500.
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
        move(area.right() + 1 - width(), area.bottom() + 1 - height());
    }

    // Rises from the bottom edge of the work area to its place.
    void appear() { slide_in(*this, slide_ms); }

    QString title_, message_;
    QFont title_font_;
    QPixmap icon_;
};

}  // namespace

t_version_notice::t_version_notice(t_registry& settings, QString title)
    : settings_(settings),
      title_(std::move(title)),
      request_([this](std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); }) {}

t_version_notice::~t_version_notice() {
    // The worker is stopped and joined before the window goes; an answer already queued finds the
    // stop flag raised and does nothing.
    request_.stop();
    delete window_.data();
}

bool t_version_notice::check() {
    if (window_) return false;
    const bool started = request_.start(update_address(settings_), [this](const std::string& answer) { answered(answer); });
    // An address no request can be made for is said in the log; the start goes on.
    if (!request_.problem().empty()) std::fprintf(stderr, "zidirevor: %s\n", win_to_utf8(request_.problem()).c_str());
    return started;
}

void t_version_notice::answered(const std::string& answer) {
    const std::string version = announced_version(answer, settings_.program_build);
    // The version is empty unless it is higher than the build; a second answer that comes while a
    // window exists is ignored.
    if (version.empty() || window_) return;
    message_ = qt_text(settings_.text(157) + " " + version);
    window_ = new t_version_window(title_, message_, show_delay_ms);
}

void t_version_notice::close_notice() {
    request_.stop();
    // The cast holds because window_ is only ever set to a t_version_window; it is null when the
    // window has already gone.
    if (auto* w = static_cast<t_version_window*>(window_.data())) w->take_down();
}

}  // namespace zv

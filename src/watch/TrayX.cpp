#include "watch/TrayX.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <system_error>

#include "platform/codepage.h"
#include "platform/colours.h"
#include "toolkit/HintsX.h"
#include "toolkit/controls.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace {

// ---- Styles ------------------------------------------------------------------------------------

// System colours as Windows numbers them: the high bit and the index of the colour.
constexpr std::uint32_t cl_btn_face = system_colour_flag | zv::cl_btn_face;
constexpr std::uint32_t cl_gray_text = system_colour_flag | zv::cl_gray_text;
constexpr std::uint32_t cl_btn_text = system_colour_flag | zv::cl_btn_text;

enum class t_show_kind { blend, slide };

struct t_popup_style {
    const char* name;
    bool band;  // a white band behind the caption, from the top down to the caption's bottom
    std::uint32_t top, bottom;  // the background's vertical gradient (below the band, if any)
    std::uint32_t caption, lines, hint, frame;
    int pad_left, pad_top, pad_right, pad_bottom;
    const char* picture;  // drawn over the background when the program folder holds it
    t_show_kind show;
};

constexpr t_popup_style popup_styles[] = {
    {"st1", false, 0xFFFFFF, 0xDDDDDD, 0x000080, 0x000000, cl_gray_text, 0xFFFFFF, 10, 8, 10, 10, nullptr, t_show_kind::blend},
    {"st2", false, 0xFFFFFF, 0xDDDDDD, cl_btn_text, cl_btn_text, cl_gray_text, 0xC0C0C0, 10, 8, 10, 10, nullptr, t_show_kind::slide},
    {"st3", true, cl_btn_face, cl_btn_face, 0x800000, cl_btn_text, cl_gray_text, 0xFFFFFF, 10, 8, 10, 10, nullptr, t_show_kind::blend},
    {"st4", false, 0xFFFFFF, 0xFFFFFF, cl_btn_text, cl_btn_text, cl_gray_text, 0xC0C0C0, 12, 10, 12, 12, "bgimg.bmp", t_show_kind::slide},
};

// Any name that is not one of the four styles gives the first.
const t_popup_style& popup_style(const std::string& name) {
    for (const auto& style : popup_styles)
        if (name == style.name) return style;
    return popup_styles[0];
}

constexpr int min_width = 170, min_height = 30;
constexpr int show_delay_ms = 500, show_ms = 400, hide_ms = 200;
constexpr int mail_icon_size = 16;
constexpr int close_mark_box = 13;  // the close mark's clickable square at the top-right corner

// The mail icon of the account lines; a drawn envelope when the program's icon is not at hand.
QPixmap mail_icon() {
    const QString resource = QStringLiteral(":/icons/xmail.svg");
    if (QFile::exists(resource)) {
        QPixmap icon = QIcon(resource).pixmap(mail_icon_size, mail_icon_size);
        if (!icon.isNull()) return icon;
    }
    QPixmap envelope(mail_icon_size, mail_icon_size);
    envelope.fill(Qt::transparent);
    QPainter p(&envelope);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x40, 0x40, 0x60), 1));
    p.setBrush(QColor(0xFF, 0xF4, 0xC8));
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
    return envelope;
}

// ---- The popup window ------------------------------------------------------------------------

class t_popup_window : public QWidget {
public:
    t_popup_window(const t_popup_content& content, const t_popup_style& look, QImage picture);

    std::function<void(int reason)> clicked;

    // Shows the window after the popup's delay, animated as its style says.
    void start();
    // Takes it down: faded out when asked and shown, else hidden at once; then deleted.
    void take_down(bool animate);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct t_line {
        QString name, count;
        QColor colour;
    };
    void measure();
    void place();
    void appear();
    QRect close_mark() const { return QRect(width() - close_mark_box - 3, 3, close_mark_box, close_mark_box); }

    const t_popup_style& style_;
    QImage picture_;
    QString caption_;
    std::vector<t_line> lines_;
    QStringList hint_;
    QFont caption_font_;
    QPixmap info_icon_, mail_icon_;
    QTimer show_timer_;
    // Positions worked out by measure().
    int header_height_ = 0, line_height_ = 0, lines_top_ = 0, hint_top_ = 0, count_right_ = 0;
};

t_popup_window::t_popup_window(const t_popup_content& content, const t_popup_style& look, QImage picture)
    : style_(look), picture_(std::move(picture)) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Splash"));

    caption_ = qt_text(content.caption);
    const QColor line_colour = colour_of_value(style_.lines, palette());
    for (const auto& line : content.lines)
        lines_.push_back({qt_text(line.name), QString::number(line.count),
                          line.coloured ? colour_of_value(line.color, palette()) : line_colour});
    if (!content.hint.empty()) hint_ = qt_text(content.hint).split(QLatin1Char('\r'), Qt::SkipEmptyParts);

    caption_font_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    caption_font_.setPointSize(16);
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    info_icon_ = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(icon_size, icon_size);
    mail_icon_ = mail_icon();

    measure();
    place();
    show_timer_.setSingleShot(true);
    show_timer_.setInterval(show_delay_ms);
    connect(&show_timer_, &QTimer::timeout, this, [this] { appear(); });
}

// The size from the texts and the style's paddings, at least the minimum size.
void t_popup_window::measure() {
    const QFontMetrics caption_metrics(caption_font_), metrics(font());
    const int icon_size = info_icon_.isNull() ? 0 : info_icon_.height();
    header_height_ = std::max(icon_size, caption_metrics.height());
    // The caption keeps clear of the close mark at the top-right corner.
    int content_width = icon_size + 10 + caption_metrics.horizontalAdvance(caption_) + close_mark_box;

    line_height_ = std::max(mail_icon_size, metrics.height()) + 4;
    int name_width = 0, count_width = 0;
    for (const auto& line : lines_) {
        name_width = std::max(name_width, metrics.horizontalAdvance(line.name));
        count_width = std::max(count_width, metrics.horizontalAdvance(line.count));
    }
    content_width = std::max(content_width, mail_icon_size + 6 + name_width + 16 + count_width);
    for (const auto& line : hint_) content_width = std::max(content_width, metrics.horizontalAdvance(line));

    lines_top_ = style_.pad_top + header_height_ + 6;
    hint_top_ = lines_top_ + line_height_ * static_cast<int>(lines_.size()) + 4;
    const int bottom = hint_.isEmpty() ? hint_top_ - 4 : hint_top_ + metrics.height() * static_cast<int>(hint_.size());

    const int width = std::max(min_width, style_.pad_left + content_width + style_.pad_right);
    const int height = std::max(min_height, bottom + style_.pad_bottom);
    count_right_ = width - style_.pad_right;
    setFixedSize(width, height);
}

// The bottom-right corner of the work area of the primary screen.
void t_popup_window::place() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    move(area.right() + 1 - width(), area.bottom() + 1 - height());
}

void t_popup_window::start() { show_timer_.start(); }

void t_popup_window::appear() {
    if (style_.show == t_show_kind::slide) {
        // Rises from the bottom edge of the work area to its place.
        slide_in(*this, show_ms);
    } else {
        auto* blend = new QPropertyAnimation(this, "windowOpacity", this);
        blend->setDuration(show_ms);
        blend->setStartValue(0.0);
        blend->setEndValue(1.0);
        setWindowOpacity(0.0);
        show();
        blend->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void t_popup_window::take_down(bool animate) {
    clicked = nullptr;
    show_timer_.stop();
    if (!animate || !isVisible()) {
        hide();
        deleteLater();
        return;
    }
    // The show animation, if still running, would fight the fading.
    for (auto* running : findChildren<QPropertyAnimation*>()) running->stop();
    fade_out_and_delete(*this, hide_ms);
}

void t_popup_window::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    const QPalette& colours = palette();

    // Background: the white band behind the caption (when the style has one), then the gradient.
    int gradient_top = inside.top();
    if (style_.band) {
        gradient_top = std::min(inside.bottom(), style_.pad_top + header_height_ + 3);
        p.fillRect(QRect(inside.left(), inside.top(), inside.width(), gradient_top - inside.top()), Qt::white);
    }
    QLinearGradient gradient(0, gradient_top, 0, inside.bottom());
    gradient.setColorAt(0, colour_of_value(style_.top, colours));
    gradient.setColorAt(1, colour_of_value(style_.bottom, colours));
    p.fillRect(QRect(inside.left(), gradient_top, inside.width(), inside.bottom() + 1 - gradient_top), gradient);
    if (!picture_.isNull()) {
        p.save();
        p.setClipRect(inside);
        p.drawImage(inside.topLeft(), picture_);
        p.restore();
    }

    // The information icon and the caption beside it.
    const int icon_size = info_icon_.isNull() ? 0 : info_icon_.height();
    p.drawPixmap(style_.pad_left, style_.pad_top + (header_height_ - icon_size) / 2, info_icon_);
    const int caption_left = style_.pad_left + icon_size + 10;
    p.setFont(caption_font_);
    p.setPen(colour_of_value(style_.caption, colours));
    p.drawText(QRect(caption_left, style_.pad_top, width() - caption_left, header_height_),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);

    // The accounts: mail icon, name, and the count at the right.
    p.setFont(font());
    int top = lines_top_;
    const int name_left = style_.pad_left + mail_icon_size + 6;
    for (const auto& line : lines_) {
        p.drawPixmap(style_.pad_left, top + (line_height_ - mail_icon_size) / 2, mail_icon_);
        p.setPen(line.colour);
        const QRect row(name_left, top, count_right_ - name_left, line_height_);
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line.name);
        p.drawText(row, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, line.count);
        top += line_height_;
    }

    // The hint about the click actions.
    const QColor hint_colour = colour_of_value(style_.hint, colours);
    p.setPen(hint_colour);
    const int hint_line = QFontMetrics(font()).height();
    for (int i = 0; i < hint_.size(); ++i)
        p.drawText(QRect(style_.pad_left, hint_top_ + i * hint_line, width() - style_.pad_left, hint_line),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, hint_[i]);

    // The close mark: a small cross.
    const QRect mark = close_mark().adjusted(3, 3, -3, -3);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(hint_colour, 1.5));
    p.drawLine(mark.topLeft(), mark.bottomRight() + QPoint(1, 1));
    p.drawLine(mark.topRight() + QPoint(1, 0), mark.bottomLeft() + QPoint(0, 1));
    p.restore();

    // One pixel of frame round the window.
    p.setPen(colour_of_value(style_.frame, colours));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void t_popup_window::mousePressEvent(QMouseEvent* event) {
    int reason = 0;
    if (event->button() == Qt::LeftButton)
        reason = close_mark().contains(event->position().toPoint()) ? popup_close_mark : popup_left_click;
    else if (event->button() == Qt::RightButton)
        reason = popup_right_click;
    if (reason == 0 || !clicked) return;
    event->accept();
    auto report = clicked;
    report(reason);
}

// ---- The desktop's notification service ------------------------------------------------------

const QString notify_service = QStringLiteral("org.freedesktop.Notifications");
const QString notify_path = QStringLiteral("/org/freedesktop/Notifications");
const QString notify_interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int notify_timeout_ms = 500;  // a service that takes longer counts as absent

QDBusMessage notify_call(const QString& method) {
    return QDBusMessage::createMethodCall(notify_service, notify_path, notify_interface, method);
}

void close_notification(std::uint32_t id) {
    if (id == 0) return;
    QDBusMessage call = notify_call(QStringLiteral("CloseNotification"));
    call << QVariant::fromValue(static_cast<uint>(id));
    call.setAutoStartService(false);
    QDBusConnection::sessionBus().send(call);  // no answer is awaited
}

}  // namespace

// ---- The host ------------------------------------------------------------------------------------

t_popup_host::t_popup_host(QObject* parent) : QObject(parent) {}

t_popup_host::~t_popup_host() {
    ++request_;
    delete window_.data();
    close_notification(notification_id_);
}

bool t_popup_host::is_open() const { return window_ || notification_id_ != 0 || pending_; }

QWidget* t_popup_host::window() const { return window_.data(); }

void t_popup_host::show_popup(const t_popup_content& content, const std::filesystem::path& program_folder) {
    drop_window(false);
    if (content.total <= 0) {
        drop_notification();
        return;
    }
    if (content.style == "ntf") {
        // A notification that is still shown is replaced by the new one, not closed first.
        request_notification(content, program_folder);
        return;
    }
    drop_notification();
    open_window(content, program_folder);
}

void t_popup_host::close_popup(bool animate) {
    const bool had_window = drop_window(animate);
    const bool had_notification = drop_notification();
    if (had_window || had_notification) finish(popup_closed_by_program);
}

void t_popup_host::open_window(const t_popup_content& content, const std::filesystem::path& program_folder) {
    const t_popup_style& style = popup_style(content.style);
    QImage picture;
    std::error_code ec;
    if (style.picture != nullptr && std::filesystem::is_regular_file(program_folder / style.picture, ec))
        picture.load(QString::fromStdString((program_folder / style.picture).string()));  // a bad file draws nothing
    auto* window = new t_popup_window(content, style, std::move(picture));
    window->clicked = [this](int reason) { window_clicked(reason); };
    window_ = window;
    window->start();
}

bool t_popup_host::drop_window(bool animate) {
    if (!window_) return false;
    auto* window = static_cast<t_popup_window*>(window_.data());
    window_ = nullptr;
    window->take_down(animate);
    return true;
}

void t_popup_host::window_clicked(int reason) {
    drop_window(false);
    finish(reason);
}

void t_popup_host::finish(int reason) {
    if (!on_click) return;
    auto handler = on_click;  // the handler may replace on_click
    handler(reason);
}

// ---- Notifications -------------------------------------------------------------------------------

void t_popup_host::request_notification(const t_popup_content& content, const std::filesystem::path& program_folder) {
    const std::uint64_t request = ++request_;
    pending_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        notification_failed(content, program_folder, request);
        return;
    }
    if (!signals_connected_) {
        // Any sender: the service's unique name changes when it restarts; ids tell ours apart.
        bus.connect(QString(), notify_path, notify_interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(notification_action(uint, QString)));
        bus.connect(QString(), notify_path, notify_interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notification_closed(uint, uint)));
        signals_connected_ = true;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify_call(QStringLiteral("GetCapabilities")), notify_timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [=, this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (request != request_) return;
        QDBusPendingReply<QStringList> capabilities = *call;
        if (capabilities.isError()) {
            notification_failed(content, program_folder, request);
            return;
        }
        send_notify(content, program_folder, capabilities.value(), request);
    });
}

void t_popup_host::send_notify(const t_popup_content& content, const std::filesystem::path& program_folder,
                               const QStringList& capabilities, std::uint64_t request) {
    const bool markup = capabilities.contains(QStringLiteral("body-markup"));
    QStringList body;
    for (const auto& line : content.lines) {
        const QString text = qt_text(line.name) + QStringLiteral(": ") + QString::number(line.count);
        body << (markup ? text.toHtmlEscaped() : text);
    }
    // The left button's action is the notification's default action (a click on its body).
    QStringList actions;
    if (capabilities.contains(QStringLiteral("actions"))) {
        if (!content.left_action.empty()) actions << QStringLiteral("default") << qt_text(content.left_action);
        if (!content.right_action.empty()) actions << QStringLiteral("right") << qt_text(content.right_action);
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zidirevor"));

    QDBusMessage call = notify_call(QStringLiteral("Notify"));
    call << QStringLiteral("Zidirevor") << QVariant::fromValue(static_cast<uint>(notification_id_))
         << QStringLiteral("zidirevor") << qt_text(content.caption) << body.join(QLatin1Char('\n')) << actions
         << hints << 0;  // 0: shown until the user or the program closes it

    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, notify_timeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [=, this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        QDBusPendingReply<uint> id = *answer;
        if (request != request_) {
            // The popup was closed or renewed meanwhile: this notification must not stay.
            if (id.isValid() && id.value() != notification_id_) close_notification(id.value());
            return;
        }
        if (id.isError() || id.value() == 0) {
            notification_failed(content, program_folder, request);
            return;
        }
        pending_ = false;
        notification_id_ = id.value();
    });
}

void t_popup_host::notification_failed(const t_popup_content& content, const std::filesystem::path& program_folder,
                                       std::uint64_t request) {
    if (request != request_) return;
    drop_notification();
    t_popup_content window_content = content;
    window_content.style = "st1";
    open_window(window_content, program_folder);
}

bool t_popup_host::drop_notification() {
    const bool was_open = notification_id_ != 0 || pending_;
    ++request_;  // an answer still on its way is stale now
    pending_ = false;
    close_notification(notification_id_);
    notification_id_ = 0;
    return was_open;
}

void t_popup_host::notification_action(uint id, const QString& action) {
    if (id == 0 || id != notification_id_) return;
    int reason = 0;
    if (action == QLatin1String("default")) reason = popup_left_click;
    if (action == QLatin1String("right")) reason = popup_right_click;
    if (reason == 0) return;
    drop_notification();  // a resident notification would otherwise stay
    finish(reason);
}

void t_popup_host::notification_closed(uint id, uint reason) {
    if (id == 0 || id != notification_id_) return;
    notification_id_ = 0;
    // 2: dismissed by the user, as a click on the close mark; expiry and the like end it quietly.
    if (reason == 2) finish(popup_close_mark);
}

}  // namespace zv

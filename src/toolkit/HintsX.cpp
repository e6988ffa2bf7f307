/*
 * Lays out and draws tagged text: lines carrying inline tags in angle brackets that change font,
 * colour, spacing, indentation, pen position, images and piece ids. draw_tagged splits the text
 * into lines and feeds each to a t_layout, which collects the line's pieces (text runs and images)
 * with the pen state at that moment, then at the line's end draws them bottom-aligned in the
 * height of the tallest piece and moves down by the spacing. measure_tagged runs the same layout
 * on a 1x1 image at a chosen dpi without drawing. t_hint is a frameless tool-tip window that
 * paints its text this way, and set_tagged_hint attaches a t_hover_hint filter to a widget so that
 * its tool-tip request shows a t_hint instead. Images are looked up by lowercased name in one
 * process-wide map.
 */
#include "toolkit/HintsX.h"

#include "platform/colours.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "toolkit/qt_text.h"

namespace zv {

// Called for each text piece as it is laid out, whether drawn or only measured, when set; image
// pieces never reach them.
std::function<void(const QRect& rect, const std::string& text)> tagged_piece_callback;
std::function<void(const t_tagged_piece& piece)> tagged_piece_record_callback;

namespace {


// ---- colours ----

// Where the palette keeps each Windows system colour, in the order of their numbers (the names are
// in platform/colours.cpp).
struct t_system_colour {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};
// Indexed by value minus system_colour_flag in colour_of_value; the static_assert keeps the entry
// count equal to system_colour_count.
constexpr t_system_colour system_colours[] = {
    {QPalette::Active, QPalette::Button},
    {QPalette::Active, QPalette::Window},
    {QPalette::Active, QPalette::Highlight},
    {QPalette::Active, QPalette::Mid},
    {QPalette::Active, QPalette::Window},
    {QPalette::Active, QPalette::Base},
    {QPalette::Active, QPalette::Shadow},
    {QPalette::Active, QPalette::WindowText},
    {QPalette::Active, QPalette::Text},
    {QPalette::Active, QPalette::HighlightedText},
    {QPalette::Active, QPalette::Button},
    {QPalette::Active, QPalette::Button},
    {QPalette::Active, QPalette::Mid},
    {QPalette::Active, QPalette::Highlight},
    {QPalette::Active, QPalette::HighlightedText},
    {QPalette::Active, QPalette::Button},
    {QPalette::Active, QPalette::Dark},
    {QPalette::Disabled, QPalette::Text},
    {QPalette::Active, QPalette::ButtonText},
    {QPalette::Disabled, QPalette::WindowText},
    {QPalette::Active, QPalette::Light},
    {QPalette::Active, QPalette::Shadow},
    {QPalette::Active, QPalette::Midlight},
    {QPalette::Active, QPalette::ToolTipText},
    {QPalette::Active, QPalette::ToolTipBase},
};
static_assert(std::size(system_colours) == system_colour_count);

// ---- numbers in tags ----

std::optional<std::int64_t> number_of(std::string_view text) {
    // Any text str_to_int64 rejects with Exception makes the tag's number absent, so the tag
    // changes nothing.
    try {
        return str_to_int64(text);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// Lengths and pen positions stay far inside int whatever the tags say.
constexpr double length_limit = 1'000'000;
// Rounds, then clamps to plus or minus 1,000,000: 2.5e9 becomes 1,000,000, so sums of pen
// positions and widths stay within int.
int clamp_length(double v) { return static_cast<int>(std::clamp(std::round(v), -length_limit, length_limit)); }
// The upper bound of the s= tag's point size.
constexpr int max_points = 400;

// ---- images ----

std::map<std::string, QImage>& tagged_images() {
    // A function-local static, so the map exists from its first use.
    static std::map<std::string, QImage> images;  // kept as QImage: safe to outlive the application
    return images;
}

// ---- layout ----

// What the tags change: the font, the colour, the line spacing, the indentation and the piece id.
struct t_pen_state {
    QString family;
    int size = 9;
    QColor colour;
    bool bold = false, italic = false, underline = false;
    int spacing = 0, indent = 0, id = 0;

    QFont font() const {
        QFont f(family);
        f.setPointSize(size);
        f.setBold(bold);
        f.setItalic(italic);
        f.setUnderline(underline);
        return f;
    }
};

class t_layout {
public:
    // Scale is the device's logical dpi over 96, so at 144 dpi spacing, indentation, tab width and
    // the m=, o=, t=, x= values are multiplied by 1.5; point sizes are not scaled here. Each
    // default falls back from the style to the application font or palette, and the size finally
    // to 9.
    t_layout(QPainter& canvas, QPoint origin, const t_textstyle& style, bool measure_only)
        : canvas_(canvas), device_(canvas.device()), measure_only_(measure_only), left_(origin.x()),
          top0_(origin.y()), top_(origin.y()), right_(origin.x()), bottom_(origin.y()) {
        scale_ = device_ && device_->logicalDpiY() > 0 ? device_->logicalDpiY() / 96.0 : 1.0;
        const QFont app_font = QGuiApplication::font();
        base_.family = style.font_name.empty() ? app_font.family() : qt_text(style.font_name);
        base_.size = style.font_size > 0 ? style.font_size : app_font.pointSize() > 0 ? app_font.pointSize() : 9;
        base_.colour = style.colour.isValid() ? style.colour
                                              : QGuiApplication::palette().color(QPalette::WindowText);
        base_.bold = style.bold;
        base_.italic = style.italic;
        base_.underline = style.underline;
        base_.spacing = scaled(style.line_spacing);
        base_.indent = scaled(style.indentation);
        tab_width_ = scaled(style.tab_width);
        palette_ = &style.palette;
        // state_ is set from base_ only here and never reset between lines, so tags in one line
        // stay in force for the following lines of the same draw.
        state_ = base_;
    }

    void line(std::string_view line) {
        // A line starts at left_ plus the current indent, which may come from an o= tag on an
        // earlier line.
        pen_ = line_right_ = left_ + state_.indent;
        pieces_.clear();
        while (!line.empty()) {
            const size_t open = line.find('<');
            // The closing '>' is searched only after the '<'; a '<' with no later '>' makes the
            // rest of the line plain text, so "a<b" draws "a<b".
            const size_t close = open == std::string_view::npos ? open : line.find('>', open + 1);
            if (close == std::string_view::npos) {  // no complete tag left: the rest is text
                text(line);
                break;
            }
            text(line.substr(0, open));
            tag(line.substr(open + 1, close - open - 1));
            line.remove_prefix(close + 1);
        }
        finish_line();
    }

    QRect used() const { return QRect(left_, top0_, right_ - left_, bottom_ - top0_); }

private:
    struct t_piece {
        int x, width, height;
        std::string text;
        QString qtext;
        QFont font;
        QColor colour;
        int id;
        QImage image;
    };

    int scaled(std::int64_t v) const { return clamp_length(static_cast<double>(v) * scale_); }
    QFontMetrics metrics(const QFont& f) const { return device_ ? QFontMetrics(f, device_) : QFontMetrics(f); }

    // line_right_ only grows, so moving the pen back with x= does not shrink the measured width of
    // the line.
    void move_pen(std::int64_t x) {
        pen_ = clamp_length(static_cast<double>(x));
        line_right_ = std::max(line_right_, pen_);
    }

    void text(std::string_view s) {
        for (;;) {
            // A tab ends the current piece and moves the pen to the next stop; the text after it
            // starts a new piece.
            const size_t tab = s.find('\t');
            piece(s.substr(0, tab));
            if (tab == std::string_view::npos) return;
            next_tab_stop();
            s.remove_prefix(tab + 1);
        }
    }

    void piece(std::string_view s) {
        if (s.empty()) return;
        const QFont font = state_.font();
        const QFontMetrics fm = metrics(font);
        QString q = qt_text(s);
        const int width = fm.horizontalAdvance(q);
        // Each piece keeps the font, colour and id in force when it was added, so tags later in
        // the line do not change it.
        pieces_.push_back({pen_, width, fm.height(), std::string(s), std::move(q), font, state_.colour, state_.id, {}});
        move_pen(std::int64_t{pen_} + width);
    }

    void next_tab_stop() {
        if (tab_width_ <= 0) return;
        const int offset = pen_ - left_;
        // Rounds the pen's offset from left_ down to a stop index, rounding negative offsets
        // toward minus infinity, then moves to the next stop. With left 10, tab 40 and pen 95:
        // offset 85 gives stop 2 and the pen goes to 10 + 3 * 40 = 130; a pen exactly on a stop
        // also moves on to the next one.
        const int stops = offset >= 0 ? offset / tab_width_ : -((-offset + tab_width_ - 1) / tab_width_);
        move_pen(std::int64_t{left_} + std::int64_t{stops + 1} * tab_width_);
    }

    void image(std::string_view name) {
        const auto found = tagged_images().find(win_lowercase(name));
        if (found == tagged_images().end()) return;
        // The image's device-independent size times the dpi scale; an unknown name adds nothing
        // and leaves the pen where it is.
        const QSizeF size = found->second.deviceIndependentSize() * scale_;
        const int width = clamp_length(size.width());
        pieces_.push_back({pen_, width, clamp_length(size.height()), {}, {}, {}, {}, state_.id, found->second});
        move_pen(std::int64_t{pen_} + width);
    }

    void colour(std::string_view value) {
        QColor c;
        // "#n" indexes the style's palette; otherwise an identifier is tried, then a plain number
        // through colour_of_value. A value none of these accepts leaves the colour unchanged.
        if (value.starts_with('#')) {
            const auto n = number_of(value.substr(1));
            if (n && *n >= 0 && *n < static_cast<std::int64_t>(palette_->size())) c = (*palette_)[*n];
        } else {
            c = colour_of_identifier(value);
            if (!c.isValid())
                if (const auto n = number_of(value)) c = colour_of_value(*n);
        }
        if (c.isValid()) state_.colour = c;
    }

    void tag(std::string_view body) {
        // The lowercased copy is used for matching only; values are taken from the original body,
        // so a font family keeps its case.
        const std::string name = win_lowercase(body);
        auto value = [&](std::string_view prefix) -> std::optional<std::string_view> {
            if (!std::string_view(name).starts_with(prefix)) return std::nullopt;
            return body.substr(prefix.size());
        };
        auto number = [&](std::string_view prefix) -> std::optional<std::int64_t> {
            const auto v = value(prefix);
            return v ? number_of(*v) : std::nullopt;
        };

        if (name == "b" || name == "/b") state_.bold = name == "b";
        else if (name == "u" || name == "/u") state_.underline = name == "u";
        else if (name == "i" || name == "/i") state_.italic = name == "i";
        else if (name == "/c") state_.colour = base_.colour;
        else if (name == "/s") state_.size = base_.size;
        else if (name == "/n") state_.family = base_.family;
        else if (name == "/m") state_.spacing = base_.spacing;
        else if (name == "/o") state_.indent = base_.indent;
        else if (name == "r") {
            state_.size = base_.size;
            state_.colour = base_.colour;
            state_.bold = base_.bold;
            state_.italic = base_.italic;
            state_.underline = base_.underline;
            state_.spacing = base_.spacing;
        } else if (const auto v = value("c=")) colour(*v);
        else if (value("s=")) {
            // Sizes outside 1 to max_points are ignored rather than clamped.
            if (const auto n = number("s="); n && *n > 0 && *n <= max_points) state_.size = static_cast<int>(*n);
        } else if (const auto v = value("n=")) {
            if (!v->empty()) state_.family = qt_text(*v);
        } else if (value("m=")) {
            if (const auto n = number("m=")) state_.spacing = scaled(*n);
        } else if (value("o=")) {
            if (const auto n = number("o=")) state_.indent = scaled(*n);
        } else if (value("t=")) {
            // t= moves the pen relative to where it is; x= below is measured from left_, not from
            // the indented start.
            if (const auto n = number("t=")) move_pen(std::int64_t{pen_} + scaled(*n));
        } else if (value("x=")) {
            if (const auto n = number("x=")) move_pen(std::int64_t{left_} + scaled(*n));
        } else if (const auto v = value("img=")) image(*v);
        else if (value("id=")) {
            // Clamped into the int range before the cast, so a huge id cannot wrap.
            if (const auto n = number("id=")) state_.id = static_cast<int>(std::clamp<std::int64_t>(*n, INT32_MIN, INT32_MAX));
        }
        // any other tag: skipped
    }

    void finish_line() {
        int height = 0;
        for (const t_piece& p : pieces_) height = std::max(height, p.height);
        // A line with no pieces still takes the height of the current font, so blank lines keep
        // their space.
        if (pieces_.empty()) height = metrics(state_.font()).height();
        for (const t_piece& p : pieces_) {
            const QRect rect(p.x, top_, p.width, height);
            if (!p.image.isNull()) {
                // Images sit on the bottom of the line, their top lowered by the difference
                // between the line height and their own.
                if (!measure_only_) canvas_.drawImage(QRect(p.x, top_ + height - p.height, p.width, p.height), p.image);
                continue;
            }
            if (!measure_only_) {
                canvas_.setFont(p.font);
                canvas_.setPen(p.colour);
                // Every text piece is drawn in a rectangle of the full line height with
                // AlignBottom, so mixed sizes on one line share a bottom edge.
                canvas_.drawText(rect, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine | Qt::TextDontClip, p.qtext);
            }
            if (tagged_piece_callback) tagged_piece_callback(rect, p.text);
            if (tagged_piece_record_callback) tagged_piece_record_callback({rect, p.text, p.id, p.font, p.colour});
        }
        right_ = std::max(right_, line_right_);
        bottom_ = top_ + height;
        // The next line starts below this one by the current spacing, which may have been set by
        // an m= tag on this line.
        top_ = clamp_length(static_cast<double>(bottom_) + state_.spacing);
    }

    QPainter& canvas_;
    QPaintDevice* device_;
    bool measure_only_;
    double scale_ = 1.0;
    t_pen_state base_, state_;
    int tab_width_ = 0;
    const std::vector<QColor>* palette_ = nullptr;
    std::vector<t_piece> pieces_;
    int left_, top0_, top_, right_, bottom_;
    int pen_ = 0, line_right_ = 0;
};

}  // namespace

QColor colour_of_identifier(std::string_view identifier) {
    const auto value = colour_identifier(identifier);
    return value ? colour_of_value(*value) : QColor();
}

QColor colour_of_value(std::int64_t value) { return colour_of_value(value, QGuiApplication::palette()); }

QColor colour_of_value(std::int64_t value, const QPalette& palette) {
    // A negative number in the signed 32-bit range is read as its unsigned bits, so -1 becomes
    // 0xFFFFFFFF and goes on to the system-colour check.
    if (value < 0 && value >= INT32_MIN) value &= 0xFFFFFFFF;  // a colour written as a signed 32-bit number
    // The low byte is red and the third byte blue: 0x0000FF gives red and 0xFF0000 gives blue.
    if (value >= 0 && value <= 0xFFFFFF) return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    const std::int64_t index = value - system_colour_flag;
    // Only values inside the system colour table map to a palette colour; anything else returns an
    // invalid colour, which callers treat as no change.
    if (index >= 0 && index < static_cast<std::int64_t>(std::size(system_colours)))
        return palette.color(system_colours[index].group, system_colours[index].role);
    return {};
}

void draw_tagged(QPainter& canvas, QRect& rect, const std::string& text, const t_textstyle* style, bool measure_only) {
    static const t_textstyle default_style;
    // save and restore keep the font and pen set for each piece from leaking into the caller's
    // painter; measuring draws nothing, so it skips both.
    if (!measure_only) canvas.save();
    t_layout layout(canvas, rect.topLeft(), style ? *style : default_style, measure_only);
    // Lines end at CR, CR LF or a lone LF.
    std::string_view rest = text;
    for (;;) {
        const size_t end = rest.find_first_of("\r\n");
        layout.line(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        // A CR directly followed by LF is one break: "a\r\n\nb" gives the lines "a", "" and "b". A
        // text ending in a break gets a final empty line, which still takes a font height.
        const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
        rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (!measure_only) canvas.restore();
    // rect comes in giving only the origin and goes out as the area the layout used.
    rect = layout.used();
}

QRect measure_tagged(const std::string& text, const t_textstyle* style, int dpi) {
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    // Turns dots per inch into dots per metre so that the image's logicalDpiY gives back the
    // requested dpi: 96 dpi gives about 3780. A dpi below 1 is taken as 1.
    const int dots_per_metre = qRound(std::max(dpi, 1) / 0.0254);
    device.setDotsPerMeterX(dots_per_metre);
    device.setDotsPerMeterY(dots_per_metre);
    QPainter canvas(&device);
    QRect rect(0, 0, 0, 0);
    draw_tagged(canvas, rect, text, style, true);
    return rect;
}

void register_tagged_image(std::string name, QPixmap image) {
    // Names are lowercased on both registration and lookup, so "Logo" and "logo" are the same
    // image; a null pixmap removes the entry.
    name = win_lowercase(name);
    if (image.isNull()) tagged_images().erase(name);
    else tagged_images()[name] = image.toImage();
}

// ---- the hint window ----

namespace {
constexpr int hint_margin_x = 4, hint_margin_y = 2;  // around the text, the 1 px frame included
}

t_hint::t_hint(QWidget* parent) : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The hint shows without taking focus from the window the user is typing in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
}

void t_hint::set_text(std::string text) {
    text_ = std::move(text);
    update();
}

void t_hint::set_style(t_textstyle style) {
    style_ = std::move(style);
    update();
}

QRect t_hint::calc_hint_rect(int max_width) const {
    const QRect text = measure_tagged(text_, &style_, logicalDpiY());
    // The width is capped at max_width, with a negative cap taken as 0; the height always fits the
    // whole text.
    return QRect(0, 0, std::min(text.width() + 2 * hint_margin_x, std::max(max_width, 0)),
                 text.height() + 2 * hint_margin_y);
}

void t_hint::activate_hint(QRect rect) {
    QScreen* screen = QGuiApplication::screenAt(rect.topLeft());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        // Right and bottom are pulled in first, then left and top, so a hint larger than the
        // screen keeps its top-left corner on the screen.
        if (rect.right() > area.right()) rect.moveRight(area.right());
        if (rect.bottom() > area.bottom()) rect.moveBottom(area.bottom());
        if (rect.left() < area.left()) rect.moveLeft(area.left());
        if (rect.top() < area.top()) rect.moveTop(area.top());
    }
    const bool was_visible = isVisible();
    setGeometry(rect);
    show();
    if (was_visible) raise();  // a window shown anew comes up on top by itself
    update();
}

bool t_hint::ends_hint(const QEvent& event) const {
    switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:  // a key press that a shortcut takes sends only this
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

t_textstyle t_hint::painted_style() const {
    t_textstyle style = style_;
    // Untagged text defaults to the tool-tip text colour rather than the window text colour the
    // layout would otherwise use.
    if (!style.colour.isValid()) style.colour = palette().color(QPalette::ToolTipText);
    return style;
}

void t_hint::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    canvas.setPen(palette().color(QPalette::ToolTipText));
    // A one-pixel frame inside the widget's edge; the text starts inside the margins, which
    // include this frame.
    canvas.drawRect(rect().adjusted(0, 0, -1, -1));
    const t_textstyle style = painted_style();
    QRect area(hint_margin_x, hint_margin_y, 0, 0);
    draw_tagged(canvas, area, text_, &style, false);
}

// ---- hints of widgets ----

namespace {

// Watches one widget: its tool-tip request shows the tagged hint, leaving or pressing hides it.
class t_hover_hint final : public QObject {
public:
    // The owner is the QObject parent, so the watcher is deleted together with the widget it
    // watches.
    explicit t_hover_hint(QWidget* owner) : QObject(owner) { owner->installEventFilter(this); }
    // The hint window has no parent, so it is deleted here; the QPointer is null if it was
    // destroyed first, and deleting null does nothing.
    ~t_hover_hint() override { delete hint_; }

    void set_text(std::string text) {
        text_ = std::move(text);
        // A hint already on screen is laid out again at its own position so new text shows at
        // once.
        if (hint_ && hint_->isVisible()) show_at(hint_->pos());
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ToolTip:
            show_at(static_cast<QHelpEvent*>(event)->globalPos() + QPoint(0, 20));  // below the pointer
            // Returning true swallows the tool-tip event, so the widget's ordinary tool tip never
            // appears.
            return true;                                                            // instead of the tool tip
        case QEvent::Leave:
        case QEvent::Hide:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            if (hint_) hint_->hide();
            break;
        default:
            break;
        }
        // Never consumes the hiding events, so the widget still receives its clicks, keys and
        // wheel.
        return false;
    }

private:
    void show_at(QPoint where) {
        // The hint window is made on first use and kept for later hovers.
        if (!hint_) hint_ = new t_hint;
        hint_->set_text(text_);
        QScreen* screen = QGuiApplication::screenAt(where);
        // The hint is at most as wide as the screen under the point; with no screen found the
        // width is unbounded.
        const int max_width = screen ? screen->geometry().width() : QWIDGETSIZE_MAX;
        hint_->activate_hint(hint_->calc_hint_rect(max_width).translated(where));
    }

    std::string text_;
    QPointer<t_hint> hint_;
};

t_hover_hint* hover_hint_of(QWidget* widget) {
    // set_tagged_hint reuses an existing watcher, so a widget has at most one and the first found
    // is it.
    for (QObject* child : widget->children())
        if (auto* hover = dynamic_cast<t_hover_hint*>(child)) return hover;
    return nullptr;
}

}  // namespace

void set_tagged_hint(QWidget* widget, std::string text) {
    if (!widget) return;
    t_hover_hint* hover = hover_hint_of(widget);
    // Empty text removes the watcher (and with it its hint window) instead of showing an empty
    // hint.
    if (text.empty()) {
        delete hover;
        return;
    }
    if (!hover) hover = new t_hover_hint(widget);
    hover->set_text(std::move(text));
}

}  // namespace zv

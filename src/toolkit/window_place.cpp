/*
 * Turns stored "left,top,width,height" text into a rectangle and places new windows centred over
 * their opener. Both clamp nothing themselves except centre_over, which keeps the window inside
 * the chosen screen's available area.
 */
#include "toolkit/window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "platform/locale.h"

namespace zv {

std::optional<QRect> stored_window_place(const std::string& text) {
    int v[4] = {0, 0, 0, 0};
    int n = 0;
    for (std::size_t at = 0; n < 4 && at <= text.size();) {
        const std::size_t comma = text.find(',', at);
        std::int32_t x;
        // On the last field `comma` is npos, so `comma - at` wraps and substr takes the rest of
        // the text. Any field that is not a whole number rejects the place.
        if (!try_str_to_int(text.substr(at, comma - at), x)) return std::nullopt;
        v[n++] = x;
        // A fifth field is never read, since the loop stops once four are stored.
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    if (n < 4) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

void centre_over(QWidget& window, const QWidget* opener) {
    const QWidget* over = opener ? opener->window() : nullptr;
    if (over && !over->isVisible()) over = nullptr;
    QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect target = over ? over->frameGeometry() : area;
    const QSize size = window.frameGeometry().size().expandedTo(window.size());
    const QPoint top_left = target.center() - QPoint(size.width() / 2, size.height() / 2);
    // The max keeps clamp's upper bound at or above its lower one. A window wider than the area
    // (2000 on 1920) gets bound max(0, -80) = 0, so its left edge sits on the area's left edge.
    window.move(std::clamp(top_left.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())),
                std::clamp(top_left.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
}

}  // namespace zv

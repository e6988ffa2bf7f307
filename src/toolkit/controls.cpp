/*
 * Implements the flat toolbar button, the gradient panel and two window animations. Each animation
 * is created as a child of the window it moves, so it cannot outlive that window.
 */
#include "toolkit/controls.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>

#include "toolkit/HintsX.h"

namespace zv {

TButnX::TButnX(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    // The button never takes keyboard focus, so clicking it leaves focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(25, 25);
    setIconSize(QSize(16, 16));
}

void TButnX::set_hint(const std::string& tagged_text) {
    // The tagged text is kept for hint(), and set_tagged_hint attaches it to the button.
    hint_ = tagged_text;
    set_tagged_hint(this, tagged_text);
}

TPanlX::TPanlX(QWidget* parent) : QWidget(parent) {
    // By default the gradient runs from the palette's Base colour to its Button colour.
    const QPalette p = palette();
    top_ = p.color(QPalette::Base);
    bottom_ = p.color(QPalette::Button);
}

void TPanlX::set_colours(QColor top, QColor bottom) {
    top_ = top;
    bottom_ = bottom;
    update();
}

void TPanlX::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The gradient runs from y 0 to the panel's height, so it stretches as the panel resizes.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, top_);
    gradient.setColorAt(1, bottom_);
    painter.fillRect(rect(), gradient);
}

void fade_out_and_delete(QWidget& window, int ms) {
    auto* fade = new QPropertyAnimation(&window, "windowOpacity", &window);
    fade->setDuration(ms);
    fade->setStartValue(window.windowOpacity());
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, &window, [&window] {
        window.hide();
        window.deleteLater();
    });
    fade->start();
}

void slide_in(QWidget& window, int ms) {
    const QRect end = window.geometry();
    auto* slide = new QPropertyAnimation(&window, "geometry", &window);
    slide->setDuration(ms);
    slide->setStartValue(end.translated(0, end.height()));
    slide->setEndValue(end);
    // The window is moved to its starting place before show(), so it never appears first at its
    // final place.
    window.setGeometry(end.translated(0, end.height()));
    window.show();
    // This animation deletes itself when it stops; the fade's animation instead goes with the
    // window it deletes.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace zv

// Window places as the settings keep them: "left,top,width,height".
#pragma once

#include <QRect>
#include <optional>
#include <string>

class QWidget;

namespace zv {

// The rectangle of a stored place; none unless the text holds four whole numbers.
std::optional<QRect> stored_window_place(const std::string& text);

// Moves a new top-level window so that it stands centred over the window it was opened from (the
// whole of it on that window's screen); without one, centred on the primary screen.
void centre_over(QWidget& window, const QWidget* opener);

}  // namespace zv

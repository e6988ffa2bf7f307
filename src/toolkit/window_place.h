// Window places as the settings keep them: "left,top,width,height".
#pragma once

#include <QRect>
#include <optional>
#include <string>

namespace zv {

// The rectangle of a stored place; none unless the text holds four whole numbers.
std::optional<QRect> stored_window_place(const std::string& text);

}  // namespace zv

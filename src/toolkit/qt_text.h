// The program's windows-1251 texts as Qt's strings and back: the one crossing between the two.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace zv {

inline QString qt_text(std::string_view win_text) { return QString::fromUtf8(win_to_utf8(win_text)); }
inline std::string win_text(const QString& text) { return utf8_to_win(text.toStdString()); }
// What the user typed, converted only when windows-1251 keeps all of it. Every character before
// the first one it cannot keep lies in the BMP, so `unkept_at` is also its index in `text`.
inline t_win_conversion win_text_checked(const QString& text) { return utf8_to_win_checked(text.toStdString()); }

}  // namespace zv

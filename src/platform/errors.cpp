/*
 * Converts exception messages and UTF-8 source literals between UTF-8 and windows-1251 through the
 * codepage helpers.
 */
#include "platform/errors.h"

#include "platform/codepage.h"

namespace zv {

std::string Exception::utf8() const { return win_to_utf8(what()); }

std::string win(std::string_view utf8_text) { return utf8_to_win(utf8_text); }

}  // namespace zv

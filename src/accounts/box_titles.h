// The titles of the program's message boxes: a leading blank, then the kind's word in the chosen
// language (Russian when the Russian language is chosen, English for every other language).
#pragma once

#include <string>
#include <string_view>

namespace zv {

enum class t_box_kind { warning, error, information, question };

// The title as windows-1251 text, e.g. " Warning".
std::string box_title(t_box_kind kind, std::string_view language);

// The language the boxes speak before the settings are read: Russian under a Russian locale
// (LANG), as the settings' own default.
std::string language_of_locale(std::string_view locale);

}  // namespace zv

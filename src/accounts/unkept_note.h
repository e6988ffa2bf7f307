// The field note for typed text that windows-1251 cannot hold: the program keeps all its texts in
// that code page, so such a character would silently become "?" if it were stored.
#pragma once

#include <string>

#include "accounts/RegistryN.h"

namespace zv {

// Tagged text naming the character by its code point (the note cannot show the character
// itself), in the language of the settings store: text 194 with "%s" replaced by "U+XXXX".
std::string unkept_char_note(t_registry& settings, char32_t character);

}  // namespace zv

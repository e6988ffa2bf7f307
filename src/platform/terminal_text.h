// Text for a terminal. What servers send (subjects, senders, error answers) reaches standard
// output and standard error, where control characters would drive the terminal: an escape
// sequence can set the window title, clear the screen or rewrite what was printed before.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// The UTF-8 text made harmless for a terminal line: tab, CR, LF and CR LF become one blank each;
// the other C0 controls (ESC among them), DEL, the C1 controls U+0080 to U+009F and every byte
// that is not part of a well-formed UTF-8 character become U+FFFD. Everything else is kept.
std::string terminal_text(std::string_view utf8);

}  // namespace zv

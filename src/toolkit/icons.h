// The program's own icons (SVG drawings in data/icons), compiled into the toolkit.
#pragma once

#include <QIcon>

namespace zv {

// The icon data/icons/<name>.svg, from the program's resources.
QIcon program_icon(const char* name);

}  // namespace zv

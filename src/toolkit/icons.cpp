#include "toolkit/icons.h"

// The icons are compiled into this static library, whose resources are registered only on request.
static void register_program_icons() { Q_INIT_RESOURCE(icons); }

namespace zv {

QIcon program_icon(const char* name) {
    static const bool registered = (register_program_icons(), true);
    (void)registered;
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QString::fromLatin1(name)));
}

}  // namespace zv

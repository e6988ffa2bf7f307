// The screen's pixels under a widget, as the X server shows them, kept in $ZV_SCREENSHOTS (when
// set) for a person to look at.
#pragma once

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdlib>

namespace zv::testing {

inline QImage photograph(QWidget& w, const char* name) {
    QImage shot = w.screen()->grabWindow(0, w.x(), w.y(), w.width(), w.height()).toImage();
    if (const char* dir = std::getenv("ZV_SCREENSHOTS")) {
        QDir().mkpath(QString::fromUtf8(dir));
        shot.save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    return shot;
}

}  // namespace zv::testing

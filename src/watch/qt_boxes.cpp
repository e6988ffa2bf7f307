#include "watch/qt_boxes.h"

#include <QMessageBox>

#include "accounts/box_titles.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace {

int show_box(QMessageBox::Icon icon, const std::string& title, const std::string& text,
             QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, qt_text(title), qt_text(text), buttons);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec();
}

}  // namespace

void t_qt_boxes::warning(const std::string& text) {
    show_box(QMessageBox::Warning, box_title(t_box_kind::warning, language_()), text, QMessageBox::Ok);
}

void t_qt_boxes::error(const std::string& text) {
    show_box(QMessageBox::Critical, box_title(t_box_kind::error, language_()), text, QMessageBox::Ok);
}

void t_qt_boxes::information(const std::string& text) {
    show_box(QMessageBox::Information, box_title(t_box_kind::information, language_()), text, QMessageBox::Ok);
}

bool t_qt_boxes::question(const std::string& text) {
    return show_box(QMessageBox::Question, box_title(t_box_kind::question, language_()), text,
                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace zv

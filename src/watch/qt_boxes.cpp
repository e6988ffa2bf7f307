#include "watch/qt_boxes.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>

#include "accounts/box_titles.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace {

// The room a title bar takes beside its text: the window's icon and its buttons.
constexpr int title_bar_room = 160;

int show_box(QMessageBox::Icon icon, const std::string& title, const std::string& text,
             QMessageBox::StandardButtons buttons) {
    // The box stands over the window the user works in (a box of no window stands in the
    // middle of the screen). That window may go while the box is open (the program ends): the
    // box goes with it then, and the guard knows.
    QPointer<QMessageBox> box = new QMessageBox(icon, qt_text(title), qt_text(text), buttons, QApplication::activeWindow());
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // A short text makes a narrow box whose title the title bar would cut: the box is made as
    // wide as its whole title needs. (A message box sizes itself to its layout, so the width
    // goes there.)
    if (auto* layout = qobject_cast<QGridLayout*>(box->layout())) {
        const int wide = QFontMetrics(QApplication::font()).horizontalAdvance(box->windowTitle()) +
                         title_bar_room;
        layout->addItem(new QSpacerItem(wide, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), layout->rowCount(), 0,
                        1, layout->columnCount());
    }
    const int answer = box->exec();
    delete box.data();
    return answer;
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

#include "toolkit/NotesX.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "platform/errors.h"
#include "platform/sound.h"

namespace zv {

t_note::t_note() : t_hint(nullptr) {
    // The classic light info colours whatever the desktop's tool tips look like: the notes carry
    // their own text colours (dark blue), which a dark tool-tip theme would make unreadable.
    QPalette colours = palette();
    colours.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    colours.setColor(QPalette::ToolTipText, QColor(0, 0, 0));
    setPalette(colours);
}

namespace {

// The application-wide event filter of a shown note: the events that end a hint hide the note.
class t_note_hook final : public QObject {
public:
    t_note_hook() {
        QCoreApplication::instance()->installEventFilter(this);
        ++installed;
    }
    // Removed at once, deleted later: removal may happen inside this object's own eventFilter.
    void remove() {
        QCoreApplication::instance()->removeEventFilter(this);
        --installed;
        deleteLater();
    }
    static inline int installed = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The note shown, or waiting for its timer; all of it is reset when the note is hidden.
struct t_note_state {
    QPointer<t_note> note;
    std::string text;
    QRect rect;                // screen coordinates
    QPointer<QTimer> timer;    // a child of the note
    t_note_hook* hook = nullptr;
};

t_note_state& note_state() {
    static t_note_state state;
    return state;
}

bool t_note_hook::eventFilter(QObject*, QEvent* event) {
    const t_note* note = note_state().note;
    if (note && note->isVisible() && note->ends_hint(*event)) hide_note();
    return false;  // the event goes on to its receiver
}

void show_waiting_note() {
    t_note_state& state = note_state();
    if (!state.note) return;
    play_warning_sound();  // the desktop's warning, the same sound its own dialogs make
    state.note->activate_hint(state.rect);
    if (!state.hook) state.hook = new t_note_hook;
}

}  // namespace

void show_note_at_point(int x, int y, const std::string& text) {
    hide_note();
    t_note_state& state = note_state();
    state.note = new t_note;  // a top-level window, owned by the application
    state.text = text;
    state.note->set_text(text);
    QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
    if (!screen) screen = QGuiApplication::primaryScreen();
    const int max_width = screen ? screen->geometry().width() : QWIDGETSIZE_MAX;
    state.rect = state.note->calc_hint_rect(max_width).translated(x, y + 17);

    state.timer = new QTimer(state.note);
    state.timer->setSingleShot(true);
    QObject::connect(state.timer, &QTimer::timeout, state.note, show_waiting_note);
    state.timer->start(10);
}

void show_note_at_control(QWidget* control, const std::string& text) {
    if (!control) {
        const QPoint at = QCursor::pos();
        show_note_at_point(at.x(), at.y(), text);
        return;
    }
    if (control->isEnabled()) control->setFocus(Qt::OtherFocusReason);  // also the window's focus widget
    const QPoint top_left = control->mapToGlobal(QPoint(0, 0));
    const int left = top_left.x(), right = left + control->width();
    show_note_at_point((4 * left + right) / 5, top_left.y(), text);
}

void show_note_at_control_and_abort(QWidget* control, const std::string& text) {
    show_note_at_control(control, text);
    throw EAbort();
}

void hide_note() {
    t_note_state& state = note_state();
    if (state.hook) state.hook->remove();
    if (state.note) {
        state.note->hide();
        state.note->deleteLater();  // later: the note may be the receiver of the event that ends it
    }
    state = t_note_state{};
}

bool note_shown() {
    const t_note* note = note_state().note;
    return note && note->isVisible();
}

QWidget* current_note() { return note_state().note; }

int note_hook_count() { return t_note_hook::installed; }

}  // namespace zv

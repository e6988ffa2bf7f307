// The field note: placement, one note and one application filter at a time, the events that end it,
// and the focus and abort of the note at a control.
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>
#include <climits>
#include <memory>

#include "platform/errors.h"
#include "toolkit/NotesX.h"
#include "toolkit/fake_canberra.h"

using namespace zv;

namespace {

// Hidden notes are destroyed only when pending deferred deletions are delivered. The tests call
// this before checking that a QPointer to an old note has become null.
void delete_hidden_notes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Builds the event that the filter tests send by hand. Key events carry Key_A with the text "a".
// Move events carry no button, since nothing is pressed during a move. Every other type becomes a
// button event at (5, 5), with the given button as both the changed and the held button. For
// example, the "frame release" row becomes a NonClientAreaMouseButtonRelease with LeftButton
// through the default case.
std::unique_ptr<QEvent> make_event(QEvent::Type type, Qt::MouseButton button = Qt::LeftButton) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier, "a");
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseMove:
        return std::make_unique<QMouseEvent>(type, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                                             Qt::NoModifier);
    default:
        return std::make_unique<QMouseEvent>(type, QPointF(5, 5), QPointF(5, 5), button, button, Qt::NoModifier);
    }
}

// A dialog-like window with two fields.
struct t_form {
    QWidget window;
    QLineEdit* first = new QLineEdit(&window);
    QLineEdit* second = new QLineEdit(&window);
    // The window is shown and focus is put on the first field, so tests can see the focus move to
    // the second field or stay put.
    t_form() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.setGeometry(60, 80, 300, 120);
        window.show();
        first->setFocus();
    }
};

}  // namespace

class notes_test : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void note_appears_below_the_point_after_its_timer();
    void note_is_at_most_as_wide_as_the_screen();
    void second_note_replaces_the_first_with_one_filter();
    void ending_events_data();
    void ending_events();
    void hide_note_resets_everything();
    void note_at_control_focuses_it();
    void disabled_control_keeps_the_focus_elsewhere();
    void note_and_abort_throws_eabort();
    void note_plays_the_desktops_warning_sound();
};

// Runs after every test function. It hides and deletes any note left over and requires that no
// filter remains, so a leaked filter fails the test that leaked it.
void notes_test::cleanup() {
    hide_note();
    delete_hidden_notes();
    QCOMPARE(note_hook_count(), 0);
}

void notes_test::note_appears_below_the_point_after_its_timer() {
    // Showing only creates the note and starts its timer. The window and the application filter
    // come later, which is why the next lines see neither.
    show_note_at_point(100, 50, "<c=clnavy>Enter the password");
    auto* note = qobject_cast<t_note*>(current_note());
    QVERIFY(note);
    QVERIFY(!note_shown());  // the timer has not run yet
    QCOMPARE(note_hook_count(), 0);
    QTRY_VERIFY(note_shown());
    QCOMPARE(note_hook_count(), 1);
    QCOMPARE(note->text(), std::string("<c=clnavy>Enter the password"));
    // The note is sized by its own hint rect and placed with its top-left 17 pixels below the
    // point. For example, the point (100, 50) puts the note at (100, 67).
    QCOMPARE(note->geometry(), note->calc_hint_rect(INT_MAX).translated(100, 67));
    QVERIFY(note->width() > 50);
    QCOMPARE(note->backgroundRole(), QPalette::ToolTipBase);
}

void notes_test::note_is_at_most_as_wide_as_the_screen() {
    // A single 3000-character line would be far wider than any screen, so this checks the clamp on
    // the note's width.
    show_note_at_point(0, 0, std::string(3000, 'W'));
    QTRY_VERIFY(note_shown());
    QVERIFY(current_note()->width() <= QGuiApplication::primaryScreen()->geometry().width());
}

void notes_test::second_note_replaces_the_first_with_one_filter() {
    show_note_at_point(100, 100, "first");
    QTRY_VERIFY(note_shown());
    QPointer<QWidget> first = current_note();

    // Replacing a shown note hides or deletes the first one at once. It also removes that note's
    // filter before the second note's timer runs.
    show_note_at_point(120, 140, "second");
    QVERIFY(!first || !first->isVisible());
    QCOMPARE(note_hook_count(), 0);  // the first note's filter is gone before the second is shown
    QTRY_VERIFY(note_shown());
    QCOMPARE(note_hook_count(), 1);
    QCOMPARE(static_cast<t_note*>(current_note())->text(), std::string("second"));
    delete_hidden_notes();
    QVERIFY(first.isNull());

    // Two notes in a row, before either timer runs: only the last appears.
    show_note_at_point(100, 100, "third");
    QPointer<QWidget> third = current_note();
    show_note_at_point(100, 100, "fourth");
    QTRY_VERIFY(note_shown());
    QCOMPARE(note_hook_count(), 1);
    QVERIFY(!third || !third->isVisible());
    QCOMPARE(static_cast<t_note*>(current_note())->text(), std::string("fourth"));

    // One press ends the note and removes its only filter.
    QWidget other;
    other.show();
    // The key press goes to an unrelated widget, not to the note. It still ends the note, because
    // the filter watches the whole application.
    QApplication::sendEvent(&other, make_event(QEvent::KeyPress).get());
    QVERIFY(!note_shown());
    QCOMPARE(note_hook_count(), 0);
}

void notes_test::ending_events_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("on_note");  // the event goes to the note itself instead of another window
    QTest::addColumn<bool>("ends");
    // Releases and moves leave the note in place, even a move over the note itself. Key presses,
    // button presses of any button, double clicks and frame presses end it, and so does a press on
    // the note.
    QTest::newRow("key release") << int(QEvent::KeyRelease) << 0 << false << false;
    QTest::newRow("mouse release") << int(QEvent::MouseButtonRelease) << int(Qt::LeftButton) << false << false;
    QTest::newRow("right release") << int(QEvent::MouseButtonRelease) << int(Qt::RightButton) << false << false;
    QTest::newRow("mouse move") << int(QEvent::MouseMove) << 0 << false << false;
    QTest::newRow("move over the note") << int(QEvent::MouseMove) << 0 << true << false;
    QTest::newRow("frame move") << int(QEvent::NonClientAreaMouseMove) << 0 << false << false;
    QTest::newRow("frame release") << int(QEvent::NonClientAreaMouseButtonRelease) << int(Qt::LeftButton) << false
                                   << false;
    QTest::newRow("key press") << int(QEvent::KeyPress) << 0 << false << true;
    QTest::newRow("left press") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << false << true;
    QTest::newRow("right press") << int(QEvent::MouseButtonPress) << int(Qt::RightButton) << false << true;
    QTest::newRow("middle press") << int(QEvent::MouseButtonPress) << int(Qt::MiddleButton) << false << true;
    QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << int(Qt::LeftButton) << false << true;
    QTest::newRow("frame left press") << int(QEvent::NonClientAreaMouseButtonPress) << int(Qt::LeftButton) << false
                                      << true;
    QTest::newRow("frame right press") << int(QEvent::NonClientAreaMouseButtonPress) << int(Qt::RightButton)
                                       << false << true;
    QTest::newRow("press on the note") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << true << true;
}

void notes_test::ending_events() {
    QFETCH(int, type);
    QFETCH(int, button);
    QFETCH(bool, on_note);
    QFETCH(bool, ends);
    QWidget other;
    other.show();
    show_note_at_point(100, 100, "Wrong port");
    QTRY_VERIFY(note_shown());
    // Rows marked on_note send the event to the note widget itself. All other rows send it to an
    // unrelated window.
    QObject* receiver = on_note ? static_cast<QObject*>(current_note()) : &other;
    QApplication::sendEvent(receiver, make_event(QEvent::Type(type), Qt::MouseButton(button)).get());
    QCOMPARE(note_shown(), !ends);
    // Ending the note also forgets it, so current_note() goes null together with the filter.
    QCOMPARE(current_note() != nullptr, !ends);
    QCOMPARE(note_hook_count(), ends ? 0 : 1);
    if (!ends) {  // the next press still ends it
        QApplication::sendEvent(&other, make_event(QEvent::MouseButtonPress).get());
        QVERIFY(!note_shown());
    }
}

void notes_test::hide_note_resets_everything() {
    show_note_at_point(100, 100, "pending");
    QPointer<QWidget> pending = current_note();
    hide_note();  // before the timer: the note never appears
    QVERIFY(!current_note());
    // The wait gives a timer that had not been stopped the chance to fire. It also runs the event
    // loop, which deletes the hidden pending note.
    QTest::qWait(50);
    QVERIFY(!note_shown());
    QVERIFY(pending.isNull());
    QCOMPARE(note_hook_count(), 0);

    show_note_at_point(100, 100, "shown");
    QTRY_VERIFY(note_shown());
    QPointer<QWidget> shown = current_note();
    hide_note();
    // A shown note is hidden and forgotten at once, but the object lives on until deferred
    // deletions are delivered.
    QVERIFY(!note_shown() && !current_note() && !shown->isVisible());
    QCOMPARE(note_hook_count(), 0);
    delete_hidden_notes();
    QVERIFY(shown.isNull());
    // Hiding when there is no note must do nothing and must not fail.
    hide_note();  // nothing to hide
}

void notes_test::note_at_control_focuses_it() {
    t_form form;
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    QCOMPARE(form.window.focusWidget(), form.first);
    show_note_at_control(form.second, "Enter the server's name");
    // The focus moves to the control straight away, before the note's timer shows the note.
    QCOMPARE(form.window.focusWidget(), form.second);
    QTRY_VERIFY(note_shown());
    const QPoint corner = form.second->mapToGlobal(QPoint(0, 0));
    const int left = corner.x(), right = left + form.second->width();
    // The note sits one fifth of the way across the control and 17 pixels below its top edge. For
    // example, left 70 and width 280 give right 350, and (280 + 350) / 5 = 126, which is 70 + 56.
    QCOMPARE(current_note()->pos(), QPoint((4 * left + right) / 5, corner.y() + 17));
}

void notes_test::disabled_control_keeps_the_focus_elsewhere() {
    t_form form;
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    // A disabled control cannot take the focus, so the focus stays on the first field while the
    // note still appears.
    form.second->setEnabled(false);
    show_note_at_control(form.second, "Not now");
    QCOMPARE(form.window.focusWidget(), form.first);
    QTRY_VERIFY(note_shown());
}

void notes_test::note_and_abort_throws_eabort() {
    t_form form;
    QVERIFY(QTest::qWaitForWindowExposed(&form.window));
    // The throw comes after the control is focused and the note is started. The checks below show
    // that the note still appears with its text once the exception has left the call.
    QVERIFY_THROWS_EXCEPTION(EAbort, show_note_at_control_and_abort(form.second, "Enter the address"));
    QCOMPARE(form.window.focusWidget(), form.second);
    QTRY_VERIFY(note_shown());
    QCOMPARE(static_cast<t_note*>(current_note())->text(), std::string("Enter the address"));
}

// The note warns with the desktop's own warning sound (as its dialogs do), once per note, when it
// appears; a replaced note that never appeared makes no sound.
void notes_test::note_plays_the_desktops_warning_sound() {
    // The fake sound backend records the name of each event played. Clearing the list first keeps
    // sounds from earlier tests out of the comparison.
    std::vector<std::string>& played = zv::testing::played_sound_events();
    played.clear();
    show_note_at_point(100, 100, "first");
    QVERIFY(played.empty());  // the sound comes with the note, after its timer
    QTRY_VERIFY(note_shown());
    QCOMPARE(played, std::vector<std::string>{"dialog-warning"});
    // "never shown" is replaced before its timer runs, so it plays nothing. Only two warnings are
    // expected in total.
    show_note_at_point(100, 100, "never shown");
    show_note_at_point(100, 100, "second");
    QTRY_VERIFY(note_shown());
    QCOMPARE(played, (std::vector<std::string>{"dialog-warning", "dialog-warning"}));
}

QTEST_MAIN(notes_test)
#include "notes_test.moc"

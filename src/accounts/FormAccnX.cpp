/*
 * Builds the account editor's two tab pages in code, fills them from the account and writes them
 * back only when OK passes the text check. Values move between the controls and t_account_values
 * through show_values and values(). While show_values or a preset choice sets controls, filling_
 * keeps the security boxes' handlers from overwriting the ports. OK and the login test both first
 * refuse text that win_text_checked reports as not kept, ending the action with EAbort. The test
 * runs on worker_ and reports back through a queued call to finish_test, and test_id_ lets
 * stop_test, run on close and destruction, make a late outcome be ignored.
 */
#include "accounts/FormAccnX.h"

#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include "accounts/unkept_note.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "toolkit/HintsX.h"
#include "toolkit/NotesX.h"
#include "toolkit/bound_lists.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace {


// A Windows colour value 0x00BBGGRR of a colour.
std::uint32_t windows_value(const QColor& colour) {
    // Red goes in the low byte and blue in the third, and alpha is dropped. For example, red 0x12,
    // green 0x34, blue 0x56 gives 0x00563412.
    return static_cast<std::uint32_t>(colour.red()) | static_cast<std::uint32_t>(colour.green()) << 8 |
           static_cast<std::uint32_t>(colour.blue()) << 16;
}

// Port and interval boxes take digits only, five at most.
QLineEdit* number_box(QWidget* parent) {
    auto* box = new QLineEdit(parent);
    // An empty box passes the validator too; when editing finishes, the rule in connect_rules puts
    // the default back.
    box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), box));
    // Sized for seven digits plus a 12-pixel margin, though the validator accepts five at most.
    box->setMaximumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    return box;
}

QComboBox* server_box(QWidget* parent, const t_table& presets) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    // NoInsert keeps typed host names out of the list, so the list holds only preset names.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Wide enough for a provider's host name such as "pop.example.com" in whole.
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("pop3.mailserver.example.com")));
    for (int i = 0; i < presets.count(); ++i)
        if (const t_record* r = presets.get_item(i)) box->addItem(qt_text(r->get_asstring("name")));
    return box;
}

// True while Shift, Ctrl and Alt are all held down.
bool reveal_keys_held() {
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    return (QGuiApplication::queryKeyboardModifiers() & all) == all;
}

}  // namespace

TForm2::TForm2(t_registry& settings, t_record& account, QWidget* parent)
    : QDialog(parent), settings_(settings), account_(account) {
    setWindowTitle(" " + ui(8));
    c_.pages = new QTabWidget(this);
    auto* properties = new QWidget;
    auto* addition = new QWidget;
    c_.pages->addTab(properties, " " + ui(82) + " ");
    c_.pages->addTab(addition, " " + ui(83) + " ");
    build_properties_page(properties);
    build_addition_page(addition);

    c_.ok = new QPushButton(ui(20), this);
    c_.cancel = new QPushButton(ui(21), this);
    c_.ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(c_.ok);
    buttons->addWidget(c_.cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(c_.pages);
    layout->addLayout(buttons);

    // Read once, at construction: when the three keys were held as the dialog opened, the password
    // stays unmasked for the dialog's life.
    if (!reveal_keys_held()) {
        c_.password->setEchoMode(QLineEdit::Password);
        c_.password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // "*"
    }
    // All controls must exist before filling. The rules are connected after it, so this first fill
    // fires none of their handlers.
    fill_from_account();
    connect_rules();
    c_.pages->setCurrentIndex(0);
}

// Joins the worker before the members go, since its lambda uses this dialog's stop_ and posts back
// to it.
TForm2::~TForm2() { stop_test(); }

QString TForm2::ui(int text_index) const { return qt_text(settings_.text(text_index)); }

// How a server is reached: its items in the order of t_security.
QComboBox* TForm2::security_box(QWidget* page) const {
    auto* box = new QComboBox(page);
    box->addItems({ui(195), QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS")});
    return box;
}

void TForm2::build_properties_page(QWidget* page) {
    c_.name = new QLineEdit(page);
    c_.email = new QLineEdit(page);
    c_.pop3_server = server_box(page, settings_.pop3_presets);
    c_.pop3_port = number_box(page);
    c_.pop3_security = security_box(page);
    c_.smtp_server = server_box(page, settings_.smtp_presets);
    c_.smtp_port = number_box(page);
    c_.smtp_security = security_box(page);
    c_.accept_unverified = new QCheckBox(ui(193), page);
    c_.user = new QLineEdit(page);
    c_.password = new QLineEdit(page);
    c_.password_note = new QLabel(page);
    c_.interval = number_box(page);
    c_.use_top = new QCheckBox(ui(156), page);
    c_.test = new QPushButton(ui(189) + "...", page);

    auto* grid = new QGridLayout(page);
    int row = 0;
    // Puts a label at the current row and the given column, and its buddy lets the label's
    // mnemonic focus the box. Callers advance row only after placing the box itself.
    auto label = [&](int text_index, QWidget* box, int column = 0) {
        auto* l = new QLabel(ui(text_index), page);
        l->setBuddy(box);
        grid->addWidget(l, row, column);
    };
    label(123, c_.name);
    grid->addWidget(c_.name, row++, 1, 1, 4);
    label(188, c_.email);
    grid->addWidget(c_.email, row++, 1, 1, 4);
    label(15, c_.pop3_server);
    grid->addWidget(c_.pop3_server, row, 1);
    label(16, c_.pop3_port, 2);
    grid->addWidget(c_.pop3_port, row, 3);
    grid->addWidget(c_.pop3_security, row++, 4);
    label(187, c_.smtp_server);
    grid->addWidget(c_.smtp_server, row, 1);
    label(16, c_.smtp_port, 2);
    grid->addWidget(c_.smtp_port, row, 3);
    grid->addWidget(c_.smtp_security, row++, 4);
    grid->addWidget(c_.accept_unverified, row++, 1, 1, 4);
    label(17, c_.user);
    grid->addWidget(c_.user, row++, 1, 1, 4);
    label(18, c_.password);
    grid->addWidget(c_.password, row++, 1, 1, 4);
    grid->addWidget(c_.password_note, row++, 1, 1, 4);
    label(19, c_.interval);
    grid->addWidget(c_.interval, row++, 1, Qt::AlignLeft);
    grid->addWidget(c_.use_top, row++, 0, 1, 5);
    // The empty stretching row pushes the test button to the bottom of the page.
    grid->setRowStretch(row++, 1);
    grid->addWidget(c_.test, row, 0, 1, 5, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
}

void TForm2::build_addition_page(QWidget* page) {
    c_.homepage = new QLineEdit(page);
    c_.action1 = new TCombM(page);
    c_.action2 = new TCombM(page);
    c_.colour = new QLabel(page);
    c_.colour->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c_.colour->setAlignment(Qt::AlignCenter);
    c_.colour->setAutoFillBackground(true);
    c_.colour->setMinimumWidth(c_.colour->fontMetrics().horizontalAdvance(QStringLiteral("$000000000")));
    c_.select_colour = new QPushButton(ui(111) + "...", page);
    c_.use_for = new TListM(page);
    // About five text lines high.
    c_.use_for->setMaximumHeight(c_.use_for->fontMetrics().height() * 5);

    auto* homepage_label = new QLabel(ui(80), page);
    homepage_label->setBuddy(c_.homepage);

    auto* actions = new QGroupBox(ui(57), page);
    auto* action_grid = new QGridLayout(actions);
    action_grid->addWidget(new QLabel(ui(58), actions), 0, 0);
    action_grid->addWidget(c_.action1, 0, 1);
    action_grid->addWidget(new QLabel(ui(81), actions), 1, 0);
    action_grid->addWidget(c_.action2, 1, 1);
    action_grid->setColumnStretch(1, 1);

    auto* decoration = new QGroupBox(ui(103), page);
    auto* decoration_grid = new QGridLayout(decoration);
    decoration_grid->addWidget(new QLabel(ui(110), decoration), 0, 0);
    decoration_grid->addWidget(c_.colour, 0, 1);
    decoration_grid->addWidget(c_.select_colour, 0, 2);
    decoration_grid->addWidget(new QLabel(ui(117), decoration), 1, 0, Qt::AlignTop);
    decoration_grid->addWidget(c_.use_for, 1, 1, 1, 2);
    decoration_grid->setColumnStretch(3, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(homepage_label);
    layout->addWidget(c_.homepage);
    layout->addWidget(actions);
    layout->addWidget(decoration);
    layout->addStretch(1);
}

void TForm2::fill_from_account() {
    // Both tables are refilled from settings before binding, so the combo boxes and the list show
    // the current names.
    fill_action_table(actions_, settings_);
    fill_use_for_table(use_for_, settings_);
    c_.action1->bind(&actions_, "name", "sign");
    c_.action2->bind(&actions_, "name", "sign");
    c_.use_for->bind(&use_for_, "name");
    show_values(load_account(account_));
}

void TForm2::show_values(const t_account_values& v) {
    filling_ = true;
    c_.name->setText(qt_text(v.name));
    c_.email->setText(qt_text(v.email));
    // Index -1 clears any list selection first, so the stored host is shown as typed text even
    // when it matches no preset.
    c_.pop3_server->setCurrentIndex(-1);
    c_.pop3_server->setEditText(qt_text(v.server));
    c_.pop3_port->setText(qt_text(v.port));
    c_.user->setText(qt_text(v.user));
    c_.password->setText(qt_text(v.password));
    // Where the password is kept: the desktop's keyring, or (without one, or until the accounts
    // are next saved) the scrambled accounts file.
    c_.password_note->setText(ui(v.password_in_keyring ? 196 : 197));
    c_.interval->setText(qt_text(v.interval));
    c_.homepage->setText(qt_text(v.homepage));
    c_.smtp_server->setCurrentIndex(-1);
    c_.smtp_server->setEditText(qt_text(v.server2));
    c_.smtp_port->setText(qt_text(v.port2));
    c_.action1->select_value(v.action1);
    c_.action2->select_value(v.action2);
    // The stored t_security value is used directly as the item index, which relies on
    // security_box's item order.
    c_.pop3_security->setCurrentIndex(static_cast<int>(v.pop3_security));
    c_.smtp_security->setCurrentIndex(static_cast<int>(v.smtp_security));
    c_.use_top->setChecked(v.use_top);
    c_.accept_unverified->setChecked(v.accept_unverified);
    // The bits of colorf tick rows of use_for_, and refresh makes the list show them.
    check_use_for(use_for_, v.colorf);
    c_.use_for->refresh();
    set_colour(v.color);
    filling_ = false;
}

void TForm2::connect_rules() {
    // A security choice puts its default port in the port box.
    connect(c_.pop3_security, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) c_.pop3_port->setText(qt_text(pop3_port_for(static_cast<t_security>(index))));
    });
    connect(c_.smtp_security, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_) c_.smtp_port->setText(qt_text(smtp_port_for(static_cast<t_security>(index))));
    });
    // A number box that is left shows its number; an emptied one its default.
    const std::pair<QLineEdit*, std::int32_t> numbers[] = {
        {c_.pop3_port, default_pop3_port}, {c_.smtp_port, default_smtp_port}, {c_.interval, default_interval_minutes}};
    // Each lambda captures its own box and default by value, so it still works after the array is
    // gone. box_text_when_left decides what a box shows once left, for example the default for an
    // emptied box.
    for (const auto& [box, empty_value] : numbers) {
        connect(box, &QLineEdit::editingFinished, this, [box = box, empty_value = empty_value] {
            box->setText(qt_text(box_text_when_left(win_text(box->text()), empty_value)));
        });
    }
    // activated is emitted only when the user picks an item, not on typing or setCurrentIndex, so
    // filling never applies a preset.
    connect(c_.pop3_server, &QComboBox::activated, this,
            [this](int index) { choose_pop3_preset(c_.pop3_server->itemText(index)); });
    connect(c_.smtp_server, &QComboBox::activated, this,
            [this](int index) { choose_smtp_preset(c_.smtp_server->itemText(index)); });
    connect(c_.select_colour, &QPushButton::clicked, this, &TForm2::choose_colour);
    connect(c_.test, &QPushButton::clicked, this, &TForm2::start_test);
    connect(c_.ok, &QPushButton::clicked, this, &TForm2::accept);
    connect(c_.cancel, &QPushButton::clicked, this, &TForm2::reject);
}

void TForm2::choose_pop3_preset(const QString& name) {
    const t_record* preset = find_preset(settings_.pop3_presets, win_text(name));
    // A name that is no longer a preset leaves every box as it is.
    if (!preset) return;
    // The preset is applied over the current values, so fields it does not set keep what the user
    // typed. Only the boxes below are rewritten.
    t_account_values v = values();
    apply_pop3_preset(*preset, v);
    // Raised so that the security change below keeps the preset's port instead of that security's
    // default.
    filling_ = true;
    c_.pop3_port->setText(qt_text(v.port));
    c_.homepage->setText(qt_text(v.homepage));
    c_.pop3_security->setCurrentIndex(static_cast<int>(v.pop3_security));
    c_.use_top->setChecked(v.use_top);
    filling_ = false;
}

void TForm2::choose_smtp_preset(const QString& name) {
    const t_record* preset = find_preset(settings_.smtp_presets, win_text(name));
    if (!preset) return;
    t_account_values v = values();
    apply_smtp_preset(*preset, v);
    filling_ = true;
    c_.smtp_port->setText(qt_text(v.port2));
    c_.smtp_security->setCurrentIndex(static_cast<int>(v.smtp_security));
    filling_ = false;
}

t_account_values TForm2::values() const {
    t_account_values v;
    v.name = win_text(c_.name->text());
    v.email = win_text(c_.email->text());
    v.server = win_text(c_.pop3_server->currentText());
    v.port = win_text(c_.pop3_port->text());
    v.server2 = win_text(c_.smtp_server->currentText());
    v.port2 = win_text(c_.smtp_port->text());
    v.user = win_text(c_.user->text());
    v.password = win_text(c_.password->text());
    v.interval = win_text(c_.interval->text());
    v.homepage = win_text(c_.homepage->text());
    // currentIndex is -1 when nothing is selected; that case is read as the first choice.
    v.pop3_security = static_cast<t_security>(std::max(0, c_.pop3_security->currentIndex()));
    v.smtp_security = static_cast<t_security>(std::max(0, c_.smtp_security->currentIndex()));
    v.use_top = c_.use_top->isChecked();
    v.accept_unverified = c_.accept_unverified->isChecked();
    v.action1 = c_.action1->selected_value();
    v.action2 = c_.action2->selected_value();
    v.color = colour_;
    // The colour comes from the member that set_colour keeps, not from the label's text.
    v.colorf = use_for_bits(use_for_);
    return v;
}

void TForm2::accept_into_record() { store_account(values(), account_); }

void TForm2::accept() {
    // Checked before storing, so a refused box leaves the account record untouched.
    try {
        refuse_unkept_text();
    } catch (const EAbort&) {
        return;  // the note tells what to change; the dialog stays open
    }
    accept_into_record();
    QDialog::accept();
}

void TForm2::refuse_unkept_text() {
    // Each control is paired with the line edit holding its text. The note goes beside the control
    // and the selection is made in the edit, which for the server combo boxes is their inner line
    // edit.
    const std::pair<QWidget*, QLineEdit*> boxes[] = {
        {c_.name, c_.name},
        {c_.email, c_.email},
        {c_.pop3_server, c_.pop3_server->lineEdit()},
        {c_.pop3_port, c_.pop3_port},
        {c_.smtp_server, c_.smtp_server->lineEdit()},
        {c_.smtp_port, c_.smtp_port},
        {c_.user, c_.user},
        {c_.password, c_.password},
        {c_.interval, c_.interval},
        {c_.homepage, c_.homepage},
    };
    // Only the first unkept box is reported, since show_note_at_control_and_abort ends the loop
    // with EAbort.
    for (const auto& [control, edit] : boxes) {
        const t_win_conversion typed = win_text_checked(edit->text());
        if (typed.kept) continue;
        // The box may lie on the other page; the note belongs beside it, with the character marked.
        for (int page = 0; page < c_.pages->count(); ++page)
            if (c_.pages->widget(page)->isAncestorOf(control)) c_.pages->setCurrentIndex(page);
        // unkept_at is used as an index into the edit's UTF-16 text. A character outside the basic
        // plane takes two units, so two are selected.
        edit->setSelection(static_cast<int>(typed.unkept_at), QChar::requiresSurrogates(typed.unkept) ? 2 : 1);
        show_note_at_control_and_abort(control, unkept_char_note(settings_, typed.unkept));
    }
}

void TForm2::done(int result) {
    // OK and Cancel both end here, so the test is stopped and the field note hidden however the
    // dialog closes.
    stop_test();
    hide_note();
    QDialog::done(result);
}

void TForm2::set_colour(std::uint32_t colour) {
    colour_ = colour;
    const QColor background = colour_of_value(colour);
    QPalette palette = c_.colour->palette();
    palette.setColor(QPalette::Window, background);
    // The text turns white on dark backgrounds (lightness below 128 of 255) and black on light
    // ones, so the colour's text stays readable.
    palette.setColor(QPalette::WindowText, background.lightness() < 128 ? Qt::white : Qt::black);
    c_.colour->setPalette(palette);
    c_.colour->setText(qt_text(colour_text(colour)));
}

void TForm2::choose_colour() {
    const auto& customs = custom_colours();
    // The stored custom colours fill Qt's custom slots in order, from slot 0.
    for (int i = 0; i < static_cast<int>(customs.size()); ++i)
        QColorDialog::setCustomColor(i, colour_of_value(customs[static_cast<std::size_t>(i)]));
    // Qt's own dialog: a desktop's native one would not offer the custom colours.
    QColorDialog dialog(colour_of_value(colour_), this);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // A cancelled dialog leaves the colour as it was.
    if (dialog.exec() == QDialog::Accepted) set_colour(windows_value(dialog.selectedColor()));
}

// ---- the login test ----

void TForm2::start_test() {
    // A second click while a test runs does nothing.
    if (test_busy_) return;
    try {
        refuse_unkept_text();  // the test would log in with "?" in place of such a character
    } catch (const EAbort&) {
        return;
    }
    const t_account_values v = values();
    try {
        const t_test_refusal refusal = check_before_test(v);
        // The refusal names the box that needs attention, and any control other than the POP3
        // server or the user means the password box. A refusal naming none lets the test go on.
        QWidget* control = refusal.control == t_test_control::pop3_server ? static_cast<QWidget*>(c_.pop3_server)
                           : refusal.control == t_test_control::user       ? c_.user
                                                                           : c_.password;
        if (refusal.control != t_test_control::none) show_note_at_control_and_abort(control, refusal.message);
    } catch (const EAbort&) {
        return;
    }
    // The worker of a finished test may still be joinable. Assigning to a joinable std::thread
    // terminates the program, so it is joined first.
    if (worker_.joinable()) worker_.join();
    test_busy_ = true;
    // A fresh id marks this run. stop_test raises test_id_, so an outcome from an older run no
    // longer matches in finish_test.
    const unsigned id = ++test_id_;
    stop_ = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    c_.test->setEnabled(false);
    // The values and texts are copied into the lambda, so the worker reads neither the controls
    // nor settings_. It gets a pointer to stop_ so that stop_test can ask it to end.
    worker_ = std::thread([this, v, texts = test_texts(settings_), id] {
        std::string error = run_account_test(v, texts, &stop_);
        // Queued onto the dialog's thread, so finish_test touches widgets only from the GUI
        // thread.
        QMetaObject::invokeMethod(
            this, [this, id, error = std::move(error)] { finish_test(id, error); }, Qt::QueuedConnection);
    });
}

void TForm2::finish_test(unsigned id, const std::string& error) {
    // Also ignores a call that arrives after stop_test has cleared test_busy_.
    if (id != test_id_ || !test_busy_) return;  // a test abandoned when the dialog closed
    // The worker has already posted its result, so this join waits only for the thread to return.
    if (worker_.joinable()) worker_.join();
    test_busy_ = false;
    QApplication::restoreOverrideCursor();
    c_.test->setEnabled(true);
    if (error.empty())
        settings_.boxes().information(settings_.text(190));
    else
        settings_.boxes().error(error);
}

void TForm2::stop_test() {
    // Raised first, so an outcome the worker has already queued is ignored when it is delivered.
    ++test_id_;
    if (worker_.joinable()) {
        stop_ = 1;
        worker_.join();
    }
    // The cursor and the button are restored only when a test had set them, which keeps the
    // override cursor's pushes and pops balanced.
    if (!test_busy_) return;
    test_busy_ = false;
    QApplication::restoreOverrideCursor();
    c_.test->setEnabled(true);
}

bool edit_account_dialog(t_registry& settings, t_record& account, QWidget* parent) {
    // exec blocks until done, and on return the destructor stops any test still running.
    TForm2 dialog(settings, account, parent);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace zv

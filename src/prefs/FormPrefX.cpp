/*
 * The preferences dialog: five tab pages of check boxes, lists, editable lists and line edits,
 * each kept in a map under the name of the stored value it shows, so that filling, enabling and
 * collecting all find controls by that name. The constructor builds the pages first and then calls
 * fill_controls, which reads the stored values into the controls and into fonts_, the font page's
 * working copy. Changes of certain controls rerun update_dependencies, which asks pref_enables
 * what to enable. OK first refuses text that windows-1251 cannot hold and an update address that
 * update_url_value rejects, then collects every value, stores and saves the changed groups.
 * edit_preferences runs the dialog modally.
 */
#include "prefs/FormPrefX.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <initializer_list>

#include "accounts/unkept_note.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "toolkit/HintsX.h"
#include "toolkit/NotesX.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace {


// Widgets side by side, left-aligned.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    // No margins, so that a row nested in a page lines up with the page's other widgets. The
    // trailing stretch pushes the widgets to the left; callers that pass false give one widget a
    // stretch of their own, so that a path box fills the row.
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) layout->addWidget(w);
    if (stretch) layout->addStretch(1);
    return layout;
}

// A small button with the desktop's "play" symbol.
QToolButton* play_button(QWidget* owner) {
    // The owner only lends its style for the icon; the button gets its parent when the layout
    // holding it is installed on a widget.
    auto* button = new QToolButton;
    button->setIcon(owner->style()->standardIcon(QStyle::SP_MediaPlay));
    return button;
}

// Callers pass text 68, the same text the file and folder dialogs use as their title.
QToolButton* dots_button(const QString& hint) {
    auto* button = new QToolButton;
    button->setText(QStringLiteral("..."));
    button->setToolTip(hint);
    return button;
}

// These names feed the font name lists through build_pref_tables.
std::vector<std::string> system_font_names() {
    std::vector<std::string> names;
    // A family whose name windows-1251 cannot hold would be stored with "?" in it and never found
    // again: it is not offered.
    for (const QString& family : QFontDatabase::families())
        if (t_win_conversion name = win_text_checked(family); name.kept) names.push_back(std::move(name.text));
    return names;
}

// One text number for each element colour, in the order of colour_names(). Samples 0 and 3 carry
// the same text numbers as the subject and content labels of the font group, and show_colours
// draws those two in the chosen fonts.
constexpr int colour_sample_texts[element_colour_count] = {37, 36, 131, 121, 132, 134, 164};
constexpr int hints_sample = 4;  // the sample whose background is BackgroundE

}  // namespace

TForm4::TForm4(t_registry& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
    // The tables must exist before any page is built, because add_list and add_text_box bind the
    // boxes to them.
    build_pref_tables(tables_, [this](int n) { return settings_.text(n); }, settings_.languages(), system_font_names());
    setWindowTitle(qt(46));

    pages_ = new QTabWidget;
    pages_->addTab(build_preferences_page(), qt(46));
    pages_->addTab(build_notification_page(), qt(63));
    pages_->addTab(build_manager_page(), qt(32));
    pages_->addTab(build_advanced_page(), qt(167));
    pages_->addTab(build_fonts_page(), qt(142));

    auto* ok = new QPushButton(qt(20));
    auto* cancel = new QPushButton(qt(21));
    ok->setDefault(true);
    add_button(t_pref_button::ok, ok);
    add_button(t_pref_button::cancel, cancel);
    // Both checks show a note at the offending control and abort by throwing EAbort. Nothing is
    // collected or stored until both pass, and accept_changes runs before accept, so saved_mask()
    // is already set when exec() returns.
    connect(ok, &QPushButton::clicked, this, [this] {
        try {
            refuse_unkept_text();
            refuse_unfetchable_address();
        } catch (const EAbort&) {
            return;  // the note tells what to change; the window stays open
        }
        accept_changes();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &TForm4::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Last, because fill_controls looks up controls of every page by name, and the accessors throw
    // for a name that no page registered.
    fill_controls();
}

TForm4::~TForm4() = default;

// Every visible text comes from the settings' text table by number, so the dialog follows the
// chosen language.
QString TForm4::qt(int text_number) { return qt_text(settings_.text(text_number)); }

// ---- building ------------------------------------------------------------------------------------

QCheckBox* TForm4::add_check(std::string_view value_name, int text_number) {
    // The box is registered under its value name; fill_controls and collect turn its state into
    // "yes" or "no".
    auto* box = new QCheckBox(qt(text_number));
    checks_.emplace(std::string(value_name), box);
    return box;
}

// value_field names the table column that is stored; the shown column is always "name". A
// label_text of 0 gives no label, as for SoundTime and GraphicPX, which sit beside a check box
// instead; label_of then returns nullptr.
TCombM* TForm4::add_list(std::string_view value_name, t_table& table, const char* value_field, int label_text) {
    auto* box = new TCombM;
    box->bind(&table, "name", value_field);
    QLabel* label = label_text ? new QLabel(qt(label_text)) : nullptr;
    if (label) label->setBuddy(box);
    lists_.emplace(std::string(value_name), t_choice{box, label});
    return box;
}

// An editable list: the user may type a value of his own; a digits-only box takes only the digits
// 0 to 9, and leaving it puts back its number (or `when_empty`).
TCombM* TForm4::add_text_box(std::string_view key, t_table& table, bool digits_only, std::string_view when_empty) {
    auto* box = new TCombM;
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);  // typed texts never become rows of the table
    // Both the shown and the stored column are "name", so the box's text is the value itself.
    box->bind(&table, "name", "name");
    if (digits_only) {
        box->setCompleter(nullptr);  // a typed "1" must not turn into "10"
        // The validator is parented to the box, so it is destroyed with it.
        box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
        const std::string empty(when_empty);
        // when_empty is a view, so it is copied into `empty` before the lambda keeps it. The font
        // size boxes pass {}, while BodyLines passes body_lines_when_empty.
        connect(box->lineEdit(), &QLineEdit::editingFinished, box,
                [box, empty] { box->setEditText(qt_text(left_box_text(win_text(box->currentText()), empty))); });
    }
    lists_.emplace(std::string(key), t_choice{box, nullptr});
    return box;
}

// A plain line edit for any free-text value, not only paths: UpdateURL uses it too. collect writes
// its text converted by win_text.
QLineEdit* TForm4::add_path_box(std::string_view value_name) {
    auto* box = new QLineEdit;
    paths_.emplace(std::string(value_name), box);
    return box;
}

// Indexed by t_pref_button, so update_dependencies and the accessors reach buttons without holding
// their pointers elsewhere.
QAbstractButton* TForm4::add_button(t_pref_button which, QAbstractButton* button) {
    buttons_[which] = button;
    return button;
}

// Both lists store the table's "sign" column: labels go to column 0 and lists to column 1, and the
// stretch of column 2 keeps them left. The grid is returned so that a caller can add rows under
// them, as the notification page does in row 2.
QGridLayout* TForm4::two_lists(QGroupBox* box, TMemoTableX& table, std::pair<const char*, int> first,
                               std::pair<const char*, int> second) {
    auto* grid = new QGridLayout(box);
    int row_number = 0;
    for (const auto& [name, text] : {first, second}) {
        add_list(name, table, "sign", text);
        grid->addWidget(label_of(name), row_number, 0);
        grid->addWidget(&list(name), row_number, 1);
        ++row_number;
    }
    grid->setColumnStretch(2, 1);
    return grid;
}

QWidget* TForm4::build_preferences_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    TCombM* language = add_list("Language", tables_.languages, "sign", 6);
    layout->addLayout(row({label_of("Language"), language}));

    auto* actions = new QGroupBox(qt(57));
    two_lists(actions, tables_.actions, {"Action1", 58}, {"Action2", 59});
    layout->addWidget(actions);

    layout->addWidget(add_check("NoCheckIfLocked", 66));
    TCombM* add_action = add_list("AddAction", tables_.add_button, "sign", 118);
    layout->addLayout(row({label_of("AddAction"), add_action, add_check("HideAfter", 120)}));
    layout->addWidget(add_check("ShowWait", 124));
    layout->addWidget(add_check("ShowSplash", 125));
    layout->addWidget(add_check("autostart", 153));
    layout->addWidget(add_check("CheckNewVersion", 159));
    // The address the check asks, below its box; empty means no check.
    QLineEdit* update_url = add_path_box("UpdateURL");
    update_url->setPlaceholderText(QStringLiteral("https://"));
    auto* update_label = new QLabel(qt(198));
    update_label->setBuddy(update_url);
    auto* update_row = row({update_label, update_url}, false);
    update_row->setStretch(1, 1);
    // Indents the address row by the width of a check box indicator, so it lines up under the text
    // of the check box above it.
    update_row->insertSpacing(0, style()->pixelMetric(QStyle::PM_IndicatorWidth));
    layout->addLayout(update_row);
    layout->addWidget(add_check("TrayOnClose", 163));
    layout->addStretch(1);

    // The add action is one of the switches given to pref_enables, so a new choice rereads what is
    // enabled.
    connect(add_action, &QComboBox::currentIndexChanged, this, &TForm4::update_dependencies);
    return page;
}

QWidget* TForm4::build_notification_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    layout->addWidget(add_check("PC_Speaker", 90));
    QToolButton* test_system = play_button(this);
    add_button(t_pref_button::test_system_sound, test_system);
    // The test button plays the desktop event sound, not the sound file.
    layout->addLayout(row({add_check("SoundWindows", 60), test_system}));
    layout->addWidget(add_check("SoundOther", 61));

    QLineEdit* file = add_path_box("SoundFile");
    QToolButton* browse = dots_button(qt(68));
    QToolButton* test_file = play_button(this);
    add_button(t_pref_button::browse_sound_file, browse);
    add_button(t_pref_button::test_sound_file, test_file);
    auto* file_row = row({file, browse, test_file}, false);
    file_row->setStretch(0, 1);
    layout->addLayout(file_row);
    // BeepCount stores the table's "value" column and, with the file box and its buttons, is
    // enabled by e.sound_file.
    TCombM* beeps = add_list("BeepCount", tables_.beep_count, "value", 158);
    layout->addLayout(row({label_of("BeepCount"), beeps}));

    // No label: the list stands beside the SounOff check box that it qualifies.
    TCombM* time = add_list("SoundTime", tables_.sound_time, "time");
    layout->addLayout(row({add_check("SounOff", 62), time}));
    layout->addWidget(add_check("NotifyNewOnly", 130));

    TCombM* style = add_list("PopupStyle", tables_.popup_style, "sign", 108);
    layout->addLayout(row({label_of("PopupStyle"), style}));
    auto* clicks = new QGroupBox(qt(112));
    QGridLayout* grid = two_lists(clicks, tables_.popup_actions, {"WPAction1", 113}, {"WPAction2", 114});
    // two_lists filled rows 0 and 1, so the check box takes row 2 across both columns.
    grid->addWidget(add_check("ShowWHint", 126), 2, 0, 1, 2);
    layout->addWidget(clicks);
    layout->addStretch(1);

    // These three boxes and the popup style are switches of pref_enables on this page.
    for (const char* name : {"SoundWindows", "SoundOther", "SounOff"})
        connect(&check(name), &QCheckBox::toggled, this, &TForm4::update_dependencies);
    connect(style, &QComboBox::currentIndexChanged, this, &TForm4::update_dependencies);
    connect(test_system, &QToolButton::clicked, this, &TForm4::play_system_sound);
    connect(test_file, &QToolButton::clicked, this, &TForm4::play_sound_file);
    connect(browse, &QToolButton::clicked, this, &TForm4::browse_sound_file);
    return page;
}

QWidget* TForm4::build_manager_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    layout->addWidget(add_check("ShowMailInfo", 92));
    layout->addWidget(add_check("ManagerRefresh", 97));
    layout->addWidget(add_check("ManagerGroup", 98));
    layout->addWidget(add_check("ShowHTML", 129));
    layout->addWidget(add_check("LongBreak", 136));
    // An editable list, so collect's loop over lists skips it and writes its digits separately.
    TCombM* lines = add_text_box("BodyLines", tables_.body_lines, true, body_lines_when_empty);
    layout->addLayout(row({add_check("BodyWithHeader", 137), lines}));
    layout->addWidget(add_check("ShowPartly", 139));
    layout->addWidget(add_check("HTMLtoText", 140));
    // The picture height stores the table's "value" column; fill_controls falls back to 300 when
    // the stored value matches no row.
    TCombM* height = add_list("GraphicPX", tables_.picture_height, "value");
    layout->addLayout(row({add_check("StretchGraphic", 141), height}));
    layout->addWidget(add_check("ShowPrinterDlg", 147));
    TCombM* alternative = add_list("AlternativeContent", tables_.alternative, "sign", 149);
    layout->addLayout(row({label_of("AlternativeContent"), alternative}));
    layout->addStretch(1);

    for (const char* name : {"ShowMailInfo", "ShowHTML", "StretchGraphic", "BodyWithHeader"})
        connect(&check(name), &QCheckBox::toggled, this, &TForm4::update_dependencies);
    return page;
}

QWidget* TForm4::build_advanced_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    TCombM* folder = add_list("SaveFolder", tables_.save_folder, "sign", 70);
    // The label stands above the list rather than beside it.
    layout->addWidget(label_of("SaveFolder"));
    layout->addLayout(row({folder}));
    QLineEdit* user_folder = add_path_box("SaveUserFolder");
    QToolButton* browse_user = dots_button(qt(68));
    add_button(t_pref_button::browse_user_folder, browse_user);
    auto* user_row = row({user_folder, browse_user}, false);
    user_row->setStretch(0, 1);
    layout->addLayout(user_row);

    layout->addWidget(add_check("SaveOnDelete", 168));
    QLineEdit* delete_folder = add_path_box("SaveDeleteFolder");
    QToolButton* browse_delete = dots_button(qt(68));
    add_button(t_pref_button::browse_delete_folder, browse_delete);
    auto* delete_row = row({delete_folder, browse_delete}, false);
    delete_row->setStretch(0, 1);
    layout->addLayout(delete_row);

    TCombM* reply = add_list("UseToReply", tables_.reply_by, "sign", 172);
    layout->addLayout(row({label_of("UseToReply"), reply}));
    layout->addStretch(1);

    connect(folder, &QComboBox::currentIndexChanged, this, &TForm4::update_dependencies);
    connect(&check("SaveOnDelete"), &QCheckBox::toggled, this, &TForm4::update_dependencies);
    // The lambdas hold pointers to line edits owned by the dialog, which outlive every click.
    connect(browse_user, &QToolButton::clicked, this, [this, user_folder] { browse_folder(*user_folder); });
    connect(browse_delete, &QToolButton::clicked, this, [this, delete_folder] { browse_folder(*delete_folder); });
    return page;
}

QWidget* TForm4::build_fonts_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* fonts = new QGroupBox(qt(122));
    auto* font_grid = new QGridLayout(fonts);
    int line = 0;
    for (const char* value_name : {"FontSubject", "FontContent"}) {
        const bool subject = std::string_view(value_name) == "FontSubject";
        // Font names take any text; the size boxes, registered as name + "Size", take digits only
        // and have no fallback when left empty.
        TCombM* name = add_text_box(value_name, tables_.font_names, false, {});
        TCombM* size = add_text_box(std::string(value_name) + "Size", tables_.font_sizes, true, {});
        name->setMinimumContentsLength(20);
        size->setMinimumContentsLength(3);
        font_grid->addWidget(new QLabel(qt(subject ? 37 : 121)), line, 0);
        font_grid->addWidget(name, line, 1);
        font_grid->addWidget(new QLabel(qt(52)), line, 2);
        font_grid->addWidget(size, line, 3);
        // A typed or picked family redraws the samples at once, before anything is stored.
        connect(name, &QComboBox::currentTextChanged, this, &TForm4::show_colours);
        ++line;
    }
    font_grid->setColumnStretch(4, 1);
    layout->addWidget(fonts);

    auto* colours = new QGroupBox(qt(145));
    auto* colour_grid = new QGridLayout(colours);
    const QString text_button = qt(143) + QStringLiteral("...");
    for (int i = 0; i < element_colour_count; ++i) {
        auto* sample = new QLabel(qt(colour_sample_texts[i]));
        // The sample's object name is the colour's value name, read as Latin-1.
        sample->setObjectName(QString::fromLatin1(colour_names()[static_cast<std::size_t>(i)].data()));
        sample->setMinimumWidth(160);
        sample->setContentsMargins(4, 2, 4, 2);
        auto* button = new QPushButton(text_button);
        samples_[static_cast<std::size_t>(i)] = sample;
        colour_buttons_[static_cast<std::size_t>(i)] = button;
        colour_grid->addWidget(sample, i, 0);
        colour_grid->addWidget(button, i, 1);
        connect(button, &QPushButton::clicked, this, [this, i] { choose_colour(i); });
    }
    // A QLabel paints no background of its own; without this, the Window colour that show_colours
    // sets for the hints sample would not show.
    samples_[hints_sample]->setAutoFillBackground(true);
    background_button_ = new QPushButton(qt(144) + QStringLiteral("..."));
    // The background button sits in the hints sample's own row, in column 2.
    colour_grid->addWidget(background_button_, hints_sample, 2);
    colour_grid->setColumnStretch(3, 1);
    connect(background_button_, &QAbstractButton::clicked, this, &TForm4::choose_background);
    layout->addWidget(colours);

    auto* defaults = new QPushButton(qt(133));
    add_button(t_pref_button::set_fonts_default, defaults);
    layout->addLayout(row({defaults}));
    layout->addStretch(1);
    connect(defaults, &QPushButton::clicked, this, &TForm4::set_fonts_default);
    return page;
}

// ---- filling ----------------------------------------------------------------------------------------

void TForm4::fill_controls() {
    filling_ = true;
    stored_ = read_pref_values(settings_);
    for (auto& [name, box] : checks_)
        if (name != "autostart") box->setChecked(stored_[name] == "yes");
    check("autostart").setChecked(settings_.autostart());

    for (const char* name : {"Language", "Action1", "Action2", "AddAction", "BeepCount", "SoundTime", "PopupStyle",
                             "WPAction1", "WPAction2", "UseToReply"})
        select(name, {});
    // Stored values that no row offers: the save folder shows no choice, the picture height its
    // usual 300 px. The alternative content's own default "text" (plain text as the message
    // gives it, no preference) has no row either: the list then shows no choice, and OK keeps
    // the stored value as it is unless the user picks a row.
    select("SaveFolder", "null");
    select("GraphicPX", "300");
    select("AlternativeContent", "text");

    for (auto& [name, box] : paths_) box->setText(qt_text(stored_[name]));
    // BodyLines is editable, so its text is set directly instead of selecting a row.
    list("BodyLines").setEditText(qt_text(stored_["BodyLines"]));

    // The font and colour values go to fonts_, not straight to controls; show_fonts_page then
    // copies them into the boxes and samples.
    fonts_.subject = split_font(stored_["FontSubject"]);
    fonts_.content = split_font(stored_["FontContent"]);
    for (int i = 0; i < element_colour_count; ++i)
        try_str_to_int(stored_[std::string(colour_names()[i])], fonts_.colours[static_cast<std::size_t>(i)]);
    try_str_to_int(stored_["BackgroundE"], fonts_.background);
    show_fonts_page();

    filling_ = false;
    // Only now, with filling_ cleared, does the call have an effect.
    update_dependencies();
}

void TForm4::select(std::string_view value_name, std::string_view fallback) {
    // The stored value is tried first, then the fallback. For SaveFolder, a stored "x" that no row
    // offers leads to selecting "null"; with an empty fallback the list is left as select_value
    // left it.
    TCombM& box = list(value_name);
    auto stored = stored_.find(value_name);
    if (stored != stored_.end() && box.select_value(stored->second)) return;
    if (!fallback.empty()) box.select_value(std::string(fallback));
}

void TForm4::show_fonts_page() {
    // Setting the name texts raises currentTextChanged, which already calls show_colours; the call
    // at the end covers the case where no text changed.
    list("FontSubject").setEditText(qt_text(fonts_.subject.name));
    list("FontSubjectSize").setEditText(qt_text(fonts_.subject.size));
    list("FontContent").setEditText(qt_text(fonts_.content.name));
    list("FontContentSize").setEditText(qt_text(fonts_.content.size));
    show_colours();
}

void TForm4::show_colours() {
    for (int i = 0; i < element_colour_count; ++i) {
        QLabel* sample = samples_[static_cast<std::size_t>(i)];
        QPalette p = sample->palette();
        p.setColor(QPalette::WindowText, colour_of_value(fonts_.colours[static_cast<std::size_t>(i)], palette()));
        // Only the hints sample gets a background colour, the one stored as BackgroundE.
        if (i == hints_sample) p.setColor(QPalette::Window, colour_of_value(fonts_.background, palette()));
        sample->setPalette(p);
    }
    // The subject and content samples in the chosen fonts (the size stays that of the window).
    for (auto [index, key] : {std::pair{0, "FontSubject"}, std::pair{3, "FontContent"}}) {
        // The family is read from the box, not from fonts_, so a typed but unsaved name shows. An
        // empty box keeps the dialog's font.
        QFont sample_font = font();
        const QString family = list(key).currentText();
        if (!family.isEmpty()) sample_font.setFamily(family);
        samples_[static_cast<std::size_t>(index)]->setFont(sample_font);
    }
}

void TForm4::set_fonts_default() {
    // Only the working copy and the boxes change; nothing is stored until OK.
    fonts_ = default_fonts_page();
    show_fonts_page();
}

// ---- dependencies ------------------------------------------------------------------------------------

void TForm4::update_dependencies() {
    // Gathers the current switches, lets pref_enables decide, and enables each dependent control
    // together with its label and buttons.
    if (filling_) return;
    t_pref_switches s;
    s.sound_windows = check("SoundWindows").isChecked();
    s.sound_other = check("SoundOther").isChecked();
    s.sound_off = check("SounOff").isChecked();
    s.popup_style = list("PopupStyle").selected_value();
    s.add_action = list("AddAction").selected_value();
    s.show_mail_info = check("ShowMailInfo").isChecked();
    s.show_html = check("ShowHTML").isChecked();
    s.stretch_graphic = check("StretchGraphic").isChecked();
    s.body_with_header = check("BodyWithHeader").isChecked();
    s.save_folder = list("SaveFolder").selected_value();
    s.save_on_delete = check("SaveOnDelete").isChecked();
    const t_pref_enables e = pref_enables(s);

    auto enable_list = [this](std::string_view name, bool on) {
        // Lists without a label, such as SoundTime, GraphicPX and BodyLines, get null from
        // label_of and only the list changes.
        list(name).setEnabled(on);
        if (QLabel* label = label_of(name)) label->setEnabled(on);
    };
    check("SoundOther").setEnabled(e.sound_other);
    path_box("SoundFile").setEnabled(e.sound_file);
    button(t_pref_button::browse_sound_file).setEnabled(e.sound_file);
    button(t_pref_button::test_sound_file).setEnabled(e.sound_file);
    enable_list("BeepCount", e.sound_file);
    enable_list("SoundTime", e.sound_time);
    enable_list("WPAction1", e.popup_actions);
    enable_list("WPAction2", e.popup_actions);
    check("ShowWHint").setEnabled(e.popup_actions);
    check("HideAfter").setEnabled(e.hide_after);
    for (const char* name : {"ShowHTML", "LongBreak", "StretchGraphic", "ShowPrinterDlg"})
        check(name).setEnabled(e.manager_options);
    check("HTMLtoText").setEnabled(e.html_options);
    enable_list("AlternativeContent", e.html_options);
    enable_list("GraphicPX", e.picture_height);
    enable_list("BodyLines", e.body_lines);
    check("ShowPartly").setEnabled(e.body_lines);
    path_box("SaveUserFolder").setEnabled(e.user_folder);
    button(t_pref_button::browse_user_folder).setEnabled(e.user_folder);
    path_box("SaveDeleteFolder").setEnabled(e.delete_folder);
    button(t_pref_button::browse_delete_folder).setEnabled(e.delete_folder);
}

// ---- OK ----------------------------------------------------------------------------------------------

void TForm4::keep_or_take(t_pref_values& values, std::string_view value_name) const {
    const TCombM& box = list(value_name);
    auto stored = stored_.find(value_name);
    // A list without a chosen row leaves the stored value as it is.
    if (box.currentIndex() >= 0) values[std::string(value_name)] = box.selected_value();
    else if (stored != stored_.end()) values[std::string(value_name)] = stored->second;
}

void TForm4::collect(t_pref_values& values) const {
    // The order matters: the path loop first writes the raw UpdateURL, which is then replaced by
    // the value update_url_value returns. Editable lists skip the list loop and are written below
    // from their text.
    for (const auto& [name, box] : checks_)
        if (name != "autostart") values[name] = box->isChecked() ? "yes" : "no";
    for (const auto& [name, choice] : lists_)
        if (!choice.box->isEditable()) keep_or_take(values, name);
    for (const auto& [name, box] : paths_) values[name] = win_text(box->text());
    // An address the check cannot ask keeps the stored one (OK refuses it with a note first).
    if (auto url = update_url_value(values["UpdateURL"])) values["UpdateURL"] = *url;
    else values["UpdateURL"] = stored_.at("UpdateURL");

    values["BodyLines"] = number_text(win_text(list("BodyLines").currentText()));
    for (const char* name : {"FontSubject", "FontContent"}) {
        // t_font_text takes the size first and the name second; join_font turns both into the one
        // stored value.
        t_font_text font{number_text(win_text(list(std::string(name) + "Size").currentText())),
                         win_text(list(name).currentText())};
        values[name] = join_font(font);
    }
    // Colours come from fonts_, the working copy that the colour buttons and the defaults button
    // change.
    for (int i = 0; i < element_colour_count; ++i)
        values[std::string(colour_names()[i])] = int_to_str(fonts_.colours[static_cast<std::size_t>(i)]);
    values["BackgroundE"] = int_to_str(fonts_.background);
}

unsigned TForm4::accept_changes() {
    // Stops the test sounds first, so nothing keeps playing once the dialog closes.
    stop_sounds();
    for (const char* name : {"FontSubjectSize", "FontContentSize", "BodyLines"}) {
        TCombM& box = list(name);
        // Rewrites the numeric boxes as number_text gives them, so the boxes show exactly what is
        // stored.
        box.setEditText(qt_text(number_text(win_text(box.currentText()))));
    }
    t_pref_values values;
    collect(values);
    // The mask holds one bit per group whose values changed; only these groups are saved, and
    // nothing is saved when it is 0.
    const unsigned mask = store_changed_groups(settings_, values);
    try {
        // A failure to set autostart is shown in a message box and does not stop saving the other
        // values.
        settings_.set_autostart(check("autostart").isChecked());
    } catch (const Exception& e) {
        settings_.boxes().error(e.what());
    }
    if (mask != 0) settings_.save(mask);
    // Rereads stored_, so that the dialog compares later changes against what was just saved;
    // edit_preferences reads saved_mask_.
    stored_ = read_pref_values(settings_);
    saved_mask_ = mask;
    return mask;
}

void TForm4::refuse_unkept_text() {
    // The boxes of free text, in the order of the pages.
    const std::pair<QWidget*, QLineEdit*> boxes[] = {
        {&path_box("SoundFile"), &path_box("SoundFile")},
        {&path_box("SaveUserFolder"), &path_box("SaveUserFolder")},
        {&path_box("SaveDeleteFolder"), &path_box("SaveDeleteFolder")},
        {&path_box("UpdateURL"), &path_box("UpdateURL")},
        {&list("FontSubject"), list("FontSubject").lineEdit()},
        {&list("FontContent"), list("FontContent").lineEdit()},
    };
    for (const auto& [control, edit] : boxes) {
        if (!edit) continue;
        const t_win_conversion typed = win_text_checked(edit->text());
        if (typed.kept) continue;
        show_page_of(*control);
        // The first character that windows-1251 cannot hold is selected: two UTF-16 units for a
        // character above U+FFFF, such as U+1F600, and one otherwise. The note then aborts, so
        // only the first offending box is reported.
        edit->setSelection(static_cast<int>(typed.unkept_at), QChar::requiresSurrogates(typed.unkept) ? 2 : 1);
        show_note_at_control_and_abort(control, unkept_char_note(settings_, typed.unkept));
    }
}

void TForm4::show_page_of(const QWidget& control) {
    // isAncestorOf follows the chain of parents, so a control nested in group boxes and layouts
    // still finds its tab.
    for (int page = 0; page < pages_->count(); ++page)
        if (pages_->widget(page)->isAncestorOf(&control)) pages_->setCurrentIndex(page);
}

void TForm4::refuse_unfetchable_address() {
    QLineEdit& box = path_box("UpdateURL");
    // The same test as collect uses, so OK never stores an address that collect would have
    // replaced with the stored one.
    if (update_url_value(win_text(box.text()))) return;
    show_page_of(box);
    box.selectAll();
    show_note_at_control_and_abort(&box, settings_.text(199));
}

void TForm4::reject() {
    // Overrides QDialog::reject, so Cancel, Escape and closing the window all stop the test sounds
    // too.
    stop_sounds();
    QDialog::reject();
}

// ---- buttons ---------------------------------------------------------------------------------------

void TForm4::stop_sounds() {
    player().stop();
    system_sound_.stop();
}

void TForm4::play_system_sound() {
    // Stops the file player first, so the two test sounds never play at once; play_once itself
    // ends a running loop of the event sound.
    player().stop();
    system_sound_.play_once();
}

void TForm4::play_sound_file() {
    // The text goes through windows-1251 and back to UTF-8 for the path; an empty box plays
    // nothing. It plays once, and a file that cannot be played is reported in a message box.
    const std::string file = win_text(path_box("SoundFile").text());
    if (file.empty()) return;
    player().play(std::filesystem::path(win_to_utf8(file)), 1);
    if (const std::string error = player().last_error(); !error.empty()) settings_.boxes().error(error);
}

void TForm4::browse_sound_file() {
    QLineEdit& box = path_box("SoundFile");
    QString start = box.text();
    // With an empty box, the dialog opens in the Sounds folder under the program's folder.
    if (start.isEmpty()) start = QString::fromStdString((settings_.program_folder / "Sounds").string());
    const QString file = QFileDialog::getOpenFileName(this, qt(68), start,
                                                      QStringLiteral("*.wav, *.mp3 (*.wav *.mp3);;*.* (*)"));
    if (!file.isEmpty()) box.setText(file);
}

void TForm4::browse_folder(QLineEdit& box) {
    // A cancelled dialog returns an empty string, which leaves the box as it was.
    const QString folder = QFileDialog::getExistingDirectory(this, qt(68), box.text());
    if (!folder.isEmpty()) box.setText(folder);
}

namespace {

// Asks for a colour, offering the sixteen custom colours; an invalid colour when cancelled.
QColor ask_colour(QWidget* parent, const QString& title, std::int32_t current,
                  const std::array<std::uint32_t, 16>& custom) {
    // The custom colours of QColorDialog are shared by the whole application, so every call
    // replaces the set left by the previous one; text colours and the background each bring their
    // own sixteen.
    for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, colour_of_value(custom[static_cast<std::size_t>(i)]));
    return QColorDialog::getColor(colour_of_value(current, parent->palette()), parent, title);
}

}  // namespace

void TForm4::choose_colour(int index) {
    // at() throws for an index outside the element colours.
    auto& colour = fonts_.colours.at(static_cast<std::size_t>(index));
    const QColor chosen = ask_colour(this, qt(110), colour, text_custom_colours());
    if (!chosen.isValid()) return;
    // Only the red, green and blue of the choice are kept, converted by colour_from_rgb into the
    // stored form.
    colour = colour_from_rgb(chosen.red(), chosen.green(), chosen.blue());
    show_colours();
}

void TForm4::choose_background() {
    const QColor chosen = ask_colour(this, qt(110), fonts_.background, background_custom_colours());
    if (!chosen.isValid()) return;
    fonts_.background = colour_from_rgb(chosen.red(), chosen.green(), chosen.blue());
    show_colours();
}

// ---- accessors ----------------------------------------------------------------------------------------

QCheckBox& TForm4::check(std::string_view value_name) const {
    // A name that no page registered throws, so a misspelt name fails as soon as the code using it
    // runs, not silently.
    auto found = checks_.find(value_name);
    if (found == checks_.end()) throw Exception("No check box for " + std::string(value_name));
    return *found->second;
}

TCombM& TForm4::list(std::string_view value_name) const {
    auto found = lists_.find(value_name);
    if (found == lists_.end()) throw Exception("No list for " + std::string(value_name));
    return *found->second.box;
}

QLabel* TForm4::label_of(std::string_view value_name) const {
    // Unlike the other accessors this does not throw: unknown names and lists without a label both
    // give nullptr.
    auto found = lists_.find(value_name);
    return found == lists_.end() ? nullptr : found->second.label;
}

QLineEdit& TForm4::path_box(std::string_view value_name) const {
    auto found = paths_.find(value_name);
    if (found == paths_.end()) throw Exception("No path box for " + std::string(value_name));
    return *found->second;
}

// at() throws std::out_of_range for a button that no page added.
QAbstractButton& TForm4::button(t_pref_button which) const { return *buttons_.at(which); }

QLabel& TForm4::colour_sample(int index) const { return *samples_.at(static_cast<std::size_t>(index)); }

QAbstractButton& TForm4::colour_button(int index) const { return *colour_buttons_.at(static_cast<std::size_t>(index)); }

QAbstractButton& TForm4::background_button() const { return *background_button_; }

// ---- the entry point ---------------------------------------------------------------------------------

bool edit_preferences(t_registry& settings, QWidget* parent, const std::function<void()>& language_changed) {
    // The dialog lives on the stack for the length of exec() and always opens on its first page.
    TForm4 form(settings, parent);
    form.pages().setCurrentIndex(0);
    const bool ok = form.exec() == QDialog::Accepted;
    // language_changed runs only when OK was accepted, the saved mask holds the language group and
    // a callback was given.
    if (ok && (form.saved_mask() & group_language) && language_changed) language_changed();
    return ok;
}

}  // namespace zv

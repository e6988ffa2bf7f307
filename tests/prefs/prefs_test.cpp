// The preferences window: its choice lists, the controls that depend on others, what OK stores and
// saves (by groups, nothing when nothing changed, the autostart entry always), the digit boxes,
// "Set to default" of the fonts page and the modal entry point.
#include <QApplication>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/codepage.h"
#include "platform/settings_file.h"
#include "prefs/FormPrefX.h"
#include "toolkit/NotesX.h"
#include "support/recorded_boxes.h"
#include "support/temp_dir.h"

using namespace zv;
namespace fs = std::filesystem;

using zv::testing::recorded_boxes;

namespace {

// A settings store on a temporary folder; autostart entries go to its config folder.
struct t_store {
    // Every path in places points into this folder.
    testing::temp_dir dir;
    // Catches the message boxes the registry and form would show, so a test can check what was
    // reported, or that nothing was.
    recorded_boxes boxes;
    t_registry_places places;
    std::unique_ptr<t_registry> settings;

    // with_russian adds Russian.lng to the resource folder, so the language list offers Russian
    // after English.
    explicit t_store(bool with_russian = false) {
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        fs::create_directories(dir.path / "bin");
        fs::create_directories(dir.path / "res" / "Languages");
        if (with_russian) std::ofstream(dir.path / "res" / "Languages" / "Russian.lng") << "TXT\r\n";
        places.program_file = dir.path / "bin" / "zidirevor";
        places.settings_file = dir.path / "Setup.ini";
        // This file is never created, so only Setup.ini supplies values.
        places.system_settings_file = dir.path / "none.ini";
        places.resource_folder = dir.path / "res";
        places.locale = "en_US.UTF-8";
        // The registry is built only after every place is set.
        open();
    }
    // A fresh registry over the same places reads only what reached the disk, which lets a test
    // see what was saved.
    void open() { settings = std::make_unique<t_registry>(places, boxes); }
    // Reads the settings file as it is on disk, apart from the registry. A missing file gives a
    // store with no values.
    t_settings_file file() const {
        t_settings_file f(places.settings_file);
        f.load();
        return f;
    }
    fs::path autostart_folder() const { return dir.path / "config" / "autostart"; }
    std::size_t autostart_entries() const {
        std::error_code ec;
        std::size_t n = 0;
        // A missing autostart folder sets ec and counts as zero entries instead of throwing.
        for (auto it = fs::directory_iterator(autostart_folder(), ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    }
};

// Collects one field from every row as text, in row order.
std::vector<std::string> column(const t_table& table, const char* field) {
    std::vector<std::string> out;
    for (int i = 0; i < table.count(); ++i) out.push_back(table.get_item(i)->get_asstring(field));
    return out;
}

// Gives an empty text when no row is chosen, whatever the edit part holds.
QString shown(const TCombM& box) { return box.currentIndex() >= 0 ? box.currentText() : QString(); }

}  // namespace

class prefs_test : public QObject {
    Q_OBJECT
private slots:
    void choice_lists_data();
    void choice_lists();
    void digit_box_texts();
    void only_beep_count_saves_its_group_alone();
    void ok_without_change_saves_nothing_but_applies_autostart();
    void system_sound_disables_the_other_sound();
    void popup_style_controls_the_click_actions();
    void manager_options_follow_their_boxes();
    void folders_and_hide_after_follow_their_controls();
    void font_size_that_is_no_number_saves_an_empty_size();
    void desktop_notification_style_is_offered_and_stored();
    void values_no_row_offers();
    void set_to_default_waits_for_ok();
    void digit_boxes_take_digits_and_put_back_their_value();
    void sound_file_test_reports_an_unplayable_file();
    void entry_point_retranslates_after_a_language_change();
    void unkept_character_keeps_the_window_open_data();
    void unkept_character_keeps_the_window_open();
    void update_address_beside_check_at_start();
    // Qt Test runs cleanup after each test function, so a note left by one test cannot satisfy the
    // next.
    void cleanup() { hide_note(); }
};

// ---- the lists ------------------------------------------------------------------------------------

void prefs_test::choice_lists_data() {
    // Each row names a table that build_pref_tables fills, a field, and that field's expected
    // column.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("actions values") << "actions" << "sign" << QStringList{"omw", "chn", "odc", "odb", "omm"};
    QTest::newRow("actions texts") << "actions" << "name" << QStringList{"T53", "T54", "T55", "T75", "T56"};
    // The times are in milliseconds. 60000 is shown with text 65 and a 1, not with text 64 and a
    // 60.
    QTest::newRow("sound time") << "sound_time" << "time"
                                << QStringList{"1000", "2000", "3000", "5000", "10000", "15000", "30000", "45000", "60000"};
    QTest::newRow("sound time texts") << "sound_time" << "name"
                                      << QStringList{"1 T64", "2 T64", "3 T64", "5 T64", "10 T64", "15 T64", "30 T64",
                                                     "45 T64", "1 T65"};
    QTest::newRow("beep count") << "beep_count" << "value" << QStringList{"1", "2", "3", "4", "5", ""};
    // Counts 1 and 5 take text 160, counts 2 to 4 take text 161, and the empty value takes text
    // 162 alone.
    QTest::newRow("beep count texts") << "beep_count" << "name"
                                      << QStringList{"1 T160", "2 T161", "3 T161", "4 T161", "5 T160", "T162"};
    QTest::newRow("popup style") << "popup_style" << "sign" << QStringList{"stn", "st1", "st2", "st3", "st4", "ntf"};
    QTest::newRow("popup style texts") << "popup_style" << "name"
                                       << QStringList{"T104", "T105", "T106", "T107", "T152", "T192"};
    QTest::newRow("popup actions") << "popup_actions" << "sign" << QStringList{"nth", "omw", "odc", "odb", "omm"};
    QTest::newRow("additional button") << "add_button" << "sign" << QStringList{"none", "odc", "odb"};
    QTest::newRow("save folder") << "save_folder" << "sign" << QStringList{"udt", "cdr", "udr"};
    QTest::newRow("picture height") << "picture_height" << "value"
                                    << QStringList{"50", "100", "150", "200", "250", "300", "350", "400", "450", "500",
                                                   "550", "600"};
    QTest::newRow("picture height texts") << "picture_height" << "name"
                                          << QStringList{"50px", "100px", "150px", "200px", "250px", "300px", "350px",
                                                         "400px", "450px", "500px", "550px", "600px"};
    QTest::newRow("font sizes") << "font_sizes" << "name"
                                << QStringList{"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26",
                                               "28", "36", "48", "72"};
    QTest::newRow("body lines") << "body_lines" << "name"
                                << QStringList{"5", "10", "15", "20", "30", "40", "50", "70", "90", "150", "300", "500",
                                               "1000", "1500", "2000", "3000"};
    QTest::newRow("alternative") << "alternative" << "sign" << QStringList{"ptxt", "html"};
    QTest::newRow("reply by") << "reply_by" << "sign" << QStringList{"edef", "smtp"};
    QTest::newRow("languages") << "languages" << "sign" << QStringList{"English", "Russian"};
    QTest::newRow("font names") << "font_names" << "name" << QStringList{"Alpha", "Beta"};
}

void prefs_test::choice_lists() {
    QFETCH(QString, list);
    QFETCH(QString, field);
    QFETCH(QStringList, expected);
    t_pref_tables t;
    // The translator turns text number n into T followed by n, so each expected text shows which
    // number a row asks for. The last two arguments become the language and font name lists.
    build_pref_tables(t, [](int n) { return "T" + std::to_string(n); }, {"English", "Russian"}, {"Alpha", "Beta"});
    const std::map<QString, const t_table*> tables = {
        {"actions", &t.actions},         {"sound_time", &t.sound_time},     {"beep_count", &t.beep_count},
        {"popup_style", &t.popup_style}, {"popup_actions", &t.popup_actions}, {"add_button", &t.add_button},
        {"save_folder", &t.save_folder}, {"picture_height", &t.picture_height}, {"font_sizes", &t.font_sizes},
        {"body_lines", &t.body_lines},   {"alternative", &t.alternative},   {"reply_by", &t.reply_by},
        {"languages", &t.languages},     {"font_names", &t.font_names},
    };
    QStringList got;
    // The field name is passed to get_asstring as a UTF-8 C string.
    for (const auto& v : column(*tables.at(list), field.toUtf8().constData())) got << QString::fromStdString(v);
    QCOMPARE(got, expected);
}

void prefs_test::digit_box_texts() {
    struct t_case {
        const char* text;
        const char* number;
        const char* left_body_lines;
    };
    // number_text keeps an all-digit text that fits an int and drops its leading zeros; anything
    // else, including a sign, a blank or an overflow, gives an empty text. left_box_text gives
    // body_lines_when_empty, 20 here, wherever number_text gives nothing.
    const t_case cases[] = {
        {"12", "12", "12"},   {"007", "7", "7"},        {"", "", "20"},       {"abc", "", "20"},
        {"1a", "", "20"},     {"-5", "", "20"},         {" 5", "", "20"},     {"0", "0", "0"},
        {"2147483647", "2147483647", "2147483647"}, {"99999999999", "", "20"},
    };
    for (const auto& c : cases) {
        QCOMPARE(QString::fromStdString(number_text(c.text)), QString(c.number));
        QCOMPARE(QString::fromStdString(left_box_text(c.text, body_lines_when_empty)), QString(c.left_body_lines));
    }
}

// ---- what OK saves ------------------------------------------------------------------------------

void prefs_test::only_beep_count_saves_its_group_alone() {
    t_store store;
    TForm4 form(*store.settings);
    // A fresh store starts with one beep selected.
    QCOMPARE(form.list("BeepCount").selected_value(), std::string("1"));
    QVERIFY(form.list("BeepCount").select_value("3"));

    // accept_changes returns the mask of groups it saved. Changing only the beep count saves
    // group_notice alone.
    QCOMPARE(form.accept_changes(), unsigned(group_notice));
    QCOMPARE(store.settings->get("BeepCount"), std::string("3"));
    const t_settings_file file = store.file();
    QCOMPARE(file.get_string("BeepCount").value_or("?"), std::string("3"));
    QCOMPARE(file.get_string("SoundWindows").value_or("?"), std::string("yes"));  // the whole group
    // Names from other groups are absent, so their groups were not written.
    for (const char* other : {"Language", "Action1", "ColorA", "FontSubject", "SaveFolder", "PopupStyle"})
        QVERIFY2(!file.has(other), other);

    // A loop is the empty count, which the store keeps as such.
    QVERIFY(form.list("BeepCount").select_value(""));
    QCOMPARE(form.accept_changes(), unsigned(group_notice));
    QCOMPARE(store.file().get_string("BeepCount").value_or("?"), std::string());
}

void prefs_test::ok_without_change_saves_nothing_but_applies_autostart() {
    t_store store;
    QVERIFY(!store.settings->autostart());
    {
        TForm4 form(*store.settings);
        QVERIFY(!form.check("autostart").isChecked());
        form.check("autostart").setChecked(true);
        // Only autostart changed, so no group is saved and the mask is 0, yet the entry is written
        // at once.
        QCOMPARE(form.accept_changes(), 0u);
    }
    // No settings file is made at all.
    QVERIFY(!fs::exists(store.places.settings_file));
    QCOMPARE(store.autostart_entries(), std::size_t(1));
    QVERIFY(store.settings->autostart());

    // Opened again the box shows the entry; unticked, OK removes it, still saving nothing.
    TForm4 again(*store.settings);
    QVERIFY(again.check("autostart").isChecked());
    again.check("autostart").setChecked(false);
    QCOMPARE(again.accept_changes(), 0u);
    QCOMPARE(store.autostart_entries(), std::size_t(0));
    QVERIFY(!fs::exists(store.places.settings_file));
}

// ---- dependencies ---------------------------------------------------------------------------------

void prefs_test::system_sound_disables_the_other_sound() {
    t_store store;
    TForm4 form(*store.settings);
    struct t_case {
        bool windows, other;
        bool other_enabled, file_enabled;
    };
    // With the system sound ticked, the other sound box and everything under it are disabled,
    // whatever they hold. With it clear, the other sound box is enabled, and the file box, both
    // buttons, the beep list and its label follow that box.
    const t_case cases[] = {
        {true, true, false, false},
        {true, false, false, false},
        {false, true, true, true},
        {false, false, true, false},
    };
    for (const auto& c : cases) {
        form.check("SoundOther").setChecked(c.other);
        form.check("SoundWindows").setChecked(c.windows);
        const QString row = QString("windows %1 other %2").arg(c.windows).arg(c.other);
        QVERIFY2(form.check("SoundOther").isEnabled() == c.other_enabled, qPrintable(row));
        QVERIFY2(form.path_box("SoundFile").isEnabled() == c.file_enabled, qPrintable(row));
        QVERIFY2(form.button(t_pref_button::browse_sound_file).isEnabled() == c.file_enabled, qPrintable(row));
        QVERIFY2(form.button(t_pref_button::test_sound_file).isEnabled() == c.file_enabled, qPrintable(row));
        QVERIFY2(form.list("BeepCount").isEnabled() == c.file_enabled, qPrintable(row));
        QVERIFY2(form.label_of("BeepCount")->isEnabled() == c.file_enabled, qPrintable(row));
    }
    // The sound time list follows its own box.
    form.check("SounOff").setChecked(false);
    QVERIFY(!form.list("SoundTime").isEnabled());
    form.check("SounOff").setChecked(true);
    QVERIFY(form.list("SoundTime").isEnabled());
}

void prefs_test::popup_style_controls_the_click_actions() {
    struct t_case {
        const char* style;
        bool enabled;
    };
    // stn disables both click actions, their labels and the hint box, and every other style
    // enables them. stn comes again last to check the change back.
    const t_case cases[] = {{"stn", false}, {"st1", true}, {"st4", true}, {"ntf", true}, {"stn", false}};
    t_store store;
    store.settings->set("PopupStyle", "stn");
    TForm4 form(*store.settings);
    // At opening, as after a choice.
    QVERIFY(!form.list("WPAction1").isEnabled());
    for (const auto& c : cases) {
        QVERIFY(form.list("PopupStyle").select_value(c.style));
        for (const char* name : {"WPAction1", "WPAction2"}) {
            QVERIFY2(form.list(name).isEnabled() == c.enabled, c.style);
            QVERIFY2(form.label_of(name)->isEnabled() == c.enabled, c.style);
        }
        QVERIFY2(form.check("ShowWHint").isEnabled() == c.enabled, c.style);
    }
}

void prefs_test::manager_options_follow_their_boxes() {
    t_store store;
    TForm4 form(*store.settings);
    struct t_case {
        bool info, html, stretch;
        bool options, html_options, height;
    };
    // ShowMailInfo switches the four options. The HTML options also need ShowHTML, and the picture
    // height also needs StretchGraphic.
    const t_case cases[] = {
        {true, true, true, true, true, true},     {true, false, true, true, false, true},
        {true, true, false, true, true, false},   {false, true, true, false, false, false},
        {false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // ShowMailInfo is set last, after the boxes that depend on it.
        form.check("ShowHTML").setChecked(c.html);
        form.check("StretchGraphic").setChecked(c.stretch);
        form.check("ShowMailInfo").setChecked(c.info);
        const QString row = QString("info %1 html %2 stretch %3").arg(c.info).arg(c.html).arg(c.stretch);
        for (const char* name : {"ShowHTML", "LongBreak", "StretchGraphic", "ShowPrinterDlg"})
            QVERIFY2(form.check(name).isEnabled() == c.options, qPrintable(row + " " + name));
        QVERIFY2(form.check("HTMLtoText").isEnabled() == c.html_options, qPrintable(row));
        QVERIFY2(form.list("AlternativeContent").isEnabled() == c.html_options, qPrintable(row));
        QVERIFY2(form.label_of("AlternativeContent")->isEnabled() == c.html_options, qPrintable(row));
        QVERIFY2(form.list("GraphicPX").isEnabled() == c.height, qPrintable(row));
    }
    // The body line list and ShowPartly follow BodyWithHeader alone.
    for (bool with_header : {false, true}) {
        form.check("BodyWithHeader").setChecked(with_header);
        QCOMPARE(form.list("BodyLines").isEnabled(), with_header);
        QCOMPARE(form.check("ShowPartly").isEnabled(), with_header);
    }
}

void prefs_test::folders_and_hide_after_follow_their_controls() {
    t_store store;
    store.settings->set("SaveOnDelete", "no");
    TForm4 form(*store.settings);
    QVERIFY(!form.path_box("SaveUserFolder").isEnabled());  // "udt" at opening
    QVERIFY(!form.path_box("SaveDeleteFolder").isEnabled());
    // Only udr enables the user folder box and its browse button. udr comes again after udt to
    // check that both turn back on.
    for (const char* folder : {"udr", "cdr", "udt", "udr"}) {
        QVERIFY(form.list("SaveFolder").select_value(folder));
        const bool on = std::string(folder) == "udr";
        QVERIFY2(form.path_box("SaveUserFolder").isEnabled() == on, folder);
        QVERIFY2(form.button(t_pref_button::browse_user_folder).isEnabled() == on, folder);
    }
    form.check("SaveOnDelete").setChecked(true);
    QVERIFY(form.path_box("SaveDeleteFolder").isEnabled());
    QVERIFY(form.button(t_pref_button::browse_delete_folder).isEnabled());
    // HideAfter is enabled for every additional button action except none.
    for (const char* action : {"none", "odb", "none", "odc"}) {
        QVERIFY(form.list("AddAction").select_value(action));
        QVERIFY2(form.check("HideAfter").isEnabled() == (std::string(action) != "none"), action);
    }
}

// ---- fonts --------------------------------------------------------------------------------------------

void prefs_test::font_size_that_is_no_number_saves_an_empty_size() {
    t_store store;
    // The font is one text holding the size, a comma, then the name.
    store.settings->set("FontSubject", "16,Verdana");
    TForm4 form(*store.settings);
    QCOMPARE(form.list("FontSubjectSize").currentText(), QString("16"));
    QCOMPARE(form.list("FontSubject").currentText(), QString("Verdana"));
    form.list("FontSubjectSize").setEditText("big");  // past the validator, as a paste might be

    // On OK the size box, which holds no number, is emptied, and the display group is saved.
    QCOMPARE(form.accept_changes(), unsigned(group_display));
    QCOMPARE(form.list("FontSubjectSize").currentText(), QString());
    // The settings store ignores the empty size: the font keeps its size.
    QCOMPARE(store.settings->get("FontSubject"), std::string("16,Verdana"));
    QCOMPARE(store.file().get_string("FontSubject").value_or("?"), std::string("16,Verdana"));
    QCOMPARE(store.settings->get("FontContent"), std::string("12,Times New Roman"));  // the other font as it was
}

void prefs_test::set_to_default_waits_for_ok() {
    // colour_from_rgb puts red in the lowest byte and blue in the highest, and clamps each part to
    // 0 to 255. So (300, -1, 0xFF) gives red FF, green 00 and blue FF, which is 0xFF00FF.
    QCOMPARE(colour_from_rgb(0x56, 0x34, 0x12), 0x123456);  // what the colour dialog gives back
    QCOMPARE(colour_from_rgb(300, -1, 0xFF), 0xFF00FF);
    t_store store;
    store.settings->set_integer("ColorA", 0x123456);
    store.settings->set_integer("BackgroundE", 0x00FF00);
    store.settings->set("FontContent", "20,Arial");
    TForm4 form(*store.settings);
    // colour(0) starts from the stored ColorA.
    QCOMPARE(form.colour(0), 0x123456);
    // Blue-green-red: 0x123456 is red 0x56, green 0x34, blue 0x12.
    QCOMPARE(form.colour_sample(0).palette().color(QPalette::WindowText), QColor(0x56, 0x34, 0x12));
    // Sample 4 shows the background colour in its Window role.
    QCOMPARE(form.colour_sample(4).palette().color(QPalette::Window), QColor(0x00, 0xFF, 0x00));

    // Set to default changes the form only: the colours, the background and both fonts with their
    // sizes.
    form.button(t_pref_button::set_fonts_default).click();
    QCOMPARE(form.colour(0), 0x1C18AB);
    // This default has the top bit set, so it fits std::int32_t only as a negative number.
    QCOMPARE(form.colour(2), static_cast<std::int32_t>(0x80000012u));
    QCOMPARE(form.colour(4), 0x0000C6);
    QCOMPARE(form.colour(6), 0x800000);
    QCOMPARE(form.background(), 0xBBFFFF);
    QCOMPARE(form.colour_sample(0).palette().color(QPalette::WindowText), QColor(0xAB, 0x18, 0x1C));
    QCOMPARE(form.colour_sample(4).palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xBB));
    QCOMPARE(form.list("FontContent").currentText(), QString("Times New Roman"));
    QCOMPARE(form.list("FontContentSize").currentText(), QString("12"));
    QCOMPARE(form.list("FontSubjectSize").currentText(), QString("14"));
    QCOMPARE(store.settings->get_integer("ColorA"), 0x123456);  // nothing stored yet

    // On OK the defaults are stored, and only the display group is saved.
    QCOMPARE(form.accept_changes(), unsigned(group_display));
    QCOMPARE(store.settings->get_integer("ColorA"), 0x1C18AB);
    QCOMPARE(store.settings->get_integer("BackgroundE"), 0xBBFFFF);
    QCOMPARE(store.settings->get("FontContent"), std::string("12,Times New Roman"));
    // The top-bit value reaches the file and comes back as the same 32-bit integer.
    QCOMPARE(store.file().get_integer("ColorC").value_or(0), static_cast<std::int32_t>(0x80000012u));

    // Cancel forgets a "Set to default".
    store.settings->set_integer("ColorB", 0x010203);
    TForm4 cancelled(*store.settings);
    cancelled.button(t_pref_button::set_fonts_default).click();
    cancelled.button(t_pref_button::cancel).click();
    QCOMPARE(store.settings->get_integer("ColorB"), 0x010203);
}

void prefs_test::digit_boxes_take_digits_and_put_back_their_value() {
    t_store store;
    TForm4 form(*store.settings);
    form.show();
    TCombM& lines = form.list("BodyLines");
    QCOMPARE(lines.currentText(), QString("20"));
    lines.lineEdit()->clear();
    // The box takes digits only, so typing 1x5- leaves 15.
    QTest::keyClicks(lines.lineEdit(), "1x5-");
    QCOMPARE(lines.currentText(), QString("15"));

    lines.lineEdit()->clear();
    // Finishing an empty edit puts back the default line count, 20.
    emit lines.lineEdit()->editingFinished();
    QCOMPARE(lines.currentText(), QString("20"));

    // setEditText goes past the validator. When editing finishes, the leading zeros are dropped,
    // so 0040 becomes 40.
    lines.setEditText("0040");
    emit lines.lineEdit()->editingFinished();
    QCOMPARE(lines.currentText(), QString("40"));

    TCombM& size = form.list("FontContentSize");
    size.lineEdit()->clear();
    QTest::keyClicks(size.lineEdit(), "a9");
    QCOMPARE(size.currentText(), QString("9"));
    size.lineEdit()->clear();
    emit size.lineEdit()->editingFinished();
    // An empty font size stays empty instead of being filled in again.
    QCOMPARE(size.currentText(), QString());

    // The body lines and the content font size both changed, so two groups are saved.
    QCOMPARE(form.accept_changes(), unsigned(group_display | group_manager));
    QCOMPARE(store.settings->get("BodyLines"), std::string("40"));
}

// ---- choices ---------------------------------------------------------------------------------------------

void prefs_test::desktop_notification_style_is_offered_and_stored() {
    t_store store;
    TForm4 form(*store.settings);
    TCombM& style = form.list("PopupStyle");
    // There are six styles, and the desktop notification is the last one.
    QCOMPARE(style.count(), 6);
    QCOMPARE(style.itemText(4), QString("BMP background"));
    QCOMPARE(style.itemText(5), QString("Desktop notification"));
    QVERIFY(style.select_value("ntf"));
    QCOMPARE(form.accept_changes(), unsigned(group_popup));
    QCOMPARE(store.file().get_string("PopupStyle").value_or("?"), std::string("ntf"));

    // open builds a new registry from what was saved, so the style must come back from disk.
    store.open();
    TForm4 again(*store.settings);
    QCOMPARE(again.list("PopupStyle").selected_value(), std::string("ntf"));
}

void prefs_test::values_no_row_offers() {
    t_store store;
    // No row holds either value: xyz names no save folder, and 275 lies between two picture
    // heights.
    store.settings->set("SaveFolder", "xyz");
    store.settings->set("GraphicPX", "275");
    // The stored default, text, is neither ptxt nor html, so no row of the list matches it.
    QCOMPARE(store.settings->get("AlternativeContent"), std::string("text"));
    {
        TForm4 form(*store.settings);
        QCOMPARE(form.list("SaveFolder").currentIndex(), -1);
        // 275 is shown as the 300 row, so the box no longer matches the stored value, and OK will
        // save the manager group.
        QCOMPARE(form.list("GraphicPX").selected_value(), std::string("300"));
        // With no row chosen, the list shows nothing, and OK keeps the stored value.
        QCOMPARE(form.list("AlternativeContent").currentIndex(), -1);
        QCOMPARE(shown(form.list("AlternativeContent")), QString());
        // The picture height became 300; the two lists without a choice keep their values.
        QCOMPARE(form.accept_changes(), unsigned(group_manager));
    }
    QCOMPARE(store.settings->get("GraphicPX"), std::string("300"));
    QCOMPARE(store.settings->get("SaveFolder"), std::string("xyz"));
    QCOMPARE(store.settings->get("AlternativeContent"), std::string("text"));

    TForm4 form(*store.settings);
    // Choosing a row replaces the value that no row held.
    QVERIFY(form.list("AlternativeContent").select_value("html"));
    QCOMPARE(form.accept_changes(), unsigned(group_manager));
    QCOMPARE(store.file().get_string("AlternativeContent").value_or("?"), std::string("html"));
}

// ---- buttons and the entry point ---------------------------------------------------------------

void prefs_test::sound_file_test_reports_an_unplayable_file() {
    t_store store;
    TForm4 form(*store.settings);
    // The test button is enabled only with the system sound off and the other sound on.
    form.check("SoundWindows").setChecked(false);
    form.check("SoundOther").setChecked(true);
    form.path_box("SoundFile").setText(QString::fromStdString((store.dir.path / "missing.wav").string()));
    form.button(t_pref_button::test_sound_file).click();
    // An unplayable file produces exactly one message box, and it names the file.
    QCOMPARE(store.boxes.shown.size(), std::size_t(1));
    QVERIFY2(store.boxes.shown[0].find("missing.wav") != std::string::npos, store.boxes.shown[0].c_str());
}

void prefs_test::entry_point_retranslates_after_a_language_change() {
    t_store store(true);
    QCOMPARE(store.settings->languages(), (std::vector<std::string>{"English", "Russian"}));
    struct t_case {
        const char* language;
        bool press_ok;
        bool result;
        int retranslations;
    };
    // Retranslation happens only when OK stores a different language. Cancel returns false, and OK
    // returns true even when nothing changed.
    const t_case cases[] = {
        {"Russian", false, false, 0},  // Cancel
        {"English", true, true, 0},    // OK, unchanged
        {"Russian", true, true, 1},
    };
    for (const auto& c : cases) {
        int retranslations = 0;
        // A zero-delay timer fires once edit_preferences has entered its modal loop, so the window
        // can be found as the active modal widget and driven from here.
        QTimer::singleShot(0, [&] {
            auto* form = dynamic_cast<TForm4*>(QApplication::activeModalWidget());
            if (!form) return;
            // The window opens on its first page every time.
            QCOMPARE(form->pages().currentIndex(), 0);
            form->list("Language").select_value(c.language);
            form->button(c.press_ok ? t_pref_button::ok : t_pref_button::cancel).click();
        });
        // The third argument is called once for each retranslation.
        const bool result = edit_preferences(*store.settings, nullptr, [&] { ++retranslations; });
        QCOMPARE(result, c.result);
        QCOMPARE(retranslations, c.retranslations);
    }
    // The last row leaves Russian stored, both in the registry and in the file.
    QCOMPARE(store.settings->get("Language"), std::string("Russian"));
    QCOMPARE(store.file().get_string("Language").value_or("?"), std::string("Russian"));
}

// A path or a font name that windows-1251 cannot hold is never stored with "?" in it: OK shows a
// note at the box naming the character, and waits until it is changed.
void prefs_test::unkept_character_keeps_the_window_open_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("character");
    QTest::addColumn<QString>("code");
    // The index of the page that holds the box, which the window must turn to.
    QTest::addColumn<int>("page");
    QTest::newRow("sound file") << "SoundFile" << QString::fromUtf8("/home/ann/声音.wav") << QString::fromUtf8("声") << "U+58F0" << 1;
    QTest::newRow("user folder") << "SaveUserFolder" << QString::fromUtf8("/home/ann/Łódź") << QString::fromUtf8("Ł") << "U+0141" << 3;
    QTest::newRow("deleted folder") << "SaveDeleteFolder" << QString::fromUtf8("/srv/trash✓") << QString::fromUtf8("✓") << "U+2713" << 3;
    QTest::newRow("subject font") << "FontSubject" << QString::fromUtf8("Noto Sans 中文") << QString::fromUtf8("中") << "U+4E2D" << 4;
    QTest::newRow("content font") << "FontContent" << QString::fromUtf8("Times Ŧ") << QString::fromUtf8("Ŧ") << "U+0166" << 4;
}

void prefs_test::unkept_character_keeps_the_window_open() {
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, character);
    QFETCH(QString, code);
    QFETCH(int, page);
    t_store store;
    TForm4 form(*store.settings);
    form.show();
    form.check("SoundWindows").setChecked(false);  // every box of free text enabled
    form.check("SoundOther").setChecked(true);
    form.check("SaveOnDelete").setChecked(true);
    QVERIFY(form.list("SaveFolder").select_value("udr"));
    const std::string name = box.toStdString();
    // Font names are typed into the line edit of their list, and paths into plain boxes.
    QLineEdit* edit = name.rfind("Font", 0) == 0 ? form.list(name).lineEdit() : &form.path_box(name);
    QVERIFY(edit);
    const std::string before = store.settings->get(name);
    edit->setText(typed);

    // OK with such a character does not close the window, store the value or write the file.
    form.button(t_pref_button::ok).click();
    QVERIFY(form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QCOMPARE(store.settings->get(name), before);
    QVERIFY(!fs::exists(store.places.settings_file));
    // QTRY_VERIFY keeps processing events until the note is shown or the wait runs out.
    QTRY_VERIFY(note_shown());
    // The note text is windows-1251, so it is converted back before comparing. It gives the
    // character's code point in U+ form.
    QCOMPARE(QString::fromStdString(win_to_utf8(qobject_cast<t_note*>(current_note())->text())),
             "<c=clnavy>This character cannot be kept, change it: " + code);
    // The window turns to the page of the box and selects the character that cannot be kept,
    // leaving the typed text as it was.
    QCOMPARE(form.pages().currentIndex(), page);
    QCOMPARE(edit->selectedText(), character);
    QCOMPARE(edit->text(), typed);

    // Once the text holds only characters windows-1251 can keep, OK accepts and stores it with no
    // message box.
    edit->setText(QStringLiteral("Kept"));
    form.button(t_pref_button::ok).click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    // A font value also holds its size, so the test only checks that Kept is in it.
    QVERIFY2(store.settings->get(name).find("Kept") != std::string::npos, store.settings->get(name).c_str());
    QVERIFY(store.boxes.shown.empty());
}

// The update check's address: a box on the first page under "check at start". OK stores it without surrounding blanks, in the notice group; an address the check cannot ask
// gets a note and is not stored.
void prefs_test::update_address_beside_check_at_start() {
    struct t_case {
        const char* typed;
        const char* stored;  // nullptr: refused with a note
    };
    // Blanks and tabs around the address are removed, and the scheme is matched in any case. Other
    // schemes, a missing scheme and an empty host are refused, and a blank-only entry stores the
    // empty address.
    const t_case cases[] = {
        {"  https://updates.example.org/zadaridor_ur.txt \t", "https://updates.example.org/zadaridor_ur.txt"},
        {"HTTP://127.0.0.1:8080/v.txt", "HTTP://127.0.0.1:8080/v.txt"},
        {"ftp://updates.example.org/v.txt", nullptr},
        {"updates.example.org/v.txt", nullptr},
        {"https:///v.txt", nullptr},
        {" ", ""},
    };
    t_store store;
    TForm4 form(*store.settings);
    form.show();
    QLineEdit& box = form.path_box("UpdateURL");
    // The box sits on the first page, although the test starts each row from page 2.
    QVERIFY(form.pages().widget(0)->isAncestorOf(&box));

    std::string last = store.settings->get("UpdateURL");
    for (const t_case& c : cases) {
        hide_note();
        // Starting from page 2 shows that a refused address turns the window back to page 0.
        form.pages().setCurrentIndex(2);
        box.setText(QString::fromUtf8(c.typed));
        // The result is reset before each OK, so an earlier Accepted cannot pass for this row.
        form.setResult(QDialog::Rejected);
        form.button(t_pref_button::ok).click();
        if (!c.stored) {
            QVERIFY2(form.isVisible(), c.typed);
            QCOMPARE(form.result(), int(QDialog::Rejected));
            QTRY_VERIFY(note_shown());
            QVERIFY(win_to_utf8(qobject_cast<t_note*>(current_note())->text()).find("must begin with http:// or https://") != std::string::npos);
            QCOMPARE(form.pages().currentIndex(), 0);
            // A refused address leaves the previous one stored.
            QCOMPARE(store.settings->get("UpdateURL"), last);
            continue;
        }
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(store.settings->get("UpdateURL"), std::string(c.stored));
        QCOMPARE(store.file().get_string("UpdateURL").value_or("?"), std::string(c.stored));
        // saved_mask gives the groups the last OK saved, and the address belongs to the notice
        // group.
        QCOMPARE(form.saved_mask(), unsigned(group_notice));
        last = c.stored;
        // Accepting closes the dialog, so it is shown again for the next row.
        form.show();
    }
}

QTEST_MAIN(prefs_test)
#include "prefs_test.moc"

// The preferences window: five pages of options, each editing a value of the settings store.
// OK stores the groups of values that changed and saves exactly those groups; Cancel forgets
// every change made in the window.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/RegistryN.h"
#include "platform/sound.h"
#include "prefs/prefs_logic.h"
#include "toolkit/bound_lists.h"

class QGridLayout;
class QGroupBox;

namespace zv {

// The window's buttons besides OK and Cancel.
enum class t_pref_button {
    test_system_sound,  // plays the desktop's new-mail sound once
    test_sound_file,    // plays the sound file once
    browse_sound_file,
    browse_user_folder,
    browse_delete_folder,
    set_fonts_default,  // "Set to default" of the fonts page
    ok,
    cancel,
};

class TForm4 : public QDialog {
public:
    // Makes the window with its lists and fills every control from the settings store.
    explicit TForm4(t_registry& settings, QWidget* parent = nullptr);
    ~TForm4() override;

    // What OK does, without closing: stops the sounds, turns the digit boxes into numbers,
    // stores the changed groups, applies the autostart box and saves. Returns the saved mask.
    unsigned accept_changes();
    // The mask the last accept_changes() saved.
    unsigned saved_mask() const { return saved_mask_; }

    // "Set to default" of the fonts page: fonts and colours in the window only.
    void set_fonts_default();

    // ---- the controls, for tests ----
    QTabWidget& pages() { return *pages_; }
    // A check box by the name of the value it edits; "autostart" for the autostart box.
    QCheckBox& check(std::string_view value_name) const;
    // A list by the name of the value it edits ("SoundTime", "BeepCount", "WPAction1" ...), and
    // the boxes of text: "FontSubject", "FontContent" (names), "FontSubjectSize",
    // "FontContentSize", "BodyLines".
    TCombM& list(std::string_view value_name) const;
    // The label of a list, by the list's value name; null when it has none.
    QLabel* label_of(std::string_view value_name) const;
    // The boxes of free text: "SoundFile", "SaveUserFolder", "SaveDeleteFolder", and the update
    // check's address "UpdateURL".
    QLineEdit& path_box(std::string_view value_name) const;
    QAbstractButton& button(t_pref_button which) const;
    // The samples of the seven elements (ColorA to ColorG) and their colours in the window.
    QLabel& colour_sample(int index) const;
    std::int32_t colour(int index) const { return fonts_.colours.at(static_cast<std::size_t>(index)); }
    std::int32_t background() const { return fonts_.background; }
    QAbstractButton& colour_button(int index) const;  // "Text..." of the sample
    QAbstractButton& background_button() const;      // "Backgr..."

    // Cancel, Escape and the close box: stops the sounds and forgets every change.
    void reject() override;
    // Part of OK, before accept_changes(): the first box of free text (a path, a font name) that
    // holds a character windows-1251 cannot keep gets a field note naming it, with the character
    // selected, and OK ends there with EAbort; nothing happens when every text is kept.
    void refuse_unkept_text();
    // Part of OK, after refuse_unkept_text(): an update address that is neither empty nor http://
    // or https:// gets a field note on its page, and OK ends there with EAbort.
    void refuse_unfetchable_address();

private:
    struct t_choice {
        TCombM* box;
        QLabel* label;
    };

    QString qt(int text_number);
    QWidget* build_preferences_page();
    QWidget* build_notification_page();
    QWidget* build_manager_page();
    QWidget* build_advanced_page();
    QWidget* build_fonts_page();
    QCheckBox* add_check(std::string_view value_name, int text_number);
    TCombM* add_list(std::string_view value_name, t_table& table, const char* value_field, int label_text = 0);
    // A box with two labelled lists of the same table, one a row; returns its grid for more rows.
    QGridLayout* two_lists(QGroupBox* box, TMemoTableX& table, std::pair<const char*, int> first,
                           std::pair<const char*, int> second);
    TCombM* add_text_box(std::string_view key, t_table& table, bool digits_only, std::string_view when_empty);
    QLineEdit* add_path_box(std::string_view value_name);
    QAbstractButton* add_button(t_pref_button which, QAbstractButton* button);

    void fill_controls();
    void select(std::string_view value_name, std::string_view fallback);
    void show_fonts_page();
    void show_colours();
    void update_dependencies();
    // Brings forward the page that holds the control.
    void show_page_of(const QWidget& control);
    void collect(t_pref_values& values) const;
    void keep_or_take(t_pref_values& values, std::string_view value_name) const;

    void play_system_sound();
    void play_sound_file();
    void browse_sound_file();
    void browse_folder(QLineEdit& box);
    void choose_colour(int index);
    void choose_background();
    void stop_sounds();

    t_registry& settings_;
    t_pref_tables tables_;
    t_pref_values stored_;
    t_fonts_page fonts_;
    unsigned saved_mask_ = 0;
    t_event_sound system_sound_;
    bool filling_ = false;

    QTabWidget* pages_ = nullptr;
    std::map<std::string, QCheckBox*, std::less<>> checks_;
    std::map<std::string, t_choice, std::less<>> lists_;
    std::map<std::string, QLineEdit*, std::less<>> paths_;
    std::map<t_pref_button, QAbstractButton*> buttons_;
    std::array<QLabel*, element_colour_count> samples_{};
    std::array<QAbstractButton*, element_colour_count> colour_buttons_{};
    QAbstractButton* background_button_ = nullptr;
};

// Shows the preferences window modally on its first page; true when the user pressed OK. When
// the language was saved, `language_changed` runs so that the open windows take their texts anew.
bool edit_preferences(t_registry& settings, QWidget* parent, const std::function<void()>& language_changed);

}  // namespace zv

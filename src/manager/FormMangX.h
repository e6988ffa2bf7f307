// The mail manager window: the inbox and trash grids with a preview under each, the protocol log,
// and the toolbar, keys and menus that turn the user's commands into the manager's (t_manager).
// The window only binds controls; what the commands do is t_manager's, what the preview shows is
// build_preview's.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "manager/manager_logic.h"
#include "manager/preview.h"
#include "toolkit/MailViewX.h"
#include "toolkit/MemoGridX.h"
#include "toolkit/controls.h"
#include "toolkit/qt_main_thread.h"

class QStyle;

namespace zv {

enum class t_open_mode { all_accounts, one_account };

// The tabs of the page control, in order.
enum t_manager_tab : int { tab_inbox = 0, tab_trash = 1, tab_log = 2 };

// What a save dialog is asked: the folder it opens in, the name it proposes, the filter.
struct t_save_question {
    std::filesystem::path folder;
    std::string name;     // windows-1251
    QString filter;
    QString default_suffix;
};

class TForm5 : public QWidget, private t_manager_view {
public:
    explicit TForm5(t_registry& settings, QWidget* parent = nullptr);
    ~TForm5() override;

    // Shows the window for every enabled account, or for one; refreshes the inbox when
    // ManagerRefresh is "yes" or the filter changed since the last opening.
    void open_manager(t_open_mode mode, t_record* account = nullptr);
    // True once the window was closed: its workers have ended and its state is stored.
    bool closed() const { return closed_; }

    // ---- what the program around the window supplies ----
    std::function<void()> on_main_window;  // the main window command (F6)
    std::function<void()> hide_program;    // HideAfter "yes" after the additional button
    // The reply window; while it is empty replies go only through the desktop's mail program
    // (UseToReply "edef") and the reply command is disabled otherwise.
    std::function<void(const t_reply_text&)> reply_window;
    // The save dialog: the chosen path, empty when cancelled. Tests answer it themselves.
    std::function<std::filesystem::path(const t_save_question&)> ask_save_path;

    // ---- commands (the toolbar, keys and menus end here) ----
    void refresh_command();
    void stop_command();
    // `row` -1: the checked rows, or the current row when none is checked; else that row only.
    void get_command(int row = -1);
    void save_command(int row = -1);
    void delete_command(bool shift, int row = -1);
    void reply_command(int row = -1);
    void headers_command(int row, bool source);
    void parts_list_command();
    void run_menu_code(const std::string& code, int row);
    // The row menu of the grid of a tab (built anew each time).
    void build_row_menu(QMenu& menu, int tab, int row);

    // ---- parts the tests look at ----
    t_manager& manager() { return *manager_; }
    TMemoGridX& grid(int tab) { return tab == tab_trash ? mg_dele_ : mg_main_; }
    TMailViewX& viewer(int tab) { return tab == tab_trash ? te_dele_ : te_mail_; }
    QPlainTextEdit& log_view() { return TextEdit1_; }
    QTabWidget& pages() { return PageControl1_; }
    QWidget& preview_panel(int tab) { return tab == tab_trash ? *pn_pdel_ : *pn_info_; }
    QLabel& status_label() { return LablX1_; }
    QProgressBar& progress_bar() { return ProgressBar1_; }
    enum t_button { b_get, b_save, b_delete, b_reply, b_main, b_refresh, b_stop, b_additional, button_count };
    TButnX& button(t_button b) { return *buttons_[b]; }
    // The cell texts as drawn (the size column's own text).
    std::string cell_text(int tab, int row, const std::string& field) const;
    // The text colour and background a cell is drawn with (invalid when the grid's own).
    struct t_cell_look {
        QColor text, background;
        bool priority_icon_high = false, attachment_icon = false;
    };
    t_cell_look cell_look(int tab, int row, const std::string& field, bool selected) const;
    // Where the size column draws the attachment clip and its text in a cell: the text right-aligned
    // beside the clip, never under it (cut when the column is too narrow for both).
    struct t_size_cell {
        QRect clip, text;  // the clip's square (empty without one); the drawn text's extent
        QString shown;     // the text as drawn
    };
    static t_size_cell size_cell_places(const QRect& cell, const QString& text, bool clip, const QFontMetrics& metrics,
                                        const QStyle* style);
    // The size column's width: the clip and the widest size text it is made for.
    static int size_column_width(const QFontMetrics& metrics, const QStyle* style);
    // The last text window (Internet headers, source) opened.
    QWidget* text_window() const { return text_window_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // ---- t_manager_view ----
    void set_status(const std::string& text) override;
    void set_trash_status(const std::string& text) override;
    void show_progress(bool visible) override;
    void set_progress(std::int64_t position, std::int64_t total) override;
    void log_line(const std::string& text, std::uint32_t colour, bool bold) override;
    void show_errors_tab() override;
    void show_inbox_tab() override;
    void redraw_inbox() override;
    void redraw_trash() override;
    int trash_rows() const override;
    void error_box(const std::string& text) override;

    // layout (FormMangX.cpp)
    void build_toolbar();
    void build_pages();
    void build_grid(TMemoGridX& grid, int tab);
    void apply_texts();
    void setup_additional_button();
    void restore_position();
    void store_state();
    void read_layouts();
    void write_layouts();
    // commands and menus (mang_commands.cpp)
    bool window_key(QKeyEvent& event);
    bool grid_key(QKeyEvent& event, int tab);
    void update_commands();
    void tab_changed(int tab);
    void check_all(int tab);
    t_record* record_at(int tab, int row) const;
    t_record* current_record(int tab) const;
    int checked_count(int tab) const;
    void clear_error_mark();
    std::filesystem::path save_folder() const;
    void open_text_window(const std::string& title, const std::string& text);
    void wait_for_workers();
    // cells and preview (mang_view.cpp)
    bool draw_cell(QPainter& painter, QStyleOptionViewItem& option, int tab, int row, const std::string& field);
    void show_preview(int tab, bool force);
    // The preview of a record: the viewer's when it shows that record, else made anew.
    t_preview preview_for(int tab, t_record* record);
    void viewer_part(int tab, int part);
    void viewer_elsewhere(int tab);
    void viewer_menu(int tab, QMenu& menu);
    void sync_inbox_rows();
    void place_progress();

    t_registry& settings_;
    t_qt_main_thread main_thread_;
    std::unique_ptr<t_manager> manager_;
    // toolbar
    TPanlX PanlX1_;
    TButnX* buttons_[button_count] = {};
    QLabel LablX1_;
    QProgressBar ProgressBar1_;
    // pages
    QTabWidget PageControl1_;
    QSplitter* split_mail_ = nullptr;
    QSplitter* split_trash_ = nullptr;
    TMemoGridX mg_main_, mg_dele_;
    QWidget* pn_info_ = nullptr;
    QWidget* pn_pdel_ = nullptr;
    TMailViewX te_mail_, te_dele_;
    QPlainTextEdit TextEdit1_;
    QWidget* text_window_ = nullptr;
    // state
    QTimer batch_timer_;  // redraws the inbox while a listing fills it
    std::string inbox_status_, trash_status_;
    bool inbox_progress_visible_ = false;
    int inbox_progress_ = 0, trash_progress_ = 0;
    bool trash_bound_ = true;
    bool opened_ = false, closed_ = false, state_stored_ = false;
    t_open_mode last_mode_ = t_open_mode::all_accounts;
    t_record* last_account_ = nullptr;
    const t_record* shown_[2] = {nullptr, nullptr};  // the record each preview shows
    bool page_seen_[2] = {false, false};             // whether the inbox and trash pages were ever in front
};

}  // namespace zv

// The mail manager window's controls: the toolbar, the page control with the two grids, their
// previews and the protocol log; its texts, its position and the grids' layouts.
#include "manager/FormMangX.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "accounts/grid_layout.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/locale.h"
#include "prefs/prefs_logic.h"
#include "toolkit/HintsX.h"
#include "toolkit/icons.h"
#include "toolkit/qt_text.h"
#include "toolkit/window_place.h"

namespace zv {
namespace {

// The design size is both the starting size and the minimum size; restore_position() never lets a
// stored size go below it.
constexpr int design_width = 752, design_height = 542;
// The least height of a preview panel; a stored splitter height below this is raised to it.
constexpr int min_preview_height = 60;

// Each grid column: the list field it shows, the index of its header text, and its width in
// pixels.
struct t_column {
    const char* field;
    int text;    // UI text of the header
    int width;
};
// The size column must stay at position 3 in both tables, because build_grid() reads its width as
// inbox_columns[3] and trash_columns[3].
constexpr t_column inbox_columns[] = {
    {"from", 36, 197}, {"subject", 37, 223}, {"date", 38, 108}, {"size", 52, 53}, {"acname", 8, 96}};
constexpr t_column trash_columns[] = {{"from", 36, 197}, {"subject", 37, 281}, {"date", 38, 108}, {"size", 52, 70}};

// A stored "size,name" font: an empty name keeps the fallback's family, and only a positive
// numeric size is used, capped at 52. For example, "80,Arial" gives Arial at 52 points, while
// ",Arial" keeps the fallback's size.
QFont font_of(const std::string& stored, const QFont& fallback) {
    const t_font_text f = split_font(stored);
    QFont font = fallback;
    if (!f.name.empty()) font.setFamily(qt_text(f.name));
    std::int32_t size = 0;
    if (try_str_to_int(f.size, size) && size > 0) font.setPointSize(std::min(size, 52));
    return font;
}

// A number of pixels from the settings; none when the value is no number.
std::optional<int> stored_pixels(const std::string& value) {
    // Any integer is accepted here, zero and negative values included; the caller raises them to
    // min_preview_height.
    std::int32_t n = 0;
    if (!try_str_to_int(value, n)) return std::nullopt;
    return n;
}

}  // namespace

TForm5::TForm5(t_registry& settings, QWidget* parent) : QWidget(parent, Qt::Window), settings_(settings) {
    // The manager is made first because build_grid() binds each grid to manager_->list. The lambda
    // passed in is the step run repeatedly while waiting for the workers.
    manager_ = std::make_unique<t_manager>(settings_, main_thread_, static_cast<t_manager_view&>(*this), [] {
        // A wait for the workers serves their calls; the user's clicks and keys wait meanwhile.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        // The 1 ms sleep after at most 10 ms of event handling keeps a long wait from looping
        // without pause.
        QThread::msleep(1);
    });
    setWindowIcon(program_icon("mainicon"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_toolbar();
    build_pages();
    // The toolbar keeps its fixed height, and the page control takes all remaining height through
    // stretch factor 1.
    layout->addWidget(&PanlX1_);
    layout->addWidget(&PageControl1_, 1);
    // Sizing comes before restore_position(), which centres the window using this rect before any
    // stored place applies.
    resize(design_width, design_height);
    setMinimumSize(design_width, design_height);
    apply_texts();
    setup_additional_button();
    read_layouts();
    restore_position();

    ask_save_path = [this](const t_save_question& q) -> std::filesystem::path {
        // The dialog starts at the suggested folder with the suggested name, converted from
        // windows-1251 to UTF-8. An empty path is returned when the dialog is cancelled or nothing
        // is selected.
        const QString start = QString::fromStdString((q.folder / win_to_utf8(q.name)).string());
        QFileDialog dialog(this, qt_text(" " + settings_.text(50)), start, q.filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(q.default_suffix);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        return std::filesystem::path(dialog.selectedFiles().first().toStdString());
    };
    // While the timer runs, the inbox rows are synced every 150 ms.
    batch_timer_.setInterval(150);
    connect(&batch_timer_, &QTimer::timeout, this, [this] { guarded("manager redraw", [this] { sync_inbox_rows(); }); });
    // The window sees the keys first, whichever of its controls has the focus (the tabs, the
    // toolbar's buttons, the log): every control's key presses pass the window's filter.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    // Sets the commands' initial state now that the grids and buttons exist.
    update_commands();
}

TForm5::~TForm5() {
    // The workers end (their reports served) before anything they report to goes.
    guarded("closing the mail manager", [this] { wait_for_workers(); });
    // store_state() sets state_stored_, so a window already stored by closeEvent() is not stored
    // twice.
    if (!state_stored_) guarded("closing the mail manager", [this] { store_state(); });
    // The text window goes while this is still a whole window: its end is reported to it.
    delete text_window_;
}

void TForm5::build_toolbar() {
    PanlX1_.setParent(this);
    PanlX1_.setFixedHeight(31);
    PanlX1_.set_colours(QColor(0xFF, 0xFF, 0xFF), palette().color(QPalette::Button));
    // A button's slot, its x on the toolbar, its icon name, and its click handler. The additional
    // button has no icon name because setup_additional_button() gives it the default program's
    // icon.
    struct t_place {
        t_button b;
        int x;
        const char* glyph;
        std::function<void()> click;
    };
    const t_place places[] = {
        {b_get, 8, "tb_get", [this] { get_command(); }},
        {b_save, 33, "tb_saveas", [this] { save_command(); }},
        {b_delete, 58, "tb_delete", [this] { delete_command(false); }},
        {b_reply, 83, "tb_reply", [this] { reply_command(); }},
        {b_main, 108, "tb_mainwindow", [this] { if (on_main_window) on_main_window(); }},
        {b_refresh, 141, "tb_refresh", [this] { refresh_command(); }},
        {b_stop, 166, "tb_stop", [this] { stop_command(); }},
        {b_additional, 199, nullptr, [this] {
             // The code "odb" opens the browser; any other code opens the mail program.
             const std::string code = settings_.get("AddAction");
             if (code == "odb") settings_.open_browser();
             else settings_.open_mail_program();
             if (settings_.is_yes("HideAfter") && hide_program) hide_program();
         }},
    };
    for (const t_place& p : places) {
        auto* b = new TButnX(&PanlX1_);
        buttons_[p.b] = b;
        b->move(p.x, 3);
        if (p.glyph) b->setIcon(program_icon(p.glyph));
        // The handler is captured by value because places is local and ends with this function,
        // while the connection lasts as long as the button.
        connect(b, &QToolButton::clicked, this, [click = p.click] { guarded("mail manager button", click); });
    }
    // Only the additional button gets this fixed size; the others keep TButnX's own size.
    buttons_[b_additional]->setFixedSize(37, 25);
    // The separators between the groups of buttons.
    for (int x : {136, 194, 239}) {
        auto* line = new QFrame(&PanlX1_);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setGeometry(x, 5, 2, 21);
    }
    LablX1_.setParent(&PanlX1_);
    LablX1_.move(248, 8);
    ProgressBar1_.setParent(&PanlX1_);
    ProgressBar1_.setFixedSize(217, 17);
    ProgressBar1_.setRange(0, 100);
    ProgressBar1_.setTextVisible(false);
    // The bar starts hidden; resizeEvent() places it through place_progress().
    ProgressBar1_.hide();
}

void TForm5::build_pages() {
    PageControl1_.setParent(this);
    PageControl1_.setStyleSheet(QStringLiteral("QTabBar::tab { min-width: 114px; }"));  // tab width 130 with padding
    // The panel wraps a viewer on a white base. Its least height keeps the splitter from squeezing
    // the preview below min_preview_height.
    auto make_panel = [](TMailViewX& viewer) {
        auto* panel = new QWidget;
        auto* l = new QVBoxLayout(panel);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(&viewer);
        QPalette p = viewer.palette();
        p.setColor(QPalette::Base, Qt::white);
        viewer.setPalette(p);
        panel->setMinimumHeight(min_preview_height);
        return panel;
    };
    pn_info_ = make_panel(te_mail_);
    pn_pdel_ = make_panel(te_dele_);
    // The subject font falls back to the application font, and the content font to Times New Roman
    // at 12 points.
    const t_viewer_fonts fonts{font_of(settings_.get("FontSubject"), QApplication::font()),
                               font_of(settings_.get("FontContent"), QFont(QStringLiteral("Times New Roman"), 12))};
    for (int tab : {tab_inbox, tab_trash}) {
        TMemoGridX& g = grid(tab);
        build_grid(g, tab);
        auto* split = new QSplitter(Qt::Vertical);
        // Neither part can be collapsed to zero. On resize, only the grid (factor 1) changes
        // height, and the preview keeps its own.
        split->setChildrenCollapsible(false);
        split->addWidget(&g);
        split->addWidget(&preview_panel(tab));
        split->setStretchFactor(0, 1);
        split->setStretchFactor(1, 0);
        (tab == tab_inbox ? split_mail_ : split_trash_) = split;
        auto* page = new QWidget;
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(4, 4, 4, 4);
        l->addWidget(split);
        // Pages are added inbox, then trash, then log, and setTabText() and tab_changed() address
        // them by tab_inbox, tab_trash and tab_log. The constants must therefore follow this
        // order.
        PageControl1_.addTab(page, QString());
        TMailViewX& v = viewer(tab);
        v.set_fonts(fonts);
        v.clear_preview();
        v.installEventFilter(this);
        v.on_link = [this](const std::string& url) {
            // A link is handed to the desktop as a file path; when that fails, the error is shown
            // in a box.
            std::string error;
            if (!open_file_with_desktop(std::filesystem::path(url), error)) settings_.boxes().error(error);
        };
        // The address is converted to windows-1251 for the settings store, and the reply subject
        // starts with "Re: ".
        v.on_address = [this](const std::string& address) { settings_.open_mailto(utf8_to_win(address), "Re: "); };
        v.on_part = [this, tab](int part) { guarded("attachment", [&] { viewer_part(tab, part); }); };
        v.on_elsewhere = [this, tab] { guarded("viewer", [&] { viewer_elsewhere(tab); }); };
        v.on_menu = [this, tab](QMenu& menu) { viewer_menu(tab, menu); };
        const bool shown = settings_.is_yes("ShowMailInfo");
        preview_panel(tab).setVisible(shown);
        // A stored height of 40 is raised to 60. With no number stored, the grid gets
        // design_height - 260 = 282 and the preview 260.
        if (auto h = stored_pixels(settings_.get(tab == tab_inbox ? "SplitMailPos" : "SplitTrashPos")))
            split->setSizes({design_height, std::max(*h, min_preview_height)});
        else
            split->setSizes({design_height - 260, 260});
    }
    // The protocol log.
    TextEdit1_.setReadOnly(true);
    QFont mono(QStringLiteral("Courier New"));
    // The monospace hint lets the font lookup pick another fixed-width family when Courier New is
    // not installed.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    TextEdit1_.setFont(mono);
    QPalette p = TextEdit1_.palette();
    p.setColor(QPalette::Text, colour_of_value(0x444444));
    TextEdit1_.setPalette(p);
    TextEdit1_.document()->setDocumentMargin(5);
    TextEdit1_.setStyleSheet(QStringLiteral("QPlainTextEdit { padding-left: 5px; padding-right: 5px; }"));
    auto* log_page = new QWidget;
    auto* l = new QVBoxLayout(log_page);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(&TextEdit1_);
    PageControl1_.addTab(log_page, QString());
    connect(&PageControl1_, &QTabWidget::currentChanged, this, [this](int tab) {
        guarded("mail manager tab", [&] { tab_changed(tab); });
    });
}

void TForm5::build_grid(TMemoGridX& g, int tab) {
    // With ManagerGroup set to yes, the grid is bound with check boxes, which check_all() and the
    // corner click use.
    const bool checks = settings_.is_yes("ManagerGroup");
    std::vector<std::string> fields;
    std::vector<QString> headers;
    auto add = [&](const auto& columns) {
        for (const t_column& c : columns) {
            fields.push_back(c.field);
            headers.push_back(qt_text(settings_.text(c.text)));
        }
    };
    if (tab == tab_inbox) add(inbox_columns);
    else add(trash_columns);
    g.bind(tab == tab_inbox ? &manager_->list.inbox : &manager_->list.trash, fields, checks);
    g.set_headers(headers);
    g.setTabKeyNavigation(false);  // Tab moves to the viewer
    // The sections can be dragged; read_layouts() and write_layouts() keep this visual order
    // between runs.
    g.horizontalHeader()->setSectionsMovable(true);
    g.horizontalHeader()->setStretchLastSection(true);
    auto set_widths = [&](const auto& columns) {
        for (const t_column& c : columns) g.set_column_width(c.field, c.width);
    };
    if (tab == tab_inbox) set_widths(inbox_columns);
    else set_widths(trash_columns);
    // The date column holds a whole date and time in the desktop's font, wider than the design's.
    g.set_column_width("date", std::max(108, g.fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 12));
    // The size column holds the attachment clip beside the size.
    const int size_width = tab == tab_inbox ? inbox_columns[3].width : trash_columns[3].width;
    // The design widths are 53 in the inbox and 70 in the trash, raised when size_column_width()
    // needs more.
    g.set_column_width("size", std::max(size_width, size_column_width(g.fontMetrics(), g.style())));
    g.draw_cell = [this, tab](QPainter& p, QStyleOptionViewItem& o, int row, const std::string& field) {
        return draw_cell(p, o, tab, row, field);
    };
    g.installEventFilter(this);
    // Only the inbox gets a message on double click; in the trash the click does nothing.
    g.on_double_click = [this, tab](int row) {
        if (tab == tab_inbox) guarded("double click", [&] { get_command(row); });
    };
    g.on_context = [this, tab](int row, QPoint at) {
        QMenu menu;
        build_row_menu(menu, tab, row);
        menu.exec(at);
    };
    g.on_corner_click = [this, tab] { check_all(tab); };
    // Moving to another row refreshes that tab's preview and the commands' enabled state.
    connect(g.selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this, tab] {
        guarded("mail manager row", [&] {
            show_preview(tab, false);
            update_commands();
        });
    });
}

void TForm5::apply_texts() {
    PageControl1_.setTabText(tab_inbox, qt_text(settings_.text(33)));
    PageControl1_.setTabText(tab_trash, qt_text(settings_.text(169)));
    // The log tab joins texts 34 and 89, and the trailing spaces widen that tab.
    PageControl1_.setTabText(tab_log, qt_text(settings_.text(34) + " / " + settings_.text(89) + "      "));
    // Each hint pairs a text with its shortcut key, which is marked with <b> in the hint.
    const std::pair<t_button, std::string> hints[] = {
        {b_refresh, settings_.text(42) + "  <b>F5"},       {b_stop, settings_.text(48) + "  <b>Esc"},
        {b_save, settings_.text(50) + "...  <b>Ctrl+S"},   {b_get, settings_.text(94) + "  <b>Ctrl+G"},
        {b_main, settings_.text(109) + "  <b>F6"},         {b_reply, settings_.text(128) + "  <b>Ctrl+R"},
    };
    for (const auto& [b, hint] : hints) buttons_[b]->set_hint(hint);
}

void TForm5::setup_additional_button() {
    // The default programs are looked up again here, so the button follows the desktop's current
    // choice. The button is disabled when the program is not found.
    settings_.refresh_default_programs();
    const t_default_program& program = settings_.get("AddAction") == "odb" ? settings_.browser : settings_.mail_program;
    TButnX& b = *buttons_[b_additional];
    const QIcon icon = QIcon::fromTheme(qt_text(program.icon));
    b.setIcon(icon.isNull() ? program_icon("mainicon") : icon);
    b.set_hint(program.name);
    b.setEnabled(program.found());
}

// ---- position, splitters and layouts -----------------------------------------------------------

void TForm5::restore_position() {
    QScreen* primary = QApplication::primaryScreen();
    // The window is centred on the primary screen first, or on a 1024×768 area when there is none.
    // The window stays there when no place is stored.
    const QRect area = primary ? primary->availableGeometry() : QRect(0, 0, 1024, 768);
    move(area.center() - rect().center());
    const std::optional<QRect> stored = stored_window_place(settings_.get("MailWindowPos"));
    if (!stored) return;
    // Kept whole on the screen where it was (the primary screen when that one is gone).
    QScreen* screen = QApplication::screenAt(stored->topLeft() + QPoint(20, 20));
    const QRect s = screen ? screen->availableGeometry() : area;
    // The max() keeps clamp's bounds in order on a screen smaller than the design size. For
    // example, on a 700-pixel-wide screen a stored width of 900 becomes clamp(900, 752, 752) =
    // 752.
    const int w = std::clamp(stored->width(), design_width, std::max(design_width, s.width()));
    const int h = std::clamp(stored->height(), design_height, std::max(design_height, s.height()));
    resize(w, h);
    // The window is kept whole on the screen. For example, on a screen spanning 0..1919 with w =
    // 800, a stored left of 1500 becomes 1120.
    move(std::clamp(stored->left(), s.left(), std::max(s.left(), s.right() + 1 - w)),
         std::clamp(stored->top(), s.top(), std::max(s.top(), s.bottom() + 1 - h)));
}

void TForm5::store_state() {
    // The flag is set first, so the destructor does not store again even when a step below throws.
    state_stored_ = true;
    // Stored as "x,y,width,height", the text that stored_window_place() reads back in
    // restore_position().
    settings_.set("MailWindowPos", int_to_str(x()) + "," + int_to_str(y()) + "," + int_to_str(width()) + "," +
                                       int_to_str(height()));
    // A preview panel that is shown keeps its height, also when its tab is not the one in front:
    // its page is hidden then, the panel is not, and it keeps the height it had when last seen.
    // A page never shown was never laid out and has no height to keep.
    if (!pn_info_->isHidden() && page_seen_[tab_inbox]) settings_.set("SplitMailPos", int_to_str(pn_info_->height()));
    if (!pn_pdel_->isHidden() && page_seen_[tab_trash]) settings_.set("SplitTrashPos", int_to_str(pn_pdel_->height()));
    // Only the mail window's group is saved to the settings file; the grid layouts go to their own
    // file.
    settings_.save(group_mail_window);
    write_layouts();
}

namespace {

// Each logical column with its field, visual index, width and visibility, in logical order.
std::vector<t_grid_column> columns_of(TMemoGridX& g) {
    std::vector<t_grid_column> columns;
    QHeaderView* h = g.horizontalHeader();
    for (int c = 0; c < g.model_of().columnCount(); ++c)
        columns.push_back({g.model_of().field_of(c), h->visualIndex(c), g.columnWidth(c), !g.isColumnHidden(c)});
    return columns;
}

}  // namespace

void TForm5::read_layouts() {
    // Without a layout file, the grids keep the layout built in build_grid().
    if (settings_.grid_layout_file.empty()) return;
    for (int tab : {tab_inbox, tab_trash}) {
        TMemoGridX& g = grid(tab);
        std::vector<t_grid_column> columns = columns_of(g);
        const std::string section = grid_section("Form5", tab == tab_inbox ? "mg_main" : "mg_dele", "", columns);
        try {
            read_grid_layout(settings_.grid_layout_file, section, columns);
        } catch (const Exception& e) {
            settings_.boxes().error(e.what());
            return;
        }
        QHeaderView* h = g.horizontalHeader();
        // Sections are moved in ascending order of their stored index, so each move shifts only
        // sections that still come later and every earlier placement stays put.
        std::sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
        for (const t_grid_column& c : columns)
            for (int logical = 0; logical < g.model_of().columnCount(); ++logical) {
                if (g.model_of().field_of(logical) != c.field) continue;
                // A size column stored narrower than its clip and text (as earlier builds kept it) widens.
                const int least = c.field == "size" ? size_column_width(g.fontMetrics(), g.style()) : 8;
                g.setColumnWidth(logical, std::max(c.width, least));
                g.setColumnHidden(logical, !c.visible);
                // A stored index past the current column count is clamped to the last position.
                const int target = std::clamp(c.index, 0, g.model_of().columnCount() - 1);
                h->moveSection(h->visualIndex(logical), target);
            }
    }
}

void TForm5::write_layouts() {
    // Without a layout file there is nowhere to write, and nothing is done.
    if (settings_.grid_layout_file.empty()) return;
    for (int tab : {tab_inbox, tab_trash}) {
        std::vector<t_grid_column> columns = columns_of(grid(tab));
        try {
            write_grid_layout(settings_.grid_layout_file,
                              grid_section("Form5", tab == tab_inbox ? "mg_main" : "mg_dele", "", columns), columns);
        } catch (const Exception& e) {
            // A write error is reported once, and the remaining grid is not written.
            settings_.boxes().error(e.what());
            return;
        }
    }
}

// ---- closing ---------------------------------------------------------------------------------------

void TForm5::wait_for_workers() {
    // The workers are told to stop before the wait, so the wait is for workers that are already
    // ending.
    manager_->stop();
    manager_->wait();
}

void TForm5::closeEvent(QCloseEvent* event) {
    // Every worker is asked to stop and waited for; their last reports still reach this window.
    guarded("closing the mail manager", [this] {
        // Stopping the timer first keeps a row sync from running while the window closes.
        batch_timer_.stop();
        wait_for_workers();
        store_state();
    });
    closed_ = true;
    event->accept();
}

void TForm5::resizeEvent(QResizeEvent* event) {
    // The progress bar is placed again after the base handler has applied the new size.
    QWidget::resizeEvent(event);
    place_progress();
}

}  // namespace zv

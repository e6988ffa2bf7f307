// What the mail manager window shows: the status, progress and protocol log the manager reports,
// the grids' cells, and the previews with what a double-click in them does.
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QScreen>
#include <QTextBlock>

#include "manager/FormMangX.h"
#include "manager/message_files.h"
#include "mime/images.h"
#include "mime/mimeparts.h"
#include "platform/codepage.h"
#include "platform/colours.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "toolkit/HintsX.h"
#include "toolkit/contrast.h"
#include "toolkit/icons.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// The grid palette's two colours: pure ones where the display has few colours. Both are pale on
// a white row, so they are drawn in their hue at the lightness that a text needs to be read.
bool few_colours() { return QApplication::primaryScreen() && QApplication::primaryScreen()->depth() <= 8; }
QColor not_received_colour() { return colour_of_value(few_colours() ? 0x00FF00 : 0xB1D8BB); }
QColor spam_colour() { return colour_of_value(few_colours() ? 0x008080 : 0xA6D0D0); }

constexpr int clip_size = 16;  // the attachment icon in the size column
constexpr int clip_left = 2;   // its distance from the cell's left edge
constexpr int clip_gap = 2;    // between it and the text

// The widest size text the column is made for: ten megabytes and more still fit beside the clip.
const QString widest_size = QStringLiteral("99,999 KB ");

}  // namespace

// ---- what the manager reports ----------------------------------------------------------------------

void TForm5::set_status(const std::string& text) {
    inbox_status_ = text;
    if (!manager_->inbox_busy()) {
        batch_timer_.stop();
        sync_inbox_rows();
    }
    update_commands();
}

void TForm5::set_trash_status(const std::string& text) {
    trash_status_ = text;
    // The reading is over: the grid takes the list back.
    if (!manager_->trash_busy() && !trash_bound_) {
        mg_dele_.bind(&manager_->list.trash, {"from", "subject", "date", "size"}, settings_.is_yes("ManagerGroup"));
        trash_bound_ = true;
        mg_dele_.refresh();
        if (manager_->list.trash.count() > 0 && mg_dele_.current_row() < 0) mg_dele_.set_current_row(0);
        show_preview(tab_trash, true);
    }
    update_commands();
}

void TForm5::show_progress(bool visible) {
    inbox_progress_visible_ = visible;
    if (!visible) inbox_progress_ = 0;
    update_commands();
}

void TForm5::set_progress(std::int64_t position, std::int64_t total) {
    const int percent = total > 0 ? static_cast<int>(std::clamp<std::int64_t>(position * 100 / total, 0, 100)) : 0;
    // The trash reader's progress while only it works; the inbox's otherwise.
    if (manager_->trash_busy() && !manager_->inbox_busy()) trash_progress_ = percent;
    else inbox_progress_ = percent;
    const int tab = PageControl1_.currentIndex();
    if (tab != tab_log) ProgressBar1_.setValue(tab == tab_inbox ? inbox_progress_ : trash_progress_);
}

void TForm5::log_line(const std::string& text, std::uint32_t colour, bool bold) {
    QTextCharFormat format;
    format.setForeground(colour == log_black ? TextEdit1_.palette().color(QPalette::Text) : colour_of_value(colour));
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    QTextCursor cursor(TextEdit1_.document());
    cursor.movePosition(QTextCursor::End);
    if (!TextEdit1_.document()->isEmpty()) cursor.insertBlock();
    // A reply of several lines stays one entry: its line ends break the line within it.
    QString shown = qt_text(text);
    shown.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    shown.replace(QLatin1Char('\r'), QChar::LineSeparator);
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    cursor.insertText(shown, format);
    TextEdit1_.moveCursor(QTextCursor::End);
    TextEdit1_.ensureCursorVisible();
}

void TForm5::show_errors_tab() {
    PageControl1_.setTabIcon(tab_log, program_icon("state_error"));
    PageControl1_.setCurrentIndex(tab_log);
}

void TForm5::show_inbox_tab() { PageControl1_.setCurrentIndex(tab_inbox); }

void TForm5::redraw_inbox() {
    mg_main_.refresh();
    show_preview(tab_inbox, true);
    update_commands();
}

void TForm5::redraw_trash() {
    if (!trash_bound_) return;  // being read: shown when the reading is over
    mg_dele_.refresh();
    show_preview(tab_trash, true);
    update_commands();
}

int TForm5::trash_rows() const { return -1; }  // the trash grid waits for the whole folder

void TForm5::error_box(const std::string& text) { settings_.boxes().error(text); }

void TForm5::sync_inbox_rows() {
    // While a listing fills the inbox the grid is redrawn at the timer's pace, not per message.
    if (mg_main_.model_of().rowCount() != manager_->list.inbox.count()) {
        const bool first = mg_main_.current_row() < 0;
        mg_main_.refresh();
        if (first && manager_->list.inbox.count() > 0) mg_main_.set_current_row(0);
    }
    if (!manager_->inbox_busy()) batch_timer_.stop();
}

void TForm5::place_progress() {
    // The bar stands 20 pixels right of the status text.
    LablX1_.adjustSize();
    ProgressBar1_.move(LablX1_.x() + LablX1_.width() + 20, 7);
}

// ---- cells -------------------------------------------------------------------------------------------

std::string TForm5::cell_text(int tab, int row, const std::string& field) const {
    const t_record* r = record_at(tab, row);
    if (!r || r->get_asnull(field)) return {};
    if (field == "size") return size_column_text(r->get_asinteger(field), settings_.text(127));
    return r->get_asstring(field);
}

TForm5::t_cell_look TForm5::cell_look(int tab, int row, const std::string& field, bool selected) const {
    t_cell_look look;
    const t_record* r = record_at(tab, row);
    if (!r) return look;
    const std::int32_t flags = r->get_asnull("flags") ? 0 : r->get_asinteger("flags");
    if (field == "from") look.priority_icon_high = !r->get_asnull("priority") && r->get_asinteger("priority") < 3;
    // The rows are drawn on the grid's base colour.
    const QColor row_colour = (tab == tab_trash ? mg_dele_ : mg_main_).palette().color(QPalette::Base);
    if (field == "size") {
        look.attachment_icon = flags & message_attachment;
        if (tab == tab_inbox && !selected && r->get_asnull(in_source)) look.text = readable_on(not_received_colour(), row_colour);
    }
    if (field == "subject" && !selected && (flags & message_suspect)) look.text = readable_on(spam_colour(), row_colour);
    if (field == "acname" && !selected) {
        const t_record* account = manager_->list.account_of(*r);
        if (account && (account->get_asinteger("colorf") & 2))
            look.background = colour_of_value(colour_value(account->get_asstring("color")));
    }
    return look;
}

bool TForm5::draw_cell(QPainter& painter, QStyleOptionViewItem& option, int tab, int row, const std::string& field) {
    if (!record_at(tab, row)) return false;
    const bool selected = option.state & QStyle::State_Selected;
    const t_cell_look look = cell_look(tab, row, field, selected);
    if (look.text.isValid()) option.palette.setColor(QPalette::Text, look.text);
    if (look.background.isValid()) option.backgroundBrush = look.background;
    if (field == "from") {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.icon = program_icon(look.priority_icon_high ? "xheadicon" : "xmail");
        option.decorationSize = QSize(16, 16);
        return false;
    }
    if (field != "size") return false;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The cell's background, selection and focus first, then the clip and the text beside it.
    const QString text = qt_text(cell_text(tab, row, field));
    option.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &option, &painter, widget);
    const t_size_cell places = size_cell_places(option.rect, text, look.attachment_icon, option.fontMetrics, style);
    if (look.attachment_icon) program_icon("xattach").paint(&painter, places.clip);
    const bool selected_row = option.state & QStyle::State_Selected;
    style->drawItemText(&painter, places.text, Qt::AlignRight | Qt::AlignVCenter, option.palette,
                        option.state & QStyle::State_Enabled, places.shown,
                        selected_row ? QPalette::HighlightedText : QPalette::Text);
    return true;
}

TForm5::t_size_cell TForm5::size_cell_places(const QRect& cell, const QString& text, bool clip,
                                             const QFontMetrics& metrics, const QStyle* style) {
    t_size_cell places;
    const int margin = (style ? style->pixelMetric(QStyle::PM_FocusFrameHMargin) : 2) + 1;
    QRect room = cell.adjusted(margin, 0, -margin, 0);
    if (clip) {
        places.clip = QRect(cell.left() + clip_left, cell.top() + (cell.height() - clip_size) / 2, clip_size, clip_size);
        // The text keeps to the right of the clip; a column too narrow for both cuts the text.
        room.setLeft(std::max(room.left(), places.clip.right() + 1 + clip_gap));
    }
    places.shown = metrics.elidedText(text, Qt::ElideRight, std::max(room.width(), 0));
    const int width = std::min(metrics.horizontalAdvance(places.shown), std::max(room.width(), 0));
    places.text = QRect(room.right() + 1 - width, room.top(), width, room.height());
    return places;
}

int TForm5::size_column_width(const QFontMetrics& metrics, const QStyle* style) {
    const int margin = (style ? style->pixelMetric(QStyle::PM_FocusFrameHMargin) : 2) + 1;
    return clip_left + clip_size + clip_gap + metrics.horizontalAdvance(widest_size) + margin;
}

// ---- previews ----------------------------------------------------------------------------------------

void TForm5::show_preview(int tab, bool force) {
    if (tab == tab_log || !settings_.is_yes("ShowMailInfo")) return;
    t_record* r = current_record(tab);
    if (r == shown_[tab] && !force) return;
    shown_[tab] = r;
    TMailViewX& v = viewer(tab);
    if (!r) {
        v.clear_preview();
        return;
    }
    // A trash message is read whole from its file when its row is first shown.
    if (tab == tab_trash && r->get_asnull(tr_source))
        read_file_into(*r, tr_source, 0, fs::path(r->get_asstring(tr_filename)));
    // Converting a big message's HTML takes a moment: the wait cursor says so.
    const bool big = !r->get_asnull("source") && !r->get_asnull("size") && r->get_asinteger("size") >= 100000;
    if (big) QApplication::setOverrideCursor(Qt::WaitCursor);
    struct restore {
        bool on;
        ~restore() {
            if (on) QApplication::restoreOverrideCursor();
        }
    } at_end{big};
    v.show_preview(build_preview(r, settings_));
}

t_preview TForm5::preview_for(int tab, t_record* record) {
    if (record && record == shown_[tab]) return viewer(tab).preview();
    return build_preview(record, settings_);
}

void TForm5::viewer_part(int tab, int part) {
    if (tab == tab_inbox && manager_->inbox_busy()) return;
    const t_record* r = shown_[tab];
    const t_preview& preview = viewer(tab).preview();
    const t_mimepart* p = preview.parts ? preview.parts->item(part) : nullptr;
    if (!r || !p) return;
    if (r->get_asnull("source")) {
        if (tab == tab_inbox &&
            settings_.boxes().question(settings_.text(138) + ".  \r\r" + settings_.text(94) + "?"))
            get_command(mg_main_.current_row());
        return;
    }
    std::string name;
    for (const t_preview_attachment& a : preview.attachments)
        if (a.part == part) name = a.name;
    if (name.empty()) name = attachment_name(*p);
    if (name.empty()) name = "picture";
    name = valid_file_name(name);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    t_save_question q;
    q.folder = save_folder();
    q.name = name;
    q.filter = extension.empty() ? QStringLiteral("* (*)")
                                 : qt_text("*" + extension) + QStringLiteral(" (*") + qt_text(extension) +
                                       QStringLiteral(");;* (*)");
    q.default_suffix = extension.empty() ? QString() : qt_text(extension.substr(1));
    const fs::path chosen = ask_save_path ? ask_save_path(q) : fs::path();
    if (chosen.empty()) return;
    try {
        save_part(*p, chosen);
    } catch (const Exception& e) {
        settings_.boxes().error(e.what());
    }
}

void TForm5::viewer_elsewhere(int tab) {
    if (tab == tab_inbox && manager_->inbox_busy()) return;
    const t_preview& preview = viewer(tab).preview();
    if (!preview.text) return;
    std::string error;
    if (!open_html(*preview.text, desktop_opener(), error) && !error.empty()) settings_.boxes().error(error);
}

void TForm5::viewer_menu(int tab, QMenu& menu) {
    settings_.refresh_default_programs();
    QAction* open = menu.addAction(qt_text(settings_.text(102) + " " + settings_.browser.name));
    open->setIcon(QIcon::fromTheme(qt_text(settings_.browser.icon)));
    open->setEnabled(viewer(tab).preview().has_parts());
    connect(open, &QAction::triggered, this, [this, tab] { guarded("open with", [&] { viewer_elsewhere(tab); }); });
}

}  // namespace zv

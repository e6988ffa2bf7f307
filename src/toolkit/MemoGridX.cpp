/*
 * Connects a t_table of records to a Qt table view. t_table_model exposes the bound fields as
 * columns and the records as rows, reading each cell from the table when it is asked for.
 * TMemoGridX sets up the view, passes key and mouse events to its callbacks with the row under the
 * mouse, and lets draw_cell take over painting through its delegate. The model's row count is a
 * copy taken at bind and refresh, so the owner calls refresh after the table changes. Check marks
 * are the records' checked flags, written through setData.
 */
#include "toolkit/MemoGridX.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include "platform/codepage.h"
#include "toolkit/qt_text.h"

namespace zv {

void t_table_model::bind(t_table* table, std::vector<std::string> fields, bool check_marks) {
    beginResetModel();
    table_ = table;
    fields_ = std::move(fields);
    check_marks_ = check_marks;
    // A null table binds as an empty grid with zero rows.
    rows_ = table_ ? table_->count() : 0;
    endResetModel();
}

// The rows the view was last told of: a table that grows or shrinks behind the model (records
// arriving from a worker) shows its new rows with the next refresh, never half-announced.
int t_table_model::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int t_table_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

void t_table_model::set_headers(std::vector<QString> headers) {
    headers_ = std::move(headers);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

QVariant t_table_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(headers_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    return headers_[static_cast<std::size_t>(section)];
}

QVariant t_table_model::data(const QModelIndex& index, int role) const {
    // A row the table no longer has (the view has not been told yet) shows nothing.
    if (!table_ || index.row() >= table_->count()) return {};
    const t_record* r = table_->get_item(index.row());
    if (!r) return {};
    // field_of uses at(), so a column past the field list throws; the view only asks for columns
    // below columnCount, which is the field count.
    const std::string& field = field_of(index.column());
    if (role == Qt::DisplayRole) {
        // Null values show as empty cells.
        return r->get_asnull(field) ? QString() : qt_text(r->get_asstring(field));
    }
    // Only column 0 carries a check box, and only when the grid was bound with check_marks.
    if (role == Qt::CheckStateRole && check_marks_ && index.column() == 0) return r->checked ? Qt::Checked : Qt::Unchecked;
    return {};
}

Qt::ItemFlags t_table_model::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (check_marks_ && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool t_table_model::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !check_marks_ || index.column() != 0 || !table_ ||
        index.row() >= table_->count())
        return false;
    t_record* r = table_->get_item(index.row());
    if (!r) return false;
    // Qt::PartiallyChecked is not Qt::Checked, so it clears the flag.
    r->checked = value.toInt() == Qt::Checked;
    // The callback runs before dataChanged, so the repaint shows whatever the owner changed in the
    // record.
    if (on_check_changed) on_check_changed(*r);
    // Every cell of the row is announced, not only the check box.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    return true;
}

void t_table_model::refresh() {
    beginResetModel();
    // A reset drops the view's current index and selection, which is why TMemoGridX::refresh saves
    // and restores them around this call.
    rows_ = table_ ? table_->count() : 0;
    endResetModel();
}

// ---- the grid ----------------------------------------------------------------------------------

TMemoGridX::TMemoGridX(QWidget* parent) : QTableView(parent) {
    // The model and delegate are members of the grid, so they live exactly as long as the view
    // that uses them.
    setModel(&model_);
    setItemDelegate(&delegate_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // No cell opens an editor. Check boxes still toggle, because the delegate sends those clicks
    // to setData.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Each row is the font height plus 6 px of padding.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setShowGrid(false);
    setWordWrap(false);
}

void TMemoGridX::set_headers(std::vector<QString> headers) {
    model_.set_headers(std::move(headers));
    horizontalHeader()->show();
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        // Only a click on the first column's header reaches the callback; clicks on other headers
        // do nothing here.
        if (section == 0 && on_corner_click) on_corner_click();
    });
}

void TMemoGridX::bind(t_table* table, std::vector<std::string> fields, bool check_marks) {
    model_.bind(table, std::move(fields), check_marks);
}

void TMemoGridX::set_column_width(const std::string& field, int width) {
    // Every column bound to the field gets the width; a field that is not bound changes nothing.
    for (int c = 0; c < model_.columnCount(); ++c)
        if (model_.field_of(c) == field) setColumnWidth(c, width);
}

int TMemoGridX::current_row() const {
    const QModelIndex at = currentIndex();
    return at.isValid() ? at.row() : -1;
}

void TMemoGridX::set_current_row(int row) {
    // Rows out of range, -1 included, are ignored and leave the current row as it was.
    if (row < 0 || row >= model_.rowCount()) return;
    setCurrentIndex(model_.index(row, 0));
    // The row is both made current and selected, so the highlight matches current_row().
    selectRow(row);
}

void TMemoGridX::refresh() {
    // Rows arriving while the user reads do not move the rows in view.
    const int row = current_row();
    const int top = verticalScrollBar()->value(), left = horizontalScrollBar()->value();
    model_.refresh();
    // Example: row 5 is current and the table shrinks to 3 rows, so row 2 becomes current. With no
    // current row, -1 is passed and ignored.
    set_current_row(row < model_.rowCount() ? row : model_.rowCount() - 1);
    // The scroll positions are restored last, after the reset and the new current row, so the rows
    // in view stay where they were.
    verticalScrollBar()->setValue(top);
    horizontalScrollBar()->setValue(left);
}

void TMemoGridX::keyPressEvent(QKeyEvent* event) {
    // on_key sees every key first; returning true keeps the key from the table's own navigation.
    if (on_key && on_key(*event)) {
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TMemoGridX::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    // Double-clicks off a row, with other buttons, or with no callback get the default handling.
    if (event->button() == Qt::LeftButton && at.isValid() && on_double_click) {
        // The row is made current before the callback, so current_row() inside it equals the row
        // passed.
        set_current_row(at.row());
        on_double_click(at.row());
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void TMemoGridX::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    // On release of the right button, the row is selected first and the callback gets the global
    // position, ready for a popup menu.
    if (event->button() == Qt::RightButton && at.isValid() && on_context) {
        set_current_row(at.row());
        on_context(at.row(), event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}

void TMemoGridX::t_delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    // initStyleOption fills the text, check state and colours from the model, so draw_cell changes
    // a complete option that the default drawing then uses.
    initStyleOption(&opt, index);
    if (grid_.draw_cell) {
        // save and restore keep pen, brush or clip changes made by draw_cell out of the default
        // drawing and the next cell.
        painter->save();
        const bool drawn = grid_.draw_cell(*painter, opt, index.row(), grid_.model_.field_of(index.column()));
        painter->restore();
        if (drawn) return;
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

}  // namespace zv

// The grid bound to a record table: columns named by fields, a check mark per row bound to the
// record's `checked` flag, a current row, owner drawing of cells, and key and mouse events that
// name the row under the mouse.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

#include "records/MemoBaseX.h"

namespace zv {

class t_table_model : public QAbstractTableModel {
public:
    t_table_model() = default;
    void bind(t_table* table, std::vector<std::string> fields, bool check_marks);
    t_table* table() const { return table_; }
    const std::string& field_of(int column) const { return fields_.at(static_cast<std::size_t>(column)); }

    // The column headers' texts (shown when the grid shows its header).
    void set_headers(std::vector<QString> headers);
    // Called after a row's check mark changed, with the record.
    std::function<void(t_record&)> on_check_changed;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // The table changed under the model (records added, removed, moved or edited).
    void refresh();

private:
    t_table* table_ = nullptr;
    int rows_ = 0;
    std::vector<std::string> fields_;
    std::vector<QString> headers_;
    bool check_marks_ = false;
};

class TMemoGridX : public QTableView {
public:
    explicit TMemoGridX(QWidget* parent = nullptr);
    // Shows the column headers with these texts.
    void set_headers(std::vector<QString> headers);

    void bind(t_table* table, std::vector<std::string> fields, bool check_marks);
    void set_column_width(const std::string& field, int width);
    t_table_model& model_of() { return model_; }
    // The current row, -1 when there is none.
    int current_row() const;
    void set_current_row(int row);
    // Repaints every row after the table changed.
    void refresh();

    // Owner drawing: draws the cell and returns true, or adjusts the cell's option (icon,
    // background, text colour) and returns false for the default drawing with it.
    std::function<bool(QPainter&, QStyleOptionViewItem&, int row, const std::string& field)> draw_cell;
    // Key presses before the grid's own handling; true consumes the key.
    std::function<bool(QKeyEvent&)> on_key;
    std::function<void(int row)> on_double_click;
    // A click on the header of the first column (the grid's top-left corner cell).
    std::function<void()> on_corner_click;
    // Right button released over a row, with the global position.
    std::function<void(int row, QPoint global)> on_context;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class t_delegate : public QStyledItemDelegate {
    public:
        explicit t_delegate(TMemoGridX& grid) : grid_(grid) {}
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    private:
        TMemoGridX& grid_;
    };

    t_table_model model_;
    t_delegate delegate_{*this};
};

}  // namespace zv

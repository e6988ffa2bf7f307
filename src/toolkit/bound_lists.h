// List controls bound to a record table: a drop-down list that shows one field and selects by
// another, and a check list whose marks are the records' `checked` flags.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <string>

#include "records/MemoBaseX.h"

namespace zv {

// A drop-down list of a table's records: shows `shown_field`, selects and answers by `value_field`.
class TCombM : public QComboBox {
public:
    explicit TCombM(QWidget* parent = nullptr);
    void bind(t_table* table, std::string shown_field, std::string value_field);
    // Fills the list anew from the table.
    void refresh();
    // Selects the first row whose value is `value`; without one nothing is selected, and false.
    bool select_value(const std::string& value);
    // The selected row's value, or empty when no row is selected.
    std::string selected_value() const;
    t_record* selected_record() const;

private:
    t_table* table_ = nullptr;
    std::string shown_, value_;
};

// A check list of a table's records: shows `shown_field`; a mark is the record's `checked` flag,
// written back as the user changes it.
class TListM : public QListWidget {
public:
    explicit TListM(QWidget* parent = nullptr);
    void bind(t_table* table, std::string shown_field);
    // Shows the records and their marks anew.
    void refresh();

private:
    t_table* table_ = nullptr;
    std::string shown_;
    bool filling_ = false;
};

}  // namespace zv

/*
 * Fills two list controls from a t_table's records and ties the selection or the check marks back
 * to them. TCombM stores each record's table index as item data, so an item maps back to its
 * record, and refresh keeps the selected value across a refill. TListM shows each record's checked
 * flag as an item check box and writes user changes back. Its filling_ flag stops its own refill
 * from writing the marks back.
 */
#include "toolkit/bound_lists.h"

#include "platform/codepage.h"
#include "toolkit/qt_text.h"

namespace zv {
namespace {


}  // namespace

TCombM::TCombM(QWidget* parent) : QComboBox(parent) {}

void TCombM::bind(t_table* table, std::string shown_field, std::string value_field) {
    table_ = table;
    shown_ = std::move(shown_field);
    value_ = std::move(value_field);
    refresh();
}

void TCombM::refresh() {
    // The value and whether anything was selected are read before clear() discards them.
    const std::string keep = selected_value();
    const bool had = currentIndex() >= 0;
    clear();
    if (!table_) return;
    for (int i = 0; i < table_->count(); ++i)
        if (const t_record* r = table_->get_item(i)) addItem(qt_text(r->get_asstring(shown_)), i);
    // Adding the first item to an empty combo box makes it current, so the selection is reset to
    // none.
    setCurrentIndex(-1);
    // The old value is sought again only if something was selected; if it no longer exists,
    // nothing is selected.
    if (had) select_value(keep);
}

bool TCombM::select_value(const std::string& value) {
    for (int i = 0; i < count(); ++i) {
        const t_record* r = table_->get_item(itemData(i).toInt());
        if (r && r->get_asstring(value_) == value) {
            setCurrentIndex(i);
            return true;
        }
    }
    setCurrentIndex(-1);
    return false;
}

t_record* TCombM::selected_record() const {
    if (!table_ || currentIndex() < 0) return nullptr;
    return table_->get_item(itemData(currentIndex()).toInt());
}

std::string TCombM::selected_value() const {
    const t_record* r = selected_record();
    return r ? r->get_asstring(value_) : std::string();
}

TListM::TListM(QWidget* parent) : QListWidget(parent) {
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (filling_ || !table_) return;
        // row(item) is the record's index, because refresh adds one item per record, null ones
        // included.
        if (t_record* r = table_->get_item(row(item))) r->checked = item->checkState() == Qt::Checked;
    });
}

void TListM::bind(t_table* table, std::string shown_field) {
    table_ = table;
    shown_ = std::move(shown_field);
    refresh();
}

void TListM::refresh() {
    // The check states set below would fire itemChanged; filling_ keeps the handler from writing
    // them back to the records.
    filling_ = true;
    clear();
    if (table_) {
        for (int i = 0; i < table_->count(); ++i) {
            const t_record* r = table_->get_item(i);
            // A null record still gets an empty, unchecked row, so item rows stay aligned with
            // table indices.
            auto* item = new QListWidgetItem(r ? qt_text(r->get_asstring(shown_)) : QString(), this);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(r && r->checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    filling_ = false;
}

}  // namespace zv

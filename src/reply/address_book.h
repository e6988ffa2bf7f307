// The address book: one record per recipient the user has written to (fields name, subject, use),
// the latest at the top, kept in the data folder as a table stream ("abook.tbl"). Several reply
// windows may be open at once, so every update reads the file afresh, changes it and writes it
// whole (a temporary file, flushed, renamed): no window overwrites what another has added.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "records/MemoBaseX.h"

namespace zv {

class t_address_book {
public:
    explicit t_address_book(std::filesystem::path file);

    // Reads the file. A missing file is an empty book. A damaged one leaves the book empty and
    // returns the reason (windows-1251), naming the file; empty when the book was read.
    std::string load();
    // Whether the last load found a file it could not make sense of (rather than none, or one
    // it could not read).
    bool damaged() const { return damaged_; }
    // Puts the recipient at the top with the subject and the time (a local date-time), removing
    // any entry of the same name.
    void remember(std::string_view recipient, std::string_view subject, double now);
    // Removes the entry of that name, if there is one.
    void forget(std::string_view recipient);
    // Writes the whole book; empty, or the reason it could not be written.
    std::string save() const;

    // The subject last sent to the recipient; empty when it is not in the book.
    std::string subject_of(std::string_view recipient) const;

    TMemoSystTableX table;  // name, subject, use
    const std::filesystem::path& file() const { return file_; }

private:
    void define_fields();
    int index_of(std::string_view recipient) const;
    std::filesystem::path file_;
    bool damaged_ = false;
};

// Reads the book, puts the recipient at its top and writes it. A damaged file is kept beside the
// new one as "abook.tbl~" and its reason returned (the update still happens); a file that cannot
// be read is left alone (nothing is written) and a failed write returns its reason too. Empty
// when all went well.
std::string update_address_book(t_address_book& book, std::string_view recipient, std::string_view subject, double now);

}  // namespace zv

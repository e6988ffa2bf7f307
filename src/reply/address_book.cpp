/*
 * Keeps the address book as a table of three fields in one file, read and written whole. load
 * reads the bytes, parses the table stream and checks the fields, and on any failure leaves a
 * freshly defined empty table; remember drops every row of the same name and inserts at row 0;
 * save serialises the table and writes it durably with mode 0600. update_address_book chains load,
 * a rename of a damaged file, remember and save, so each update starts from what the file holds at
 * that moment.
 */
#include "reply/address_book.h"

#include <cerrno>
#include <system_error>

#include "platform/codepage.h"
#include "platform/file_store.h"
#include "records/MemoStream.h"

namespace zv {

namespace {

// One field of the book; book_fields serves both to define an empty table and to check that a
// loaded one has every field with the right type.
struct t_book_field {
    const char* name;
    t_fieldtype type;
};
constexpr t_book_field book_fields[] = {{"name", ftChar}, {"subject", ftChar}, {"use", ftDttm}};

// The reasons returned are windows-1251 text, so the path is converted before it is put in them.
std::string path_text(const std::filesystem::path& path) { return utf8_to_win(path.string()); }

}  // namespace

t_address_book::t_address_book(std::filesystem::path file) : file_(std::move(file)) { define_fields(); }

// Clears rows and field definitions first, so it also resets a table left half-loaded by a failed
// loadfromstream.
void t_address_book::define_fields() {
    table.clear();
    table.fieldsall_clear();
    for (const auto& f : book_fields) table.addfield(f.name, f.type, 0);
}

std::string t_address_book::load() {
    damaged_ = false;
    std::string bytes;
    const int err = read_file_part(file_, 0, bytes);
    // No file yet: an empty book, no reason, and damaged() stays false.
    if (err == ENOENT) {
        define_fields();
        return {};
    }
    // Any other read error also leaves damaged() false, which tells update_address_book not to
    // write over a file it could not read.
    if (err != 0) {
        define_fields();
        return system_message(err) + " [" + path_text(file_) + "]";
    }
    try {
        t_memorystream stream(std::move(bytes));
        table.loadfromstream(stream);
        // A stream that reads can still be some other table: the book needs its three fields.
        for (const auto& f : book_fields) {
            const int i = table.fieldindex(f.name);
            if (i < 0 || table.fields(i).type != f.type)
                throw std::runtime_error(std::string("field ") + f.name);
        }
        return {};
    } catch (const std::exception& e) {
        define_fields();
        damaged_ = true;
        return "Damaged address book (" + std::string(e.what()) + ") [" + path_text(file_) + "]";
    }
}

// Linear scan comparing the name field byte for byte; -1 when no row matches.
int t_address_book::index_of(std::string_view recipient) const {
    const int field = table.fieldindex("name");
    for (int i = 0; i < table.count(); ++i)
        if (table.get_item(i)->get_asstring(field) == recipient) return i;
    return -1;
}

void t_address_book::forget(std::string_view recipient) {
    // Searches again from the start after each delete, because deleting shifts the later rows;
    // every duplicate row goes.
    for (int i = index_of(recipient); i >= 0; i = index_of(recipient)) table.delete_(i);
}

void t_address_book::remember(std::string_view recipient, std::string_view subject, double now) {
    forget(recipient);
    t_record* r = table.insert(0);
    r->set_asstring("name", recipient);
    r->set_asstring("subject", subject);
    r->set_asdatetime("use", now);
}

std::string t_address_book::subject_of(std::string_view recipient) const {
    const int i = index_of(recipient);
    return i < 0 ? std::string() : table.get_item(i)->get_asstring("subject");
}

std::string t_address_book::save() const {
    t_memorystream stream;
    table.savetostream(stream);
    std::error_code ec;
    // A failure to make the folder is not reported here; the write that follows fails and returns
    // its reason.
    std::filesystem::create_directories(file_.parent_path(), ec);
    const int err = write_file_durable(file_, stream.data(), t_existing::replace, 0600);
    return err == 0 ? std::string() : system_message(err) + " [" + path_text(file_) + "]";
}

std::string update_address_book(t_address_book& book, std::string_view recipient, std::string_view subject, double now) {
    std::string problem = book.load();
    // An unreadable file returns at once, before remember or save, so its entries are not replaced
    // by a one-row book.
    if (!problem.empty() && !book.damaged()) return problem;
    if (book.damaged()) {
        // The damaged file stays for the user to look at; the book starts afresh beside it.
        std::filesystem::path kept = book.file();
        // Appends to the file name itself, for example "abook.tbl" becomes "abook.tbl~"; a failed
        // rename is ignored and the save still goes ahead.
        kept += "~";
        std::error_code ec;
        std::filesystem::rename(book.file(), kept, ec);
    }
    book.remember(recipient, subject, now);
    std::string written = book.save();
    // Both reasons are kept, joined by a CR, when the file was damaged and the write also failed.
    if (!written.empty()) problem += (problem.empty() ? "" : "\r") + written;
    return problem;
}

}  // namespace zv

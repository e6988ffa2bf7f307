/*
 * Saves messages as files, keeps a folder of deleted messages, writes out and opens a message's
 * HTML part, and lists a folder into a file table. Names come in as windows-1251 and are converted
 * to UTF-8 before they reach the disk. When save_message or save_to_trash writes into a folder, it
 * takes its name from subject_file_name and writes through write_new, which asks unique_file_name
 * for a free name that fits name_limit. open_html reuses one fixed name and passes the text
 * through html_with_charset. list_files stores each file size as two 32-bit halves, and
 * file_size_of joins them back.
 */
#include "manager/message_files.h"

#include <cerrno>

#include "mime/dates.h"
#include "mime/mimeparts.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/file_store.h"
#include "platform/locale.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// At most `room` bytes of a UTF-8 text, cut before a character that would not fit whole, and at
// least its first character.
std::string_view fit(std::string_view text, std::size_t room) {
    if (text.size() <= room) return text;
    std::size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // With "é" and room 1, end reaches 0 and is then moved past A9 to 2. The whole character is
    // returned even though it exceeds room.
    if (end == 0) {  // not even one character fits: keep the first
        end = 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

std::string path_text(const fs::path& path) { return utf8_to_win(path.string()); }

// Writes data as a new file for `name` in the folder, taking the next free name when one turns
// up between the choice and the write. 0 or the error number; `path` is the file (or the one tried).
int write_new(const fs::path& folder, std::string_view name, std::string_view data, mode_t mode, fs::path& path) {
    for (int attempt = 0;; ++attempt) {
        path = unique_file_name(folder, name, t_reuse::no);
        const int err = write_file_durable(path, data, t_existing::keep_existing, mode);
        // EEXIST means the name was taken after unique_file_name checked it, so the loop chooses
        // again. After 101 writes the EEXIST itself is returned.
        if (err != EEXIST || attempt >= 100) return err;
    }
}

}  // namespace

std::string subject_file_name(const t_record& record) {
    // The subject is cleaned before ".eml" is appended, so the extension is never altered.
    return valid_file_name(record.get_asstring(record.fieldindex("subject"))) + ".eml";
}

std::string valid_file_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        switch (c) {
        // Other bytes pass through, including control characters other than CR and LF.
        // unique_file_name later handles "/" and control bytes.
        case '\n': case '\r': case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            c = '_';
            break;
        default: break;
        }
    }
    return out;
}

fs::path unique_file_name(const fs::path& folder, std::string_view name, t_reuse reuse) {
    // Conversion comes first so that every limit below counts UTF-8 bytes.
    std::string utf8 = win_to_utf8(name);
    for (char& c : utf8) {
        if (c == '/') c = '.';
        else if (static_cast<unsigned char>(c) < 0x20) c = '_';  // a NUL would cut the path short
    }
    // A name that begins with "." is hidden on Linux (an empty subject gives ".eml"): a saved
    // message must be seen, so such a name gets a "_" in front.
    if (!utf8.empty() && utf8.front() == '.') utf8.insert(0, 1, '_');
    std::string_view base = utf8, extension;
    const std::size_t dot = utf8.rfind('.');
    // An "extension" that leaves no room for a name is part of the name.
    if (dot != std::string::npos && utf8.size() - dot <= name_limit / 2) {
        base = std::string_view(utf8).substr(0, dot);
        extension = std::string_view(utf8).substr(dot);
    }
    auto candidate = [&](const std::string& mark) {
        // At least 4 bytes are kept for a mark, so the base is cut the same way for "", "[1]" and
        // "[10]". For ".eml" with "[100]", used is 9, the base is cut to 246 bytes, and the name
        // is exactly 255.
        const std::size_t used = extension.size() + std::max<std::size_t>(mark.size(), 4);
        // If nothing is left for the base, room 1 still keeps its first character through fit.
        std::string file(fit(base, name_limit > used ? name_limit - used : 1));
        return folder / (file + mark + std::string(extension));
    };
    fs::path path = candidate("");
    for (int n = 1; name_taken(path); ++n) {
        // A taken file that is deleted frees the current candidate. If the removal fails,
        // numbering goes on.
        if (reuse == t_reuse::yes && remove_file(path) == 0) break;
        path = candidate("[" + std::to_string(n) + "]");
    }
    return path;
}

fs::path trash_folder(t_registry& settings) {
    const std::string chosen = settings.get("SaveDeleteFolder");
    // The setting is windows-1251 text and is converted before it becomes a path.
    const fs::path folder = chosen.empty() ? settings.trash_folder : fs::path(win_to_utf8(chosen));
    create_folders(folder);
    return folder;
}

bool save_message(t_registry& settings, const t_record& record, const fs::path& target, std::string& error,
                  fs::path* written) {
    const t_memo source = record.get_asmemo(record.fieldindex("source"));
    // A record without a source returns false and leaves error untouched.
    if (!source.data) return false;
    const std::string_view data(source.data, static_cast<std::size_t>(source.length));
    fs::path path = target;
    int err = 0;
    // An empty file-name part means the target is a folder. A new file is made there from the
    // subject, and existing files are never overwritten.
    if (target.filename().empty()) err = write_new(target, subject_file_name(record), data, 0666, path);
    else err = write_file_durable(path, data, t_existing::replace, 0666);
    if (err != 0) {
        // path holds the file that was tried, so the message names it even when the write failed.
        error = settings.text(35) + ": " + system_message(err) + " [" + path_text(path) + "]";
        return false;
    }
    if (written) *written = path;
    return true;
}

bool save_to_trash(t_message_list& list, const t_record& record, const fs::path& folder, std::string& error,
                   fs::path* written) {
    t_memo text = record.get_asmemo(in_source);
    if (!text.data) text = record.get_asmemo(in_header);
    // With neither a source nor a header, an empty file is written.
    const std::string_view data(text.data ? text.data : "", text.data ? static_cast<std::size_t>(text.length) : 0);
    fs::path path;
    // Mail is private: the trash copy is for its owner's eyes only.
    const int err = write_new(folder, subject_file_name(record), data, 0600, path);
    if (err != 0) {
        error = system_message(err) + " (" + path_text(path) + ")";
        return false;
    }
    // The record is added only after the trash list has been read, and it goes to position 0. Its
    // deletion date is the current local time.
    if (list.trash_loaded)
        list.add_trash_file(path, system_mailclock().local_now(), static_cast<std::int64_t>(data.size()), 0);
    if (written) *written = path;
    return true;
}

void delete_trash_file(t_message_list& list, t_record* record) {
    const int index = list.trash.indexof(record);
    // A record that is not in the trash list is ignored, and no file is removed.
    if (index < 0) return;
    const std::string name = record->get_asstring(tr_filename);
    const int err = remove_file(fs::path(name));
    // A missing file still lets the record go. Any other error throws before delete_, so the
    // record stays.
    if (err != 0 && err != ENOENT) throw Exception(system_message(err) + "\r\r" + utf8_to_win(name));
    list.trash.delete_(index);
}

t_opener desktop_opener() {
    // open_html accepts any t_opener; this one passes the path to open_file_with_desktop.
    return [](const fs::path& file, std::string& error) { return open_file_with_desktop(file, error); };
}

std::string html_with_charset(std::string_view html) {
    const std::string utf8 = win_to_utf8(html);
    static const std::string declaration = "<meta charset=\"utf-8\">";
    // After the head's start tag, else after the document type, else in front.
    auto after_tag = [&](std::string_view name) -> std::size_t {
        // Only the first 4096 bytes are searched, lowercased so that "<HEAD" matches.
        const std::string lower = win_lowercase(utf8.substr(0, std::min<std::size_t>(utf8.size(), 4096)));
        std::size_t at = lower.find(name);
        while (at != std::string::npos) {
            const char next = at + name.size() < lower.size() ? lower[at + name.size()] : '\0';
            // A delimiter must follow the name, so "<header>" is not taken for "<head".
            if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n') {
                const std::size_t close = lower.find('>', at);
                // Points just past the tag's ">". A ">" beyond the searched window is not found,
                // and the next choice is tried.
                return close == std::string::npos ? std::string::npos : close + 1;
            }
            at = lower.find(name, at + 1);
        }
        return std::string::npos;
    };
    std::size_t at = after_tag("<head");
    if (at == std::string::npos) at = after_tag("<!doctype");
    if (at == std::string::npos) at = 0;
    // EF BB BF is the UTF-8 byte-order mark.
    return "\xEF\xBB\xBF" + utf8.substr(0, at) + declaration + utf8.substr(at);
}

bool open_html(std::string_view message_text, const t_opener& opener, std::string& error, fs::path* written) {
    error.clear();
    const t_mimeparts parts(message_text);
    const t_mimepart* html = html_part(parts);
    // Without an HTML part the result is false and error is empty, which tells callers apart from
    // a failure.
    if (!html) return false;
    fs::path path;
    try {
        // The fixed name with reuse deletes the previous copy first. An Exception from finding the
        // folder becomes error.
        path = unique_file_name(private_folder("zidirevor"), "qp_message.html", t_reuse::yes);
    } catch (const Exception& e) {
        error = e.what();
        return false;
    }
    const int err = write_file_durable(path, html_with_charset(body_text(*html)), t_existing::replace, 0600);
    if (err != 0) {
        error = system_message(err) + " (" + path_text(path) + ")";
        return false;
    }
    if (written) *written = path;
    return opener(path, error);
}

bool read_file_into(t_record& record, int field, std::size_t limit, const fs::path& path) {
    // A field that is already filled is left as is.
    if (!record.get_asnull(field)) return false;
    std::string data;
    if (read_file_part(path, limit, data) != 0) return false;
    record.set_asmemo(field, t_memo{static_cast<std::int32_t>(data.size()), data.data()});
    return true;
}

int list_files(TMemoTableX& table, const fs::path& folder, std::string_view pattern) {
    // The fields are added only to a table that has none, so later calls append rows to the same
    // layout. The indices 0 to 7 below rely on this order.
    if (table.fieldscount() == 0) {
        const std::pair<const char*, t_fieldtype> fields[] = {
            {"file_path", ftChar},         {"file_name", ftChar},           {"file_attributes", ftIntg},
            {"file_creationtime", ftDttm}, {"file_lastaccesstime", ftDttm}, {"file_lastwritetime", ftDttm},
            {"file_sizehigh", ftIntg},     {"file_sizelow", ftIntg}};
        for (const auto& [name, type] : fields) table.addfield(name, type, 16);
    }
    // "*.eml" becomes ".eml". A pattern without "*" is used as it stands.
    const std::string_view suffix = pattern.starts_with('*') ? pattern.substr(1) : pattern;
    std::vector<t_folder_entry> entries;
    const int err = list_folder(folder, suffix, entries);
    if (err != 0) return err;
    const std::string folder_text = (folder / "").string();
    for (const t_folder_entry& e : entries) {
        // An entry that could not be examined is kept, holding only its path, name and mode.
        if (e.stat_error == 0 && !e.regular) continue;  // folders, pipes and devices hold no message
        t_record* r = table.add();
        r->set_asstring(0, folder_text);
        r->set_asstring(1, e.name);
        r->set_asinteger(2, static_cast<std::int32_t>(e.mode));
        if (e.stat_error != 0) continue;
        r->set_asdatetime(3, e.change_time);
        r->set_asdatetime(4, e.access_time);
        r->set_asdatetime(5, e.write_time);
        // Two 32-bit halves; zero halves are stored as 0, not left null.
        r->set_asinteger(6, static_cast<std::int32_t>(static_cast<std::uint64_t>(e.size) >> 32));
        // A size of 0x140000000 gives a high half of 1 and a low half of 0x40000000.
        r->set_asinteger(7, static_cast<std::int32_t>(static_cast<std::uint32_t>(e.size)));
    }
    return 0;
}

std::int64_t file_size_of(const t_record& file) {
    const int high = file.fieldindex("file_sizehigh"), low = file.fieldindex("file_sizelow");
    // A null half comes from an entry that could not be examined.
    if (file.get_asnull(high) || file.get_asnull(low)) return -1;
    // Going through uint32 undoes the sign that int32 storage gives halves of 2^31 or more, such
    // as a low half of 0x80000000.
    const auto high_bits = static_cast<std::uint32_t>(file.get_asinteger(high));
    const auto low_bits = static_cast<std::uint32_t>(file.get_asinteger(low));
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high_bits) << 32) | low_bits);
}

}  // namespace zv

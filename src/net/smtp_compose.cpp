// What the SMTP session writes besides the protocol: address lists, attachment types, the name it
// gives itself, and the process-wide mailer names.
#include <array>
#include <mutex>

#include "mime/codecs.h"
#include "net/Encryption.h"
#include "net/smtp.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace zv {
namespace {

// names_lock guards both mailer and library. Every setter and getter takes it, so a reader on
// another thread gets either the old or the new whole string, never a partly assigned one.
std::mutex names_lock;
std::string mailer = "Socket Client";
std::string library = "LibraryX";

// Only spaces and tabs are trimmed. Other whitespace, such as CR or LF, stays part of the entry.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct type_row {
    std::string_view extensions;  // blank-separated, with their dots
    std::string_view type;
};

// Rows are scanned in order, and the first row that lists the extension wins. The lookup compares
// against a lower-cased extension, so every entry here must be lower case. Each extension appears
// in only one row.
constexpr type_row attachment_types[] = {
    {".jpeg .jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".gif", "image/gif"},
    {".bmp", "image/bmp"},
    {".png", "image/png"},
    {".tif .tiff", "image/tiff"},
    {".css", "text/css"},
    {".htm .html .stm", "text/html"},
    {".txt .c .h .pas", "text/plain"},
    {".z", "application/x-compress"},
    {".tgz", "application/x-compressed"},
    {".gtar", "application/x-gtar"},
    {".gz", "application/x-gzip"},
    {".zip", "application/x-zip-compressed"},
    {".rar", "application/x-rar"},
    {".7z", "application/x-7z"},
    {".doc .dot", "application/msword"},
    {".pdf", "application/pdf"},
    {".rtf", "application/rtf"},
    {".xla .xlc .xlm .xls .xlt .xlw", "application/vnd.ms-excel"},
    {".msg", "application/vnd.ms-outlook"},
    {".pot .pps .ppt", "application/vnd.ms-powerpoint"},
    {".mpp", "application/vnd.ms-project"},
    {".js", "application/x-javascript"},
    {".mdb", "application/x-msaccess"},
    {".wmf", "application/x-msmetafile"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
};

// Upper-case Cyrillic letters and the Latin letters that stand for them in the EHLO name.
constexpr std::string_view name_from = "ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮ_! ";
// Position matters: the character at index i of the converted name_from is replaced by name_to[i].
// The two strings must keep the same order and letter count after conversion.
constexpr std::string_view name_to = "ICUKENGSSZXWFIVAPROLDGEJHCMITQBUWWW";

}  // namespace

void set_mailer_name(std::string name) {
    std::lock_guard<std::mutex> hold(names_lock);
    mailer = std::move(name);
}
void set_library_name(std::string name) {
    std::lock_guard<std::mutex> hold(names_lock);
    library = std::move(name);
}
std::string mailer_name() {
    std::lock_guard<std::mutex> hold(names_lock);
    return mailer;
}
std::string library_name() {
    std::lock_guard<std::mutex> hold(names_lock);
    return library;
}

// Example: "Ann <a@x>; b@y" with separator "," gives "<a@x>,<b@y>" in envelope mode. In header
// mode the same list gives an encoded word for "Ann" followed by " <a@x>", then "," and the
// converted "b@y". Empty entries, as in "a@x;;", are skipped and add no separator.
std::string format_addresses(std::string_view list, std::string_view separator, address_mode mode) {
    std::string out;
    bool first = true;
    while (!list.empty()) {
        std::size_t cut = list.find_first_of(",;");
        std::string_view entry = trim_blanks(list.substr(0, cut));
        // The separator itself is dropped. A list with no further "," or ";" ends the loop after
        // this entry.
        list = cut == std::string_view::npos ? std::string_view{} : list.substr(cut + 1);
        if (entry.empty()) continue;
        std::string_view address = entry, name;
        // The last "<" is used, and only when the entry ends with ">". So "Ann Lee <ann@x>" gives
        // name "Ann Lee" and address "ann@x". A bare "<ann@x>" gives an empty name.
        std::size_t open = entry.rfind('<');
        if (entry.back() == '>' && open != std::string_view::npos) {
            address = trim_blanks(entry.substr(open + 1, entry.size() - open - 2));
            name = trim_blanks(entry.substr(0, open));
        }
        if (!first) out.append(separator);
        first = false;
        if (mode == address_mode::envelope) {
            out += "<" + std::string(address) + ">";
        } else if (!name.empty()) {
            out += "=?windows-1251?B?" + TEncryption::base64_encode(name) + "?= <" + std::string(address) + ">";
        } else {
            out += win_to_koi8(address);
        }
    }
    // The cap applies to the joined text and can cut inside an entry.
    if (out.size() > 10000) out.resize(10000);
    return out;
}

std::string attachment_type(std::string_view file_name) {
    std::size_t dot = file_name.rfind('.');
    std::size_t slash = file_name.find_last_of("/\\");
    // A dot counts only after the last "/" or "\": "dir.v1/readme" has no extension and gets the
    // generic type. "a.tar.gz" is typed by ".gz".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
    // The extension keeps its dot, so "Photo.JPG" becomes ".jpg" and matches the jpeg row.
    const std::string ext = win_lowercase(file_name.substr(dot));
    for (const auto& row : attachment_types) {
        // Walks the blank-separated list. When no blank is left, the last extension is compared
        // once and the row ends.
        for (std::string_view rest = row.extensions; !rest.empty();) {
            std::size_t blank = rest.find(' ');
            if (rest.substr(0, blank) == ext) return std::string(row.type);
            rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        }
    }
    return "application/octet-stream";
}

std::string ehlo_name(std::string_view host_name) {
    // Converted once per process, on first use, so the lookup works in the same code page as the
    // upper-cased host name.
    static const std::string from = win(name_from);
    // Upper-casing first means the table only needs capital letters. Characters not in the table
    // are kept unchanged.
    std::string name = win_uppercase(host_name);
    for (char& c : name) {
        std::size_t at = from.find(c);
        if (at != std::string::npos) c = name_to[at];
    }
    return name;
}

}  // namespace zv

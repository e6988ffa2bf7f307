// The server presets that the account editor offers: the file "srv.txt" of the program's data, or
// four public providers built in.
#include <fstream>

#include "accounts/RegistryN.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/locale.h"

namespace zv {
namespace {

std::vector<std::string> tokens(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\b'; };
    while (i < line.size()) {
        while (i < line.size() && separator(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !separator(line[i])) ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// Only a token that is exactly "1" counts. A missing token or any other text gives "0".
std::string switch_of(const std::vector<std::string>& t, std::size_t i) { return i < t.size() && t[i] == "1" ? "1" : "0"; }

// A server's security: "1" TLS from the first byte, "2" (or "starttls") STARTTLS, else "0".
std::string security_of(const std::vector<std::string>& t, std::size_t i) {
    // "2", or "starttls" in any case, gives "2". Otherwise only an exact "1" gives "1", so "ssl"
    // gives "0".
    if (i < t.size() && (t[i] == "2" || win_lowercase(t[i]) == "starttls")) return "2";
    return switch_of(t, i);
}

std::string port_of(const std::vector<std::string>& t, std::size_t i) {
    std::int32_t n;
    // A missing or non-integer port gives empty text. A parsed number is written back through
    // int_to_str.
    return i < t.size() && try_str_to_int(t[i], n) ? int_to_str(n) : std::string();
}

}  // namespace

void t_registry::load_presets() {
    // Both tables are rebuilt from nothing on each call, so earlier presets never survive a
    // reload.
    pop3_presets.clear();
    pop3_presets.fieldsall_clear();
    pop3_presets.addfield("name", ftChar, 0);
    pop3_presets.addfield("port", ftIntg, 0);
    pop3_presets.addfield("ssl", ftChar, 0);
    pop3_presets.addfield("top", ftChar, 0);
    pop3_presets.addfield("http", ftChar, 0);
    smtp_presets.clear();
    smtp_presets.fieldsall_clear();
    smtp_presets.addfield("name", ftChar, 0);
    smtp_presets.addfield("port", ftIntg, 0);
    smtp_presets.addfield("ssl", ftChar, 0);

    std::string content;
    // Any Exception from the read, not just a missing file, selects the built-in providers.
    try {
        content = read_file(resource_folder / "srv.txt");
    } catch (const Exception&) {
        // No file: the built-in providers.
        pop3_presets.addvalues({"pop.gmail.com", "995", "1", "1", "https://mail.google.com"});
        pop3_presets.addvalues({"pop.yandex.ru", "995", "1", "1", "https://mail.yandex.ru"});
        pop3_presets.addvalues({"pop.mail.ru", "995", "1", "1", "https://e.mail.ru"});
        pop3_presets.addvalues({"pop.gmx.com", "995", "1", "0", "https://www.gmx.com"});
        smtp_presets.addvalues({"smtp.gmail.com", "465", "1"});
        smtp_presets.addvalues({"smtp.yandex.ru", "465", "1"});
        smtp_presets.addvalues({"smtp.mail.ru", "465", "1"});
        smtp_presets.addvalues({"smtp.office365.com", "587", "2"});
        smtp_presets.addvalues({"mail.gmx.com", "465", "1"});
        return;
    }
    std::string section;
    std::string_view rest = content;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = trim_controls(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Here '*' marks a comment line.
        if (line.empty() || line[0] == '*') continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            // Section names are lowercased, so "[SMTP]" and "[smtp]" both select the SMTP table.
            section = win_lowercase(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            continue;
        }
        std::vector<std::string> t = tokens(line);
        // A line made only of separators gives no tokens and adds no record.
        if (t.empty()) continue;
        // Only the smtp section fills the SMTP table. Lines under any other header, or before the
        // first header, become POP3 presets.
        if (section == "smtp") {
            t_record* r = smtp_presets.add();
            r->set_asstring("name", t[0]);
            r->set_asstring("port", port_of(t, 1));
            r->set_asstring("ssl", security_of(t, 2));
        } else {
            t_record* r = pop3_presets.add();
            r->set_asstring("name", t[0]);
            r->set_asstring("port", port_of(t, 1));
            r->set_asstring("ssl", security_of(t, 2));
            r->set_asstring("top", switch_of(t, 3));
            r->set_asstring("http", t.size() > 4 ? t[4] : std::string());
        }
    }
}

}  // namespace zv

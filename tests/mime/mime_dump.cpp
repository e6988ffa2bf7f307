// Prints the program's own reading of message files, one JSON object per line (UTF-8), for the
// differential test against another decoder (tests/mime/differential.py).
//
//   mime_dump FILE...
//
// Each line holds: file, from, to, subject (the header summary's texts), date (the Unix instant of
// the Date field, null when it holds no date), attachments (the attachment name of every part that
// has one, in part order), body_kind ("plain", "html" or "none") and body: the first plain text part
// as the mail manager shows it, or, for a message with HTML only, its text after html_to_text.
// The message bytes are read as they stand; the caller decides their line ends.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "mime/dates.h"
#include "mime/header.h"
#include "mime/html.h"
#include "mime/mimeparts.h"
#include "mime/summary.h"
#include "platform/codepage.h"

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double unix_epoch_days = 25569.0;

std::string json_string(std::string_view win_text) {
    const std::string utf8 = zv::win_to_utf8(win_text);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// The file name goes out as UTF-8 already (it is a Linux path).
std::string json_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string dump_message(const std::string& path, const std::string& text) {
    std::ostringstream out;
    out << "{\"file\":" << json_path(path);

    const zv::t_header_summary summary = zv::header_summary(text, true);
    out << ",\"from\":" << json_string(summary.value("From"));
    out << ",\"to\":" << json_string(summary.value("To"));
    out << ",\"subject\":" << json_string(summary.value("Subject"));

    zv::t_mimeparts parts(text);
    const zv::t_mimepart* message = parts.item(0);
    out << ",\"date\":";
    if (message) {
        const std::string raw = zv::field_value(*message, "Date");
        const double utc = zv::parse_date(raw);
        // Day 0 of the scale is what the parser gives for a missing or unreadable date.
        if (utc >= 1.0)
            out << static_cast<long long>(std::llround((utc - unix_epoch_days) * 86400.0));
        else
            out << "null";
    } else {
        out << "null";
    }

    out << ",\"attachments\":[";
    bool first = true;
    for (int i = 0; i < parts.count(); ++i) {
        const std::string name = zv::attachment_name(*parts.item(i));
        if (name.empty()) continue;
        out << (first ? "" : ",") << json_string(name);
        first = false;
    }
    out << "]";

    const zv::t_mimepart* plain = zv::plain_part(parts);
    const zv::t_mimepart* html = plain ? nullptr : zv::html_part(parts);
    std::string kind = "none";
    std::string body;
    std::string error;
    try {
        if (plain) {
            kind = "plain";
            body = zv::body_text(*plain);
        } else if (html) {
            kind = "html";
            body = zv::html_to_text(zv::body_text(*html));
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    out << ",\"body_kind\":\"" << kind << "\",\"body\":" << json_string(body);
    if (!error.empty()) out << ",\"error\":" << json_string(error);
    out << "}";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mime_dump FILE...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mime_dump: cannot read %s\n", argv[i]);
            ++failures;
            continue;
        }
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string line = dump_message(argv[i], text);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    return failures == 0 ? 0 : 1;
}

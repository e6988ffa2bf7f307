#include "mime/mimeparts.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "mime/codecs.h"
#include "mime/html.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zv {
namespace {

// A delimiter line "--boundary" found by its LF; a CR in front of the LF belongs to it.
struct delimiter {
    const char* at = nullptr;  // where the delimiter begins (its CR, else its LF)
    const char* end = nullptr;  // behind "--boundary"
};

delimiter find_delimiter(const char* from, const char* end, std::string_view boundary, const char* floor) {
    std::string needle = "\n--";
    needle.append(boundary);
    std::string_view hay(from, static_cast<std::size_t>(end - from));
    std::size_t at = hay.find(needle);
    if (at == std::string_view::npos) return {};
    const char* lf = from + at;
    delimiter d;
    d.at = lf > floor && lf[-1] == '\r' ? lf - 1 : lf;
    d.end = lf + needle.size();
    return d;
}

// Behind the line break that ends the line containing p (or end).
const char* next_line(const char* p, const char* end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return lf ? static_cast<const char*>(lf) + 1 : end;
}

std::string header_value(const t_mimepart& part, std::string_view field) {
    return win_lowercase(trim_value(field_param(part, field, "")));
}

// The name a Content-Type gives: its name parameter, or for an unnamed picture its type with "."
// for "/" ("image.gif").
std::string name_from_content_type(const t_mimepart& part) {
    std::string name = decode_words(trim_value(field_param(part, "Content-Type", "name")));
    if (!name.empty()) return name;
    // The type without its parameters: a header cut short after "image/png;" names "image.png".
    std::string type = content_type(part);
    if (type.rfind("image/", 0) == 0) {
        type[5] = '.';
        return type;
    }
    return {};
}

// How strictly the body choice passes over parts sent as files: first over every part marked as
// an attachment or carrying a file name, so that a named text before the body is not taken for
// it; then, when that leaves nothing (a message whose only texts are named), only over the parts
// marked as attachments.
enum class file_rule { skip_named, skip_marked };

bool sent_as_file(const t_mimepart& part, file_rule rule) {
    if (header_value(part, "Content-Disposition") == "attachment") return true;
    if (rule == file_rule::skip_marked) return false;
    if (!trim_value(field_param(part, "Content-Disposition", "filename")).empty()) return true;
    return !trim_value(field_param(part, "Content-Type", "name")).empty();
}

// The body among the parts of one of the types: the first with content, else the last of them.
const t_mimepart* first_text_of(const t_mimeparts& parts, std::initializer_list<std::string_view> types) {
    for (file_rule rule : {file_rule::skip_named, file_rule::skip_marked}) {
        const t_mimepart* answer = nullptr;
        for (int i = 0; i < parts.count(); ++i) {
            const t_mimepart* p = parts.item(i);
            const std::string type = mime_type(*p);
            if (std::find(types.begin(), types.end(), type) == types.end() || sent_as_file(*p, rule)) continue;
            answer = p;
            if (has_content(*p)) break;
        }
        if (answer) return answer;
    }
    return nullptr;
}

// The boundary of a multipart part, trimmed and unquoted; an RFC 2231 value
// (boundary*=us-ascii''abc) without its character set and language, percent escapes decoded.
std::string boundary_of(const t_mimepart& part) {
    bool encoded = false;
    std::string boundary(trim_value(field_param(part, "Content-Type", "boundary", &encoded)));
    if (!boundary.empty() && boundary.back() == '"') boundary.pop_back();
    if (!encoded) return boundary;
    const std::size_t first = boundary.find('\'');
    const std::size_t second = first == std::string::npos ? first : boundary.find('\'', first + 1);
    if (second == std::string::npos) return boundary;
    return qp_decode(std::string_view(boundary).substr(second + 1), true);
}

}  // namespace

t_mimeparts::t_mimeparts(const char* text, std::size_t length) {
    const char* end = text + length;
    for (const char* at = text; at < end;) {
        const std::size_t index = parts_.size();
        parse(at, end, 0, at == text ? "text/plain" : "");
        const char* next = parts_[index].part_end;
        at = next > at ? next : end;
    }
}

const t_mimepart* t_mimeparts::item(int index) const {
    return index >= 0 && index < count() ? &parts_[static_cast<std::size_t>(index)] : nullptr;
}

void t_mimeparts::parse(const char* start, const char* end, int depth, std::string_view default_type) {
    const t_header_end bounds = find_header_end(std::string_view(start, static_cast<std::size_t>(end - start)));
    t_mimepart part;
    part.part_start = part.header_start = start;
    part.header_end = start + bounds.header_end;
    part.part_end = end;
    part.body_start = start + bounds.body_start;
    part.body_end = end;
    part.default_type = default_type;
    const std::size_t index = parts_.size();
    parts_.push_back(part);

    // A boundary may be quoted and padded; nesting is bounded so hostile input cannot exhaust the stack.
    const std::string boundary = boundary_of(part);
    if (boundary.empty() || depth >= max_depth) return;
    const delimiter first = find_delimiter(part.header_end, end, boundary, start);
    if (!first.at) return;  // no delimiter at all: the part stays a leaf

    // The body runs from behind the first delimiter line to the closing delimiter "--boundary--".
    const char* body_start = next_line(first.end, end);
    const char* body_end = end;
    const char* part_end = end;
    for (const char* from = body_start; from < end;) {
        const delimiter d = find_delimiter(from, end, boundary, start);
        if (!d.at) break;
        if (end - d.end >= 2 && d.end[0] == '-' && d.end[1] == '-') {
            body_end = d.at;
            part_end = next_line(d.end + 2, end);
            break;
        }
        from = d.end;
    }
    parts_[index].body_start = body_start;
    parts_[index].body_end = body_end;
    parts_[index].part_end = part_end;

    // Each stretch between delimiters is a part of its own; the rest of the closing line is one too.
    const std::string_view child_type = content_type(part) == "multipart/digest" ? "message/rfc822" : "text/plain";
    bool closed = false;
    for (const char* at = body_start; at < part_end;) {
        const delimiter d = find_delimiter(at, part_end, boundary, start);
        const char* stretch_end = d.at ? std::max(d.at, at) : part_end;
        parse(at, stretch_end, depth + 1, closed ? "" : child_type);
        if (!d.at) break;
        closed = part_end - d.end >= 2 && d.end[0] == '-' && d.end[1] == '-';
        at = closed ? d.end + 2 : next_line(d.end, part_end);
    }
}

std::string content_type(const t_mimepart& part) { return header_value(part, "Content-Type"); }

std::string mime_type(const t_mimepart& part) {
    std::string type = content_type(part);
    if (type.empty()) return std::string(part.default_type);
    if (type == "text") return "text/plain";  // no subtype: RFC 2045 reads it as plain text
    return type;
}

std::string body_bytes(const t_mimepart& part) {
    const std::string encoding = header_value(part, "Content-Transfer-Encoding");
    if (encoding == "quoted-printable") return qp_decode(part.body());
    if (encoding == "base64") return base64_decode(part.body());
    if (encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary")
        return std::string(part.body());
    throw Exception("unknown coded data: " + encoding);
}

std::string body_text(const t_mimepart& part) { return decode_text(part, part.body(), true); }

void save_part(const t_mimepart& part, const std::filesystem::path& file) {
    std::string bytes = body_bytes(part);
    if (!bytes.empty()) write_file_atomic(file, bytes);
}

bool has_content(const t_mimepart& part) {
    for (char c : part.body())
        if (static_cast<unsigned char>(c) > 0x0D && c != ' ') return true;
    return false;
}

std::string attachment_name(const t_mimepart& part) {
    std::string name = decode_words(trim_value(field_param(part, "Content-Disposition", "filename")));
    if (!name.empty()) return name;
    const std::string type = content_type(part);
    if (header_value(part, "Content-Disposition") == "attachment" || type == "application/octet-stream")
        name = name_from_content_type(part);
    if (name.empty() && type.rfind("image/", 0) == 0) name = name_from_content_type(part);
    return name;
}

std::string embedded_subject(const t_mimepart& part) {
    if (mime_type(part) != "message/rfc822") return {};
    const std::string_view body = part.body();
    t_mimeparts inner(body.substr(0, find_header_end(body).header_end));
    const t_mimepart* first = inner.item(0);
    return first ? decode_words(trim_value(field_value(*first, "Subject"))) : std::string();
}

const t_mimepart* plain_part(const t_mimeparts& parts) { return first_text_of(parts, {"text/plain"}); }

const t_mimepart* html_part(const t_mimeparts& parts) { return first_text_of(parts, {"text/html", "text/htm"}); }

std::string choose_contents(const t_mimeparts& parts, const t_content_options& options) {
    const t_mimepart* plain = plain_part(parts);
    const t_mimepart* html = html_part(parts);
    if (plain && html && options.prefer_html && options.show_html) plain = nullptr;
    constexpr int width = 76;
    if (plain) {
        std::string text = body_text(*plain);
        return options.long_break ? wrap_lines(text, width) : text;
    }
    if (html && options.show_html) {
        std::string source = body_text(*html);
        if (!options.html_to_text) return source;
        std::string text = html_to_text(source);
        return options.long_break ? wrap_lines(text, width) : text;
    }
    return {};
}

std::string wrap_lines(std::string_view text, int width) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out += c;
        if (c == '\r' || c == '\n') {
            count = 0;
            continue;
        }
        ++count;
        if (count > width && (c == ' ' || c == ',') && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next != '\r' && next != '\n' && next != ' ') {
                out += "\r\n";
                count = 0;
            }
        }
    }
    return out;
}

}  // namespace zv

// A message text cut into a flat list of MIME parts, without copying, and what the program reads
// from it: contents to show, attachment names, embedded subjects, decoded bodies.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mime/header.h"

namespace zv {

class t_mimeparts {
public:
    // Parses text [text, text + length); the text must outlive the list.
    t_mimeparts(const char* text, std::size_t length);
    explicit t_mimeparts(std::string_view text) : t_mimeparts(text.data(), text.size()) {}

    int count() const { return static_cast<int>(parts_.size()); }
    // The part at index, or nullptr when out of range.
    const t_mimepart* item(int index) const;

    // Multipart nesting deeper than this is not cut further: the deepest part keeps its body whole.
    static constexpr int max_depth = 50;

private:
    void parse(const char* start, const char* end, int depth, std::string_view default_type);
    std::vector<t_mimepart> parts_;
};

// Content-Type before ";", trimmed and lower-cased; "" when absent.
std::string content_type(const t_mimepart& part);

// The type the part has (RFC 2045, 2046): its Content-Type, "text" without a subtype as
// "text/plain", and the part's default type when it declares none.
std::string mime_type(const t_mimepart& part);

// The body through its transfer decoding only (quoted-printable, base64, 7bit/8bit/none).
// An unknown encoding raises Exception "unknown coded data: <value>".
std::string body_bytes(const t_mimepart& part);

// The body as windows-1251 text: transfer decoding, then the character set.
std::string body_text(const t_mimepart& part);

// Writes body_bytes to the file when there is at least one byte.
void save_part(const t_mimepart& part, const std::filesystem::path& file);

// True when the body holds a byte other than 0x00-0x0D and blank.
bool has_content(const t_mimepart& part);

std::string attachment_name(const t_mimepart& part);
// The Subject of a message/rfc822 part's embedded message; "" otherwise.
std::string embedded_subject(const t_mimepart& part);

// The message's body among its parts, by their types as mime_type gives them: the first part of
// the type with content, else the last one. Parts marked as attachments are never chosen; parts
// carrying a file name only when no other part of the type is left (a message whose only texts
// are named files). plain_part takes text/plain; html_part text/html.
const t_mimepart* plain_part(const t_mimeparts& parts);
const t_mimepart* html_part(const t_mimeparts& parts);

// The settings that decide what the preview shows.
struct t_content_options {
    bool prefer_html = false;  // AlternativeContent is "html"
    bool show_html = true;     // ShowHTML
    bool html_to_text = true;  // HTMLtoText
    bool long_break = false;   // LongBreak: wrap long lines at 76
};

// The text to show for a message: its plain part, or its HTML part (as source or as text).
std::string choose_contents(const t_mimeparts& parts, const t_content_options& options);

// Breaks a line longer than width after a blank or comma; words are never cut.
std::string wrap_lines(std::string_view text, int width);

}  // namespace zv

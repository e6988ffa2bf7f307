// HTML to plain text in one left-to-right pass. The converter keeps only a handful of flags and
// buffers, never a tree, and never looks back at input it has already walked: each byte is handled
// once, so the time is linear in the input whatever its shape.
#include "mime/html.h"

#include <cstddef>
#include <string>
#include <utility>

#include "platform/codepage.h"

namespace zv {

namespace {

// The named entities the converter knows, lower case, without the closing ";", and the
// windows-1251 byte each one writes. Typographic signs the code page has are kept; the few it
// lacks become "?".
struct entity_row {
    std::string_view name;
    char byte;
};

constexpr entity_row k_entities[] = {
    {"&nbsp", '\x20'},   {"&quot", '\x22'},   {"&copy", '\xA9'},   {"&reg", '\xAE'},
    {"&gt", '\x3E'},     {"&lt", '\x3C'},     {"&amp", '\x26'},    {"&hellip", '\x85'},
    {"&laquo", '\xAB'},  {"&raquo", '\xBB'},  {"&ndash", '\x96'},  {"&mdash", '\x97'},
    {"&sect", '\xA7'},   {"&bull", '\x95'},   {"&bdquo", '\x84'},  {"&ldquo", '\x93'},
    {"&rdquo", '\x94'},  {"&sbquo", '\x82'},  {"&lsquo", '\x91'},  {"&rsquo", '\x92'},
    {"&lsaquo", '\x8B'}, {"&rsaquo", '\x9B'}, {"&euro", '\x88'},   {"&permil", '\x89'},
    {"&deg", '\xB0'},    {"&plusmn", '\xB1'}, {"&micro", '\xB5'},  {"&not", '\xAC'},
    {"&sup1", '?'},      {"&sup2", '?'},      {"&sup3", '?'},      {"&pound", '?'},
    {"&yen", '?'},       {"&cent", '?'},      {"&times", '?'},     {"&fnof", '?'},
    {"&frasl", '?'},     {"&frac14", '?'},    {"&frac12", '?'},    {"&frac34", '?'},
};

constexpr char k_unknown = '?';
constexpr char k_bullet = '\x95';
constexpr char k_rule = '\x97';  // em dash, drawn 40 times for a horizontal rule
constexpr std::size_t k_rule_width = 40;
constexpr std::string_view k_line_break = "\r\n";
constexpr std::string_view k_image_mark = " [IMAGE] ";

// Tab, LF and CR stand for a blank everywhere in the text.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` at `pos` starts with the lower-case ASCII `word`, ignoring the case of `text`.
bool starts_with_nocase(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (ascii_lower(text[pos + k]) != word[k]) return false;
    return true;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "&#65" or "&#x41" (already lower case): the character of that UTF-16 code unit, or "?" when the
// number is malformed, leaves the 16-bit range, or names a character windows-1251 lacks.
char numeric_entity(std::string_view number) {
    unsigned base = 10;
    if (!number.empty() && number.front() == 'x') {
        base = 16;
        number.remove_prefix(1);
    }
    if (number.empty()) return k_unknown;
    unsigned long value = 0;
    for (char c : number) {
        int d = digit_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= base) return k_unknown;
        value = value * base + static_cast<unsigned>(d);
        if (value > 0xFFFF) return k_unknown;  // stops before the value can overflow
    }
    int b = unicode_to_win(static_cast<char32_t>(value));
    return b < 0 ? k_unknown : static_cast<char>(b);
}

// The byte an entity (from its "&" to its end, without ";") stands for, with whether it is a
// known entity at all: an unknown name or a malformed number gives "?" and false.
std::pair<char, bool> entity_byte(std::string_view entity) {
    std::string name = win_lowercase(entity);
    if (name.size() >= 2 && name[1] == '#') {
        std::string_view number = std::string_view(name).substr(2);
        // a well-formed number is an entity even when its character is missing from the code page
        std::string_view digits = number;
        unsigned base = 10;
        if (!digits.empty() && digits.front() == 'x') {
            base = 16;
            digits.remove_prefix(1);
        }
        bool well_formed = !digits.empty();
        for (char c : digits)
            if (digit_value(c) < 0 || static_cast<unsigned>(digit_value(c)) >= base) well_formed = false;
        return {numeric_entity(number), well_formed};
    }
    for (const auto& row : k_entities)
        if (row.name == name) return {row.byte, true};
    return {k_unknown, false};
}

// Where the "<" of the next tag named "/text" begins, searching from `from`; npos when there is
// none. A tag counts only when the walk would close it: "</text" followed by ">", or by a blank and
// then a ">" before any other "<". Every byte is looked at a bounded number of times, so a long
// run of unclosed "text" tags cannot make the search quadratic.
std::size_t find_text_end(std::string_view html, std::size_t from) {
    constexpr std::string_view closing = "</text";
    std::size_t i = from;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) return std::string_view::npos;
        std::size_t after = lt + closing.size();
        if (after >= html.size() || !starts_with_nocase(html, lt, closing)) {
            i = lt + 1;
            continue;
        }
        if (html[after] == '>') return lt;
        if (!is_blank(html[after])) {
            i = lt + 1;
            continue;
        }
        std::size_t angle = html.find_first_of("<>", after + 1);
        if (angle == std::string_view::npos) return std::string_view::npos;
        if (html[angle] == '>') return lt;
        i = angle;  // a "<" reopens the tag first; the search goes on from there
    }
    return std::string_view::npos;
}

class converter {
public:
    explicit converter(std::string_view html) : html_(html) {}

    std::string run() {
        std::size_t i = 0;
        while (i < html_.size()) {
            const char c = html_[i];

            if (in_entity_) {
                if (!is_blank(c) && c != ';' && c != '<' && c != '&') {
                    entity_ += c;
                    ++i;
                    continue;
                }
                end_entity(c == ';');
                if (c == ';') {
                    ++i;
                    continue;
                }
                // a blank, "<" or "&" that ends the entity is then handled like any other
            }

            if (is_blank(c)) {
                if (!in_tag_) add_blank();
                else if (tag_.empty() || tag_.back() != ' ') tag_ += ' ';
                ++i;
            } else if (c == '&' && !in_tag_) {
                in_entity_ = true;
                entity_.assign(1, c);
                ++i;
            } else if (c == '<' && starts_with_nocase(html_, i, "<!--")) {
                // A comment ends only at "-->", whatever ">" it holds; an unended one runs to the end.
                in_tag_ = false;
                std::size_t close = html_.find("-->", i + 4);
                i = close == std::string_view::npos ? html_.size() : close + 3;
            } else if (c == '<') {
                flush_pending();
                tag_.clear();
                in_tag_ = true;
                ++i;
            } else if (c == '>' && in_tag_) {
                i = close_tag(i);
            } else {
                // a ">" outside a tag is plain text
                if (in_tag_) tag_ += c;
                else add_text(c);
                ++i;
            }
        }
        // an unfinished tag at the end is dropped; an entity the text ends in still counts
        if (in_entity_) end_entity(false);
        if (blank_due_) pending_ += ' ';
        flush_pending();
        return std::move(out_);
    }

private:
    bool hidden() const {
        return in_script_ || in_head_ || last_tag_ == "title" || last_tag_ == "style";
    }

    // Text bytes go to the pending text unless they belong to a script, the document head, or a
    // title or style element. A blank collapsed from white space before them is written first.
    void add_text(char c) {
        if (hidden()) return;
        if (blank_due_) {
            pending_ += ' ';
            blank_due_ = false;
        }
        pending_ += c;
        after_break_ = false;
    }

    // A run of blanks, tabs and line breaks in the text counts as one blank, written only when more
    // text follows on the same line: white space next to a line break, a bullet or an image mark
    // is layout of the source and shows nothing.
    void add_blank() {
        if (!hidden() && !after_break_) blank_due_ = true;
    }

    // Output of a tag that begins and ends with a break of the text.
    void add_break(std::string_view text) {
        blank_due_ = false;
        out_ += text;
        after_break_ = true;
    }

    // Ends the entity in the entity buffer. A known entity gives its byte, and so does an unknown
    // name closed by ";" ("?"); text that merely holds an "&" (a lone "&", "R&D", a link's query)
    // is kept as it stands.
    void end_entity(bool closed_by_semicolon) {
        in_entity_ = false;
        const auto [byte, known] = entity_byte(entity_);
        if (known || (closed_by_semicolon && entity_.size() > 1)) {
            add_text(byte);
            return;
        }
        for (char e : entity_) add_text(e);
        if (closed_by_semicolon) add_text(';');
    }

    void flush_pending() {
        out_ += pending_;
        pending_.clear();
    }

    // Handles the ">" at `gt` that ends the tag in the tag buffer; returns where the walk goes on.
    std::size_t close_tag(std::size_t gt) {
        in_tag_ = false;
        std::size_t blank = tag_.find(' ');
        last_tag_ = win_lowercase(std::string_view(tag_).substr(0, blank));
        const std::string& name = last_tag_;
        if (blank != std::string::npos && name == "a") link_ = link_address(tag_);

        const std::size_t next = gt + 1;
        if (name == "script") {
            in_script_ = true;
        } else if (name == "/script") {
            in_script_ = false;
        } else if (name == "head") {
            in_head_ = true;
        } else if (name == "/head" || name == "body") {
            in_head_ = false;
        } else if (name == "li") {
            add_break(k_line_break);
            out_ += k_bullet;
            out_ += ' ';
        } else if (name == "br" || name == "br/" || name == "tr" || name == "p" || name == "/p" ||
                   name == "div") {
            add_break(k_line_break);
        } else if (name == "hr") {
            add_break(k_line_break);
            out_.append(k_rule_width, k_rule);
            out_ += k_line_break;
        } else if (name == "img") {
            add_break(k_image_mark);
            link_.clear();
        } else if (name == "/a") {
            // the address stays remembered: a later bare "</a>" repeats it
            if (!link_.empty()) {
                add_break("\r");
                out_ += link_;
                out_ += '\r';
            }
        } else if (name == "text") {
            // Preformatted text: copied as it stands up to the closing tag, which the walk then
            // reads as an ordinary tag. Without a closing tag nothing more is shown.
            std::size_t end = find_text_end(html_, next);
            if (end == std::string_view::npos) return html_.size();
            if (blank_due_) out_ += ' ';
            blank_due_ = after_break_ = false;
            out_.append(html_.substr(next, end - next));
            return end;
        }
        return next;
    }

    std::string_view html_;
    std::string out_;
    std::string pending_;
    std::string tag_;
    std::string entity_;
    std::string last_tag_;
    std::string link_;
    bool in_tag_ = false;
    bool in_entity_ = false;
    bool in_script_ = false;
    bool in_head_ = false;
    bool blank_due_ = false;    // white space was seen since the last text byte
    bool after_break_ = false;  // the output ends in a break: white space there shows nothing
};

}  // namespace

std::string html_to_text(std::string_view html) { return converter(html).run(); }

std::string link_address(std::string_view tag) {
    constexpr std::string_view key = "href=";
    std::size_t at = std::string_view::npos;
    for (std::size_t k = 0; k + key.size() <= tag.size(); ++k) {
        if (starts_with_nocase(tag, k, key)) {
            at = k;
            break;
        }
    }
    if (at == std::string_view::npos) return {};

    std::size_t begin = at + key.size();
    std::size_t end = begin;
    if (begin < tag.size() && tag[begin] == '"') {
        ++begin;
        end = begin;
        while (end < tag.size() && tag[end] != '"' && tag[end] != '>') ++end;
    } else {
        while (end < tag.size() && !is_blank(tag[end]) && tag[end] != '>') ++end;
    }
    std::string_view raw = tag.substr(begin, end - begin);

    std::string address;
    address.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size();) {
        if (starts_with_nocase(raw, k, "&amp;")) {
            address += '&';
            k += 5;
        } else {
            address += raw[k++];
        }
    }

    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x21; };
    std::size_t first = 0;
    while (first < address.size() && control(address[first])) ++first;
    std::size_t last = address.size();
    while (last > first && control(address[last - 1])) --last;
    return address.substr(first, last - first);
}

}  // namespace zv

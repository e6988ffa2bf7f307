// Header fields of a MIME part: lookup with unfolding, parameters, decoding of the part's text by
// its transfer encoding and character set, and encoded words.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Positions of one MIME part inside a message text that the caller owns and keeps alive.
// Header end lies behind the CR LF of the last header line; body end excludes the line break
// before the next delimiter. start <= end holds for each pair.
struct t_mimepart {
    const char* part_start = nullptr;
    const char* part_end = nullptr;
    const char* header_start = nullptr;
    const char* header_end = nullptr;
    const char* body_start = nullptr;
    const char* body_end = nullptr;
    // The type of a part without Content-Type (RFC 2046): "text/plain", "message/rfc822" inside a
    // multipart/digest, "" for the text around a multipart's delimiters, which is no part at all.
    std::string_view default_type;

    std::string_view header() const { return {header_start, static_cast<std::size_t>(header_end - header_start)}; }
    std::string_view body() const {
        return body_start < body_end ? std::string_view{body_start, static_cast<std::size_t>(body_end - body_start)}
                                     : std::string_view{};
    }
};

// A part made of a header text alone (for values that are not in a message, such as tests).
t_mimepart header_part(std::string_view header);

// Where a text's header ends: behind the line break of its last field (header_end) and behind
// the empty line after it (body_start). Lines end in CR LF or LF alone. A text whose first line
// is empty has an empty header (a body part with default fields); one without an empty line is
// all header.
struct t_header_end {
    std::size_t header_end;
    std::size_t body_start;
};
t_header_end find_header_end(std::string_view text);

// Bytes below 0x21 removed at both ends.
std::string_view trim_value(std::string_view text);

// The unfolded value of the first field of that name (case-insensitive), or "". The blank after
// the colon stays; each fold (a line break and the blanks behind it) becomes one blank.
std::string field_value(const t_mimepart& part, std::string_view name);

// With an empty parameter name the value up to its first ";"; otherwise that parameter's value,
// trimmed and unquoted (a ";" inside quotes is part of it), with RFC 2231 continuations
// (name*0*=, name*1*=, ...) joined into one text. encoded, when given, tells whether the value is
// in the RFC 2231 form "charset'language'text" with percent escapes (name*= or name*0*=).
std::string field_param(const t_mimepart& part, std::string_view name, std::string_view param,
                        bool* encoded = nullptr);

// The part's transfer decoding (when with_transfer is set), then its character set (or KOI8-R
// detection when it declares none), into windows-1251.
std::string decode_text(const t_mimepart& part, std::string_view text, bool with_transfer);

// The same with the transfer encoding and character set given (lower-cased), for callers that
// decode several texts of one part.
std::string decode_text_as(std::string_view text, std::string_view transfer, std::string_view charset,
                           bool with_transfer);

// RFC 2047 encoded words and RFC 2231 extended values into windows-1251. A text without either
// is read as raw 8-bit text (UTF-8, else detected KOI8-R); the quoted-printable fallback applies
// only to a text that is plainly a broken encoded word ("=?" ... "?=").
std::string decode_words(std::string_view text);

// The encoded words alone: the text around them is left as it stands (no raw 8-bit reading).
std::string decode_encoded_words(std::string_view text);

// A raw header value for display: its 8-bit bytes as UTF-8 when they are valid UTF-8, else in
// the given character set (the body's; detection when empty), then its encoded words.
std::string decode_header_text(std::string_view raw, std::string_view charset);

// The line of a listing that begins with the key and one blank, up to its line break; "" if none.
std::string line_of(std::string_view listing, std::string_view key);

}  // namespace zv

// A reproducible corpus of mail messages for the MIME benchmark: the kinds of mail a Russian mail
// box holds (plain text, text with an HTML alternative, attachments with Cyrillic names written in
// every usual way, headers in encoded words of three character sets and in raw KOI8-R), CR LF line
// ends throughout. Every message carries what its decoded values should read, so that a decoder's
// results can be checked against the text the generator started from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zvbench {

enum class t_mailkind {
    plain,              // one text/plain part
    legacy_koi8,        // no MIME header at all: raw KOI8-R body and raw KOI8-R Subject and From
    html_only,          // one text/html part
    alternative,        // multipart/alternative: text/plain and text/html
    mixed,              // multipart/mixed: text/plain and base64 attachments
    mixed_alternative,  // multipart/mixed: multipart/alternative and base64 attachments
};
inline constexpr int mailkind_count = 6;
const char* kind_name(t_mailkind kind);

struct t_mail {
    t_mailkind kind = t_mailkind::plain;
    std::string text;  // the whole message

    // What the decoded values should read, in windows-1251, and how each was written.
    std::string subject;
    std::string subject_form;     // "ascii", "utf-8 B", "koi8-r Q", "raw koi8-r", ...
    std::string from_name;        // display name of the sender, "" when there is none
    std::string from_form;
    std::string attachment;       // name of the first attachment, "" when there is none
    std::string attachment_form;  // "ascii", "words utf-8 B", "rfc2231 koi8-r continued", ...
    int attachments = 0;
    std::string plain;            // text of the text/plain part (CR LF lines), "" when there is none
    std::string plain_form;       // "<charset>/<transfer encoding>" of that part
    bool has_html = false;
};

// count messages from a fixed seed; the same seed gives the same bytes on every run and machine
// (only the generator's own arithmetic on std::mt19937 output is used, no std distributions).
std::vector<t_mail> make_mail_corpus(int count, unsigned seed);

// The header, the blank line and the first `lines` lines of the body: what POP3 TOP returns.
std::string_view top_of(std::string_view message, int lines);

}  // namespace zvbench

// The message decoding of the mail manager against GMime 3, on one generated corpus of 10,000
// messages (bench/mail_corpus.h), in one run:
//   (a) header summaries of what POP3 TOP returns (the header and 20 body lines);
//   (b) header summaries of whole messages;
//   (c) the MIME parts of each whole message and the decoded text of its text/plain part;
//   (d) html_to_text of every HTML part (ours only; GMime has no such conversion).
// GMime does the same work with its own API: it parses the message and reads the decoded From, To,
// Subject, date, Message-Id, the top part's content type, the transfer encoding, X-Mailer,
// X-Priority, the spam flag and the first attachment's name; for (c) it finds the first text/plain
// part and converts it to UTF-8 text. Our values are windows-1251, GMime's are UTF-8.
//
// Before anything is timed, every message is decoded by both sides and the results are compared
// with the text the generator started from: agreement in percent, by the way the text was written,
// with examples of disagreements. Disagreement is reported, not fatal.
//
// Each measurement runs whole passes over the corpus until at least --min-time seconds have passed;
// it is repeated in --rounds rounds (ours first, then GMime, the order swapped in every other round)
// and the median rate is reported. A per-pass checksum of the lengths of all values keeps the
// optimiser from dropping the work and shows that every pass did the same work.
#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mail_corpus.h"
#include "mime/html.h"
#include "mime/mimeparts.h"
#include "mime/summary.h"
#include "platform/codepage.h"

namespace {

using zvbench::t_mail;
using t_clock = std::chrono::steady_clock;

constexpr unsigned corpus_seed = 20240917;
constexpr int top_lines = 20;

struct t_settings {
    int messages = 10000;
    double min_time = 1.0;
    int rounds = 3;
    bool gmime_copies_input = true;  // g_mime_stream_mem_new_with_buffer copies the message
};

volatile std::size_t sink = 0;

// ---- GMime ----------------------------------------------------------------------------------

// GMime's parser options: raw 8-bit header text is tried as UTF-8, then as KOI8-R, which is what our
// decoder assumes of such text too.
class t_gmime {
public:
    // GMime is set up in the constructor and shut down in the destructor, so one instance must
    // outlive every t_gmessage and every other GMime call; copying is deleted so the shutdown
    // cannot run twice.
    explicit t_gmime(bool copies_input) : copies_input_(copies_input) {
        g_mime_init();
        options_ = g_mime_parser_options_new();
        // The charset list must end with a null pointer; GMime tries the names in order on raw
        // 8-bit header text.
        const char* fallback[] = {"utf-8", "koi8-r", nullptr};
        g_mime_parser_options_set_fallback_charsets(options_, fallback);
    }
    ~t_gmime() {
        g_mime_parser_options_free(options_);
        g_mime_shutdown();
    }
    t_gmime(const t_gmime&) = delete;
    t_gmime& operator=(const t_gmime&) = delete;

    GMimeParserOptions* options() const { return options_; }
    bool copies_input() const { return copies_input_; }

private:
    // Chosen once from the command line and read by each t_gmessage to pick between a copied and a
    // borrowed memory stream.
    bool copies_input_;
    GMimeParserOptions* options_;
};

// A parsed message. Without the copy the memory stream reads our buffer through a borrowed array
// (the stream does not own it), which spares GMime one copy of the message.
class t_gmessage {
public:
    // message_ stays null if GMime builds no message, so every caller of get() checks for null
    // before use.
    t_gmessage(const t_gmime& gmime, std::string_view text) {
        GMimeStream* stream;
        if (gmime.copies_input()) {
            stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
        } else {
            // g_byte_array_new_take wraps the corpus bytes without copying them; the const_cast is
            // needed only because the GLib call takes a non-const pointer.
            borrowed_ = g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(text.data())), text.size());
            stream = g_mime_stream_mem_new_with_byte_array(borrowed_);
            // With the owner flag cleared, the stream does not free the byte array when it is
            // released; the array is freed in the destructor instead.
            g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
        }
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        // The parser holds its own reference to the stream, so dropping ours here leaves the
        // stream alive until the parser is released.
        g_object_unref(stream);
        message_ = g_mime_parser_construct_message(parser, gmime.options());
        g_object_unref(parser);
    }
    ~t_gmessage() {
        if (message_) g_object_unref(message_);
        // The message is released first; FALSE frees only the GByteArray wrapper and leaves the
        // data, which belongs to the caller's string.
        if (borrowed_) g_byte_array_free(borrowed_, FALSE);  // the bytes stay ours
    }
    t_gmessage(const t_gmessage&) = delete;
    t_gmessage& operator=(const t_gmessage&) = delete;

    GMimeMessage* get() const { return message_; }

private:
    GMimeMessage* message_ = nullptr;
    GByteArray* borrowed_ = nullptr;
};

// A null header or value counts as length 0, so missing fields add nothing to a checksum.
std::size_t length_of(const char* s) { return s ? std::strlen(s) : 0; }
std::string text_of(const char* s) { return s ? s : ""; }

struct t_find_attachment {
    bool found = false;
    const char* name = nullptr;
};

// The first part that is an attachment or carries a file name.
void find_attachment(GMimeObject*, GMimeObject* part, gpointer data) {
    // g_mime_message_foreach cannot be stopped early, so the found flag makes every later part a
    // no-op once a match is recorded.
    auto* f = static_cast<t_find_attachment*>(data);
    if (f->found || !GMIME_IS_PART(part)) return;
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    // A part marked as an attachment but without a file name still counts as found, with a null
    // name, so later parts with names are not consulted.
    if (name || g_mime_part_is_attachment(GMIME_PART(part))) {
        f->found = true;
        f->name = name;
    }
}

void find_plain(GMimeObject*, GMimeObject* part, gpointer data) {
    auto* found = static_cast<GMimeTextPart**>(data);
    // Only the first text/plain part is kept; other text parts such as text/html are passed over
    // without being recorded.
    if (*found || !GMIME_IS_TEXT_PART(part)) return;
    if (g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "plain"))
        *found = GMIME_TEXT_PART(part);
}

// GMime's values of a summary, kept for the checks (UTF-8).
struct t_gsummary {
    std::string from, to, subject, message_id, content_type, attachment, date;
};

// The summary's values from a parsed message; returns the sum of their lengths.
std::size_t gmime_summary(GMimeMessage* message, t_gsummary* keep) {
    // A message GMime could not build contributes 0 to the checksum and leaves keep untouched.
    if (!message) return 0;
    GMimeObject* object = GMIME_OBJECT(message);
    char* from = internet_address_list_to_string(g_mime_message_get_from(message), nullptr, FALSE);
    char* to = internet_address_list_to_string(g_mime_message_get_to(message), nullptr, FALSE);
    const char* subject = g_mime_message_get_subject(message);
    GDateTime* date = g_mime_message_get_date(message);
    const char* id = g_mime_message_get_message_id(message);
    GMimeObject* top = g_mime_message_get_mime_part(message);
    char* type = top ? g_mime_content_type_get_mime_type(g_mime_object_get_content_type(top)) : nullptr;
    const char* encoding = top ? g_mime_object_get_header(top, "Content-Transfer-Encoding") : nullptr;
    const char* mailer = g_mime_object_get_header(object, "X-Mailer");
    const char* priority = g_mime_object_get_header(object, "X-Priority");
    const char* spam = g_mime_object_get_header(object, "X-Spam");
    // X-Spam is preferred; X-Spam-Flag is read only when X-Spam is absent.
    if (!spam) spam = g_mime_object_get_header(object, "X-Spam-Flag");
    t_find_attachment attachment;
    g_mime_message_foreach(message, find_attachment, &attachment);

    // Only from, to and type are allocated here and freed below; the other strings are read from
    // the message and not freed.
    std::size_t sum = length_of(from) + length_of(to) + length_of(subject) + length_of(id) + length_of(type) +
                      length_of(encoding) + length_of(mailer) + length_of(priority) + length_of(spam) +
                      length_of(attachment.name);
    // Only the low 8 bits of the Unix time are added, so the date weighs in like a short value;
    // e.g. a time of 0x12345 adds 0x45, which is 69.
    if (date) sum += static_cast<std::size_t>(g_date_time_to_unix(date) & 0xFF);
    if (keep) {
        keep->from = text_of(from);
        keep->to = text_of(to);
        keep->subject = text_of(subject);
        keep->message_id = text_of(id);
        keep->content_type = text_of(type);
        keep->attachment = text_of(attachment.name);
        // The date is converted to the local zone before formatting, so it matches the format our
        // summary uses for Date.
        if (date) {
            GDateTime* local = g_date_time_to_local(date);
            gchar* shown = g_date_time_format(local, "%d.%m.%Y %H:%M:%S");
            keep->date = text_of(shown);
            g_free(shown);
            g_date_time_unref(local);
        }
    }
    g_free(from);
    g_free(to);
    g_free(type);
    return sum;
}

// The decoded text (UTF-8) of the first text/plain part; returns its length.
std::size_t gmime_plain(GMimeMessage* message, std::string* keep) {
    if (!message) return 0;
    GMimeTextPart* plain = nullptr;
    g_mime_message_foreach(message, find_plain, &plain);
    // No text/plain part yields 0 and leaves keep unchanged.
    if (!plain) return 0;
    char* text = g_mime_text_part_get_text(plain);
    const std::size_t n = length_of(text);
    if (keep) *keep = text_of(text);
    g_free(text);
    return n;
}

// ---- ours -----------------------------------------------------------------------------------

std::size_t our_summary(std::string_view text, bool whole) {
    const zv::t_header_summary summary = zv::header_summary(text, whole);
    std::size_t sum = 0;
    // The checksum is the total length of every value in our summary, mirroring the length sum
    // GMime's side computes.
    for (const auto& item : summary.items()) sum += item.second.size();
    return sum;
}

std::size_t our_plain(std::string_view text, std::string* keep) {
    const zv::t_mimeparts parts(text);
    const zv::t_mimepart* plain = zv::plain_part(parts);
    // A message without a text/plain part yields 0 and leaves keep unchanged.
    if (!plain) return 0;
    std::string body = zv::body_text(*plain);
    const std::size_t n = body.size();
    // The body is moved into keep only after its length has been taken.
    if (keep) *keep = std::move(body);
    return n;
}

// ---- checks ---------------------------------------------------------------------------------

// Text for the terminal: windows-1251 to UTF-8, control bytes shown, cut to a readable length.
std::string shown(std::string_view win, std::size_t limit = 90) {
    std::string s;
    // The input is cut before escaping, so the escaped result can run longer than limit; "..."
    // marks that the input itself was longer.
    for (char c : win.substr(0, std::min(win.size(), limit))) {
        if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else if (c == '\t') s += "\\t";
        else s += c;
    }
    // Escaping comes first so the conversion sees only the final bytes, with the escapes written
    // as plain ASCII.
    std::string out = zv::win_to_utf8(s);
    if (win.size() > limit) out += "...";
    return "\"" + out + "\"";
}

// The text without CR, with trailing line breaks and blanks removed: line ends and the last line
// break before a delimiter are not what the comparison is about.
std::string normalized(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The first byte where two texts differ, shown with a little context.
std::string first_difference(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    // Context starts up to 20 bytes before the difference; e.g. a difference at byte 35 shows both
    // texts from byte 15.
    const std::size_t from = i > 20 ? i - 20 : 0;
    return "at byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
           ": " + shown(a.substr(std::min(from, a.size())), 60) + " vs " + shown(b.substr(std::min(from, b.size())), 60);
}

// Agreement of one value over the corpus, by the way the value was written.
class t_agreement {
public:
    explicit t_agreement(std::string title) : title_(std::move(title)) {}

    // The example is a callback so its string is built only for the few disagreements that are
    // kept, not for every message.
    void add(bool agree, const std::string& form, const std::function<std::string()>& example) {
        ++total_;
        // The map creates a zero entry the first time a form is seen, so agreeing forms are
        // counted too.
        auto& f = forms_[form];
        ++f.total;
        if (agree) {
            ++agree_;
            return;
        }
        ++f.disagree;
        // The first two disagreements are always kept; after that only the first disagreement of a
        // new form is kept, up to four in all; e.g. forms A, A, B, C keep all four, and any later
        // one is dropped.
        if (examples_.size() < 2 || (f.disagree == 1 && examples_.size() < 4)) examples_.push_back(example());
    }

    // With no values added, the agreement counts as complete rather than dividing by zero.
    double percent() const { return total_ ? 100.0 * agree_ / total_ : 100.0; }

    void print() const {
        std::printf("  %-46s %6.2f%%  (%d of %d)\n", title_.c_str(), percent(), agree_, total_);
        // Fully agreeing values print one line only; the per-form breakdown and examples appear
        // only on disagreement.
        if (agree_ == total_) return;
        for (const auto& [form, f] : forms_)
            if (f.disagree) std::printf("      written as %-36s %5d of %5d disagree\n", form.c_str(), f.disagree, f.total);
        for (const auto& e : examples_) std::printf("      e.g. %s\n", e.c_str());
    }

private:
    struct t_form {
        int total = 0, disagree = 0;
    };
    std::string title_;
    int agree_ = 0, total_ = 0;
    // Ordered by form name, so the breakdown prints in a stable alphabetical order.
    std::map<std::string, t_form> forms_;
    std::vector<std::string> examples_;
};

std::string describe(const std::vector<t_mail>& corpus, std::size_t i) {
    return "#" + std::to_string(i) + " (" + zvbench::kind_name(corpus[i].kind) + ", " +
           std::to_string(corpus[i].text.size()) + " bytes)";
}

// Every message through both sides, compared with what the generator wrote.
void check(const std::vector<t_mail>& corpus, const std::vector<std::string_view>& tops, const t_gmime& gmime) {
    t_agreement subject_ours("Subject, ours = generated (whole)");
    t_agreement subject_gmime("Subject, GMime = generated (whole)");
    t_agreement subject_both("Subject, ours = GMime (whole)");
    t_agreement top_subject_ours("Subject, ours = generated (TOP)");
    t_agreement top_subject_gmime("Subject, GMime = generated (TOP)");
    t_agreement from_ours("From, ours holds the display name");
    t_agreement from_gmime("From, GMime holds the display name");
    t_agreement attach_both("first attachment name, ours = GMime");
    t_agreement attach_both_with("  the same, messages with attachments");
    t_agreement attach_ours("first attachment name, ours = generated");
    t_agreement attach_gmime("first attachment name, GMime = generated");
    t_agreement plain_ours("plain text, ours = generated");
    t_agreement plain_gmime("plain text, GMime = generated");
    t_agreement date_both("Date, ours = GMime shown locally");
    t_agreement top_attach_ours("Attachment, ours on TOP of mixed mail");
    int errors = 0;

    for (std::size_t i = 0; i < corpus.size(); ++i) {
        const t_mail& m = corpus[i];
        const std::string where = describe(corpus, i);
        try {
            // Each message is summarised whole and as its TOP text, so the subject is checked in
            // both cases.
            const zv::t_header_summary ours = zv::header_summary(m.text, true);
            const zv::t_header_summary ours_top = zv::header_summary(tops[i], false);
            t_gsummary theirs, theirs_top;
            {
                // Each GMime message lives only in its own block and is released as soon as its
                // summary has been copied out.
                const t_gmessage g(gmime, m.text);
                gmime_summary(g.get(), &theirs);
            }
            {
                const t_gmessage g(gmime, tops[i]);
                gmime_summary(g.get(), &theirs_top);
            }
            // GMime's UTF-8 values are converted to windows-1251 so they compare byte for byte
            // with ours and with the generator's text.
            const std::string g_subject = zv::utf8_to_win(theirs.subject);
            const std::string g_top_subject = zv::utf8_to_win(theirs_top.subject);
            const std::string& o_subject = ours.value("Subject");
            subject_ours.add(o_subject == m.subject, m.subject_form, [&] {
                return where + " " + m.subject_form + ": ours " + shown(o_subject) + ", generated " + shown(m.subject);
            });
            subject_gmime.add(g_subject == m.subject, m.subject_form, [&] {
                return where + " " + m.subject_form + ": GMime " + shown(g_subject) + ", generated " + shown(m.subject);
            });
            subject_both.add(o_subject == g_subject, m.subject_form, [&] {
                return where + " " + m.subject_form + ": ours " + shown(o_subject) + ", GMime " + shown(g_subject);
            });
            const std::string& o_top_subject = ours_top.value("Subject");
            top_subject_ours.add(o_top_subject == m.subject, m.subject_form, [&] {
                return where + " " + m.subject_form + ": ours " + shown(o_top_subject) + ", generated " + shown(m.subject);
            });
            top_subject_gmime.add(g_top_subject == m.subject, m.subject_form, [&] {
                return where + " " + m.subject_form + ": GMime " + shown(g_top_subject) + ", generated " + shown(m.subject);
            });

            // The From check runs only for messages the generator gave a display name, and asks
            // only whether the name appears in the value.
            if (!m.from_name.empty()) {
                const std::string& o_from = ours.value("From");
                const std::string g_from = zv::utf8_to_win(theirs.from);
                from_ours.add(o_from.find(m.from_name) != std::string::npos, m.from_form, [&] {
                    return where + " " + m.from_form + ": ours " + shown(o_from) + ", name " + shown(m.from_name);
                });
                from_gmime.add(g_from.find(m.from_name) != std::string::npos, m.from_form, [&] {
                    return where + " " + m.from_form + ": GMime " + shown(g_from) + ", name " + shown(m.from_name);
                });
            }

            const std::string& o_attach = ours.value("Attachment");
            const std::string g_attach = zv::utf8_to_win(theirs.attachment);
            // Messages without attachments are grouped under their own form, so a disagreement
            // there is not mixed with the generator's attachment forms.
            const std::string form = m.attachments ? m.attachment_form : "no attachment";
            attach_both.add(o_attach == g_attach, form, [&] {
                return where + " " + form + ": ours " + shown(o_attach) + ", GMime " + shown(g_attach);
            });
            // Agreement with the generated name is counted only where the generator added an
            // attachment; attach_both above counts every message.
            if (m.attachments) {
                attach_both_with.add(o_attach == g_attach, form, [&] {
                    return where + " " + form + ": ours " + shown(o_attach) + ", GMime " + shown(g_attach);
                });
                attach_ours.add(o_attach == m.attachment, form, [&] {
                    return where + " " + form + ": ours " + shown(o_attach) + ", generated " + shown(m.attachment);
                });
                attach_gmime.add(g_attach == m.attachment, form, [&] {
                    return where + " " + form + ": GMime " + shown(g_attach) + ", generated " + shown(m.attachment);
                });
                // TOP rarely reaches the first attachment's header: a name or "?" are both right.
                const std::string& o_top_attach = ours_top.value("Attachment");
                // On a TOP text our summary is accepted when it shows "?" or the real name.
                top_attach_ours.add(o_top_attach == "?" || o_top_attach == m.attachment, form, [&] {
                    return where + " " + form + ": ours " + shown(o_top_attach);
                });
            }

            // Our date is shown in the fixed locale format and leaves the time out at midnight.
            const std::string& o_date = ours.value("Date");
            // A GMime date ending in " 00:00:00" keeps only its first 10 characters, the day,
            // month and year part, to match how our summary writes midnight.
            const std::string g_date = theirs.date.ends_with(" 00:00:00") ? theirs.date.substr(0, 10) : theirs.date;
            date_both.add(o_date == g_date, "Date header", [&] {
                return where + ": ours " + shown(o_date) + ", GMime " + shown(g_date);
            });

            // Plain text is compared only where the generator wrote one; each side is decoded once
            // more here because the summaries above do not keep body text.
            if (!m.plain.empty()) {
                std::string o_plain, g_plain;
                our_plain(m.text, &o_plain);
                {
                    const t_gmessage g(gmime, m.text);
                    gmime_plain(g.get(), &g_plain);
                }
                // All three texts are normalized the same way, so CRs and trailing line breaks or
                // blanks never count as a disagreement.
                const std::string expected = normalized(m.plain);
                const std::string o_norm = normalized(o_plain);
                const std::string g_norm = normalized(zv::utf8_to_win(g_plain));
                plain_ours.add(o_norm == expected, m.plain_form, [&] {
                    return where + " " + m.plain_form + ": ours differs " + first_difference(o_norm, expected);
                });
                plain_gmime.add(g_norm == expected, m.plain_form, [&] {
                    return where + " " + m.plain_form + ": GMime differs " + first_difference(g_norm, expected);
                });
            }
        } catch (const std::exception& e) {
            // An exception skips the rest of that message's checks; every one is counted, but only
            // the first three are printed.
            if (++errors <= 3) std::printf("  %s: exception: %s\n", where.c_str(), e.what());
        }
    }

    std::printf("\nChecks on all %zu messages (values compared in windows-1251; GMime's UTF-8 through "
                "utf8_to_win):\n", corpus.size());
    // The order of this list is the order of the printed report.
    for (const t_agreement* a : {&subject_ours, &subject_gmime, &subject_both, &top_subject_ours, &top_subject_gmime,
                                 &from_ours, &from_gmime, &attach_both, &attach_both_with, &attach_ours,
                                 &attach_gmime, &top_attach_ours, &date_both, &plain_ours, &plain_gmime})
        a->print();
    if (errors) std::printf("  %d messages raised an exception\n", errors);
}

// ---- timing ---------------------------------------------------------------------------------

struct t_measure {
    double rate = 0;        // messages (or parts) per second
    double bytes_rate = 0;  // bytes per second
    std::size_t checksum = 0;
};

// Whole passes over n items until min_time has passed; f(i) returns a number to fold into the checksum.
template <class F>
t_measure measure(std::size_t n, std::size_t bytes_per_pass, double min_time, F&& f) {
    // checksum keeps only the last pass's sum; since every pass does the same work, it equals any
    // single pass's sum.
    std::size_t passes = 0, checksum = 0;
    const auto start = t_clock::now();
    double seconds = 0;
    // A do-loop runs at least one full pass even when min_time is zero or negative.
    do {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += f(i);
        checksum = sum;
        ++passes;
        // Time is checked only between passes, so a round always ends on a whole pass and can run
        // past min_time.
        seconds = std::chrono::duration<double>(t_clock::now() - start).count();
    } while (seconds < min_time);
    // The write to the volatile sink makes the sums observable, so the optimiser cannot drop the
    // measured calls.
    sink = sink + checksum;
    // Rates cover every pass run; e.g. n = 10,000 and 3 passes in 1.2 s give 25,000 items per
    // second.
    return {static_cast<double>(passes * n) / seconds, static_cast<double>(passes * bytes_per_pass) / seconds, checksum};
}

// The vector must not be empty; with an even count the upper of the two middle values is taken,
// e.g. index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct t_pair {
    // Each vector holds one entry per round, in round order, for each side.
    std::vector<double> ours, theirs, ours_bytes, theirs_bytes;
    std::vector<std::size_t> ours_sum, theirs_sum;
};

template <class O, class G>
t_pair compare(const char* title, std::size_t n, std::size_t bytes, const t_settings& s, O&& ours, G&& theirs) {
    t_pair p;
    for (int round = 0; round < s.rounds; ++round) {
        auto run_ours = [&] {
            const t_measure m = measure(n, bytes, s.min_time, ours);
            p.ours.push_back(m.rate);
            p.ours_bytes.push_back(m.bytes_rate);
            p.ours_sum.push_back(m.checksum);
        };
        auto run_theirs = [&] {
            const t_measure m = measure(n, bytes, s.min_time, theirs);
            p.theirs.push_back(m.rate);
            p.theirs_bytes.push_back(m.bytes_rate);
            p.theirs_sum.push_back(m.checksum);
        };
        // Even rounds run ours first and odd rounds run GMime first, so neither side always gains
        // or loses from running second.
        if (round % 2 == 0) {
            run_ours();
            run_theirs();
        } else {
            run_theirs();
            run_ours();
        }
    }
    const double o = median(p.ours), g = median(p.theirs);
    const auto [omin, omax] = std::minmax_element(p.ours.begin(), p.ours.end());
    const auto [gmin, gmax] = std::minmax_element(p.theirs.begin(), p.theirs.end());
    // The run is steady when each side's checksum is the same in every round as in its first
    // round.
    const bool steady = std::all_of(p.ours_sum.begin(), p.ours_sum.end(), [&](std::size_t c) { return c == p.ours_sum[0]; }) &&
                        std::all_of(p.theirs_sum.begin(), p.theirs_sum.end(), [&](std::size_t c) { return c == p.theirs_sum[0]; });
    std::printf("\n%s\n", title);
    std::printf("  ours   %10.0f msg/s  %8.1f MB/s   (rounds %.0f..%.0f)  checksum %zu\n", o,
                median(p.ours_bytes) / 1e6, *omin, *omax, p.ours_sum[0]);
    std::printf("  GMime  %10.0f msg/s  %8.1f MB/s   (rounds %.0f..%.0f)  checksum %zu\n", g,
                median(p.theirs_bytes) / 1e6, *gmin, *gmax, p.theirs_sum[0]);
    // The ratio divides the two median message rates; above 1 means ours handled more messages per
    // second.
    std::printf("  ratio ours/GMime %.2f%s\n", o / g, steady ? "" : "   (checksums differ between rounds!)");
    return p;
}

void usage() {
    std::fprintf(stderr,
                 "usage: bench_mime [--messages N] [--min-time SECONDS] [--rounds N] [--gmime-borrows-input]\n"
                 "  --gmime-borrows-input  GMime's memory stream reads our buffer instead of a copy of it\n");
}

}  // namespace

int main(int argc, char** argv) {
    t_settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // An option that needs a value but comes last falls through to usage; a non-number for
        // --messages gives 0 and is rejected below.
        if (a == "--messages" && i + 1 < argc) s.messages = std::atoi(argv[++i]);
        else if (a == "--min-time" && i + 1 < argc) s.min_time = std::atof(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) s.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--gmime-borrows-input") s.gmime_copies_input = false;
        else {
            usage();
            return 2;
        }
    }
    if (s.messages < 1) {
        usage();
        return 2;
    }

    // start also times the whole run, which is printed at the end.
    const auto start = t_clock::now();
    const std::vector<t_mail> corpus = zvbench::make_mail_corpus(s.messages, corpus_seed);
    const double made_in = std::chrono::duration<double>(t_clock::now() - start).count();

    // The TOP texts are views into the corpus strings, valid as long as corpus lives, which is
    // until main returns.
    std::vector<std::string_view> tops;
    std::vector<std::size_t> sizes;
    std::size_t total = 0, top_total = 0, with_attachments = 0, html_count = 0, small = 0, medium = 0, large = 0;
    int kinds[zvbench::mailkind_count] = {};
    for (const t_mail& m : corpus) {
        tops.push_back(zvbench::top_of(m.text, top_lines));
        top_total += tops.back().size();
        total += m.text.size();
        sizes.push_back(m.text.size());
        // The bool comparison adds 1 for each message with at least one attachment.
        with_attachments += m.attachments > 0;
        html_count += m.has_html;
        ++kinds[static_cast<int>(m.kind)];
        (m.text.size() <= 10240 ? small : m.text.size() <= 204800 ? medium : large)++;
    }
    // Sorted sizes give the smallest, median and largest directly by index.
    std::sort(sizes.begin(), sizes.end());
    std::printf("Corpus: %zu messages, %.1f MB (%zu bytes), made in %.1f s (seed %u)\n", corpus.size(), total / 1e6,
                total, made_in, corpus_seed);
    std::printf("  sizes: %zu up to 10 KB, %zu of 10-200 KB, %zu over 200 KB; smallest %zu, median %zu, largest %zu bytes\n",
                small, medium, large, sizes.front(), sizes[sizes.size() / 2], sizes.back());
    std::printf("  kinds:");
    for (int k = 0; k < zvbench::mailkind_count; ++k)
        std::printf(" %s %d%s", zvbench::kind_name(static_cast<zvbench::t_mailkind>(k)), kinds[k],
                    k + 1 < zvbench::mailkind_count ? "," : "\n");
    std::printf("  %zu with attachments, %zu with an HTML part; TOP texts (header + %d lines): %.1f MB\n",
                with_attachments, html_count, top_lines, top_total / 1e6);
    std::printf("GMime %u.%u.%u, input %s; raw 8-bit headers tried as utf-8, then koi8-r\n", gmime_major_version,
                gmime_minor_version, gmime_micro_version,
                s.gmime_copies_input ? "copied by g_mime_stream_mem_new_with_buffer" : "borrowed (no copy)");

    // Created after the corpus so it is destroyed first; every t_gmessage is local to a check or a
    // timed call and is released before then.
    const t_gmime gmime(s.gmime_copies_input);
    // The checks run before any timing and only print, so disagreements never stop the benchmark.
    check(corpus, tops, gmime);

    // HTML parts decoded once by our decoder; html_to_text alone is timed.
    std::vector<std::string> html_texts;
    std::size_t html_bytes = 0;
    for (const t_mail& m : corpus) {
        try {
            // HTML parts are decoded outside the timed loop, so (d) times html_to_text alone; a
            // message that throws is reported and skipped.
            const zv::t_mimeparts parts(m.text);
            if (const zv::t_mimepart* html = zv::html_part(parts)) {
                html_texts.push_back(zv::body_text(*html));
                html_bytes += html_texts.back().size();
            }
        } catch (const std::exception& e) {
            std::printf("html part: %s\n", e.what());
        }
    }

    const std::size_t n = corpus.size();
    std::printf("\nTiming: each figure is the median of %d rounds; a round runs whole passes over the corpus "
                "for at least %.1f s.\n", s.rounds, s.min_time);
    // Bytes per pass for (a) are the TOP texts' total length, not the whole messages', so its MB/s
    // compares equal input on both sides.
    const t_pair a = compare(
        "(a) header summaries of TOP texts (header + 20 lines)", n, top_total, s,
        [&](std::size_t i) { return our_summary(tops[i], false); },
        [&](std::size_t i) {
            const t_gmessage g(gmime, tops[i]);
            return gmime_summary(g.get(), nullptr);
        });
    const t_pair b = compare(
        "(b) header summaries of whole messages", n, total, s,
        [&](std::size_t i) { return our_summary(corpus[i].text, true); },
        [&](std::size_t i) {
            // Each GMime call builds and releases a full message, so parsing is inside the timed
            // work, just as our side parses in each call.
            const t_gmessage g(gmime, corpus[i].text);
            return gmime_summary(g.get(), nullptr);
        });
    const t_pair c = compare(
        "(c) MIME parts and the text of the plain part, whole messages", n, total, s,
        [&](std::size_t i) { return our_plain(corpus[i].text, nullptr); },
        [&](std::size_t i) {
            const t_gmessage g(gmime, corpus[i].text);
            return gmime_plain(g.get(), nullptr);
        });

    std::printf("\n(d) html_to_text of %zu HTML parts, %.1f MB of windows-1251 HTML (ours only)\n", html_texts.size(),
                html_bytes / 1e6);
    if (!html_texts.empty()) {
        std::vector<double> rates, bytes_rates;
        std::size_t checksum = 0;
        // Each round's checksum is the text bytes of one pass; the value printed is the last
        // round's.
        for (int round = 0; round < s.rounds; ++round) {
            const t_measure m = measure(html_texts.size(), html_bytes, s.min_time,
                                        [&](std::size_t i) { return zv::html_to_text(html_texts[i]).size(); });
            rates.push_back(m.rate);
            bytes_rates.push_back(m.bytes_rate);
            checksum = m.checksum;
        }
        std::printf("  ours   %10.0f parts/s  %8.1f MB/s   checksum %zu (text bytes per pass)\n", median(rates),
                    median(bytes_rates) / 1e6, checksum);
    }

    // The ratio is the median rate of ours over the median rate of GMime, matching the
    // per-measurement ratio printed above.
    auto ratio = [](const t_pair& p) { return median(p.ours) / median(p.theirs); };
    // Only (a) and (b) are compared with a threshold; (c) is printed without one.
    std::printf("\nSummary (ours/GMime rate; the team's targets: (a) >= 2.0, (b) >= 1.0)\n");
    std::printf("  (a) TOP summaries    %.2f  %s\n", ratio(a), ratio(a) >= 2.0 ? "met" : "not met");
    std::printf("  (b) whole summaries  %.2f  %s\n", ratio(b), ratio(b) >= 1.0 ? "met" : "not met");
    std::printf("  (c) parts and text   %.2f\n", ratio(c));
    std::printf("Total run time %.1f s\n", std::chrono::duration<double>(t_clock::now() - start).count());
    return 0;
}

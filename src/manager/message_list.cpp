#include "manager/message_list.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "mime/header.h"
#include "mime/summary.h"
#include "platform/codepage.h"
#include "platform/file_store.h"
#include "platform/locale.h"

namespace zv {
namespace {

// The n-th blank-separated word of a line (from 0); runs of blanks count as one.
std::string_view word_at(std::string_view line, int n) {
    for (int k = 0;; ++k) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        const std::size_t end = line.find(' ');
        if (k == n) return line.substr(0, end);
        if (end == std::string_view::npos) return {};
        line.remove_prefix(end);
    }
}

std::int32_t number_of(std::string_view word) {
    std::int32_t n = 0;
    return try_str_to_int(word, n) ? n : 0;
}

void set_memo(t_record& r, int field, std::string_view bytes) {
    r.set_asmemo(field, t_memo{static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), std::numeric_limits<std::int32_t>::max())),
                               bytes.data()});
}

}  // namespace

// ---- the UIDL index ------------------------------------------------------------------------

t_uidl_index::t_uidl_index(std::string listing) : listing_(std::make_unique<const std::string>(std::move(listing))) {
    std::string_view rest = *listing_;
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        const std::size_t blank = line.find(' ');
        if (blank != std::string_view::npos && blank > 0) {
            const std::string_view number = line.substr(0, blank);
            const std::string_view uidl = word_at(line.substr(blank), 0);
            lines_.emplace_back(number, uidl);
            by_number_.emplace(number, uidl);  // the first line of a number wins, as a search finds it
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
}

std::string_view t_uidl_index::uidl_of(std::string_view number) const {
    const auto it = by_number_.find(number);
    return it == by_number_.end() ? std::string_view{} : it->second;
}

// ---- the lists -----------------------------------------------------------------------------

std::string value_of(const t_record& r, int field) { return r.get_asnull(field) ? std::string() : r.get_asstring(field); }

int top_line_count(std::string_view text) {
    const std::size_t blank = text.find("\r\n\r\n");
    if (blank == std::string_view::npos) return 1;
    int pairs = 0;
    for (std::size_t at = text.find("\r\n", blank + 4); at != std::string_view::npos; at = text.find("\r\n", at + 2)) ++pairs;
    return 2 + pairs;
}

t_message_list::t_message_list(t_registry& settings) : settings_(settings) {
    inbox.name = "inbox";
    const std::pair<const char*, t_fieldtype> inbox_fields[] = {
        {"number", ftIntg}, {"id", ftChar},   {"uidl", ftChar},    {"priority", ftIntg}, {"size", ftIntg},
        {"from", ftChar},   {"to", ftChar},   {"subject", ftChar}, {"date", ftDttm},     {"acname", ftChar},
        {"header", ftBlob}, {"source", ftBlob}, {"account", ftIntg}, {"flags", ftIntg}};
    for (const auto& [name, type] : inbox_fields) inbox.addfield(name, type, 16);
    trash.name = "trash";
    const std::pair<const char*, t_fieldtype> trash_fields[] = {
        {"id", ftChar},      {"priority", ftIntg}, {"size", ftIntg},   {"from", ftChar},
        {"to", ftChar},      {"subject", ftChar},  {"date", ftDttm},   {"deldate", ftDttm},
        {"header", ftBlob},  {"source", ftBlob},   {"flags", ftIntg},  {"filename", ftChar}};
    for (const auto& [name, type] : trash_fields) trash.addfield(name, type, 16);
    take_options();
}

void t_message_list::take_options() {
    body_with_header_ = settings_.is_yes("BodyWithHeader");
    std::int32_t lines = 0;
    body_lines_ = try_str_to_int(settings_.get("BodyLines"), lines) && lines > 0 ? lines : 0;
}

std::int32_t t_message_list::account_ref(t_record* account) {
    if (!account) return 0;
    auto it = std::find(accounts_.begin(), accounts_.end(), account);
    if (it == accounts_.end()) it = accounts_.insert(accounts_.end(), account);
    return static_cast<std::int32_t>(it - accounts_.begin()) + 1;
}

t_record* t_message_list::account_of(const t_record& message) const {
    const std::int32_t ref = message.get_asinteger(in_account);
    return ref >= 1 && static_cast<std::size_t>(ref) <= accounts_.size() ? accounts_[static_cast<std::size_t>(ref) - 1] : nullptr;
}

std::string t_message_list::cut_id(std::string_view message_id) {
    const std::string_view id = trim_value(message_id);
    return std::string(id.substr(0, id.find(' ')));
}

namespace {

// Where the values of a header summary go in each list.
struct t_display_fields {
    int from, to, subject, date, id, priority, flags;
};
constexpr t_display_fields inbox_display{in_from, in_to, in_subject, in_date, in_id, in_priority, in_flags};
constexpr t_display_fields trash_display{tr_from, tr_to, tr_subject, tr_date, tr_id, tr_priority, tr_flags};

}  // namespace

void t_message_list::fill_from_summary(t_record& r, std::string_view text, bool whole_message, bool inbox_record) {
    const t_header_summary summary = header_summary(text, whole_message);
    const t_display_fields& f = inbox_record ? inbox_display : trash_display;
    r.set_asstring(f.from, summary.value("From"));
    r.set_asstring(f.to, summary.value("To"));
    r.set_asstring(f.subject, summary.value("Subject"));
    r.set_asstring(f.date, summary.value("Date"));
    r.set_asstring(f.id, cut_id(summary.value("Message-Id")));
    r.set_asstring(f.priority, summary.value("X-Priority"));
    // The recipient check belongs to the inbox: a trash file has no account.
    std::int32_t flags = summary.value("Attachment").empty() ? 0 : message_attachment;
    if (summary.value("X-Spam") != "0" || (inbox_record && !is_for_account(r))) flags |= message_suspect;
    r.set_asinteger(f.flags, flags);
}

t_record* t_message_list::add_message(std::string_view listing_line, std::string_view header, t_record* account,
                                      const t_uidl_index& uidls) {
    t_record* r = inbox.add();
    const std::string_view number = word_at(listing_line, 0);
    r->set_asinteger(in_number, number_of(number));
    r->set_asinteger(in_size, number_of(word_at(listing_line, 1)));
    set_memo(*r, in_header, header);
    r->set_asinteger(in_account, account_ref(account));
    if (account) r->set_asstring(in_acname, account->get_asstring("name"));
    r->set_asstring(in_uidl, uidls.uidl_of(number));
    // A TOP text shorter than the lines asked for is the whole message. The session hands it on
    // without the line end of its last line, which the message has: it gets it back, so that the
    // source is the message byte for byte. The listed size must agree: the report cuts a text at
    // a NUL byte, and a message cut short must be read whole before it is saved or deleted.
    const std::int32_t size = r->get_asinteger(in_size);
    const bool whole = body_with_header_ && top_line_count(header) < body_lines_ &&
                       static_cast<std::int64_t>(header.size()) + 2 == size;
    if (whole) {
        std::string source(header);
        source += "\r\n";
        set_memo(*r, in_source, source);
    }
    fill_from_summary(*r, header, whole, true);
    return r;
}

t_record* t_message_list::add_listed(std::string_view number, std::string_view uidl, t_record* account) {
    t_record* r = inbox.add();
    r->set_asinteger(in_number, number_of(number));
    r->set_asstring(in_uidl, uidl);
    r->set_asinteger(in_account, account_ref(account));
    if (account) r->set_asstring(in_acname, account->get_asstring("name"));
    r->set_asinteger(in_flags, 0);
    return r;
}

namespace {

// The first inbox record of the account (by its reference) whose text field equals the text,
// searched from `start` on and then from the top: with a start behind the last record found, a
// list read in order finds each record at once.
t_record* find_text(const TMemoTableX& inbox, std::int32_t ref, int field, std::string_view text, int start = 0) {
    if (text.empty()) return nullptr;
    const int n = inbox.count();
    std::string value;
    for (int k = 0; k < n; ++k) {
        t_record* r = inbox.get_item((start + k) % n);
        if (!r || r->get_asinteger(in_account) != ref) continue;
        r->get_asstring(field, value);
        if (value == text && !r->get_asnull(field)) return r;
    }
    return nullptr;
}

// The index of the inbox record of the account (by its reference) with this number, searched
// from `start` on and then from the top, as find_text does; -1 when there is none.
int find_number(const TMemoTableX& inbox, std::int32_t ref, std::int32_t number, int start = 0) {
    const int n = inbox.count();
    for (int k = 0; k < n; ++k) {
        const int i = (start + k) % n;
        const t_record* r = inbox.get_item(i);
        if (r && r->get_asinteger(in_account) == ref && !r->get_asnull(in_number) && r->get_asinteger(in_number) == number)
            return i;
    }
    return -1;
}

std::int32_t ref_in(const std::vector<t_record*>& accounts, const t_record* account) {
    const auto it = std::find(accounts.begin(), accounts.end(), account);
    return it == accounts.end() ? -1 : static_cast<std::int32_t>(it - accounts.begin()) + 1;
}

}  // namespace

t_record* t_message_list::find_by_uidl(const t_record* account, std::string_view uidl) const {
    return find_text(inbox, ref_in(accounts_, account), in_uidl, uidl);
}

t_record* t_message_list::find_by_id(const t_record* account, std::string_view message_id) const {
    const std::int32_t ref = ref_in(accounts_, account);
    t_record* first = find_text(inbox, ref, in_id, message_id);
    if (!first) return nullptr;
    const int behind = inbox.indexof(first) + 1;
    return behind < inbox.count() && find_text(inbox, ref, in_id, message_id, behind) != first ? nullptr : first;
}

std::unordered_set<std::string> t_message_list::shared_ids(const t_record* account) const {
    const std::int32_t ref = ref_in(accounts_, account);
    std::unordered_set<std::string> seen, shared;
    std::string id;
    for (int i = 0; i < inbox.count(); ++i) {
        const t_record* r = inbox.get_item(i);
        if (!r || r->get_asinteger(in_account) != ref || r->get_asnull(in_id)) continue;
        r->get_asstring(in_id, id);
        if (!id.empty() && !seen.insert(id).second) shared.insert(id);
    }
    return shared;
}

t_record* t_message_list::find_by_number(const t_record* account, std::int32_t number) const {
    // A deletion asks for its messages in list order: each search starts behind the last found.
    const int at = find_number(inbox, ref_in(accounts_, account), number, number_hint_);
    if (at < 0) return nullptr;
    number_hint_ = at + 1;
    return inbox.get_item(at);
}

t_record* t_message_list::attach_source(const t_record* account, std::string_view number, std::string_view uidl,
                                        std::string_view message_id, std::string_view text) {
    // Numbers are unique within an account's listing, and messages are read in list order, so
    // the search starts behind the last record it found: a box of any size is matched in one pass.
    std::int32_t wanted = 0;
    if (!try_str_to_int(number, wanted)) return nullptr;
    const int at = find_number(inbox, ref_in(accounts_, account), wanted, attach_hint_);
    if (at < 0) return nullptr;
    t_record* r = inbox.get_item(at);
    // The record must still be the message asked for: a list refreshed or renumbered meanwhile
    // may hold another message under that number.
    if ((!uidl.empty() && value_of(*r, in_uidl) != uidl) || (!message_id.empty() && value_of(*r, in_id) != message_id))
        return nullptr;
    attach_hint_ = at + 1;
    const t_header_summary summary = header_summary(text, true);
    // A message listed without its header gets its display values from the whole text.
    if (r->get_asnull(in_header)) {
        fill_from_summary(*r, text, true, true);
    } else {
        std::int32_t flags = summary.value("Attachment").empty() ? 0 : message_attachment;
        if (summary.value("X-Spam") != "0" || !is_for_account(*r)) flags |= message_suspect;
        r->set_asinteger(in_flags, flags);
    }
    set_memo(*r, in_source, text);
    return r;
}

void t_message_list::remove_unlisted(const t_record* account) {
    // The server numbers the messages that stay anew from 1 in the next session: each remaining
    // message's number drops by the deleted ones of its account before it, so that a second
    // command on the same list still names the right messages.
    std::unordered_map<const t_record*, std::vector<std::int32_t>> deleted;
    for (int i = inbox.count() - 1; i >= 0; --i) {
        const t_record* r = inbox.get_item(i);
        if (r->flag_a || (account && account_of(*r) != account)) continue;
        if (!r->get_asnull(in_number)) deleted[account_of(*r)].push_back(r->get_asinteger(in_number));
        inbox.delete_(i);
    }
    for (auto& [owner, numbers] : deleted) std::sort(numbers.begin(), numbers.end());
    for (int i = 0; i < inbox.count() && !deleted.empty(); ++i) {
        t_record* r = inbox.get_item(i);
        const auto found = deleted.find(account_of(*r));
        if (found == deleted.end() || r->get_asnull(in_number)) continue;
        const std::int32_t number = r->get_asinteger(in_number);
        const auto before = std::lower_bound(found->second.begin(), found->second.end(), number) - found->second.begin();
        r->set_asinteger(in_number, number - static_cast<std::int32_t>(before));
    }
}

void t_message_list::relist(const t_record* account) {
    for (int i = 0; i < inbox.count(); ++i) {
        t_record* r = inbox.get_item(i);
        if (account_of(*r) == account) r->flag_a = true;
    }
}

t_record* t_message_list::add_trash_file(const std::filesystem::path& path, double last_write, std::int64_t size,
                                         int position, int* error) {
    t_record* r = position < 0 ? trash.add() : trash.insert(std::min(position, trash.count()));
    r->set_asstring(tr_filename, path.string());  // the file system's own name: a key, not a text
    r->set_asdatetime(tr_deldate, last_write);
    r->set_asinteger(tr_size, static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<std::int32_t>::max())));
    std::string head;
    int err = read_file_part(path, 4096, head);
    if (head.empty()) {  // the header stays empty: the reader reports the file
        if (err == 0) err = ENODATA;  // emptied since it was listed
        if (error) *error = err;
        return r;
    }
    set_memo(*r, tr_header, head);
    const bool whole = static_cast<std::int64_t>(head.size()) == size;
    if (whole) set_memo(*r, tr_source, head);
    fill_from_summary(*r, head, whole, false);
    return r;
}

bool t_message_list::is_for_account(const t_record& message) const {
    const std::string to = message.get_asstring(in_to);
    const t_record* account = account_of(message);
    std::string address = to;
    const std::size_t open = to.rfind('<'), close = to.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open && close - open > 4)
        address = to.substr(open + 1, close - open - 1);
    address = win_lowercase(address);
    const std::string user = win_lowercase(account ? account->get_asstring("user") : std::string());
    if (user.find('@') != std::string::npos) return address == user;
    return address.size() > user.size() && address.compare(0, user.size(), user) == 0 && address[user.size()] == '@';
}

}  // namespace zv

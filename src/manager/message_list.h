// The mail manager's two lists: the inbox (one record for every message on the servers of the
// listed accounts) and the trash (one record for every message file in the trash folder), with
// the state the manager keeps beside them: the account filter, the stop flag shared with the
// workers, and the options of the current listing.
//
// Record flags carry the working state: `checked` is the row's check mark; `flag_a` is set on
// every new record (the message is on the server) and cleared on each one sent for deletion;
// `changed` marks the records a save writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accounts/RegistryN.h"
#include "records/MemoBaseX.h"

namespace zv {

// Bits of the `flags` field of both lists.
enum t_message_flag : std::int32_t {
    message_attachment = 1,
    message_suspect = 2,  // marked as spam, or (inbox) not addressed to the account
};

// The UIDL listing of one account, indexed once by message number: a listing of 100,000 lines is
// looked up 100,000 times while the list fills.
class t_uidl_index {
public:
    t_uidl_index() = default;
    explicit t_uidl_index(std::string listing);
    // The second word of the first line that begins with the number and a blank; "" when none.
    std::string_view uidl_of(std::string_view number) const;
    bool empty() const { return by_number_.empty(); }
    // The lines in listing order: number and UIDL.
    const std::vector<std::pair<std::string_view, std::string_view>>& lines() const { return lines_; }

private:
    // On the heap, so that the views below stay valid when the index is moved (a short text
    // would move its bytes).
    std::unique_ptr<const std::string> listing_;
    std::vector<std::pair<std::string_view, std::string_view>> lines_;
    std::unordered_map<std::string_view, std::string_view> by_number_;
};

// Field indexes of the inbox list, in declaration order.
enum t_inbox_field : int {
    in_number, in_id, in_uidl, in_priority, in_size, in_from, in_to, in_subject, in_date, in_acname,
    in_header, in_source, in_account, in_flags
};
// Field indexes of the trash list, in declaration order.
enum t_trash_field : int {
    tr_id, tr_priority, tr_size, tr_from, tr_to, tr_subject, tr_date, tr_deldate, tr_header, tr_source,
    tr_flags, tr_filename
};

class t_message_list {
public:
    explicit t_message_list(t_registry& settings);
    t_message_list(const t_message_list&) = delete;
    t_message_list& operator=(const t_message_list&) = delete;

    TMemoTableX inbox;
    TMemoTableX trash;

    // Form-level state: the account the manager was opened for (none: all enabled accounts), the
    // stop flag (0 runs on; the stop command sets -1; the workers and their sessions read it).
    t_record* account_filter = nullptr;
    std::atomic<std::int32_t> stop_flag{0};
    // The number of messages listed, as the status line shows it.
    int count() const { return inbox.count(); }
    // True once the trash folder has been read into the trash list.
    bool trash_loaded = false;

    // Takes BodyWithHeader and BodyLines from the settings; a refresh calls it before it lists.
    void take_options();
    // The TOP line count of a listing: BodyLines when BodyWithHeader is "yes", else 0.
    int top_lines() const { return body_with_header_ ? body_lines_ : 0; }

    // The number the `account` field holds for an account record, and back (none for 0 or an
    // account the list has not seen).
    std::int32_t account_ref(t_record* account);
    t_record* account_of(const t_record& message) const;

    // Appends and fills one inbox record from the listing line ("number size"), the TOP text and
    // the account's UIDL listing.
    t_record* add_message(std::string_view listing_line, std::string_view header, t_record* account,
                          const t_uidl_index& uidls);
    // A record for a message known only by its number and UIDL (a listing without headers).
    t_record* add_listed(std::string_view number, std::string_view uidl, t_record* account);

    // The first inbox record of the account whose field equals the text; none for an empty text.
    t_record* find_by_uidl(const t_record* account, std::string_view uidl) const;
    t_record* find_by_number(const t_record* account, std::int32_t number) const;
    // The account's one record with this Message-ID: none for an empty id, and none when several
    // records share it (the id then names none of them).
    t_record* find_by_id(const t_record* account, std::string_view message_id) const;
    // The Message-IDs that more than one of the account's records hold.
    std::unordered_set<std::string> shared_ids(const t_record* account) const;

    // Stores a message read whole into the record it was asked for: the account's record with
    // that number, when its UIDL and Message-ID are still the ones asked with (an empty one is not
    // compared); sets its flags anew. The record, or none when no record is the message's.
    t_record* attach_source(const t_record* account, std::string_view number, std::string_view uidl,
                            std::string_view message_id, std::string_view text);

    // Deletes every inbox record whose flag_a is clear; with an account, only that account's.
    void remove_unlisted(const t_record* account = nullptr);
    // Sets flag_a again on the account's records that have it clear: their deletion did not happen.
    void relist(const t_record* account);

    // Appends (or, with a position, inserts) one trash record for a message file (its `filename`
    // is the path as the file system has it, UTF-8), reading at
    // most its first 4096 bytes as the header, and all of it as the source when that is all. A file
    // that gives no byte leaves the header empty; `error` then gets the system's error number.
    t_record* add_trash_file(const std::filesystem::path& path, double last_write, std::int64_t size, int position = -1,
                             int* error = nullptr);

    // The recipient check: the address of `to` is the account's user, or begins with the bare
    // user name and "@".
    bool is_for_account(const t_record& message) const;

    // The Message-Id as the lists keep it: trimmed, cut before its first blank.
    static std::string cut_id(std::string_view message_id);

private:
    // Fills the display fields from the header summary of `text`.
    void fill_from_summary(t_record& r, std::string_view text, bool whole_message, bool inbox_record);

    t_registry& settings_;
    std::vector<t_record*> accounts_;  // the `account` field holds the index + 1
    int attach_hint_ = 0;          // where the next search of attach_source starts
    mutable int number_hint_ = 0;  // where the next search of find_by_number starts
    bool body_with_header_ = true;
    std::int32_t body_lines_ = 20;
};

// A field's value as text; empty for a null value (which renders as "null").
std::string value_of(const t_record& r, int field);

// The number of lines of a TOP text as the whole-message rule counts them: 1 without an empty
// line, else 2 plus the CR LF pairs behind it.
int top_line_count(std::string_view text);

}  // namespace zv

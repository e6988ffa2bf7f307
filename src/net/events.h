// The one interface between a network session and its caller: the event callback, its kinds, and
// the records some kinds carry. The callback runs on the session's thread; a non-zero result asks
// the session to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zv {

enum t_event_kind : std::int32_t {
    ev_progress = 1,        // value: total (messages or bytes); text: the position, as decimal text
    ev_protocol_error = 2,  // value: error code (801-808, a reply code, 0 or 1); text: error text
    ev_socket_error = 3,    // value: socket error code, or 1 for a not-found report; text: error text
    ev_sent = 4,            // text: what was just sent, with its CR LF (secrets shown as "******")
    ev_received = 5,        // text: the reply just received
    ev_message = 6,         // check: value a t_message_record (number: the LIST line; text, length: the
                            // TOP text); read: value the length; text: header or message
    ev_credentials = 7,     // text: a t_credentials the callback may overwrite
    ev_sent_bytes = 8,      // value: the bytes sent; text: their count, as decimal text
    ev_count = 9,           // value: the message count; text: the STAT reply line
    ev_uidl = 10,           // text: the UIDL listing
    ev_record = 11,         // text: a t_message_record
    ev_confirm_delete = 12  // value: the message number; the result 0 allows the deletion
};

// kind, value, text, event_data. Values that are addresses (the LIST line of kind 6, the bytes
// of kind 8) travel as std::intptr_t; records travel behind the text pointer.
using t_event_proc = std::function<std::int32_t(std::int32_t kind, std::intptr_t value, const char* text, void* event_data)>;

// Kind 7: user name and password, each up to 64 bytes and zero-terminated.
struct t_credentials {
    char user[65] = {};
    char password[65] = {};
};

// Kind 11: one message read whole. `text` holds exactly the `length` bytes of the message as the
// mailbox has it (dot-unstuffed, NUL bytes kept, its last line end included), then a zero byte.
// Kind 6 of a check carries one header the same way, its LIST line in `number`.
struct t_message_record {
    std::string number;      // the message number of the request, as the session asked for it
    std::string message_id;  // the Message-ID of the request
    std::string uidl;        // the UIDL of the request, at most 255 bytes
    std::int32_t length = 0;
    const char* text = nullptr;
};

// Session error codes shared by the protocols; each protocol has its own texts.
enum t_session_error : std::int32_t {
    err_user_stop = 806,
    err_no_response = 807,
};

// Socket-level codes kept from the original program's platform, and our own.
inline constexpr std::int32_t wsa_would_block = 10035;
inline constexpr std::int32_t wsa_not_connected = 10057;
inline constexpr std::int32_t wsa_host_not_found = 11001;

}  // namespace zv

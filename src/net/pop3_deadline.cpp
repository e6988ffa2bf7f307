// The POP3 session's deadline: what the work asks for at its start, and more time for the sizes
// the server announces on the way (STAT's total, the octets of a message being read).
#include <cstdlib>

#include "net/pop3.h"

namespace zv {
namespace {

// The UIDL and LIST lines of one message, and the line of its TOP answer beyond its header.
constexpr long long listing_bytes_per_message = 128;
// A header read to verify a Message-ID before a deletion.
constexpr long long header_bytes = 4096;
// Commands that wait for their own answers per request: the UIDL check and the read or DELE.
constexpr long long commands_per_request = 2;

// A size as a request or an answer gives it: the digits of `text`, 0 when it is none.
long long size_of(std::string_view text) {
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 1'000'000'000'000LL) return c == ' ' ? n : 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

void t_pop3::start_work_deadline() {
    long long bytes = 0;
    for (const t_pop3_request& r : requests) {
        if (work_ == work::read) bytes += size_of(r.size);
        else if (r.uidl.empty() && !r.message_id.empty()) bytes += header_bytes;
    }
    start_deadline(bytes, commands_per_request * static_cast<long long>(requests.size()));
}

void t_pop3::allow_for_mailbox(int count, long long total_size) {
    // The listings always; the headers, which are parts of the messages, only when asked for.
    const bool headers = !(flags & pop3_no_list);
    extend_deadline(count * listing_bytes_per_message + (headers ? total_size : 0), headers ? count : 0);
}

void t_pop3::allow_for_announced(std::string_view first_line) {
    // "+OK 1234 octets": what the server says beyond the size the request gave.
    const std::size_t blank = first_line.find(' ');
    const long long announced = blank == std::string_view::npos ? 0 : size_of(first_line.substr(blank + 1));
    const long long requested = size_of(request_.size);
    size_unknown_ = announced == 0 && requested == 0;
    if (announced > requested) extend_deadline(announced - requested, 0);
}

// Without a size the text may be of any length, so a working transfer must never run out of
// time: what arrives adds its time at the floor rate. A server that drips its text gains next to
// nothing (a byte is worth 1/65536 s), so its session still ends.
void t_pop3::allow_for_arrived(std::size_t bytes) {
    if (size_unknown_) extend_deadline(static_cast<long long>(bytes), 0);
}

}  // namespace zv

// One small file over HTTP/1.1, for the update check: GET over plain TCP for an http:// address
// and over TLS (certificate and host name verified) for an https:// one; any other address is
// refused before a connection is made. The whole body by Content-Length, chunked coding or the
// end of the connection, up to 1 MiB.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/ObjSockX.h"

namespace zv {

enum class http_state : std::uint8_t { connect = 0, request = 1, header = 2, body = 3, done = 4, failed = 9 };

// The parts of an address: scheme, host (with the port after ":", if any), path, referrer.
struct t_url {
    std::string scheme;  // in lower case, without "://"; "" when the address names none
    std::string host;
    int port = 80;       // the one after the host, else the scheme's own (443 for https, else 80)
    std::string path;      // from the first "/" after the host on; "/" when there is none
    std::string referrer;  // the address without its last "/"-separated field
};
t_url split_url(std::string_view url);

// The address is one t_http fetches: its scheme is http or https.
bool fetchable_url(std::string_view url);

// The error code of a refused address (the text says which schemes are fetched).
inline constexpr std::int32_t http_unsupported_address = 801;

// The longest a whole fetch may take, however slowly a server answers, in ms.
inline constexpr int http_deadline = 30000;

class t_http : public t_client {
public:
    static constexpr std::size_t max_body = 1u << 20;

    t_http(std::string url);

    std::string url;
    // The request line names the path (origin form), as origin servers expect; false names the
    // whole address (the form meant for proxies).
    bool path_only = true;
    std::string body;
    int deadline_ms = http_deadline;  // for the whole fetch, from connect to the body's end

    // The body of a 2xx answer; false on any failure (nothing followed: a redirect fails too). An
    // address that is not http:// or https:// fails at once, with no connection made.
    bool run();

    bool read_reply() override;
    void on_protocol_error(std::int32_t code) override;
    void on_socket_error(std::int32_t code, std::string_view text = {}) override;
    void on_cancel() override { on_protocol_error(806); }

    http_state current() const { return static_cast<http_state>(state); }
    std::string header_text;

private:
    // Once the caller has asked to stop, the session only stays failed.
    void set(http_state s) {
        if (!stopped() || s == http_state::failed) state = static_cast<std::uint8_t>(s);
    }
    bool failed() const { return current() == http_state::failed; }
    bool read_body();
    bool read_chunked();
    // Waits until at least `count` bytes are unread; false when the connection ends first.
    bool need(std::size_t count);
    std::string header_value(std::string_view name) const;

    t_url parts_;
};

// The body, or "" when anything goes wrong, the caller's stop flag is raised, or the fetch takes
// longer than deadline_ms.
std::string http_get(const std::string& url, const std::atomic<std::int32_t>* cancel_flag = nullptr,
                     int deadline_ms = http_deadline);

}  // namespace zv

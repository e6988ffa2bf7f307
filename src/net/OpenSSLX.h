// TLS for the mail sessions, over OpenSSL 3: implicit TLS right after the TCP connect, TLS 1.2 or
// newer, the server's certificate chain and host name verified against the system's trust store
// (which honours SSL_CERT_FILE) unless the account accepts an unverified certificate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

namespace zv {

class t_ssl {
public:
    enum class io { done, want_read, want_write, closed, failed };

    t_ssl() = default;
    ~t_ssl();
    t_ssl(const t_ssl&) = delete;
    t_ssl& operator=(const t_ssl&) = delete;

    // Handshake as a client on a connected non-blocking socket, waiting at most timeout_ms.
    // False with error_text saying why (refused certificate, protocol failure, time-out); also
    // false, with `stopped` set, as soon as the value behind stop_flag is raised.
    bool start(int socket, const std::string& host, bool verify, int timeout_ms,
               const std::atomic<std::int32_t>* stop_flag = nullptr);

    // One read or write attempt. `count` gets the bytes moved when the result is done.
    io read(char* buffer, std::size_t size, std::size_t& count);
    io write(const char* data, std::size_t size, std::size_t& count);

    // Bytes already decrypted and waiting, which polling the socket cannot see.
    std::size_t pending() const;

    std::string error_text;
    unsigned long error_code = 0;
    bool connected = false;
    bool stopped = false;

private:
    io classify(int result);
    void record_error(const char* what);

    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    // A fatal TLS or socket error happened: the connection gets no close-notify.
    bool broken_ = false;
};

}  // namespace zv

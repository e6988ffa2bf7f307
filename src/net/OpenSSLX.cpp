/*
 * Runs a TLS client over a socket the session has already connected, without taking ownership of
 * it. start builds the context and a BIO that reads and writes the socket directly, sets the
 * server name and certificate checks, then repeats SSL_connect in short polled waits until it
 * succeeds, fails, times out or is stopped. read and write only work after that; they report each
 * outcome as an io value through classify, which marks the connection broken on fatal errors. The
 * destructor uses that mark to decide whether to send a close-notify.
 */
#include "net/OpenSSLX.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace zv {
namespace {

// For an IPv4 or IPv6 address text, start sends no SNI name and checks the certificate's IP
// addresses instead of its DNS names.
bool is_ip_literal(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A negative wait becomes 0, so a spent deadline polls once and returns at once instead of
// blocking without end.
bool wait_for(int socket, short events, int ms) {
    pollfd p{socket, events, 0};
    return ::poll(&p, 1, ms < 0 ? 0 : ms) == 1;
}

// The socket under a TLS connection. OpenSSL's own socket BIO writes with write(), which raises
// SIGPIPE when the peer has reset the connection; this one sends with MSG_NOSIGNAL, so that no
// server can kill the process, whatever the process does with SIGPIPE.
int socket_of(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

// EAGAIN sets retry-write, which SSL_get_error turns into WANT_WRITE and start answers by polling
// for POLLOUT. Any other errno returns -1 with no retry flag, which OpenSSL treats as a
// system-call failure.
int bio_write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::send(socket_of(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
        return -1;
    }
}

int bio_read(BIO* bio, char* out, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(socket_of(bio), out, static_cast<std::size_t>(size), 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);  // lets OpenSSL tell an end from a pause
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
        return -1;
    }
}

int bio_puts(BIO* bio, const char* text) { return bio_write(bio, text, static_cast<int>(std::strlen(text))); }

// Only flush, EOF and fd queries are answered, and every other control returns 0. Flush succeeds
// doing nothing because each write already goes straight to the socket.
long bio_ctrl(BIO* bio, int command, long, void* ptr) {
    switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    case BIO_C_GET_FD:
        if (ptr) *static_cast<int*>(ptr) = socket_of(bio);
        return socket_of(bio);
    default: return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

int bio_destroy(BIO*) { return 1; }  // the socket belongs to the session, which closes it

// Built on the first call and shared by all connections. It is null when BIO_meth_new fails, and
// start then reports that it cannot create a TLS connection.
const BIO_METHOD* quiet_socket_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "quiet socket");
        if (!m) return m;
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        BIO_meth_set_destroy(m, bio_destroy);
        return m;
    }();
    return method;
}

bool raised(const std::atomic<std::int32_t>* flag) { return flag && flag->load(std::memory_order_relaxed) != 0; }

}  // namespace

// The SSL object goes before the context it was made from. The error queue is emptied so that
// teardown leaves nothing for a later record_error.
t_ssl::~t_ssl() {
    if (ssl_) {
        // A close-notify, whose answer is not awaited; never after a fatal error, when the
        // connection may be gone and TLS forbids it.
        if (connected && !broken_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ERR_clear_error();
    }
    if (ctx_) SSL_CTX_free(ctx_);
}

// Takes the oldest queued OpenSSL error and then clears the rest. With an empty queue the text is
// just `what` and error_code is 0.
void t_ssl::record_error(const char* what) {
    error_code = ERR_get_error();
    char text[256] = {};
    if (error_code) ERR_error_string_n(error_code, text, sizeof text);
    ERR_clear_error();
    error_text = what;
    if (*text) {
        error_text += ": ";
        error_text += text;
    }
}

bool t_ssl::start(int socket, const std::string& host, bool verify, int timeout_ms,
                  const std::atomic<std::int32_t>* stop_flag) {
    if (socket < 0) {
        error_text = "no connection";
        return false;
    }
    // Leftover errors from earlier OpenSSL calls on this thread would otherwise appear in this
    // start's report.
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        record_error("cannot create a TLS context");
        return false;
    }
    // Servers that offer only TLS 1.0 or 1.1 fail the handshake.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT");
    if (verify) {
        SSL_CTX_set_default_verify_paths(ctx_);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    const BIO_METHOD* method = quiet_socket_method();
    BIO* bio = ssl_ && method ? BIO_new(method) : nullptr;
    if (!bio) {
        record_error("cannot create a TLS connection");
        return false;
    }
    // The socket number travels in the BIO's data pointer, and socket_of casts it back.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    BIO_set_init(bio, 1);
    // One BIO serves both directions. ssl_ owns it and frees it in SSL_free, while bio_destroy
    // leaves the socket open.
    SSL_set_bio(ssl_, bio, bio);
    const bool literal = is_ip_literal(host);
    if (!literal) SSL_set_tlsext_host_name(ssl_, host.c_str());
    if (verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        if (literal) X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        else SSL_set1_host(ssl_, host.c_str());
    }

    // The waits go in slices, so that a raised stop flag ends the handshake within one slice.
    constexpr long slice = 50;
    // With timeout_ms 5000, each wait lasts at most 50 ms, so a stop flag raised mid-wait is seen
    // within 50 ms. When 30 ms remain, the last wait is 30 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int r = SSL_connect(ssl_);
        if (r == 1) {
            connected = true;
            return true;
        }
        int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (raised(stop_flag)) {
                stopped = true;
                error_text = "the TLS handshake was stopped";
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left > 0) {
                wait_for(socket, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(std::min(left, slice)));
                continue;
            }
            error_text = "the TLS handshake timed out";
            return false;
        }
        // Any other outcome is fatal. broken_ keeps the destructor from sending a close-notify on
        // the dead connection.
        broken_ = true;
        long verdict = SSL_get_verify_result(ssl_);
        // This is checked first so that the report gives the certificate reason instead of the
        // generic handshake error.
        if (verify && verdict != X509_V_OK) {
            error_text = std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verdict);
            ERR_clear_error();
            return false;
        }
        // A system-call error with an empty OpenSSL queue means the peer closed or reset the
        // socket.
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            error_text = "the server closed the connection during the TLS handshake";
            return false;
        }
        record_error("the TLS handshake failed");
        return false;
    }
}

// want_read and want_write mean the caller should wait and retry, and closed is the server's
// orderly close-notify. Every other result also stores the error text.
t_ssl::io t_ssl::classify(int result) {
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ: return io::want_read;
    case SSL_ERROR_WANT_WRITE: return io::want_write;
    case SSL_ERROR_ZERO_RETURN: return io::closed;
    default:
        // SSL_ERROR_SYSCALL, SSL_ERROR_SSL: the connection is unusable from here on.
        broken_ = true;
        record_error("TLS error");
        return io::failed;
    }
}

t_ssl::io t_ssl::read(char* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    if (!ssl_) return io::failed;
    std::size_t n = 0;
    // The _ex calls return 0 on failure, so passing 0 to classify gives SSL_get_error the value it
    // expects.
    if (SSL_read_ex(ssl_, buffer, size, &n) == 1) {
        count = n;
        return io::done;
    }
    return classify(0);
}

t_ssl::io t_ssl::write(const char* data, std::size_t size, std::size_t& count) {
    count = 0;
    if (!ssl_) return io::failed;
    std::size_t n = 0;
    if (SSL_write_ex(ssl_, data, size, &n) == 1) {
        count = n;
        return io::done;
    }
    return classify(0);
}

// These bytes are already decrypted and held by OpenSSL, so polling the socket does not show them.
// A caller should read them before waiting.
std::size_t t_ssl::pending() const { return ssl_ ? static_cast<std::size_t>(SSL_pending(ssl_)) : 0; }

}  // namespace zv

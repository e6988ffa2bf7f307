#include "net/OpenSSLX.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <chrono>

namespace zv {
namespace {

bool is_ip_literal(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool wait_for(int socket, short events, int ms) {
    pollfd p{socket, events, 0};
    return ::poll(&p, 1, ms < 0 ? 0 : ms) == 1;
}

}  // namespace

t_ssl::~t_ssl() {
    if (ssl_) {
        if (connected) SSL_shutdown(ssl_);  // a close-notify; the answer is not awaited
        SSL_free(ssl_);
    }
    if (ctx_) SSL_CTX_free(ctx_);
}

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

bool t_ssl::start(int socket, const std::string& host, bool verify, int timeout_ms) {
    if (socket < 0) {
        error_text = "no connection";
        return false;
    }
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        record_error("cannot create a TLS context");
        return false;
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT");
    if (verify) {
        SSL_CTX_set_default_verify_paths(ctx_);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, socket) != 1) {
        record_error("cannot create a TLS connection");
        return false;
    }
    const bool literal = is_ip_literal(host);
    if (!literal) SSL_set_tlsext_host_name(ssl_, host.c_str());
    if (verify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        if (literal) X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        else SSL_set1_host(ssl_, host.c_str());
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int r = SSL_connect(ssl_);
        if (r == 1) {
            connected = true;
            return true;
        }
        int e = SSL_get_error(ssl_, r);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && left > 0) {
            if (wait_for(socket, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left))) continue;
        }
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            error_text = "the TLS handshake timed out";
            return false;
        }
        long verdict = SSL_get_verify_result(ssl_);
        if (verify && verdict != X509_V_OK) {
            error_text = std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(verdict);
            ERR_clear_error();
            return false;
        }
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
            error_text = "the server closed the connection during the TLS handshake";
            return false;
        }
        record_error("the TLS handshake failed");
        return false;
    }
}

t_ssl::io t_ssl::classify(int result) {
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ: return io::want_read;
    case SSL_ERROR_WANT_WRITE: return io::want_write;
    case SSL_ERROR_ZERO_RETURN: return io::closed;
    default:
        record_error("TLS error");
        return io::failed;
    }
}

t_ssl::io t_ssl::read(char* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    if (!ssl_) return io::failed;
    std::size_t n = 0;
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

std::size_t t_ssl::pending() const { return ssl_ ? static_cast<std::size_t>(SSL_pending(ssl_)) : 0; }

}  // namespace zv

// The connection bits of an account's `flags`, and the session flags they give the POP3 and SMTP
// sessions. Every place that starts a session for an account takes its flags from here, so that
// a choice of TLS holds for the watcher, the command line, the manager, the reply window and the
// editor's login test alike.
#pragma once

#include <cstdint>

#include "net/pop3.h"
#include "net/smtp.h"

namespace zv {

inline constexpr std::int32_t flag_pop3_ssl = 0x100;  // POP3 over TLS from the first byte
inline constexpr std::int32_t flag_use_top = 0x200;
inline constexpr std::int32_t flag_smtp_ssl = 0x400;  // SMTP over TLS from the first byte
inline constexpr std::int32_t flag_accept_unverified = 0x800;
inline constexpr std::int32_t flag_pop3_stls = 0x1000;      // POP3 STLS on the plain port
inline constexpr std::int32_t flag_smtp_starttls = 0x2000;  // SMTP STARTTLS on the plain port

// How a server is reached: in plain text, over TLS from the first byte, or by STARTTLS.
enum class t_security { none, ssl, starttls };

// A file with both bits of a server set gets TLS from the first byte: either way, TLS.
inline t_security pop3_security(std::int32_t flags) {
    return (flags & flag_pop3_ssl) ? t_security::ssl : (flags & flag_pop3_stls) ? t_security::starttls : t_security::none;
}
inline t_security smtp_security(std::int32_t flags) {
    return (flags & flag_smtp_ssl) ? t_security::ssl : (flags & flag_smtp_starttls) ? t_security::starttls : t_security::none;
}

// The POP3 session flags of the account's connection: TLS, STLS, an unverified certificate.
inline std::uint32_t pop3_connection_flags(std::int32_t flags) {
    std::uint32_t out = 0;
    switch (pop3_security(flags)) {
    case t_security::ssl: out |= pop3_tls; break;
    case t_security::starttls: out |= pop3_stls; break;
    case t_security::none: break;
    }
    if (flags & flag_accept_unverified) out |= pop3_accept_unverified;
    return out;
}

// The SMTP session flags of the account's connection: TLS, STARTTLS, an unverified certificate.
inline std::uint32_t smtp_connection_flags(std::int32_t flags) {
    std::uint32_t out = 0;
    switch (smtp_security(flags)) {
    case t_security::ssl: out |= smtp_tls; break;
    case t_security::starttls: out |= smtp_starttls; break;
    case t_security::none: break;
    }
    if (flags & flag_accept_unverified) out |= smtp_accept_unverified;
    return out;
}

}  // namespace zv

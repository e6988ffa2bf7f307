// POP3 login, shared by the three works: greeting, the probe of the login methods, USER/PASS,
// AUTH LOGIN, AUTH PLAIN, AUTH MSN (NTLM), new credentials after a rejection, and QUIT.
#include "net/NtlmMsgs.h"
#include "net/pop3.h"

#include "net/Encryption.h"
#include "net/pop3_capabilities.h"

namespace zv {

void t_pop3::step_greeting() {
    if (!command("", "0")) return;
    if ((flags & pop3_stls) && !tls_active()) {
        set(pop3_state::starting_tls);
        return;
    }
    // CAPA goes before the login, the first time in the process: a server that offers PIPELINING
    // gets the work's first commands with the last line of the login, a round trip saved on
    // every session.
    if (wants_pipelining()) learn_capabilities();
    if (!failed()) set(pop3_state::auth_probe);
}

// The account asked for TLS on the plain port: without it the session ends before a user name
// is sent. What CAPA said in plain text may have been forged, so after the handshake it is asked
// again, and only that answer counts.
void t_pop3::step_starting_tls() {
    const std::optional<std::string> listing = capability_listing();
    if (!listing) return;
    if (!lists_capability(*listing, "STLS")) {
        fail(ev_protocol_error, 1, "The server does not offer STLS: nothing was sent without TLS");
        return;
    }
    put_command("STLS");
    if (!read_reply()) return;
    if (code != 0) {
        fail(ev_protocol_error, 1, "The server refused STLS (" + (lines.empty() ? std::string() : lines.front().substr(0, 200)) + "): nothing was sent without TLS");
        return;
    }
    if (!start_tls(flags & pop3_accept_unverified)) {
        set(pop3_state::failed);  // the handshake's failure is reported already
        return;
    }
    if (wants_pipelining()) ask_capabilities();
    else capability_listing();
    if (!failed()) set(pop3_state::auth_probe);
}

void t_pop3::step_auth_probe() {
    if (!command("AUTH", "")) return;
    // The methods are the reply lines after the first, up to one that begins with "-" or ".".
    aux.clear();
    for (const auto& line : lines) {
        if (!line.empty() && (line[0] == '-' || line[0] == '.')) break;
        if (!line.empty() && line[0] == '+') continue;
        if (!aux.empty()) aux += ',';
        aux += line;
    }
    if (aux.find("MSN") != std::string::npos) set(pop3_state::login_msn);
    else if (aux.find("LOGIN") != std::string::npos) set(pop3_state::login_auth_login);
    else if (aux.find("PLAIN") != std::string::npos) set(pop3_state::login_plain);
    else set(pop3_state::login_user);
}

void t_pop3::step_login(pop3_state method) {
    if ((flags & (pop3_tls | pop3_stls)) && !tls_active()) {  // no path may lead here without TLS
        fail(ev_protocol_error, 1, "TLS was asked for but is not active: the password is not sent");
        return;
    }
    bool ok = false;
    switch (method) {
    case pop3_state::login_user:
        // The password never reaches the callback: the report shows stars.
        ok = command("USER " + user, "0");
        if (ok) ok = command_secret("PASS " + password, "PASS ******", "0", commands_behind_login());
        break;
    case pop3_state::login_auth_login:
        ok = command("AUTH LOGIN", "0") && command_secret(TEncryption::base64_encode(user), "******", "0") &&
             command_secret(TEncryption::base64_encode(password), "******", "0", commands_behind_login());
        break;
    case pop3_state::login_plain: {
        aux = std::string(1, '\0') + user + std::string(1, '\0') + password;
        ok = command("auth PLAIN", "0") &&
             command_secret(TEncryption::base64_encode(aux), "******", "0", commands_behind_login());
        aux.clear();
        break;
    }
    case pop3_state::login_msn: {
        ok = command("AUTH MSN", "0");
        std::optional<std::string> negotiate = ntlm_message("", "", user, password, "");
        ok = ok && command(*negotiate, "0");
        if (!ok) break;
        // The challenge is the second word of the reply's first line ("+ <base64>").
        std::string_view first = lines.empty() ? std::string_view{} : std::string_view(lines.front());
        std::size_t blank = first.find(' ');
        std::string_view challenge = blank == std::string_view::npos ? std::string_view{} : first.substr(blank + 1);
        challenge = challenge.substr(0, challenge.find(' '));
        std::optional<std::string> answer = ntlm_message("", "", user, password, challenge);
        if (!answer) {
            fail(ev_protocol_error, 1, "The server's NTLM challenge cannot be read");
            return;
        }
        ok = command_secret(*answer, "******", "0", commands_behind_login());
        break;
    }
    default: break;
    }
    if (ok) set(pop3_state::logged_in);
    else if (failed()) set(pop3_state::login_rejected);  // a socket failure leaves its own state
}

void t_pop3::step_login_rejected() {
    drop_ahead();  // the answers to commands sent behind the login end with this connection
    // Each request may bring new credentials; a callback that keeps changing them is stopped.
    if (++credential_requests_ <= max_credential_requests && ask_credentials() && !stopped()) {
        set(pop3_state::greeting);
        if (!connect()) set(pop3_state::failed);
        return;
    }
    set(pop3_state::failed);
}

void t_pop3::step_logged_in() {
    if (flags & pop3_login_only) {
        set(pop3_state::quit);
        return;
    }
    set(pop3_state::next);
}

void t_pop3::step_quit() {
    // Answers sent ahead that the work did not take up (the listings of an empty mail box) come
    // before QUIT's.
    while (!failed() && !ahead_.empty() && ahead_.front().command != "QUIT") discard_next_answer();
    if (failed()) return;
    if (command("QUIT", "")) set(pop3_state::done);
}

}  // namespace zv

// What POP3 servers answered to CAPA, remembered for the life of the process: a program that
// checks an account every few minutes asks once, not once per check. Keyed by server, port and
// user, since a server may offer each user other capabilities after login. Safe to use from any
// number of session threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv {

struct t_pop3_capabilities {
    bool pipelining = false;  // PIPELINING (RFC 2449): commands may be sent ahead of their answers
};

// Whether a CAPA listing (its lines, without the first and the final dot) names the capability;
// names compare without regard to case, and a line's arguments after a blank do not count.
bool lists_capability(std::string_view listing, std::string_view name);

// The answer remembered for the account, if any.
std::optional<t_pop3_capabilities> remembered_capabilities(const std::string& host, int port, const std::string& user);
void remember_capabilities(const std::string& host, int port, const std::string& user, t_pop3_capabilities capabilities);
// Forgets one account's answer, so that its next session asks again.
void forget_capabilities(const std::string& host, int port, const std::string& user);
// Forgets every answer (tests start from a process that has asked nothing).
void forget_all_capabilities();

}  // namespace zv

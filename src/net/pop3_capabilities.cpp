/*
 * Keeps the CAPA answers of every account in one map for the whole process, behind a mutex that
 * each lookup, store and erase takes. A lookup returns a copy of the stored answer or nothing, a
 * store overwrites any earlier answer, and the forget functions erase one account or all of them.
 * Listings are searched line by line, case-insensitively.
 */
#include "net/pop3_capabilities.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>

namespace zv {
namespace {

using t_key = std::tuple<std::string, int, std::string>;

struct t_remembered {
    std::mutex lock;
    std::map<t_key, t_pop3_capabilities> answers;
};

// The one place of the process that holds the answers, made on first use.
t_remembered& remembered() {
    // A function-local static is built once, even when several threads call this first at the same
    // time.
    static t_remembered r;
    return r;
}

}  // namespace

bool lists_capability(std::string_view listing, std::string_view name) {
    for (std::string_view rest = listing; !rest.empty();) {
        const std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Only the first word counts: "  pipelining 5" becomes "pipelining", which matches
        // "PIPELINING".
        line = line.substr(0, line.find_first_of(" \t"));
        if (line.size() == name.size() &&
            std::equal(line.begin(), line.end(), name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
            return true;
        // A last line without CR LF has now been checked.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    return false;
}

std::optional<t_pop3_capabilities> remembered_capabilities(const std::string& host, int port, const std::string& user) {
    t_remembered& r = remembered();
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.answers.find(t_key(host, port, user));
    if (found == r.answers.end()) return std::nullopt;
    return found->second;
}

void remember_capabilities(const std::string& host, int port, const std::string& user, t_pop3_capabilities capabilities) {
    t_remembered& r = remembered();
    std::lock_guard<std::mutex> guard(r.lock);
    // Inserts a new entry or replaces the account's earlier one.
    r.answers[t_key(host, port, user)] = capabilities;
}

void forget_capabilities(const std::string& host, int port, const std::string& user) {
    t_remembered& r = remembered();
    std::lock_guard<std::mutex> guard(r.lock);
    r.answers.erase(t_key(host, port, user));
}

void forget_all_capabilities() {
    t_remembered& r = remembered();
    std::lock_guard<std::mutex> guard(r.lock);
    r.answers.clear();
}

}  // namespace zv

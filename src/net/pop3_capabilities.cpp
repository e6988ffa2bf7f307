#include "net/pop3_capabilities.h"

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
    static t_remembered r;
    return r;
}

}  // namespace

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

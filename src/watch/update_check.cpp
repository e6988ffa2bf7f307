#include "watch/update_check.h"

#include <algorithm>

#include "accounts/RegistryN.h"
#include "net/http.h"

namespace zv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool four_numbers(std::string_view s) {
    const bool only_digits_and_dots =
        std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    return !s.empty() && only_digits_and_dots && std::count(s.begin(), s.end(), '.') == 3;
}

}  // namespace

std::string announced_version(std::string_view answer, std::string_view program_version) {
    const std::string_view latest = trimmed(answer);
    if (latest == program_version || !four_numbers(latest)) return {};
    return std::string(latest);
}

std::string update_address(const t_registry& settings) {
    if (!settings.is_yes("CheckNewVersion")) return {};
    return std::string(trimmed(settings.get("UpdateURL")));
}

t_update_check::t_update_check(t_post post, t_fetch fetch) : post_(std::move(post)), fetch_(std::move(fetch)) {
    if (!fetch_)
        fetch_ = [](const std::string& url, const std::atomic<std::int32_t>* stop) { return http_get(url, stop); };
}

t_update_check::~t_update_check() { stop(); }

bool t_update_check::start(const std::string& url, std::function<void(const std::string&)> on_answer) {
    if (url.empty() || running()) return false;
    stop();  // a finished worker is joined before the next one
    shared_ = std::make_shared<t_shared>();
    worker_ = std::thread([url, shared = shared_, fetch = fetch_, post = post_, on_answer = std::move(on_answer)] {
        std::string answer;
        try {
            answer = fetch(url, &shared->stop);
        } catch (const std::exception&) {
            answer.clear();  // a failed check ends silently
        }
        if (shared->stop.load() != 0) return;
        // The answer is handled on the main thread, and only if no stop came meanwhile (the
        // main thread raises the flag, so both are looked at there).
        post([shared, on_answer, answer = std::move(answer)] {
            if (shared->stop.load() != 0) return;
            shared->answered = true;
            on_answer(answer);
        });
    });
    return true;
}

void t_update_check::stop() {
    if (shared_) shared_->stop = -1;
    if (worker_.joinable()) worker_.join();
}

bool t_update_check::running() const { return shared_ && shared_->stop.load() == 0 && !shared_->answered.load(); }

}  // namespace zv

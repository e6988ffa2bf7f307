#include "watch/update_check.h"

#include <array>
#include <optional>

#include "accounts/RegistryN.h"
#include "net/http.h"
#include "platform/codepage.h"

namespace zv {
namespace {

constexpr std::size_t max_digits = 5;

// A build number: major, minor, release, build.
using t_version = std::array<std::uint32_t, 4>;

// The four numbers of a version text, or nothing when it is no version.
std::optional<t_version> parse_version(std::string_view text) {
    t_version version{};
    std::size_t field = 0, digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++field == version.size()) return std::nullopt;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < max_digits) {
            version[field] = version[field] * 10 + static_cast<std::uint32_t>(c - '0');
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || field != version.size() - 1) return std::nullopt;
    return version;
}

}  // namespace

std::string announced_version(std::string_view answer, std::string_view program_version) {
    const std::string_view latest = trim_controls(answer);
    const std::optional<t_version> theirs = parse_version(latest);
    const std::optional<t_version> ours = parse_version(program_version);
    if (!theirs || !ours || *theirs <= *ours) return {};
    return std::string(latest);
}

std::string update_address(const t_registry& settings) {
    if (!settings.is_yes("CheckNewVersion")) return {};
    return std::string(trim_controls(settings.get("UpdateURL")));
}

std::string update_address_problem(std::string_view url) {
    if (url.empty() || fetchable_url(url)) return {};
    return "update check: UpdateURL \"" + std::string(url.substr(0, 200)) +
           "\" does not begin with http:// or https://; no request was made";
}

t_update_check::t_update_check(t_post post, t_fetch fetch) : post_(std::move(post)), fetch_(std::move(fetch)) {
    if (!fetch_)
        fetch_ = [](const std::string& url, const std::atomic<std::int32_t>* stop) { return http_get(url, stop); };
}

t_update_check::~t_update_check() { stop(); }

bool t_update_check::start(const std::string& url, std::function<void(const std::string&)> on_answer) {
    if (running()) return false;
    problem_ = update_address_problem(url);
    if (url.empty() || !problem_.empty()) return false;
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

// The check for a newer build: one GET of a small text file that holds the number of the latest
// build, made on a worker thread so that start-up never waits for it. The answer is judged on the
// main thread; a notice is worth showing only for a version higher than the program's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace zv {

class t_registry;

// The version the server's answer names when it is worth a notice: the answer without surrounding
// blanks and line ends, if it is a version higher than `program_version`; "" otherwise (the same
// or an older build, or no version). A version is exactly four numbers of one to five decimal
// digits each, joined by "."; two versions compare number by number from the first.
std::string announced_version(std::string_view answer, std::string_view program_version);

// The address to ask, or "" when no request is to be made: CheckNewVersion is not "yes", or the
// setting UpdateURL is empty (the default: the program asks no server the user did not choose).
std::string update_address(const t_registry& settings);

// Why the address cannot be asked (it is not http:// or https://), as a line for the program's
// log; "" when it can be.
std::string update_address_problem(std::string_view url);

class t_update_check {
public:
    // Hands a function to the main thread without waiting for it to run there.
    using t_post = std::function<void(std::function<void()>)>;
    // Fetches the body of an address, or "" on any failure; it gives up when the flag is raised.
    using t_fetch = std::function<std::string(const std::string& url, const std::atomic<std::int32_t>* stop)>;

    explicit t_update_check(t_post post, t_fetch fetch = {});
    ~t_update_check();
    t_update_check(const t_update_check&) = delete;
    t_update_check& operator=(const t_update_check&) = delete;

    // Starts the request on a worker thread; `on_answer` gets the raw answer on the main thread,
    // unless stop() came first. False (nothing started) when a request runs already, `url` is
    // empty, or it is no address to ask (problem() then says why).
    bool start(const std::string& url, std::function<void(const std::string& answer)> on_answer);
    // Raises the stop flag and waits for the worker, which leaves its request at once. Called on
    // the main thread; an answer posted before it is dropped.
    void stop();
    // A request runs and its answer has not been handled yet.
    bool running() const;
    // Why the last start() made no request for its address; "" when it made one.
    const std::string& problem() const { return problem_; }

private:
    struct t_shared {
        std::atomic<std::int32_t> stop{0};
        std::atomic<bool> answered{false};
    };
    t_post post_;
    t_fetch fetch_;
    std::shared_ptr<t_shared> shared_;
    std::thread worker_;
    std::string problem_;
};

}  // namespace zv

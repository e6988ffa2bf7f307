// The new-mail rule (has_new_mail) on unique-id listings of mail boxes from 1,000 to 100,000
// messages, against its old form as the peer: for every id of the new listing a search through the
// whole old listing, which made a check of a 40,000-message box hold the window for seconds.
//
// The listings are what a server sends for a box from which the first tenth of the messages was
// deleted since the last check: every remaining message renumbered, no new one. Every id is looked
// up and none ends the search early. Our form is also run on the same ids in a shuffled order
// (a server that lists in another order each time), which it cannot follow in order and must
// look up in its index: its slowest case.
//
// Before anything is timed, both forms are run on every size and on a listing with one new id,
// and must agree. After the Google Benchmark runs, a summary gives the median of a few std::chrono
// runs of each form at the sizes the peer finishes, their ratio, and our time at 100,000 ids
// against the 50 ms that a check may cost the main thread at most.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "watch/watch_logic.h"

namespace {

using zv::has_new_mail;

constexpr int summary_repetitions = 5;
constexpr int peer_sizes[] = {1000, 5000, 10000};
constexpr int our_sizes[] = {1000, 5000, 10000, 40000, 100000};
constexpr double budget_ms = 50;  // at 100,000 ids

// The peer: the rule as it was, line by line with a search of the whole old listing for each id.
bool has_new_mail_quadratic(std::string_view old_listing, std::string_view new_listing) {
    const std::string old_text = std::string(old_listing) + "\r";
    const std::string new_text = std::string(new_listing) + "\r";
    std::string line;
    for (char c : new_text) {
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        const std::size_t first = line.find_first_not_of("0123456789");
        const std::string id = first == std::string::npos ? line : line.substr(first, 1024);
        if (!id.empty() && old_text.find(id + "\r") == std::string::npos) return true;
        line.clear();
    }
    return false;
}

struct listings {
    std::string old_listing;   // n messages
    std::string new_listing;   // the same box with its first tenth deleted: renumbered, nothing new
    std::string with_new;      // that, plus one message with a new id at the end
    std::string shuffled;      // new_listing's ids in another order
};

// Unique ids like a maildir server's: 24 characters of letters and digits.
listings make_listings(int n) {
    std::mt19937 random(20240611u + static_cast<unsigned>(n));
    const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> ids;
    ids.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        std::string id(24, ' ');
        for (char& c : id) c = alphabet[random() % (sizeof alphabet - 1)];
        ids.push_back(std::move(id));
    }
    listings l;
    for (int i = 0; i < n; ++i) l.old_listing += std::to_string(i + 1) + " " + ids[i] + "\r\n";
    int number = 1;
    for (int i = n / 10; i < n; ++i) l.new_listing += std::to_string(number++) + " " + ids[i] + "\r\n";
    l.with_new = l.new_listing + std::to_string(number) + " " + ids[n] + "\r\n";
    std::vector<std::string> kept(ids.begin() + n / 10, ids.begin() + n);
    std::shuffle(kept.begin(), kept.end(), random);
    number = 1;
    for (const std::string& id : kept) l.shuffled += std::to_string(number++) + " " + id + "\r\n";
    return l;
}

using rule = bool (*)(std::string_view, std::string_view);

double run_ms(rule f, const std::string& old_listing, const std::string& new_listing) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f(old_listing, new_listing));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median_ms(rule f, const std::string& old_listing, const std::string& new_listing) {
    std::vector<double> runs;
    for (int i = 0; i < summary_repetitions; ++i) runs.push_back(run_ms(f, old_listing, new_listing));
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

void register_benchmark(const std::string& name, rule f, const std::string& old_listing, const std::string& new_listing) {
    benchmark::RegisterBenchmark(name.c_str(), [f, &old_listing, &new_listing](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(f(old_listing, new_listing));
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<std::pair<int, listings>> work;
    for (int n : our_sizes) work.emplace_back(n, make_listings(n));
    const auto at = [&](int n) -> const listings& {
        return std::find_if(work.begin(), work.end(), [n](const auto& w) { return w.first == n; })->second;
    };

    // Both forms must give the same answers before their times mean anything.
    for (const auto& [n, l] : work) {
        if (has_new_mail(l.old_listing, l.new_listing) || !has_new_mail(l.old_listing, l.with_new) ||
            has_new_mail(l.old_listing, l.shuffled)) {
            std::fprintf(stderr, "bench_watch: wrong answer at %d ids\n", n);
            return 1;
        }
    }
    for (int n : peer_sizes) {
        const listings& l = at(n);
        if (has_new_mail_quadratic(l.old_listing, l.new_listing) || !has_new_mail_quadratic(l.old_listing, l.with_new) ||
            has_new_mail_quadratic(l.old_listing, l.shuffled)) {
            std::fprintf(stderr, "bench_watch: the peer disagrees at %d ids\n", n);
            return 1;
        }
    }

    for (const auto& [n, l] : work)
        register_benchmark("BM_has_new_mail/" + std::to_string(n), has_new_mail, l.old_listing, l.new_listing);
    for (const auto& [n, l] : work)
        register_benchmark("BM_has_new_mail_shuffled/" + std::to_string(n), has_new_mail, l.old_listing, l.shuffled);
    for (int n : peer_sizes)
        register_benchmark("BM_quadratic_peer/" + std::to_string(n), has_new_mail_quadratic, at(n).old_listing,
                           at(n).new_listing);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nmedian of %d std::chrono runs, a listing of n ids against one with its first tenth deleted:\n\n",
                summary_repetitions);
    std::printf("%8s %12s %14s %12s %10s\n", "ids", "ours ms", "shuffled ms", "peer ms", "peer/ours");
    for (int n : our_sizes) {
        const listings& l = at(n);
        const double ours = median_ms(has_new_mail, l.old_listing, l.new_listing);
        const double shuffled = median_ms(has_new_mail, l.old_listing, l.shuffled);
        if (std::find(std::begin(peer_sizes), std::end(peer_sizes), n) == std::end(peer_sizes)) {
            std::printf("%8d %12.3f %14.3f %12s %10s\n", n, ours, shuffled, "-", "-");
            continue;
        }
        const double peer = median_ms(has_new_mail_quadratic, l.old_listing, l.new_listing);
        std::printf("%8d %12.3f %14.3f %12.3f %9.1fx\n", n, ours, shuffled, peer, peer / ours);
    }
    const listings& top = at(100000);
    const double slowest = std::max(median_ms(has_new_mail, top.old_listing, top.new_listing),
                                    median_ms(has_new_mail, top.old_listing, top.shuffled));
    std::printf("\n100,000 ids, the slower order: %.3f ms, %s the budget of %.0f ms\n", slowest,
                slowest < budget_ms ? "within" : "OVER", budget_ms);
    return slowest < budget_ms ? 0 : 1;
}

// Our POP3 client against a local Dovecot, the C++ half of the POP3 benchmark (bench/pop3-bench runs
// it next to bench/pop3_peer.py, which does the same work with Python's poplib).
//
//   bench_pop3 prepare --servers DIR [--check-messages 20] [--accounts 200] [--account-messages 3]
//                      [--big-messages 10000]
//       fills the mail boxes of the test servers in DIR (tests/servers/pop3-servers): alice gets
//       the check mail box, bench0.. the accounts' mail boxes, bob the big one. Every mail box is
//       cleared first. The messages are written straight into the maildirs.
//   bench_pop3 run --host H --port P --test a|b|c|d [--repeat 200] [--accounts 200]
//                  [--messages 10000] [--trace]
//       (a) --repeat checks of alice one after the other: greeting, AUTH probe, login, STAT, UIDL,
//           QUIT (pop3_check_headers with no LIST/TOP pass and the UIDL listing);
//       (b) the same check of bench0..bench<accounts-1> at once, one thread each;
//       (c) bob: STAT, UIDL, LIST and TOP n 0 of every message (pop3_check), headers kept;
//       (d) bob: messages 1..--messages read whole with RETR (pop3_read), messages kept.
//       Prints one "RESULT key=value..." line: the wall time of the work and counts of what came
//       back, which the driver compares with the peer's. --trace adds the mean time per command.
//
// Line counts and content bytes are taken the way poplib reports them: a message or header split
// into lines without their line ends, dot-unstuffed; "octets" is poplib's count (the unstuffed
// lines with CR LF each).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/events.h"
#include "net/pop3.h"
#include "support/test_servers.h"

namespace {

using t_clock = std::chrono::steady_clock;

struct t_options {
    std::string command;
    std::string servers;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string test;
    int repeat = 200;
    int accounts = 200;
    int messages = 10000;
    int check_messages = 20;
    int account_messages = 3;
    int big_messages = 10000;
    bool trace = false;
};

const std::string check_user = "alice", check_password = "alicepw";
const std::string big_user = "bob", big_password = "bobpw";
const std::string account_password = "benchpw";

// ---- mail boxes ---------------------------------------------------------------------------------

// A small plain-text message, different for every user and number; some body lines begin with a
// dot, so that both clients have dot-stuffed lines to undo.
std::string make_message(const std::string& user, int n) {
    std::string m;
    const std::string num = std::to_string(n);
    m += "Return-Path: <sender" + std::to_string(n % 17) + "@example.org>\r\n";
    m += "From: Sender " + std::to_string(n % 17) + " <sender" + std::to_string(n % 17) + "@example.org>\r\n";
    m += "To: " + user + "@example.org\r\n";
    m += "Subject: Benchmark message " + num + " for " + user + "\r\n";
    m += "Date: Mon, 2 Sep 2024 10:" + std::to_string(10 + n % 50) + ":00 +0000\r\n";
    m += "Message-ID: <" + num + "." + user + "@zv-bench.example.org>\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=us-ascii\r\n";
    m += "\r\n";
    m += "Hello " + user + ",\r\n";
    for (int k = 0; k < 3 + n % 5; ++k)
        m += "this is line " + std::to_string(k) + " of message " + num + ", a few words to fill it.\r\n";
    if (n % 3 == 0) m += ".a line that begins with a dot\r\n";
    if (n % 7 == 0) m += ".\r\n";
    m += "-- \r\nThe benchmark\r\n";
    return m;
}

int prepare(const t_options& o) {
    zv::testing::TestServers servers(o.servers);
    if (!servers.available()) {
        std::fprintf(stderr, "bench_pop3: no servers in %s\n", o.servers.c_str());
        return 1;
    }
    auto fill = [&](const std::string& user, int count) {
        servers.clear(user);
        for (int n = 1; n <= count; ++n) servers.deliver(user, make_message(user, n));
    };
    fill(check_user, o.check_messages);
    for (int i = 0; i < o.accounts; ++i) fill("bench" + std::to_string(i), o.account_messages);
    fill(big_user, o.big_messages);
    std::printf("prepared: %s %d messages, bench0..bench%d %d each, %s %d messages\n", check_user.c_str(),
                o.check_messages, o.accounts - 1, o.account_messages, big_user.c_str(), o.big_messages);
    return 0;
}

// ---- counting what came back ------------------------------------------------------------------

struct t_counts {
    long long sessions = 0, failed = 0;
    long long stat_messages = 0;  // sum of the STAT counts
    long long uidl = 0;           // UIDL listing lines
    long long list = 0;           // LIST lines
    long long messages = 0;       // headers (c) or messages (d)
    long long lines = 0;          // their lines, as poplib splits them
    long long content = 0;        // the bytes of those lines without line ends
    long long octets = 0;         // the same lines each with CR LF

    void add(const t_counts& c) {
        sessions += c.sessions;
        failed += c.failed;
        stat_messages += c.stat_messages;
        uidl += c.uidl;
        list += c.list;
        messages += c.messages;
        lines += c.lines;
        content += c.content;
        octets += c.octets;
    }
};

// The lines of a listing or a message text ("a\r\nb\r\n" is two lines, "a\r\nb" too).
void count_lines(std::string_view text, long long& lines, long long& content) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++lines;
        content += static_cast<long long>(line.size());
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Mean time from sending a command to each event that answers it, by command verb and event.
struct t_trace {
    std::mutex lock;
    std::map<std::string, std::pair<double, long long>> totals;  // key -> (microseconds, count)

    void add(const std::string& key, t_clock::duration d) {
        std::lock_guard<std::mutex> guard(lock);
        auto& t = totals[key];
        t.first += std::chrono::duration<double, std::micro>(d).count();
        ++t.second;
    }
    void print() {
        for (const auto& [key, t] : totals)
            std::printf("TRACE %-28s n=%-7lld mean=%9.1f us total=%9.1f ms\n", key.c_str(), t.second,
                        t.first / static_cast<double>(t.second), t.first / 1000.0);
    }
};

// One session's view of its events.
struct t_session_log {
    t_counts counts;
    std::string error;
    std::vector<std::string> kept;  // headers (c) or messages (d)
    bool keep = false;
    bool reading = false;  // pop3_read: kind 6 carries the length, not the LIST line
    t_trace* trace = nullptr;
    t_clock::time_point started, last_sent;
    std::string verb = "connect";

    zv::t_event_proc proc() {
        return [this](std::int32_t kind, std::intptr_t value, const char* text, void*) -> std::int32_t {
            if (trace) note(kind, text);
            switch (kind) {
            case zv::ev_count: counts.stat_messages += value; break;
            case zv::ev_uidl: {
                long long content = 0;
                count_lines(text, counts.uidl, content);
                break;
            }
            case zv::ev_message: {
                // Check: value is the LIST line; read: the text's length (the text may hold NULs).
                std::string_view body;
                if (reading) {
                    body = std::string_view(text, static_cast<std::size_t>(value));
                } else {
                    body = text;
                    if (value && *reinterpret_cast<const char*>(value)) ++counts.list;
                }
                ++counts.messages;
                long long lines = 0, content = 0;
                count_lines(body, lines, content);
                counts.lines += lines;
                counts.content += content;
                counts.octets += content + 2 * lines;
                if (keep) kept.emplace_back(body);
                break;
            }
            case zv::ev_protocol_error:
            case zv::ev_socket_error:
                if (error.empty()) error = std::to_string(kind) + "/" + std::to_string(value) + ": " + (text ? text : "");
                break;
            default: break;
            }
            return 0;
        };
    }

    void note(std::int32_t kind, const char* text) {
        const auto now = t_clock::now();
        switch (kind) {
        case zv::ev_sent: {
            std::string_view t = text;
            std::string v(t.substr(0, t.find_first_of(" \r")));
            // The secret lines of AUTH LOGIN show as stars.
            verb = v == "******" ? (verb == "AUTH-LOGIN" ? "AUTH-user" : "AUTH-pass")
                                 : (v == "AUTH" && t.size() > 6 ? "AUTH-LOGIN" : v);
            last_sent = now;
            break;
        }
        case zv::ev_received:
            trace->add(verb == "connect" ? "greeting (from start)" : verb + " reply", now - (verb == "connect" ? started : last_sent));
            break;
        case zv::ev_count: break;
        case zv::ev_uidl: trace->add("UIDL listing", now - last_sent); break;
        case zv::ev_message: trace->add(verb + " text", now - last_sent); break;
        default: break;
        }
    }
};

struct t_run_result {
    double seconds = 0;
    t_counts counts;
    std::string first_error;
};

// One check of a mail box as the program does it: no LIST/TOP pass, the UIDL listing.
void check_once(const t_options& o, const std::string& user, const std::string& password, t_session_log& log) {
    log.started = t_clock::now();
    log.verb = "connect";
    const bool ok = zv::pop3_check_headers(o.host, user, password, o.port, log.proc(), nullptr, nullptr,
                                           zv::pop3_no_list | zv::pop3_want_uidl);
    if (log.trace) log.trace->add("session (start to return)", t_clock::now() - log.started);
    ++log.counts.sessions;
    if (!ok) ++log.counts.failed;
}

t_run_result run_test(const t_options& o, t_trace* trace) {
    t_run_result r;
    auto take = [&](t_session_log& log) {
        r.counts.add(log.counts);
        if (r.first_error.empty()) r.first_error = log.error;
    };
    if (o.test == "a") {
        t_session_log log;
        log.trace = trace;
        const auto start = t_clock::now();
        for (int i = 0; i < o.repeat; ++i) check_once(o, check_user, check_password, log);
        r.seconds = std::chrono::duration<double>(t_clock::now() - start).count();
        take(log);
    } else if (o.test == "b") {
        std::vector<t_session_log> logs(static_cast<std::size_t>(o.accounts));
        for (auto& log : logs) log.trace = trace;
        std::vector<std::thread> threads;
        threads.reserve(logs.size());
        const auto start = t_clock::now();
        for (int i = 0; i < o.accounts; ++i)
            threads.emplace_back([&o, &logs, i] {
                check_once(o, "bench" + std::to_string(i), account_password, logs[static_cast<std::size_t>(i)]);
            });
        for (auto& t : threads) t.join();
        r.seconds = std::chrono::duration<double>(t_clock::now() - start).count();
        for (auto& log : logs) take(log);
    } else if (o.test == "c") {
        t_session_log log;
        log.trace = trace;
        log.keep = true;
        log.kept.reserve(static_cast<std::size_t>(o.messages));
        const auto start = t_clock::now();
        log.started = start;
        const bool ok = zv::pop3_check(o.host, big_user, big_password, o.port, log.proc(), nullptr, nullptr,
                                       zv::pop3_want_uidl, 0);
        r.seconds = std::chrono::duration<double>(t_clock::now() - start).count();
        ++log.counts.sessions;
        if (!ok) ++log.counts.failed;
        take(log);
    } else if (o.test == "d") {
        std::string requests;
        for (int n = 1; n <= o.messages; ++n) requests += (n > 1 ? ";" : "") + std::to_string(n);
        t_session_log log;
        log.trace = trace;
        log.keep = true;
        log.reading = true;
        log.kept.reserve(static_cast<std::size_t>(o.messages));
        const auto start = t_clock::now();
        log.started = start;
        const bool ok =
            zv::pop3_read(o.host, big_user, big_password, requests, o.port, log.proc(), nullptr, nullptr, 0);
        r.seconds = std::chrono::duration<double>(t_clock::now() - start).count();
        ++log.counts.sessions;
        if (!ok) ++log.counts.failed;
        take(log);
    } else {
        std::fprintf(stderr, "bench_pop3: unknown test %s\n", o.test.c_str());
        std::exit(2);
    }
    return r;
}

int run(const t_options& o) {
    if (o.port <= 0) {
        std::fprintf(stderr, "bench_pop3: --port is needed\n");
        return 2;
    }
    t_trace trace;
    const t_run_result r = run_test(o, o.trace ? &trace : nullptr);
    const t_counts& c = r.counts;
    std::printf("RESULT side=ours test=%s seconds=%.6f sessions=%lld failed=%lld stat=%lld uidl=%lld list=%lld "
                "messages=%lld lines=%lld content=%lld octets=%lld\n",
                o.test.c_str(), r.seconds, c.sessions, c.failed, c.stat_messages, c.uidl, c.list, c.messages, c.lines,
                c.content, c.octets);
    if (!r.first_error.empty()) std::printf("ERROR side=ours test=%s %s\n", o.test.c_str(), r.first_error.c_str());
    if (o.trace) trace.print();
    std::fflush(stdout);
    return c.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    t_options o;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pop3 prepare --servers DIR | run --port P --test a|b|c|d [options]\n");
        return 2;
    }
    o.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bench_pop3: %s wants a value\n", argv[i]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--servers") o.servers = next();
        else if (a == "--host") o.host = next();
        else if (a == "--port") o.port = std::atoi(next());
        else if (a == "--test") o.test = next();
        else if (a == "--repeat") o.repeat = std::atoi(next());
        else if (a == "--accounts") o.accounts = std::atoi(next());
        else if (a == "--messages") o.messages = std::atoi(next());
        else if (a == "--check-messages") o.check_messages = std::atoi(next());
        else if (a == "--account-messages") o.account_messages = std::atoi(next());
        else if (a == "--big-messages") o.big_messages = std::atoi(next());
        else if (a == "--trace") o.trace = true;
        else {
            std::fprintf(stderr, "bench_pop3: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    try {
        if (o.command == "prepare") return prepare(o);
        if (o.command == "run") return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_pop3: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "bench_pop3: unknown command %s\n", o.command.c_str());
    return 2;
}

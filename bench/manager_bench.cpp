// The mail manager's inbox list under a big mail box: 100,000 records built through add_message
// from LIST lines, a UIDL listing and TOP texts, as the list worker's reports deliver them. The
// TOP texts are the messages of the benchmark corpus (bench/mail_corpus) behind the trace fields
// a real server adds (Received lines, a DKIM signature), cut as "TOP n 0" (headers only: the
// listing of the command line and of the WAN benchmark) and as "TOP n 20" (the manager window's
// default, BodyWithHeader "yes" with BodyLines 20).
//
// Each run is a child process of its own, so that its peak memory (VmHWM) is its own. Beside the
// inbox list runs a plain baseline: the same header summaries kept in a std::vector of structs
// of std::string; the ratio shows what the record table costs over it.
//
//   bench_manager [--messages 100000] [--rounds 3]
//
// Prints per configuration the median build time (wall and CPU) of each side, the ratio of their
// CPU times, and the peak memory of each side's process; the targets are 2 s and 300 MB for
// 100,000 messages.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/RegistryN.h"
#include "mail_corpus.h"
#include "manager/message_list.h"
#include "mime/summary.h"

namespace fs = std::filesystem;

namespace {

struct quiet_boxes : zv::t_message_boxes {
    void warning(const std::string&) override {}
    void error(const std::string&) override {}
    void information(const std::string&) override {}
    bool question(const std::string&) override { return true; }
};

// The trace fields in front of a delivered message; about 1.2 KB, different for each message.
std::string trace_fields(int n) {
    const std::string id = std::to_string(n);
    std::string t;
    for (int hop = 0; hop < 3; ++hop)
        t += "Received: from relay" + std::to_string(hop) + ".example.net (relay" + std::to_string(hop) +
             ".example.net [192.0.2." + std::to_string(hop + 10) + "])\r\n\tby mx.example.org (Postfix) with ESMTPS id " +
             id + "A" + std::to_string(hop) + "\r\n\tfor <user@example.org>; Mon, 2 Sep 2024 10:00:0" +
             std::to_string(hop) + " +0000 (UTC)\r\n";
    t += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=mail; t=1725271200;\r\n"
         "\tbh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
         "\th=From:To:Subject:Date:Message-ID:MIME-Version:Content-Type;\r\n"
         "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSBidXQgaXQgaXMgYXMgbG9uZyBhcyBvbmUgd291bGQgYmUg" + id +
         "\r\n\tYW5kIGl0IGZpbGxzIHRoZSBoZWFkZXIgbGlrZSBhIHJlYWwgb25lIGRvZXMgaW4gYSBtYWlsIGJveCBvZiBhIHVzZXI=\r\n";
    return t;
}

// The corpus cut as TOP texts are, without the last line end (as the session hands them on). Only
// these are kept, so that the whole corpus does not weigh on the runs' memory.
using t_tops = std::vector<std::string>;
t_tops tops_of(const std::vector<zvbench::t_mail>& corpus, int lines) {
    t_tops tops;
    for (const zvbench::t_mail& m : corpus) {
        std::string_view top = zvbench::top_of(m.text, lines);
        if (top.ends_with("\r\n")) top.remove_suffix(2);
        tops.emplace_back(top);
    }
    return tops;
}

// The TOP text of message n: a corpus message behind its own trace fields.
void top_text(const t_tops& tops, int n, std::string& out) {
    out = trace_fields(n);
    out.append(tops[static_cast<std::size_t>(n) % tops.size()]);
}

std::string uidl_listing(int count) {
    std::string listing;
    for (int n = 1; n <= count; ++n) listing += std::to_string(n) + " 1725271200." + std::to_string(n) + "\r\n";
    listing.resize(listing.size() - 2);
    return listing;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The baseline's record: the same values as plain members.
struct plain_message {
    int number = 0, size = 0, priority = 0, flags = 0;
    std::string id, uidl, from, to, subject, date, header, source;
};

struct measured {
    double seconds = 0;
    double cpu = 0;  // the process's CPU time for the build: less swayed by other programs on the machine
    long peak = 0;
    long records = 0;
};

measured build_table(const t_tops& tops, int count, int lines) {
    char root[] = "/tmp/zv-manager-bench-XXXXXX";
    if (!mkdtemp(root)) std::exit(2);
    quiet_boxes boxes;
    zv::t_registry_places places;
    places.program_file = fs::path(root) / "zidirevor";
    places.settings_file = fs::path(root) / "Setup.ini";
    places.system_settings_file = fs::path(root) / "none.ini";
    places.resource_folder = root;
    places.read_only = true;
    zv::t_registry settings(places, boxes);
    settings.set("BodyWithHeader", lines > 0 ? "yes" : "no");
    settings.set("BodyLines", std::to_string(std::max(lines, 1)));
    zv::t_message_list list(settings);
    zv::t_record* account = settings.accounts.get_item(0);
    std::string text;
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const zv::t_uidl_index uidls(uidl_listing(count));  // made once per account by the worker
    for (int n = 1; n <= count; ++n) {
        top_text(tops, n, text);
        const std::string line = std::to_string(n) + " " + std::to_string(text.size() + 4000);
        list.add_message(line, text, account, uidls);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    fs::remove_all(root);
    return {seconds, cpu, peak_kib(), list.count()};
}

measured build_baseline(const t_tops& tops, int count, int) {
    std::vector<plain_message> list;
    std::string text;
    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const std::string listing = uidl_listing(count);
    for (int n = 1; n <= count; ++n) {
        top_text(tops, n, text);
        const zv::t_header_summary s = zv::header_summary(text, false);
        plain_message m;
        m.number = n;
        m.size = static_cast<int>(text.size()) + 4000;
        m.uidl = "1725271200." + std::to_string(n);
        m.id = s.value("Message-Id");
        m.from = s.value("From");
        m.to = s.value("To");
        m.subject = s.value("Subject");
        m.date = s.value("Date");
        m.priority = std::atoi(s.value("X-Priority").c_str());
        m.flags = s.value("Attachment").empty() ? 0 : 1;
        m.header = text;
        list.push_back(std::move(m));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, cpu_seconds() - cpu_start, peak_kib(), static_cast<long>(list.size())};
}

// Runs the build in a child process and reads its figures back through a pipe.
measured in_child(measured (*build)(const t_tops&, int, int),
                  const t_tops& tops, int count, int lines) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const measured m = build(tops, count, lines);
        if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    measured m;
    const bool ok = read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_manager: a run failed\n");
        std::exit(1);
    }
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int count = 100000, rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--messages")) count = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    }
    t_tops tops[2];
    {
        const std::vector<zvbench::t_mail> corpus = zvbench::make_mail_corpus(2000, 20240902);
        tops[0] = tops_of(corpus, 0);
        tops[1] = tops_of(corpus, 20);
    }
    std::printf("inbox list of %d messages through add_message (median of %d runs, each in its own process)\n", count,
                rounds);
    std::printf("%-9s %9s %9s %9s %9s %9s %7s %11s %11s\n", "TOP lines", "avg text", "table s", "cpu s", "baseline",
                "cpu s", "ratio", "table MB", "baseline MB");
    int status = 0;
    for (int lines : {0, 20}) {
        std::vector<double> table_s, base_s, table_cpu, base_cpu;
        long table_peak = 0, base_peak = 0;
        for (int r = 0; r < rounds; ++r) {
            const t_tops& t_in = tops[lines == 0 ? 0 : 1];
            const measured t = in_child(build_table, t_in, count, lines);
            const measured b = in_child(build_baseline, t_in, count, lines);
            if (t.records != count || b.records != count) {
                std::fprintf(stderr, "bench_manager: %ld and %ld records instead of %d\n", t.records, b.records, count);
                return 1;
            }
            table_s.push_back(t.seconds);
            base_s.push_back(b.seconds);
            table_cpu.push_back(t.cpu);
            base_cpu.push_back(b.cpu);
            table_peak = std::max(table_peak, t.peak);
            base_peak = std::max(base_peak, b.peak);
        }
        std::size_t bytes = 0;
        std::string text;
        for (int n = 1; n <= 1000; ++n) {
            top_text(tops[lines == 0 ? 0 : 1], n, text);
            bytes += text.size();
        }
        const double t = median(table_s), b = median(base_s), tc = median(table_cpu), bc = median(base_cpu);
        std::printf("%-9d %7zu B %9.3f %9.3f %9.3f %9.3f %7.2f %11.1f %11.1f\n", lines, bytes / 1000, t, tc, b, bc, tc / bc,
                    table_peak / 1024.0, base_peak / 1024.0);
        if (count == 100000 && (t > 2.0 || table_peak > 300 * 1024)) status = 1;
    }
    std::printf("targets for 100,000 messages: under 2 s and under 300 MB (exit status 1 when missed)\n");
    return status;
}

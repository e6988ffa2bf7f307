// The record tables under an inbox-sized load: 100,000 messages of the mail manager's message list
// (14 fields), filled from rows of texts, sorted by date and by sender and date, searched with
// findorder, saved to and loaded from an "MT1.1" stream.
//
// Every operation is timed twice: on a TMemoTableX, and on a plain baseline (a std::vector of
// structs) that does the same work with the same text conversions, the same comparison rules and
// the same stream format. The baseline shows what the work costs without the table's machinery.
//
// Before anything is timed, both sides are run once and checked against each other: the same
// records after filling, the same order after each sort, findorder finding every key, byte-equal
// streams, and both loading back to the same 100,000 records. A mismatch of the sort, stream or
// load stops the program; a findorder that misses keys is reported and makes the exit status 1.
//
// After the Google Benchmark runs, a summary is printed from separate std::chrono runs (the
// median of a few repetitions of each operation), with the table-to-baseline ratio per operation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "records/MemoBaseX.h"
#include "records/MemoStream.h"

namespace {

using zv::t_fieldtype;
using zv::t_texts;

// Sets the number of rows, and the sizes of blob_of and the id range, for both sides; the table
// and the baseline always hold the same count, and each check compares against it.
constexpr int record_count = 100000;
// Keys are drawn with replacement from the rows, so one message can be looked up more than once,
// but every key matches a message that exists.
constexpr int lookup_count = 100000;
// A fixed seed gives the same workload on every run, so timings from different runs compare the
// same data.
constexpr unsigned seed = 20240611;
constexpr int summary_repetitions = 5;   // std::chrono runs per operation for the summary (median)
// The number of Google Benchmark iterations is this divided by the first checked run's time,
// clamped to 1..10000. For example, a 40 ms first run gives 25 iterations.
constexpr double bench_target_ms = 1000;  // aimed-at time of each Google Benchmark run

// ---- the inbox fields ----------------------------------------------------------------------

struct field_def {
    const char* name;
    t_fieldtype type;
    std::int32_t size;
};

// The order here is the field order of the table, of every row of texts and of the stream, and it
// must match the f_ enum below. Sizes are passed to addfield and written to the baseline's stream
// as they stand.
constexpr std::array<field_def, 14> inbox_fields = {{
    {"id", zv::ftIntg, 10},
    {"account", zv::ftChar, 32},
    {"num", zv::ftIntg, 10},
    {"uidl", zv::ftChar, 70},
    {"from", zv::ftChar, 128},
    {"to", zv::ftChar, 128},
    {"subject", zv::ftChar, 255},
    {"date", zv::ftDttm, 19},
    {"size", zv::ftIntg, 10},
    {"attach", zv::ftIntg, 3},
    {"priority", zv::ftIntg, 1},
    {"mailer", zv::ftChar, 64},
    {"state", zv::ftIntg, 2},
    {"body", zv::ftBlob, 0},
}};
// Sizes the per-field arrays (sortdir, row texts) and is written as the stream's field count,
// which load_plain requires to read back unchanged.
constexpr std::size_t field_count = inbox_fields.size();

// Field indices into inbox_fields, into each row of texts and into a record's fields; each
// enumerator's value is its position in inbox_fields.
enum : int {
    f_id, f_account, f_num, f_uidl, f_from, f_to, f_subject, f_date,
    f_size, f_attach, f_priority, f_mailer, f_state, f_body
};

// Exit status 2 marks a broken check or setup, apart from the status 1 that a findorder miss gives
// at the end.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_records: %s\n", message.c_str());
    std::exit(2);
}

// ---- the workload --------------------------------------------------------------------------

struct workload {
    // Texts are in inbox_fields order and in the code page of zv::utf8_to_win, which is how both
    // sides receive them.
    std::vector<t_texts> rows;      // one row of texts per message, "null" for the body
    std::vector<int> blob_of;       // per row: index into blobs, or -1
    std::vector<std::string> blobs; // raw bytes, set with set_asmemo after addvalues
    std::vector<t_texts> keys;      // (from, date) pairs of existing messages, for findorder
    int cyrillic_senders = 0;
    int senders = 0;
    std::size_t blob_bytes = 0;
};

// Converts each UTF-8 literal once, so that names and words, Cyrillic included, go into the rows
// in the single-byte form that win_compare and win_upper work on.
std::vector<std::string> win_words(std::initializer_list<const char*> utf8) {
    std::vector<std::string> out;
    for (const char* w : utf8) out.push_back(zv::utf8_to_win(w));
    return out;
}

// Draws one uniform index in [0, size - 1]; v must not be empty. Each call consumes the generator,
// so adding a pick anywhere changes every later value of the workload.
template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
}

// Changes only A to Z (65..90 to 97..122); bytes outside that range, such as Cyrillic letters in
// the single-byte code page, are left as they are.
std::string lowercase_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Each digit uses the low four bits of one generator draw, so a 32-digit text takes 32 draws.
std::string hex_text(std::mt19937& rng, int digits) {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < digits; ++i) s += hex[rng() & 15];
    return s;
}

// Draws until n distinct sender texts exist: 60 of 100 draws build a name with a matching address,
// 5 a lower-case name with a random hex address, 15 a bare robot address, 20 a Cyrillic name.
// cyrillic counts only the accepted Cyrillic ones; the pools must allow n distinct texts or the
// loop never ends.
std::vector<std::string> make_senders(std::mt19937& rng, int n, int& cyrillic) {
    const std::vector<std::string> first = win_words({
        "John", "Mary", "Peter", "Anna", "Michael", "Laura", "David", "Susan", "James", "Linda", "Robert",
        "Karen", "Thomas", "Nancy", "Daniel", "Emma", "Oliver", "Sophie", "Lucas", "Mia", "Henrik", "Ingrid",
        "Jan", "Petra", "Marco", "Giulia", "Pierre", "Claire", "Hans", "Greta", "Andrew", "Olga", "Tomasz"});
    const std::vector<std::string> last = win_words({
        "Smith", "Johnson", "Brown", "Taylor", "Anderson", "Wilson", "Clark", "Lewis", "Walker", "Young",
        "Allen", "King", "Wright", "Scott", "Green", "Baker", "Adams", "Nelson", "Hill", "Campbell", "Mitchell",
        "Roberts", "Carter", "Phillips", "Evans", "Turner", "Novak", "Rossi", "Dubois", "Muller", "Berg"});
    const std::vector<std::string> first_ru = win_words({
        "Иван", "Мария", "Пётр", "Анна", "Сергей", "Елена", "Алексей", "Ольга", "Дмитрий", "Татьяна",
        "Николай", "Наталья", "Андрей", "Ирина", "Юрий", "Светлана", "Ёлка", "Игорь", "Людмила", "Євген"});
    const std::vector<std::string> last_ru = win_words({
        "Иванов", "Петрова", "Смирнов", "Кузнецова", "Попов", "Соколова", "Лебедев", "Козлова", "Новиков",
        "Морозова", "Волков", "Алексеева", "Фёдоров", "Егорова", "Орлов", "Яковлева", "Белов", "Шевченко"});
    const std::vector<std::string> domains = {
        "example.com", "mail.example.org", "corp.example.net", "lists.example.org", "shop.example.com",
        "news.example.com", "bank.example.com", "uni.example.edu", "example.ru", "mail.example.ru",
        "post.example.ua", "example.de"};
    const std::vector<std::string> robots = {"noreply", "info", "news", "support", "billing", "no-reply",
                                             "notifications", "digest", "orders", "security"};
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    while (static_cast<int>(out.size()) < n) {
        const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
        std::string s;
        bool ru = false;
        if (kind < 60) {
            const std::string& f = pick(rng, first);
            const std::string& l = pick(rng, last);
            s = f + " " + l + " <" + lowercase_ascii(f) + "." + lowercase_ascii(l) + "@" + pick(rng, domains) + ">";
        } else if (kind < 65) {  // written in lower case by the sender's program
            s = lowercase_ascii(pick(rng, first) + " " + pick(rng, last)) + " <" + hex_text(rng, 6) + "@" +
                pick(rng, domains) + ">";
        } else if (kind < 80) {
            s = pick(rng, robots) + std::to_string(rng() % 100) + "@" + pick(rng, domains);
        } else {
            s = pick(rng, first_ru) + " " + pick(rng, last_ru) + " <user" + std::to_string(rng() % 10000) + "@" +
                pick(rng, domains) + ">";
            ru = true;
        }
        // A duplicate is dropped before cyrillic is counted, so the count matches the senders that
        // are kept.
        if (!seen.insert(s).second) continue;
        cyrillic += ru;
        out.push_back(std::move(s));
    }
    return out;
}

// Builds a subject of 20 to 80 characters, 30 of 100 of them from the Cyrillic words, with an
// optional "Re: " or "Fwd: " prefix and sometimes a " #n" tag after a word.
std::string make_subject(std::mt19937& rng, const std::vector<std::string>& en,
                         const std::vector<std::string>& ru) {
    const bool cyr = std::uniform_int_distribution<int>(0, 99)(rng) < 30;
    const auto& words = cyr ? ru : en;
    const std::size_t target = std::uniform_int_distribution<std::size_t>(20, 80)(rng);
    std::string s;
    const int prefix = std::uniform_int_distribution<int>(0, 99)(rng);
    // Prefix draw 0..19 gives "Re: ", 20..24 "Fwd: ", and the rest no prefix.
    if (prefix < 20) s = "Re: ";
    else if (prefix < 25) s = "Fwd: ";
    while (s.size() < target) {
        std::string w = pick(rng, words);
        // The first word, with or without a prefix, gets a capital first byte through win_upper; w
        // is a copy, so the word pool keeps its case.
        if (s.empty() || s == "Re: " || s == "Fwd: ") w[0] = zv::win_upper(w[0]);
        // No extra space is added after a prefix, because the prefix already ends in one.
        if (!s.empty() && s.back() != ' ') s += ' ';
        s += w;
        if (rng() % 9 == 0) s += " #" + std::to_string(rng() % 5000);
    }
    // The cut can split a word or leave a trailing space, which the next line strips; s is never
    // empty here, because the loop runs until s reaches at least 20 characters.
    if (s.size() > 80) s.resize(80);
    while (s.back() == ' ') s.pop_back();
    return s;
}

// Two zero-padded digits for v in 0..99; for example 7 gives "07".
std::string two(int v) {
    char b[3] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0};
    return b;
}

// Draws run in a fixed order (senders, then per row account, sender, second, size and the rest,
// then the blob, then the keys), so moving any draw changes the whole workload.
workload make_workload() {
    std::mt19937 rng(seed);
    workload w;
    const std::vector<std::string> senders = make_senders(rng, 2000, w.cyrillic_senders);
    w.senders = static_cast<int>(senders.size());
    const std::vector<std::string> en = win_words({
        "meeting", "invoice", "report", "quarterly", "update", "project", "status", "your", "order", "has",
        "shipped", "weekly", "digest", "account", "password", "reset", "request", "review", "draft",
        "contract", "budget", "schedule", "change", "notice", "for", "the", "team", "lunch", "friday",
        "release", "notes", "version", "server", "maintenance", "tonight", "photos", "from", "trip",
        "newsletter", "subscription", "renewal", "reminder", "payment", "received", "thank", "you", "new",
        "comment", "on", "ticket", "agenda", "minutes", "holiday", "plans", "urgent", "please", "sign"});
    const std::vector<std::string> ru = win_words({
        "отчёт", "счёт", "встреча", "собрание", "проект", "договор", "оплата", "заказ", "доставка", "новости",
        "рассылка", "напоминание", "пароль", "изменение", "расписание", "отпуск", "фотографии", "привет",
        "вопрос", "по", "поводу", "срочно", "для", "отдела", "бухгалтерии", "квартал", "итоги", "года",
        "приглашение", "на", "семинар", "ёлка", "Ёжик", "обновление", "сервера", "подписка"});
    const std::vector<std::string> accounts = {"work", "home", "lists", zv::utf8_to_win("личный")};
    const std::vector<std::string> to_of = {"me@corp.example.net", "me@example.com", "me+lists@example.com",
                                            zv::utf8_to_win("Я <me@example.ru>")};
    const std::vector<std::string> mailers = {
        "", "", "", "Microsoft Outlook 16.0", "Mozilla Thunderbird 115.3.1", "Apple Mail (2.3731)",
        "Roundcube Webmail/1.6.2", "The Bat! (v10.4.0) Professional", "PHPMailer 6.8.0",
        "Microsoft Office Outlook 12.0", "Evolution 3.48.4", "Sylpheed 3.7.0", "Claws Mail 4.1.1",
        zv::utf8_to_win("Почта Mail.Ru")};
    const double first_day = zv::encode_date(2019, 1, 1);
    // Spread over 5 * 365 days: 157,680,000 possible seconds for 100,000 messages, so the retry
    // loop below rarely repeats.
    const std::int64_t seconds_span = std::int64_t{5} * 365 * 86400;

    std::array<int, 4> next_num{};
    std::unordered_set<std::int64_t> used_seconds;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    w.rows.reserve(record_count);
    w.blob_of.assign(record_count, -1);
    for (int i = 0; i < record_count; ++i) {
        const int account = std::uniform_int_distribution<int>(0, 3)(rng);
        // A few senders write most of the mail.
        const auto sender = static_cast<std::size_t>(std::pow(unit(rng), 2.0) * static_cast<double>(senders.size()));
        // Distinct seconds, so that every sort has one right answer to check against.
        std::int64_t sec;
        // Keeps drawing until a second not used before comes up; used_seconds holds one entry per
        // row.
        do sec = std::uniform_int_distribution<std::int64_t>(0, seconds_span - 1)(rng);
        while (!used_seconds.insert(sec).second);
        // For example, sec = 90061 is day 1 at 3661 seconds, which gives the date of first_day + 1
        // followed by "01:01:01".
        const int secs_of_day = static_cast<int>(sec % 86400);
        std::string date = zv::date_to_str(first_day + static_cast<double>(sec / 86400)) + " " +
                           two(secs_of_day / 3600) + ":" + two(secs_of_day / 60 % 60) + ":" + two(secs_of_day % 60);
        // A log-uniform size from 600 bytes to 8e6 bytes: u = 0.5 gives sqrt(600 * 8e6), about
        // 69,282.
        const auto size = static_cast<std::int32_t>(std::exp(std::log(600.0) + unit(rng) * (std::log(8e6) - std::log(600.0))));
        const int a = std::uniform_int_distribution<int>(0, 99)(rng);
        // Draws 0..69 give no attachment; 70..99 give 1 + a % 5, that is 1 to 5.
        const int attach = a < 70 ? 0 : 1 + a % 5;
        const int p = std::uniform_int_distribution<int>(0, 99)(rng);
        // Priority 3 for 85 of 100 draws, 1 for 7, 2 for 5 and 5 for 3.
        const int priority = p < 85 ? 3 : p < 92 ? 1 : p < 97 ? 2 : 5;
        const int st = std::uniform_int_distribution<int>(0, 99)(rng);
        const int state = st < 60 ? 0 : st < 85 ? 1 : st < 95 ? 2 : 3;
        // An odd first draw gives 32 digits; otherwise a second draw picks 16 to 32. The second
        // draw happens only on that branch.
        const int uidl_digits = rng() % 2 ? 32 : 16 + static_cast<int>(rng() % 17);

        t_texts row(field_count);
        row[f_id] = std::to_string(i + 1);
        row[f_account] = accounts[static_cast<std::size_t>(account)];
        // Per-account counters starting at 1, so num is the message's position within its own
        // account.
        row[f_num] = std::to_string(++next_num[static_cast<std::size_t>(account)]);
        row[f_uidl] = hex_text(rng, uidl_digits);
        // Squaring a uniform draw weights low indices: u = 0.5 gives index 500 of 2000, so half
        // the messages come from the first quarter of the senders. The min keeps the index inside
        // the vector.
        row[f_from] = senders[std::min(sender, senders.size() - 1)];
        row[f_to] = to_of[static_cast<std::size_t>(account)];
        row[f_subject] = make_subject(rng, en, ru);
        row[f_date] = std::move(date);
        row[f_size] = std::to_string(size);
        row[f_attach] = std::to_string(attach);
        row[f_priority] = std::to_string(priority);
        row[f_mailer] = pick(rng, mailers);
        row[f_state] = std::to_string(state);
        // The body text is "null" for every row; fill_table sets the bytes afterwards, and
        // fill_plain does not read this field.
        row[f_body] = "null";
        w.rows.push_back(std::move(row));

        // 10 of 100 draws give a blob of 32 to 1024 random bytes, so every blob is non-empty and
        // has_body is set for each of them.
        if (std::uniform_int_distribution<int>(0, 99)(rng) < 10) {
            std::string blob(std::uniform_int_distribution<std::size_t>(32, 1024)(rng), '\0');
            // Random bytes include NULs, so the body can't be handled as a C string on either
            // side, and the stream must carry its length.
            for (char& c : blob) c = static_cast<char>(rng() & 0xFF);  // zeros included
            w.blob_of[static_cast<std::size_t>(i)] = static_cast<int>(w.blobs.size());
            w.blob_bytes += blob.size();
            w.blobs.push_back(std::move(blob));
        }
    }
    // Since all dates are distinct, each (from, date) key matches exactly one message in the
    // "from,date-" order.
    w.keys.reserve(lookup_count);
    for (int k = 0; k < lookup_count; ++k) {
        const t_texts& row = w.rows[std::uniform_int_distribution<std::size_t>(0, record_count - 1)(rng)];
        w.keys.push_back({row[f_from], row[f_date]});
    }
    return w;
}

// ---- the table side ------------------------------------------------------------------------

std::unique_ptr<zv::TMemoTableX> fill_table(const workload& w) {
    // Fields are added in inbox_fields order, the capacity is set to the row count, then addvalues
    // converts each row's texts by field type; rows with a blob get their body set afterwards.
    auto t = zv::create_table(0);
    t->name = "inbox";
    for (const auto& f : inbox_fields) t->addfield(f.name, f.type, f.size);
    t->set_capacity(static_cast<int>(w.rows.size()));
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        zv::t_record* r = t->addvalues(w.rows[i]);
        // Rows without a blob keep the body that addvalues gave them from the "null" text.
        if (const int b = w.blob_of[i]; b >= 0) {
            const std::string& bytes = w.blobs[static_cast<std::size_t>(b)];
            r->set_asmemo(f_body, zv::t_memo{static_cast<std::int32_t>(bytes.size()), bytes.data()});
        }
    }
    return t;
}

// ---- the baseline --------------------------------------------------------------------------

struct message {
    // Holds the same fields as the table's record in converted form: ftIntg fields as int32, the
    // date as the double from str_to_datetime, and the blob as bytes with a flag.
    std::int32_t id = 0;
    std::string account;
    std::int32_t num = 0;
    std::string uidl, from, to, subject;
    double date = 0;
    std::int32_t size = 0, attach = 0, priority = 0;
    std::string mailer;
    std::int32_t state = 0;
    bool has_body = false;  // a body of no bytes is written and read as null, as the table does
    std::string body;
};

struct plain_inbox {
    std::string name;
    // One entry per field: 0 for no key, 1 for ascending, -1 for descending. Written into the
    // stream, so it must match the table's sort for the streams to be byte-equal.
    std::array<std::int16_t, field_count> sortdir{};
    std::vector<message> rows;
};

// Converts every row with the same zv text conversions the table uses, so that the fill timings
// compare equal work.
plain_inbox fill_plain(const workload& w) {
    plain_inbox p;
    p.name = "inbox";
    p.rows.reserve(w.rows.size());
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        const t_texts& row = w.rows[i];
        message& m = p.rows.emplace_back();
        m.id = zv::str_to_int(row[f_id]);
        m.account = row[f_account];
        m.num = zv::str_to_int(row[f_num]);
        m.uidl = row[f_uidl];
        m.from = row[f_from];
        m.to = row[f_to];
        m.subject = row[f_subject];
        m.date = zv::str_to_datetime(row[f_date]);
        m.size = zv::str_to_int(row[f_size]);
        m.attach = zv::str_to_int(row[f_attach]);
        m.priority = zv::str_to_int(row[f_priority]);
        m.mailer = row[f_mailer];
        m.state = zv::str_to_int(row[f_state]);
        if (const int b = w.blob_of[i]; b >= 0) {
            m.body = w.blobs[static_cast<std::size_t>(b)];
            m.has_body = !m.body.empty();
        }
    }
    return p;
}

// Equal within 1e-11, else ordered by value. ids are whole numbers and compare exactly; the dates,
// being distinct, still give a total order.
int compare_numbers(double a, double b) {
    if (std::fabs(a - b) <= 1e-11) return 0;
    return a > b ? 1 : -1;
}

// Clears every direction first, so that only the fields of the current sort are marked.
void set_plain_sort(plain_inbox& p, std::initializer_list<std::pair<int, int>> keys) {
    p.sortdir.fill(0);
    for (auto [field, dir] : keys) p.sortdir[static_cast<std::size_t>(field)] = static_cast<std::int16_t>(dir);
}

// Untimed setup before each timed sort: it puts the rows back in id order, so that each run sorts
// the same input rather than rows already in order.
void sort_plain_by_id(plain_inbox& p) {
    set_plain_sort(p, {{f_id, 1}});
    std::sort(p.rows.begin(), p.rows.end(),
              [](const message& a, const message& b) { return compare_numbers(a.id, b.id) < 0; });
}

// std::sort is not stable, but distinct dates leave only one possible result, so it can be checked
// against the table.
void sort_plain_by_date_desc(plain_inbox& p) {
    set_plain_sort(p, {{f_date, -1}});
    std::sort(p.rows.begin(), p.rows.end(),
              [](const message& a, const message& b) { return compare_numbers(a.date, b.date) > 0; });
}

// "from,date-": sender ascending in the locale's order, then the newest first.
int compare_from_date_desc(const message& m, std::string_view from, double date) {
    // Senders compare in the locale order of win_compare; equal senders fall back to the date,
    // negated so that the newer message comes first.
    if (int c = zv::win_compare(m.from, from)) return c;
    return -compare_numbers(m.date, date);
}

void sort_plain_by_from_date_desc(plain_inbox& p) {
    set_plain_sort(p, {{f_from, 1}, {f_date, -1}});
    std::sort(p.rows.begin(), p.rows.end(), [](const message& a, const message& b) {
        return compare_from_date_desc(a, b.from, b.date) < 0;
    });
}

// The first record at or after position + 1 whose keys are not below (from, date) in the
// "from,date-" order; position ends on it (kept within the records), true when its keys are equal.
bool findorder_plain(const plain_inbox& p, int& position, const t_texts& key) {
    const int n = static_cast<int>(p.rows.size());
    const int lo = position + 1 < 0 ? 0 : position + 1;
    if (lo > n - 1) return false;
    const std::string& from = key[0];
    const double date = zv::str_to_datetime(key[1]);
    // The 0 is only a placeholder value; the comparison ignores it and compares each row with the
    // captured key.
    auto it = std::lower_bound(p.rows.begin() + lo, p.rows.end(), 0, [&](const message& m, int) {
        return compare_from_date_desc(m, from, date) < 0;
    });
    const bool found = it != p.rows.end() && compare_from_date_desc(*it, from, date) == 0;
    position = std::min(static_cast<int>(it - p.rows.begin()), n - 1);
    return found;
}

// Every item is its text followed by one NUL, which item_reader::next splits on; a text holding a
// NUL would split into two items.
void put_item(std::string& out, std::string_view text) {
    out.append(text);
    out += '\0';
}

// Writes the header, name, field count and per field the name, type name, sort direction, size and
// a 0 tag, then the record count and 14 items per record, appending to out. This layout has to
// match the table's savetostream byte for byte.
void save_plain(const plain_inbox& p, std::string& out) {
    put_item(out, "MT1.1           ");
    put_item(out, p.name);
    put_item(out, zv::int_to_str(static_cast<std::int64_t>(field_count)));
    for (std::size_t i = 0; i < field_count; ++i) {
        put_item(out, inbox_fields[i].name);
        put_item(out, zv::fieldtype_name(inbox_fields[i].type));
        put_item(out, zv::int_to_str(p.sortdir[i]));
        put_item(out, zv::int_to_str(inbox_fields[i].size));
        put_item(out, zv::int_to_str(0));  // tag
    }
    put_item(out, zv::int_to_str(static_cast<std::int64_t>(p.rows.size())));
    for (const message& m : p.rows) {
        put_item(out, zv::int_to_str(m.id));
        put_item(out, m.account);
        put_item(out, zv::int_to_str(m.num));
        put_item(out, m.uidl);
        put_item(out, m.from);
        put_item(out, m.to);
        put_item(out, m.subject);
        put_item(out, zv::datetime_to_str(m.date));
        put_item(out, zv::int_to_str(m.size));
        put_item(out, zv::int_to_str(m.attach));
        put_item(out, zv::int_to_str(m.priority));
        put_item(out, m.mailer);
        put_item(out, zv::int_to_str(m.state));
        // An absent or empty body is written as the "null" item.
        if (!m.has_body) {
            put_item(out, "null");
        } else {
            // A length item is followed by the raw bytes with no terminator; the reader takes
            // exactly that many bytes.
            put_item(out, zv::int_to_str(static_cast<std::int64_t>(m.body.size())));
            out.append(m.body);
        }
    }
}

// Reads items from [at, end), moving at past each one; both methods throw std::runtime_error when
// the bytes run out.
struct item_reader {
    const char* at;
    const char* end;

    std::string_view next() {
        const void* zero = std::memchr(at, 0, static_cast<std::size_t>(end - at));
        if (!zero) throw std::runtime_error("stream ended inside an item");
        const auto* z = static_cast<const char*>(zero);
        std::string_view item(at, static_cast<std::size_t>(z - at));
        at = z + 1;
        return item;
    }
    // Converts the next item with zv::str_to_int, the same conversion that fill_plain uses.
    std::int32_t number() { return zv::str_to_int(next()); }
    std::string_view raw(std::size_t n) {
        if (static_cast<std::size_t>(end - at) < n) throw std::runtime_error("stream ended inside a value");
        std::string_view bytes(at, n);
        at += n;
        return bytes;
    }
};

// The reverse of save_plain: checks the header's first five characters, the field count, and each
// field's name and type; restores sortdir; reads sizes and tags and drops them.
plain_inbox load_plain(const std::string& data) {
    item_reader in{data.data(), data.data() + data.size()};
    std::string_view header = in.next();
    if (header.substr(0, 5) != "MT1.1") throw std::runtime_error("not an MT1.1 stream");
    plain_inbox p;
    p.name = in.next();
    if (in.number() != static_cast<std::int32_t>(field_count)) throw std::runtime_error("not the inbox fields");
    for (std::size_t i = 0; i < field_count; ++i) {
        if (in.next() != inbox_fields[i].name || zv::fieldtype_of(in.next()) != inbox_fields[i].type)
            throw std::runtime_error("not the inbox fields");
        p.sortdir[i] = static_cast<std::int16_t>(in.number());
        in.number();  // size
        in.number();  // tag
    }
    const std::int32_t records = in.number();
    // Checked before the cast to size_t, where a negative count would become an enormous reserve.
    if (records < 0) throw std::runtime_error("negative record count");
    p.rows.reserve(static_cast<std::size_t>(records));
    for (std::int32_t r = 0; r < records; ++r) {
        message& m = p.rows.emplace_back();
        m.id = in.number();
        m.account = in.next();
        m.num = in.number();
        m.uidl = in.next();
        m.from = in.next();
        m.to = in.next();
        m.subject = in.next();
        m.date = zv::str_to_datetime(in.next());
        m.size = in.number();
        m.attach = in.number();
        m.priority = in.number();
        m.mailer = in.next();
        m.state = in.number();
        std::string_view body = in.next();
        if (body != "null") {
            const std::int32_t length = zv::str_to_int(body);
            if (length < 0) throw std::runtime_error("negative length");
            // A zero length leaves has_body false, the same state as a "null" body, so a reload
            // compares equal.
            if (length > 0) {
                m.body = in.raw(static_cast<std::size_t>(length));
                m.has_body = true;
            }
        }
    }
    return p;
}

// ---- checks --------------------------------------------------------------------------------

std::string show(const zv::t_record& r) {
    // Fields joined with " | ", converted to UTF-8 for the failure message.
    std::string s;
    for (int i = 0; i < r.count(); ++i) s += (i ? " | " : "") + zv::win_to_utf8(r.get_asstring(i));
    return s;
}

std::string show(const message& m) {
    return std::to_string(m.id) + " | " + zv::win_to_utf8(m.account) + " | " + std::to_string(m.num) + " | " +
           m.uidl + " | " + zv::win_to_utf8(m.from) + " | " + zv::win_to_utf8(m.to) + " | " +
           zv::win_to_utf8(m.subject) + " | " + zv::datetime_to_str(m.date) + " | " + std::to_string(m.size) +
           " | " + std::to_string(m.attach) + " | " + std::to_string(m.priority) + " | " +
           zv::win_to_utf8(m.mailer) + " | " + std::to_string(m.state) + " | " +
           (m.has_body ? "(BLOB " + std::to_string(m.body.size()) + " bytes)" : "null");
}

// The body matches when the table's memo has data and the baseline has the same length and bytes,
// or when neither has a body. Dates are compared exactly as doubles, and the table's date must not
// be null.
bool same(const zv::t_record& r, const message& m) {
    const zv::t_memo body = r.get_asmemo(f_body);
    const bool body_same = body.data ? m.has_body && static_cast<std::size_t>(body.length) == m.body.size() &&
                                           std::memcmp(body.data, m.body.data(), m.body.size()) == 0
                                     : !m.has_body;
    return body_same && r.get_asinteger(f_id) == m.id && r.get_asstring(f_account) == m.account &&
           r.get_asinteger(f_num) == m.num && r.get_asstring(f_uidl) == m.uidl &&
           r.get_asstring(f_from) == m.from && r.get_asstring(f_to) == m.to &&
           r.get_asstring(f_subject) == m.subject && r.get_asdatetime(f_date) == m.date &&
           r.get_asinteger(f_size) == m.size && r.get_asinteger(f_attach) == m.attach &&
           r.get_asinteger(f_priority) == m.priority && r.get_asstring(f_mailer) == m.mailer &&
           r.get_asinteger(f_state) == m.state && !r.get_asnull(f_date);
}

void expect_same_record(const zv::TMemoTableX& t, const plain_inbox& p, int i, const char* after) {
    // On a mismatch, fail exits with status 2 and prints both records.
    const zv::t_record& r = *t.get_item(i);
    const message& m = p.rows[static_cast<std::size_t>(i)];
    if (!same(r, m))
        fail(std::string("after ") + after + ", record " + std::to_string(i) + " differs:\n  table:    " + show(r) +
             "\n  baseline: " + show(m));
}

// The same records in the same order: all of them compared by id, the first and last in full.
void expect_same_order(const zv::TMemoTableX& t, const plain_inbox& p, const char* after) {
    // Counts first, then the first and last records in full, then the id at every position; ids
    // run 1..100000 with no repeats, so equal ids at each position mean the same order.
    if (t.count() != static_cast<int>(p.rows.size()))
        fail(std::string("after ") + after + ": table has " + std::to_string(t.count()) + " records, baseline " +
             std::to_string(p.rows.size()));
    expect_same_record(t, p, 0, after);
    expect_same_record(t, p, t.count() - 1, after);
    for (int i = 0; i < t.count(); ++i)
        if (t.get_item(i)->get_asinteger(f_id) != p.rows[static_cast<std::size_t>(i)].id)
            fail(std::string("after ") + after + ": the orders first differ at record " + std::to_string(i));
}

// ---- the operations ------------------------------------------------------------------------

struct operation {
    // The Google Benchmark name; the summary uses the pair's label instead.
    std::string name;
    std::function<void()> prepare;   // once before a series of runs, not timed
    std::function<void()> setup;     // before each run, not timed
    std::function<void()> run;       // timed
    std::function<void()> teardown;  // after each run, not timed
};

// One operation on both sides; the summary divides the table's median by the baseline's.
struct bench_pair {
    const char* label;
    double target;  // the ratio the team aims at
    operation table, plain;
};

// Only run() lies between the two clock reads; setup and teardown stay outside the measured time.
double run_once_ms(const operation& op) {
    if (op.setup) op.setup();
    const auto t0 = std::chrono::steady_clock::now();
    op.run();
    const auto t1 = std::chrono::steady_clock::now();
    if (op.teardown) op.teardown();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// prepare runs once for the whole series; the result is sorted times[size / 2], which for 5 runs
// is the third-fastest.
double median_ms(const operation& op, int repetitions) {
    if (op.prepare) op.prepare();
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) times.push_back(run_once_ms(op));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The lambda holds op by reference, so the pairs vector must keep its elements unmoved until
// RunSpecifiedBenchmarks returns; timing is paused only around a setup or teardown that exists.
void register_benchmark(const operation& op, int iterations) {
    benchmark::RegisterBenchmark(op.name.c_str(), [&op](benchmark::State& state) {
        if (op.prepare) op.prepare();
        for (auto _ : state) {
            if (op.setup) {
                state.PauseTiming();
                op.setup();
                state.ResumeTiming();
            }
            op.run();
            if (op.teardown) {
                state.PauseTiming();
                op.teardown();
                state.ResumeTiming();
            }
        }
    })->Iterations(iterations)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes Google Benchmark's own flags out of argv; any other argument left over ends
    // the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const auto started = std::chrono::steady_clock::now();
    const workload w = make_workload();
    std::printf("workload: %d messages, %d senders (%d with Cyrillic names), %zu blobs of %zu bytes, %d lookups\n",
                record_count, w.senders, w.cyrillic_senders, w.blobs.size(), w.blob_bytes, lookup_count);

    // The long-lived table and baseline that the sort, search and save operations work on, and the
    // saved streams that the load operations read.
    std::unique_ptr<zv::TMemoTableX> table;
    plain_inbox plain;
    std::string table_saved, plain_saved;
    int found_table = 0, found_plain = 0;

    // What the fill, save and load runs make, kept until teardown so that freeing is not timed.
    std::unique_ptr<zv::TMemoTableX> made_table;
    plain_inbox made_plain;
    std::unique_ptr<zv::t_memorystream> made_stream;
    std::string made_text;
    zv::t_memorystream load_source;

    // Each closure holds table by reference and reads it when run, so it works on the table moved
    // in after the first fill; keys must be a string that lives as long as the closure.
    const auto sort_table = [&](const char* keys) { return [&table, keys] { table->sort_by(keys); }; };

    std::vector<bench_pair> pairs;
    pairs.push_back({"fill", 2.0,
                     {"BM_fill_table", {}, {}, [&] { made_table = fill_table(w); }, [&] { made_table.reset(); }},
                     {"BM_fill_baseline", {}, {}, [&] { made_plain = fill_plain(w); }, [&] { made_plain = {}; }}});
    // Sorting by "id" before each timed run gives every run the same unsorted starting order, just
    // as sort_plain_by_id does on the baseline side.
    pairs.push_back({"sort date-", 3.0,
                     {"BM_sort_date_table", {}, sort_table("id"), sort_table("date-"), {}},
                     {"BM_sort_date_baseline", {}, [&] { sort_plain_by_id(plain); },
                      [&] { sort_plain_by_date_desc(plain); }, {}}});
    pairs.push_back({"sort from,date-", 3.0,
                     {"BM_sort_from_date_table", {}, sort_table("id"), sort_table("from,date-"), {}},
                     {"BM_sort_from_date_baseline", {}, [&] { sort_plain_by_id(plain); },
                      [&] { sort_plain_by_from_date_desc(plain); }, {}}});
    // prepare sorts once for the whole series; each key is searched from position -1, that is,
    // over all records.
    pairs.push_back({"findorder x100000", 3.0,
                     {"BM_findorder_table", sort_table("from,date-"), {},
                      [&] {
                          int found = 0;
                          for (const t_texts& key : w.keys) {
                              int position = -1;
                              found += table->findorder(position, key);
                          }
                          found_table = found;
                      },
                      {}},
                     {"BM_findorder_baseline", [&] { sort_plain_by_from_date_desc(plain); }, {},
                      [&] {
                          int found = 0;
                          for (const t_texts& key : w.keys) {
                              int position = -1;
                              found += findorder_plain(plain, position, key);
                          }
                          found_plain = found;
                      },
                      {}}});
    // The sort directions go into the stream, so both sides are sorted "from,date-" first to write
    // the same bytes.
    pairs.push_back({"save", 3.0,
                     {"BM_save_table", sort_table("from,date-"), {},
                      [&] {
                          made_stream = std::make_unique<zv::t_memorystream>();
                          table->savetostream(*made_stream);
                      },
                      [&] { made_stream.reset(); }},
                     {"BM_save_baseline", [&] { sort_plain_by_from_date_desc(plain); }, {},
                      [&] {
                          made_text.clear();
                          save_plain(plain, made_text);
                      },
                      [&] { std::string().swap(made_text); }}});
    // Each load reads the stream to its end, so setup seeks back to 0 before each run; the
    // baseline reads plain_saved, which the checks make equal to the table's bytes.
    pairs.push_back({"load", 2.0,
                     {"BM_load_table", {}, [&] { load_source.seek(0); },
                      [&] {
                          made_table = zv::create_table(0);
                          made_table->loadfromstream(load_source);
                      },
                      [&] { made_table.reset(); }},
                     {"BM_load_baseline", {}, {}, [&] { made_plain = load_plain(plain_saved); },
                      [&] { made_plain = {}; }}});

    // ---- one run of each side, checked against the other, also giving the iteration counts ----
    std::vector<double> first_ms;
    bool findorder_ok = true;
    try {
        // One timed run; with keep the result stays for checking and is freed by the caller.
        const auto once = [&](const operation& op, bool keep = false) {
            if (op.prepare) op.prepare();
            if (op.setup) op.setup();
            const auto t0 = std::chrono::steady_clock::now();
            op.run();
            first_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (op.teardown && !keep) op.teardown();
        };
        // fill: the long-lived pair is made by the fill operations themselves.
        pairs[0].table.run();
        table = std::move(made_table);
        pairs[0].plain.run();
        plain = std::move(made_plain);
        if (table->count() != record_count || static_cast<int>(plain.rows.size()) != record_count)
            fail("fill did not make " + std::to_string(record_count) + " records");
        for (int i = 0; i < record_count; ++i) expect_same_record(*table, plain, i, "fill");
        // The timed fill makes a second table and baseline; teardown frees only those, because the
        // first pair has already been moved into table and plain.
        once(pairs[0].table);
        once(pairs[0].plain);

        once(pairs[1].table);
        once(pairs[1].plain);
        expect_same_order(*table, plain, "sort date-");

        once(pairs[2].table);
        once(pairs[2].plain);
        expect_same_order(*table, plain, "sort from,date-");

        once(pairs[3].table);
        once(pairs[3].plain);
        std::printf("findorder on \"from,date-\": table found %d of %d keys, baseline %d\n", found_table,
                    lookup_count, found_plain);
        // A baseline miss means the check itself is wrong and stops the program; a table miss is
        // only recorded and gives exit status 1.
        if (found_plain != lookup_count) fail("the baseline's findorder missed keys");
        if (found_table != lookup_count) {
            findorder_ok = false;
            std::printf("CHECK FAILED: the table's findorder returned false for %d keys that are in the table\n",
                        lookup_count - found_table);
            // The same keys on an ascending date key, to tell a direction problem from others.
            table->sort_by("from,date");
            int found = 0;
            for (const t_texts& key : w.keys) {
                int position = -1;
                found += table->findorder(position, key);
            }
            std::printf("  (with \"from,date\" ascending instead, the table finds %d of %d)\n", found, lookup_count);
        }

        // keep leaves the stream and the text in place for the comparison; their teardowns run
        // right after the copies.
        once(pairs[4].table, true);
        once(pairs[4].plain, true);
        table_saved = made_stream->data();
        plain_saved = made_text;
        pairs[4].table.teardown();
        pairs[4].plain.teardown();
        if (table_saved != plain_saved) {
            // Gives the index of the first unequal byte, or the shorter length when one stream is
            // a prefix of the other.
            const auto diff = std::mismatch(table_saved.begin(), table_saved.end(), plain_saved.begin(), plain_saved.end());
            fail("the saved streams differ: table " + std::to_string(table_saved.size()) + " bytes, baseline " +
                 std::to_string(plain_saved.size()) + " bytes, first difference at byte " +
                 std::to_string(diff.first - table_saved.begin()));
        }
        std::printf("saved streams: %zu bytes each, byte for byte equal\n", table_saved.size());
        // The table's loads read the table's own bytes; this is valid for the baseline too only
        // because the streams were just shown equal.
        load_source = zv::t_memorystream(table_saved);

        once(pairs[5].table, true);
        once(pairs[5].plain, true);
        // Both loads must give 100,000 records, and every loaded record is compared in full across
        // the sides.
        if (made_table->count() != record_count || static_cast<int>(made_plain.rows.size()) != record_count)
            fail("load did not give " + std::to_string(record_count) + " records: table " +
                 std::to_string(made_table->count()) + ", baseline " + std::to_string(made_plain.rows.size()));
        for (int i = 0; i < record_count; ++i) expect_same_record(*made_table, made_plain, i, "load");
        pairs[5].table.teardown();
        pairs[5].plain.teardown();
        std::printf("loaded back: %d records on each side, all equal\n", record_count);
    } catch (const zv::Exception& e) {
        // zv::Exception is caught first, so that its text reaches the message through utf8().
        fail("error while checking: " + e.utf8());
    } catch (const std::exception& e) {
        fail(std::string("error while checking: ") + e.what());
    }
    std::printf("checks done in %.1f s\n\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::fflush(stdout);

    // ---- Google Benchmark: each operation at a fixed number of iterations, about a second each ----
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // For example, 40 ms gives 25 iterations, 0.0001 ms is raised to 0.001 ms and clamped down
        // to 10000, and 2500 ms rounds to 0 and is clamped up to 1.
        const auto iterations = [](double ms) {
            return static_cast<int>(std::clamp(std::lround(bench_target_ms / std::max(ms, 0.001)), 1L, 10000L));
        };
        register_benchmark(pairs[i].table, iterations(first_ms[2 * i]));
        register_benchmark(pairs[i].plain, iterations(first_ms[2 * i + 1]));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // ---- the summary, from separate std::chrono runs ----
    std::printf("\nmedian of %d std::chrono runs per operation, %d records:\n\n", summary_repetitions, record_count);
    std::printf("%-20s %10s %12s %8s %8s  %s\n", "operation", "table ms", "baseline ms", "ratio", "target", "");
    bool all_met = true;
    for (const bench_pair& p : pairs) {
        // Runs after the benchmarks on the same long-lived table and baseline; each median_ms call
        // repeats its operation's prepare first.
        const double t = median_ms(p.table, summary_repetitions);
        const double b = median_ms(p.plain, summary_repetitions);
        // For example, table 30 ms and baseline 12 ms give 2.5x, within a 3.0 target.
        const double ratio = t / b;
        const bool met = ratio <= p.target;
        all_met = all_met && met;
        std::printf("%-20s %10.2f %12.2f %7.2fx %7.1fx  %s\n", p.label, t, b, ratio, p.target,
                    met ? "within target" : "OVER TARGET");
    }
    std::printf("\nfindorder check: table found %d of %d keys, baseline %d%s\n", found_table, lookup_count, found_plain,
                findorder_ok ? "" : "  <-- CHECK FAILED");
    std::printf("%s\n", all_met ? "every operation within its target ratio" : "some operations over their target ratio");
    std::printf("total run time %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Only the findorder check sets the exit status; an operation over its target ratio is printed
    // but still exits 0.
    return findorder_ok ? 0 : 1;
}

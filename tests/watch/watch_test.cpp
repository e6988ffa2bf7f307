#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "accounts/RegistryN.h"
#include "support/quiet_boxes.h"
#include "platform/guard.h"
#include "watch/watch_logic.h"

using namespace zv;
namespace fs = std::filesystem;
using zv::testing::quiet_boxes;

namespace {

struct test_clock : t_tickclock {
    std::uint32_t ms = 0;
    std::uint32_t now() const override { return ms; }
};

struct counted_notice : t_notice {
    int notices = 0, stops = 0;
    void notify_new_mail() override { ++notices; }
    void stop_notice() override { ++stops; }
};

class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/zv-watch-XXXXXX";
        root_ = mkdtemp(name);
        fs::create_directories(root_ / "bin");
        t_registry_places places;
        places.program_file = root_ / "bin" / "zidirevor";
        places.settings_file = root_ / "Setup.ini";
        places.system_settings_file = root_ / "none.ini";
        places.resource_folder = root_;
        settings_ = std::make_unique<t_registry>(places, boxes_);
        // Three accounts: two enabled (intervals 60 s and 120 s), one disabled.
        for (int i = 0; i < 2; ++i) accounts().add()->copyvalues(*accounts().get_item(0));
        for (int i = 0; i < 3; ++i) {
            t_record* r = accounts().get_item(i);
            r->set_asinteger("interval", i == 1 ? 120000 : 60000);
            r->set_asinteger("tick", 0);
            r->checked = i != 2;
        }
        watcher_ = std::make_unique<t_watcher>(*settings_, notice_, queue_, clock_);
        watcher_->launch = [this](std::shared_ptr<t_pop3thread> w) { started_.push_back(w); };
    }
    void TearDown() override {
        watcher_.reset();
        settings_.reset();
        fs::remove_all(root_);
    }
    TMemoSystTableX& accounts() { return settings_->accounts; }
    // Finishes a started check with a result, as the worker would.
    void finish(t_pop3thread& w, std::int32_t count, std::string uidl, std::string error = {}) {
        w.check_result = count;
        w.uidl_text = std::move(uidl);
        w.error_text = std::move(error);
        watcher_->check_done(w);
        w.account.set_asinteger("thread", 0);
    }

    fs::path root_;
    quiet_boxes boxes_;
    counted_notice notice_;
    t_call_queue queue_;
    test_clock clock_;
    std::unique_ptr<t_registry> settings_;
    std::unique_ptr<t_watcher> watcher_;
    std::vector<std::shared_ptr<t_pop3thread>> started_;
};

}  // namespace

TEST(NewMail, UniqueIdsNotNumbers) {
    struct {
        const char* old_listing;
        const char* new_listing;
        bool expected;
    } cases[] = {
        {"1 aaa\r\n2 bbb", "1 bbb", false},           // renumbered after a deletion: not new
        {"1 aaa\r\n2 bbb", "1 bbb\r\n2 ccc", true},    // a new id, though the count stayed
        {"1 aaa\r\n2 bbb", "1 aaa\r\n2 bbb", false},
        {"", "1 aaa", true},                           // nothing remembered: everything is new
        {"1 abc", "1 bc", true},                       // a whole id must match, not its tail
        {"1 aaa\r\n", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_new_mail(c.old_listing, c.new_listing), c.expected) << c.new_listing;
}

TEST(NewMail, ListingsOfEveryShape) {
    const std::string long_id(1500, 'x');
    struct {
        const char* name;
        std::string old_listing;
        std::string new_listing;
        bool expected;
    } cases[] = {
        {"both empty", "", "", false},
        {"new listing empty", "1 a\r\n2 b", "", false},
        {"only line breaks", "1 a", "\r\n\r\n\n\r", false},
        {"old listing empty", "", "1 a\r\n2 b", true},
        {"order changed", "1 a\r\n2 b\r\n3 c", "1 c\r\n2 a\r\n3 b", false},
        {"duplicates in the new listing", "1 a\r\n2 b", "1 a\r\n2 a\r\n3 b\r\n4 b", false},
        {"duplicates in the old listing", "1 a\r\n2 a", "1 a", false},
        {"one new among duplicates", "1 a\r\n2 a", "1 a\r\n2 a\r\n3 c", true},
        {"the new one first", "1 a\r\n2 b", "1 z\r\n2 a\r\n3 b", true},
        {"the new one last", "1 a\r\n2 b", "1 a\r\n2 b\r\n3 z", true},
        {"line feeds alone in the new listing", "1 a\r\n2 b", "1 b\n2 a\n", false},
        {"an old listing with line feeds alone holds only its last id", "1 a\n2 b", "1 a", true},
        {"the last id of such a listing is found", "1 a\n2 b", "1 b", false},
        {"a line of digits only is its own id", "1 a\r\n77", "77", false},
        {"a line of digits matches the tail of an old line", "1 a\r\n177", "77", false},
        {"digits must end an old line", "1 a\r\n77 x", "77", true},
        {"a line without a number matches the tail of an old id", "1 xyz", "yz", false},
        {"a longer id than the old one", "1 bc", "1 abc", true},
        {"ids with blanks inside", "1 a b\r\n2 c", "1 a b", false},
        {"an id not at a line's end", "1 ab\r\n", "1 a", true},
        {"ids are cut after 1024 characters", "1 " + long_id.substr(0, 1023), "1 " + long_id, false},
        {"the cut id must still match", "1 " + long_id, "1 " + long_id, true},
    };
    for (const auto& c : cases) EXPECT_EQ(has_new_mail(c.old_listing, c.new_listing), c.expected) << c.name;
}

TEST(NewMail, ManyIdsInAnotherOrder) {
    std::string old_listing, new_listing;
    const int n = 40000;
    for (int i = 0; i < n; ++i) old_listing += std::to_string(i + 1) + " id-" + std::to_string(i) + "\r\n";
    for (int i = 0; i < n; ++i) new_listing += std::to_string(i + 1) + " id-" + std::to_string(n - 1 - i) + "\r\n";
    EXPECT_FALSE(has_new_mail(old_listing, new_listing));
    EXPECT_TRUE(has_new_mail(old_listing, new_listing + "40001 id-40000\r\n"));
}

// The system's tick clock follows CLOCK_BOOTTIME, which goes on while the system is suspended.
namespace {

std::uint32_t boot_ms() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u);
}

double seconds_asleep() {
    timespec boot{}, awake{};
    clock_gettime(CLOCK_MONOTONIC, &awake);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return static_cast<double>(boot.tv_sec - awake.tv_sec) + static_cast<double>(boot.tv_nsec - awake.tv_nsec) / 1e9;
}

}  // namespace

TEST(TickClock, CountsTheTimeTheSystemWasAsleep) {
    if (seconds_asleep() > 1.0) {
        // The boot clock is ahead of the monotonic one: the tick count must follow the boot clock.
        const std::uint32_t before = boot_ms();
        const std::uint32_t now = system_tickclock().now();
        const std::uint32_t after = boot_ms();
        EXPECT_LE(static_cast<std::uint32_t>(now - before), static_cast<std::uint32_t>(after - before))
            << "tick " << now << ", boot clock " << before << ".." << after;
        return;
    }
    ASSERT_EQ(std::getenv("ZV_TICK_CLOCK_CHILD"), nullptr) << "the time namespace did not move the boot clock";
    // This system has not slept: run this test again in a time namespace whose boot clock is a
    // day ahead, as after a day asleep.
    if (std::system("unshare --user --map-root-user --time --boottime 86400 true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no time namespaces here (unshare --time)";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "ZV_TICK_CLOCK_CHILD=1 unshare --user --map-root-user --time --boottime 86400 '" + self +
                                "' --gtest_filter=TickClock.CountsTheTimeTheSystemWasAsleep";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Guard, ReportsWhatWasThrownAndGoesOn) {
    struct {
        const char* name;
        std::function<void()> f;
        bool returns;
        std::string report;
    } cases[] = {
        {"nothing thrown", [] {}, true, ""},
        {"a standard exception", [] { throw std::runtime_error("bad value"); }, false, "zidirevor: timer: bad value\n"},
        {"anything else", [] { throw 42; }, false, "zidirevor: timer: unknown error\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream report;
        EXPECT_EQ(guarded("timer", c.f, &report), c.returns) << c.name;
        EXPECT_EQ(report.str(), c.report) << c.name;
    }
}

TEST_F(Watch, PassAccumulatesOnlyForIdleEnabledAccounts) {
    clock_.ms = 1000;
    EXPECT_FALSE(watcher_->pass());
    clock_.ms = 61001;  // 60 s later: the 60 s account is due (strictly greater)
    EXPECT_TRUE(watcher_->pass());
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(&started_[0]->account, accounts().get_item(0));
    EXPECT_EQ(accounts().get_item(0)->get_asinteger("tick"), 0);
    EXPECT_EQ(accounts().get_item(0)->get_asstring("state"), "Checking...");
    EXPECT_EQ(accounts().get_item(1)->get_asinteger("tick"), 61001);  // 1000 + 60001, not yet over 120000
    EXPECT_EQ(accounts().get_item(2)->get_asinteger("tick"), 0);  // disabled: no time
    // While the check runs its tick does not grow.
    clock_.ms = 90000;
    watcher_->pass();
    EXPECT_EQ(accounts().get_item(0)->get_asinteger("tick"), 0);
    EXPECT_EQ(started_.size(), 1u);
}

TEST_F(Watch, TheFirstPassAfterALongUptimeHoldsTheTickAtItsLimit) {
    // The first pass adds the whole time since the system started to an account whose tick
    // starts at its interval; with the longest intervals the sum passes the field's limit.
    const std::int32_t top = std::numeric_limits<std::int32_t>::max();
    struct {
        std::int32_t interval;
        bool starts;
    } cases[] = {
        {35791 * 60000, true},  // the account editor's longest interval: due, since the tick passed it
        {top, false},           // the tick can never pass this one
    };
    for (const auto& c : cases) {
        t_record& a = *accounts().get_item(0);
        a.set_asinteger("thread", 0);
        a.set_asinteger("interval", c.interval);
        a.set_asinteger("tick", c.interval);
        started_.clear();
        watcher_->last_tick = 0;
        clock_.ms = 3u * 24 * 3600 * 1000;  // three days since the system started
        ASSERT_NO_THROW(watcher_->pass()) << c.interval;
        EXPECT_EQ(!started_.empty() && &started_[0]->account == &a, c.starts) << c.interval;
        EXPECT_EQ(a.get_asinteger("tick"), c.starts ? 0 : top) << c.interval;
    }
}

TEST_F(Watch, WrapOfTheTickCount) {
    watcher_->last_tick = 0x7FFFF000u;
    clock_.ms = 0x80000800u;  // the signed comparison fails once: the pass is skipped
    EXPECT_FALSE(watcher_->pass());
    EXPECT_EQ(accounts().get_item(0)->get_asinteger("tick"), 0);
    EXPECT_EQ(watcher_->last_tick, 0x80000800u);
    // Past 2^32: now (500) is greater than last_tick (-1000) as signed numbers, and the
    // difference is taken modulo 2^32: 1500 ms are added.
    watcher_->last_tick = static_cast<std::uint32_t>(-1000);
    clock_.ms = 500;
    watcher_->pass();
    EXPECT_EQ(accounts().get_item(0)->get_asinteger("tick"), 1500);
}

TEST_F(Watch, LockedTimeIsCreditedAtTheFirstPassAfter) {
    clock_.ms = 1000;
    watcher_->pass();
    clock_.ms = 1000 + 10 * 60000;  // ten minutes without a pass (locked): last_tick not advanced
    EXPECT_TRUE(watcher_->pass());
    EXPECT_EQ(started_.size(), 2u);  // both enabled accounts were overdue
}

TEST_F(Watch, ForceCheckingClearsListingsAndMakesIdleAccountsDue) {
    accounts().get_item(1)->set_asstring("uidl", "1 x");
    clock_.ms = 1000;
    watcher_->pass();
    accounts().get_item(0)->set_asinteger("thread", 5);  // a check runs
    watcher_->force_checking();
    EXPECT_TRUE(accounts().get_item(1)->get_asnull("uidl"));
    EXPECT_EQ(accounts().get_item(1)->get_asinteger("tick"), 120000);
    EXPECT_EQ(accounts().get_item(0)->get_asinteger("tick"), 1000);  // the running one is left alone
    clock_.ms = 1001;
    watcher_->pass();
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(&started_[0]->account, accounts().get_item(1));
}

TEST_F(Watch, CheckDoneDecidesTheNotice) {
    t_record& a = *accounts().get_item(0);
    t_pop3thread w1(a, *settings_, 1);
    clock_.ms = 1000;
    finish(w1, 2, "1 aaa\r\n2 bbb");
    EXPECT_EQ(a.get_asinteger("count"), 2);
    EXPECT_EQ(a.get_asstring("state"), "Messages: 2");
    EXPECT_EQ(a.get_asstring("uidl"), "1 aaa\r\n2 bbb");
    EXPECT_EQ(notice_.notices, 1);  // nothing remembered: new
    EXPECT_FALSE(watcher_->accounts_saved);

    t_pop3thread w2(a, *settings_, 2);
    clock_.ms = 2000;
    finish(w2, 1, "1 bbb");  // renumbered: not new
    EXPECT_EQ(notice_.notices, 1);
    t_pop3thread w3(a, *settings_, 3);
    clock_.ms = 1000 + 7200001;  // two hours after the last notice: announced again
    finish(w3, 1, "1 bbb");
    EXPECT_EQ(notice_.notices, 2);

    settings_->set("NotifyNewOnly", "no");
    t_pop3thread w4(a, *settings_, 4);
    clock_.ms += 1000;
    finish(w4, 1, "1 bbb");
    EXPECT_EQ(notice_.notices, 3);  // every check that finds mail

    // A failed check keeps the listing, shows the error and does not end another account's notice.
    settings_->set("NotifyNewOnly", "yes");
    t_record& b = *accounts().get_item(1);
    t_pop3thread w5(b, *settings_, 5);
    finish(w5, -1, "", "No response");
    EXPECT_EQ(b.get_asinteger("count"), -1);
    EXPECT_EQ(b.get_asstring("state"), "No response");
    EXPECT_EQ(notice_.stops, 0);
    EXPECT_EQ(watcher_->total_count, 1);

    // The last mail gone everywhere: the notice ends.
    t_pop3thread w6(a, *settings_, 6);
    finish(w6, 0, "");
    EXPECT_EQ(notice_.stops, 1);
}

TEST_F(Watch, DisabledAccountsNeverNotify) {
    t_record& c = *accounts().get_item(2);
    t_pop3thread w(c, *settings_, 1);
    finish(w, 4, "1 a\r\n2 b\r\n3 c\r\n4 d");
    EXPECT_EQ(c.get_asinteger("count"), 4);
    EXPECT_EQ(c.get_asstring("uidl"), "1 a\r\n2 b\r\n3 c\r\n4 d");
    EXPECT_EQ(notice_.notices, 0);
}

TEST_F(Watch, ShuttingDownStoresButTouchesNothingElse) {
    t_record& a = *accounts().get_item(0);
    t_pop3thread w(a, *settings_, 1);
    watcher_->shutting_down = -1;
    EXPECT_FALSE(watcher_->start_check(accounts().get_item(1)));
    finish(w, 3, "1 a");
    EXPECT_EQ(a.get_asinteger("count"), 3);
    EXPECT_EQ(notice_.notices, 0);
}

TEST_F(Watch, TheRepaintShowsTheNewTotal) {
    std::vector<std::int32_t> shown;
    watcher_->repaint = [&] { shown.push_back(watcher_->total_count); };
    t_pop3thread w1(*accounts().get_item(0), *settings_, 1);
    finish(w1, 3, "1 a\r\n2 b\r\n3 c");
    t_pop3thread w2(*accounts().get_item(1), *settings_, 2);
    finish(w2, 2, "1 x\r\n2 y");
    t_pop3thread w3(*accounts().get_item(0), *settings_, 3);
    finish(w3, 0, "");
    EXPECT_EQ(shown, (std::vector<std::int32_t>{3, 5, 2}));
}

TEST_F(Watch, MailOfAnAccountUnderCheckStillCounts) {
    t_record& a = *accounts().get_item(0);
    t_record& b = *accounts().get_item(1);
    clock_.ms = 1000;
    t_pop3thread w1(a, *settings_, 1);
    finish(w1, 2, "1 aaa\r\n2 bbb");
    ASSERT_EQ(notice_.notices, 1);

    // A's next check starts; meanwhile B finds nothing. A's two messages still wait: the total
    // keeps them and the notice goes on.
    t_pop3thread w2(a, *settings_, 2);
    EXPECT_EQ(a.get_asinteger("count"), 2);
    t_pop3thread w3(b, *settings_, 3);
    finish(w3, 0, "");
    EXPECT_EQ(watcher_->total_count, 2);
    EXPECT_EQ(notice_.stops, 0);

    // A's own result is the same mail: not new, and nothing ends.
    finish(w2, 2, "1 aaa\r\n2 bbb");
    EXPECT_EQ(notice_.notices, 1);
    EXPECT_EQ(notice_.stops, 0);
    EXPECT_EQ(watcher_->total_count, 2);
}

TEST_F(Watch, AThreadThatCannotBeMadeLeavesAFailedCheck) {
    watcher_->launch = nullptr;
    watcher_->spawn = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    t_record& a = *accounts().get_item(0);
    a.set_asinteger("count", 2);
    watcher_->total_count = 2;
    EXPECT_FALSE(watcher_->start_check(&a));
    EXPECT_EQ(a.get_asinteger("thread"), 0);
    EXPECT_EQ(a.get_asinteger("count"), -1);
    EXPECT_NE(a.get_asstring("state").find("Cannot start the check"), std::string::npos) << a.get_asstring("state");
    EXPECT_EQ(watcher_->running(), 0);
    EXPECT_EQ(watcher_->total_count, 0);
    EXPECT_EQ(notice_.stops, 1);  // no account has mail any more
    watcher_->wait_all([this] { queue_.serve(10); });  // returns: nothing is waited for
    // The account is checked again later, like any failed one.
    watcher_->spawn = nullptr;
    watcher_->session = [](t_pop3thread& w) { w.check_result = 0; };
    EXPECT_TRUE(watcher_->start_check(&a));
    watcher_->wait_all([this] { queue_.serve(10); });
    EXPECT_EQ(a.get_asinteger("count"), 0);
}

TEST_F(Watch, NothingThrownInACheckLeavesItsThread) {
    struct {
        const char* name;
        std::function<void(t_watcher&)> arrange;
        std::int32_t count;
        std::string state;
    } cases[] = {
        {"the session throws",
         [](t_watcher& w) { w.session = [](t_pop3thread&) { throw std::runtime_error("session broke"); }; },
         -1, "session broke"},
        {"the completion handler throws",
         [](t_watcher& w) {
             w.session = [](t_pop3thread& t) { t.check_result = 1; };
             w.repaint = [] { throw std::runtime_error("repaint broke"); };
         },
         1, "Messages: 1"},
    };
    for (const auto& c : cases) {
        watcher_->launch = nullptr;
        c.arrange(*watcher_);
        t_record& a = *accounts().get_item(0);
        ASSERT_TRUE(watcher_->start_check(&a)) << c.name;
        watcher_->wait_all([this] { queue_.serve(10); });
        EXPECT_EQ(watcher_->running(), 0) << c.name;
        EXPECT_EQ(a.get_asinteger("thread"), 0) << c.name;
        EXPECT_EQ(a.get_asinteger("count"), c.count) << c.name;
        EXPECT_EQ(a.get_asstring("state"), c.state) << c.name;
        watcher_->repaint = nullptr;
    }
}

// A keyring that keeps its caller waiting until the caller's stop flag turns, as a locked keyring
// does while its unlock prompt is up.
class waiting_keyring : public t_keyring {
public:
    std::atomic<int> waiting{0};
    bool available() override { return true; }
    t_keyring_result store(const t_keyring_key&, const std::string&, const t_keyring_stop* stop) override { return wait(stop); }
    t_keyring_result lookup(const t_keyring_key&, const t_keyring_stop* stop) override { return wait(stop); }
    t_keyring_result clear(const t_keyring_key&, const t_keyring_stop* stop) override { return wait(stop); }

private:
    t_keyring_result wait(const t_keyring_stop* stop) {
        ++waiting;
        while (!stop || stop->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --waiting;
        return {t_keyring_status::cancelled, {}, "Stopped while waiting for the desktop's keyring"};
    }
};

// The program ends while a check and the password run wait for the keyring: both are stopped,
// and nothing waits for the user to answer the prompt.
TEST_F(Watch, ShuttingDownDoesNotWaitForTheKeyring) {
    auto keyring = std::make_shared<waiting_keyring>();
    settings_->keyring = keyring;
    t_record& a = *accounts().get_item(0);
    a.set_asinteger("flags", 0x4000);
    a.set_asstring("password", "");
    accounts().add()->copyvalues(a);
    accounts().get_item(1)->set_asstring("password", "in-the-file");
    accounts().get_item(1)->set_asinteger("flags", 0);
    watcher_->launch = nullptr;
    ASSERT_TRUE(watcher_->start_check(&a));
    watcher_->sync_passwords();
    while (keyring->waiting.load() < 1) queue_.serve(5);
    watcher_->stop_all([this] { queue_.serve(10); });
    EXPECT_EQ(watcher_->running(), 0);
    EXPECT_EQ(keyring->waiting.load(), 0);
    EXPECT_EQ(a.get_asinteger("thread"), 0);
    EXPECT_EQ(a.get_asinteger("count"), -1);
    // The password stays in the file: its store was stopped, not done.
    EXPECT_EQ(accounts().get_item(1)->get_asinteger("flags") & 0x4000, 0);
}

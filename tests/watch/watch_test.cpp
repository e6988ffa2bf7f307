#include <gtest/gtest.h>

#include <filesystem>

#include "accounts/RegistryN.h"
#include "support/quiet_boxes.h"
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

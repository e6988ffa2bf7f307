// The Secret Service client when the keyring is locked, and when it stops answering, against a
// private gnome-keyring-daemon. That daemon has no prompter to show, so each unlock prompt it is
// asked for ends at once as dismissed, as when the user dismisses it; a D-Bus monitor on the
// private bus counts the prompts.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/keyring.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/test_keyring.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the Prompt calls made on the bus while it lives.
class prompt_counter {
public:
    explicit prompt_counter(const std::filesystem::path& log) : log_(log) {
        const std::string command = "dbus-monitor --session \"type='method_call',interface='org.freedesktop.Secret.Prompt',"
                                    "member='Prompt'\" >" + log.string() + " 2>&1 & echo $!";
        int status = 0;
        pid_ = std::stoi(zv::testing::run_command(command, status));
        // The monitor is on the bus once it has given up its own name.
        for (int i = 0; i < 100 && file_text(log_).find("NameLost") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    }
    ~prompt_counter() { ::kill(pid_, SIGTERM); }
    int count() const {
        std::this_thread::sleep_for(200ms);  // the monitor writes what it saw
        const std::string text = file_text(log_);
        int n = 0;
        for (std::size_t at = text.find("member=Prompt\n"); at != std::string::npos; at = text.find("member=Prompt\n", at + 1)) ++n;
        return n;
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = 0;
};

class LockedKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!zv::testing::use_test_keyring()) GTEST_SKIP() << zv::testing::keyring_skip_reason();
        keyring = make_secret_service_keyring();
    }
    static void lock_keyring() {
        int status = 0;
        const std::string out = zv::testing::run_command(
            "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
            "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login 2>&1",
            status);
        ASSERT_EQ(status, 0) << out;
    }
    zv::testing::temp_dir dir;
    std::unique_ptr<t_keyring> keyring;
};

// A dismissed prompt is a locked keyring, not a missing password; after it the keyring is not
// asked again (the checks in the background would put the prompt up at every interval) until
// the user asks for a work. Both ways a keyring is locked: by the service (a timeout, the screen
// locked), and from the start, read locked from disk at a login that did not unlock it.
TEST_F(LockedKeyring, ADismissedPromptIsAskedOnceUntilTheUserAsksAgain) {
    const t_keyring_key alice{"Alice", "pop.example.org", "alice", 995};
    ASSERT_EQ(keyring->store(alice, "secret", nullptr).status, t_keyring_status::ok);
    prompt_counter prompts(dir.path / "monitor.log");
    const std::string fixture = std::string(ZV_SOURCE_DIR) + "/tests/servers/keyring restart-locked " +
                                std::getenv("ZV_KEYRING_DIR") + " 2>&1";
    int asked = 0;
    for (const char* how : {"locked by the service", "read locked from disk"}) {
        SCOPED_TRACE(how);
        if (asked == 0) {
            lock_keyring();
        } else {
            int status = 0;
            const std::string out = zv::testing::run_command(fixture, status);
            ASSERT_EQ(status, 0) << out;
        }
        keyring = make_secret_service_keyring();  // a new program: no prompt dismissed yet

        const t_keyring_result first = keyring->lookup(alice, nullptr);
        EXPECT_EQ(first.status, t_keyring_status::locked);
        EXPECT_EQ(first.message, "The desktop's keyring is locked, and unlocking it was dismissed");
        EXPECT_EQ(prompts.count(), ++asked);

        // The next check, a store after a save, another account: no prompt.
        EXPECT_EQ(keyring->lookup(alice, nullptr).status, t_keyring_status::locked);
        EXPECT_EQ(keyring->store({"Bob", "pop.example.org", "bob", 995}, "other", nullptr).status,
                  t_keyring_status::locked);
        EXPECT_EQ(keyring->clear(alice, nullptr).status, t_keyring_status::locked);
        EXPECT_EQ(prompts.count(), asked);

        // An account without an item is still told apart from a locked one.
        EXPECT_EQ(keyring->lookup({"Carol", "pop.example.org", "carol", 995}, nullptr).status,
                  t_keyring_status::not_found);

        keyring->ask_again();
        EXPECT_EQ(keyring->lookup(alice, nullptr).status, t_keyring_status::locked);
        EXPECT_EQ(prompts.count(), ++asked);
    }
}

// A keyring that does not answer (its daemon stopped) holds a call no longer than its caller
// wants: the stop flag ends it within a moment, also for a second caller waiting for its turn.
TEST_F(LockedKeyring, TheStopFlagEndsACallToAKeyringThatDoesNotAnswer) {
    ASSERT_TRUE(keyring->available());
    const pid_t daemon = std::stoi(file_text(std::filesystem::path(std::getenv("ZV_KEYRING_DIR")) / "keyring.pid"));
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    struct resume {
        pid_t pid;
        ~resume() { ::kill(pid, SIGCONT); }
    } resume_daemon{daemon};

    t_keyring_stop stop{0};
    t_keyring_result first, second;
    std::thread a([&] { first = keyring->lookup({"A", "h", "u", 110}, &stop); });
    std::this_thread::sleep_for(100ms);
    std::thread b([&] { second = keyring->store({"B", "h", "u", 110}, "p", &stop); });
    std::this_thread::sleep_for(400ms);
    const auto asked = std::chrono::steady_clock::now();
    stop = 1;
    a.join();
    b.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(first.status, t_keyring_status::cancelled);
    EXPECT_EQ(second.status, t_keyring_status::cancelled);
    EXPECT_EQ(first.message, "Stopped while waiting for the desktop's keyring");
}

}  // namespace
}  // namespace zv

/*
 * Makes sound on Linux through an evdev device that accepts SND_TONE events, with the terminal
 * bell as the fallback. speaker_candidates lists device paths and open_tone_device keeps the first
 * that opens for writing and reports tone capability. t_pc_speaker holds that descriptor for its
 * lifetime. t_beepthread starts its worker in the constructor; the worker loops, sleeping on a
 * condition variable that terminate() signals, so the destructor's terminate-then-join ends it
 * within one wait.
 */
#include "platform/beeper.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int beep_hz = 100;
constexpr auto beep_time = 300ms;
constexpr auto quiet_time = 500ms;

// Where a PC speaker may be: the stable names of the pcspkr driver first, then every event device.
std::vector<fs::path> speaker_candidates() {
    std::vector<fs::path> by_path, events;
    std::error_code ec;
    // With an error_code, a missing directory yields an empty listing instead of an exception.
    for (const auto& entry : fs::directory_iterator("/dev/input/by-path", ec)) {
        if (entry.path().filename().string().ends_with("-event-spkr")) by_path.push_back(entry.path());
    }
    for (const auto& entry : fs::directory_iterator("/dev/input", ec)) {
        if (entry.path().filename().string().starts_with("event")) events.push_back(entry.path());
    }
    std::sort(by_path.begin(), by_path.end());
    std::sort(events.begin(), events.end());
    // The by-path speaker comes first, and the generic event devices after it. The same device may
    // appear twice, which only costs a repeated probe.
    by_path.insert(by_path.end(), events.begin(), events.end());
    return by_path;
}

// The device opened for writing when it can play tones; -1 otherwise.
int open_tone_device(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // One bit per sound code, so the array holds SND_MAX + 1 bits. The tone bit is tested by byte
    // SND_TONE / 8 and bit SND_TONE % 8.
    unsigned char bits[SND_MAX / 8 + 1] = {};
    bool tone = ::ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) >= 0 &&
                (bits[SND_TONE / 8] & (1u << (SND_TONE % 8))) != 0;
    if (!tone) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void terminal_bell() {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, "\a", 1);
    ::close(fd);
}

fs::path find_pc_speaker() {
    for (const auto& path : speaker_candidates()) {
        int fd = open_tone_device(path);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
    }
    return {};
}

t_pc_speaker::t_pc_speaker() {
    for (const auto& path : speaker_candidates()) {
        // Stops at the first device that can play tones. fd_ stays -1 when none can.
        if ((fd_ = open_tone_device(path)) >= 0) return;
    }
}

t_pc_speaker::~t_pc_speaker() {
    if (fd_ >= 0) ::close(fd_);
}

bool t_pc_speaker::tone(int hz) {
    if (fd_ < 0) return false;
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    // Negative frequencies become 0, which silences the speaker.
    event.value = std::max(hz, 0);
    return ::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

bool pc_speaker_tone(int hz) {
    t_pc_speaker speaker;  // the tone goes on after the device is closed
    return speaker.tone(hz);
}

t_beepthread::t_beepthread() : thread_([this] { run(); }) {}

t_beepthread::~t_beepthread() {
    terminate();
    wait();
}

void t_beepthread::terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void t_beepthread::wait() {
    // Joining from the worker thread itself is skipped, because a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool t_beepthread::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    // Returns as soon as terminate() sets the flag, and does not wait out the time. The predicate
    // also covers wake-ups that come with nothing changed.
    return !wake_.wait_for(lock, time, [this] { return terminated_; });
}

void t_beepthread::run() {
    t_pc_speaker speaker;
    for (;;) {
        bool toned = speaker.tone(beep_hz);
        if (toned) {
            used_speaker_ = true;
        } else {
            terminal_bell();
        }
        bool go_on = pause(beep_time);
        // Silence follows even when the pause was cut short, so terminate() never leaves the
        // speaker sounding.
        if (toned) speaker.tone(0);
        if (!go_on || !pause(quiet_time)) return;
    }
}

}  // namespace zv

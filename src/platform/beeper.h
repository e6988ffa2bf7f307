// The PC speaker and the terminal bell: the tone of the evdev PC-speaker device, and the thread
// that beeps during a new-mail notice.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace zv {

// One "\a" to the controlling terminal when /dev/tty opens; nothing otherwise.
void terminal_bell();

// The evdev device that plays tones: /dev/input/by-path/*-event-spkr, else the first
// /dev/input/event* whose sound capabilities include SND_TONE and that opens for writing.
// Empty when there is none (or none this user may write to).
std::filesystem::path find_pc_speaker();

// The PC speaker, open for as long as the object lives.
class t_pc_speaker {
public:
    t_pc_speaker();  // opens find_pc_speaker()
    ~t_pc_speaker();
    t_pc_speaker(const t_pc_speaker&) = delete;
    t_pc_speaker& operator=(const t_pc_speaker&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Starts a tone of `hz` that lasts until the next call; 0 is silence. False when not open or
    // the device refuses the event.
    bool tone(int hz);

private:
    int fd_ = -1;
};

// Starts (or with 0 ends) a tone on the PC speaker; false when there is no such device.
bool pc_speaker_tone(int hz);

// Beeps until told to terminate: 100 Hz for 300 ms, then 500 ms of quiet, the terminal bell in
// place of the tone when there is no PC speaker. Both waits end at once on terminate().
class t_beepthread {
public:
    t_beepthread();   // starts beeping
    ~t_beepthread();  // terminates and joins
    t_beepthread(const t_beepthread&) = delete;
    t_beepthread& operator=(const t_beepthread&) = delete;

    void terminate();  // tells the thread to end; does not wait
    void wait();       // waits until the thread has ended (after terminate())
    // True once a beep has sounded on the PC speaker rather than the terminal bell.
    bool used_speaker() const { return used_speaker_; }

private:
    void run();
    bool pause(std::chrono::milliseconds time);  // false when told to terminate

    std::mutex mutex_;
    std::condition_variable wake_;
    bool terminated_ = false;
    std::atomic<bool> used_speaker_{false};
    std::thread thread_;  // last: starts when everything above exists
};

}  // namespace zv

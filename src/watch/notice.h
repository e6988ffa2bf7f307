// The new-mail notice: blinking, sounds, the beeper and the popup, started and renewed by finished
// checks and ended when the user reacts or no account has mail any more. The logic lives here,
// without widgets; the main window supplies the tray icon, the timer, the popup and the sounds.
#pragma once

#include <cstdint>
#include <string>

#include "accounts/RegistryN.h"
#include "watch/watch_logic.h"

namespace zv {

// What the notice drives.
class t_notice_outputs {
public:
    virtual ~t_notice_outputs() = default;
    virtual void set_tray_icon(bool main_icon) = 0;
    virtual void set_blink_timer(bool running) = 0;  // the 500 ms blink timer
    virtual void show_popup() = 0;                   // replaces an open popup
    virtual void close_popup() = 0;                  // reason 0, with the hide animation
    virtual void play_system_sound() = 0;            // the desktop's mail sound, looped
    virtual void stop_system_sound() = 0;
    virtual void play_file(const std::string& file, int count) = 0;
    virtual void stop_player() = 0;
    virtual void start_beeper() = 0;
    virtual void end_beeper(bool wait) = 0;          // nothing when no beeper runs
    virtual void log(const std::string& event) { (void)event; }  // a line for the session log
};

class t_mail_notice : public t_notice {
public:
    t_mail_notice(t_registry& settings, t_notice_outputs& out) : settings_(settings), out_(out) {}

    int blink_step = 0;  // 0: no notice; counts the blink steps of the running one
    bool sound_on = false;

    bool running() const { return blink_step >= 1; }
    void notify_new_mail() override;
    void stop_notice() override;
    // One step of the blink timer.
    void blink();
    void stop_sound(bool wait);

private:
    void start_sounds();

    t_registry& settings_;
    t_notice_outputs& out_;
};

// The repeat count of a sound file: 1000 when BeepCount is empty, else its value (1 when it is
// not a number).
int sound_repeat_count(const std::string& beep_count);

}  // namespace zv

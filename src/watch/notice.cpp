/*
 * Runs the new-mail notice through t_notice_outputs. notify_new_mail shows the popup and, on a
 * notice's first call, starts the blink timer and the sounds. Each blink then swaps the tray icon
 * and ends the sounds once SoundTime has passed. stop_notice resets all of it to the idle state.
 */
#include "watch/notice.h"

#include "platform/locale.h"

namespace zv {

// Worked cases: "3" gives 3, "x" gives 1, and "" gives 1000.
int sound_repeat_count(const std::string& beep_count) {
    if (beep_count.empty()) return 1000;
    std::int32_t n;
    return try_str_to_int(beep_count, n) ? n : 1;
}

void t_mail_notice::notify_new_mail() {
    out_.log("new mail");
    if (settings_.get("PopupStyle") != "stn") out_.show_popup();
    // A renewal during a running notice refreshes only the popup: blinking and sounds go on.
    if (blink_step != 0) return;
    blink_step = 1;
    out_.set_blink_timer(true);
    start_sounds();
}

void t_mail_notice::start_sounds() {
    if (settings_.is_yes("SoundWindows")) {
        sound_on = true;
        out_.stop_player();
        out_.play_system_sound();
    } else if (settings_.is_yes("SoundOther")) {
        sound_on = true;
        out_.stop_system_sound();
        out_.stop_player();
        out_.play_file(settings_.get("SoundFile"), sound_repeat_count(settings_.get("BeepCount")));
    }
    // A beeper left from before ends without a wait before PC_Speaker may start a new one.
    out_.end_beeper(false);
    if (settings_.is_yes("PC_Speaker")) out_.start_beeper();
}

void t_mail_notice::blink() {
    ++blink_step;
    out_.set_tray_icon(blink_step % 2 == 0);
    std::int32_t sound_time = 0;
    if (!try_str_to_int(settings_.get("SoundTime"), sound_time)) sound_time = 0;
    // The timer steps every 500 ms, so SoundTime is in milliseconds. For example, 2000 gives 4,
    // and the sounds stop on the fifth step.
    if (settings_.is_yes("SounOff") && sound_time / 500 < blink_step) stop_sound(false);
}

void t_mail_notice::stop_notice() {
    out_.set_blink_timer(false);
    out_.set_tray_icon(true);
    blink_step = 0;
    stop_sound(false);
    out_.close_popup();
}

void t_mail_notice::stop_sound(bool wait) {
    if (sound_on) {
        sound_on = false;
        out_.stop_system_sound();
        out_.stop_player();
    }
    out_.end_beeper(wait);
}

}  // namespace zv

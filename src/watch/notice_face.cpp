#include "watch/notice_face.h"

#include <cstdio>

#include "platform/codepage.h"
#include "platform/terminal_text.h"
#include "toolkit/qt_text.h"
#include "watch/popup_content.h"

namespace zv {

t_notice_face::t_notice_face(t_registry& settings, bool with_tray)
    : settings_(settings), main_icon_(program_icon("mainicon")), blink_icon_(program_icon("xblink")) {
    blink_timer_.setInterval(500);
    connect(&blink_timer_, &QTimer::timeout, this, [this] {
        if (on_blink) on_blink();
    });
    if (with_tray) {
        tray_ = std::make_unique<QSystemTrayIcon>(main_icon_);
        tray_->show();
    }
}

t_notice_face::~t_notice_face() {
    end_beeper(true);
    event_sound_.stop();
    player().stop();
}

void t_notice_face::set_tip(const std::string& text) {
    if (tray_) tray_->setToolTip(qt_text(text));
}

void t_notice_face::hide_tray() {
    if (tray_) tray_->hide();
}

void t_notice_face::add_tray() {
    if (tray_) return;
    tray_ = std::make_unique<QSystemTrayIcon>(main_phase_ ? main_icon_ : blink_icon_);
    tray_->show();
}

void t_notice_face::set_tray_icon(bool main_icon) {
    main_phase_ = main_icon;
    if (tray_) tray_->setIcon(main_icon ? main_icon_ : blink_icon_);
}

void t_notice_face::set_blink_timer(bool running) {
    if (running) blink_timer_.start();
    else blink_timer_.stop();
}

void t_notice_face::show_popup() { popup_.show_popup(build_popup_content(settings_), settings_.program_folder); }

void t_notice_face::close_popup() { popup_.close_popup(true); }

void t_notice_face::play_system_sound() { event_sound_.play_looped(); }

void t_notice_face::stop_system_sound() { event_sound_.stop(); }

void t_notice_face::play_file(const std::string& file, int count) {
    player().play(std::filesystem::path(win_to_utf8(file)), count);
}

void t_notice_face::stop_player() { player().stop(); }

void t_notice_face::start_beeper() { beeper_ = std::make_unique<t_beepthread>(); }

void t_notice_face::end_beeper(bool wait) {
    if (!beeper_) return;
    beeper_->terminate();
    if (wait) beeper_->wait();
    // Forgetting it joins the thread, which ends at once: its waits wake on terminate().
    beeper_.reset();
}

// Notices go to the standard error too, which a desktop session keeps in its journal, or the
// terminal the program was started from: what a server sent in them drives no terminal.
void t_notice_face::log(const std::string& event) {
    std::fprintf(stderr, "zidirevor: %s\n", terminal_text(win_to_utf8(event)).c_str());
}

}  // namespace zv

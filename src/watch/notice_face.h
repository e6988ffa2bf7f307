// What the new-mail notice shows and plays: the tray icon with its tip, the blink timer, the
// popup, the desktop's mail sound, the sound file and the PC-speaker beeper.
#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/beeper.h"
#include "platform/sound.h"
#include "toolkit/icons.h"
#include "watch/TrayX.h"
#include "watch/notice.h"

namespace zv {

class t_notice_face : public QObject, public t_notice_outputs {
public:
    // `with_tray`: add an icon to the desktop's tray (false where the desktop has none).
    t_notice_face(t_registry& settings, bool with_tray);
    ~t_notice_face() override;

    QSystemTrayIcon* tray() const { return tray_.get(); }
    t_popup_host& popup() { return popup_; }
    std::function<void()> on_blink;  // the blink timer's step
    bool blink_timer_running() const { return blink_timer_.isActive(); }
    bool showing_main_icon() const { return main_phase_; }
    const QIcon& main_icon() const { return main_icon_; }

    // The tip: "Messages: N", or the shutdown text.
    void set_tip(const std::string& text);
    void hide_tray();
    // Adds the icon to a tray the desktop offers only now, in the current blink phase.
    void add_tray();

    void set_tray_icon(bool main_icon) override;
    void set_blink_timer(bool running) override;
    void show_popup() override;
    void close_popup() override;
    void play_system_sound() override;
    void stop_system_sound() override;
    void play_file(const std::string& file, int count) override;
    void stop_player() override;
    void start_beeper() override;
    void end_beeper(bool wait) override;
    void log(const std::string& event) override;

private:
    t_registry& settings_;
    QIcon main_icon_, blink_icon_;
    bool main_phase_ = true;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QTimer blink_timer_;
    t_popup_host popup_;
    t_event_sound event_sound_;
    std::unique_ptr<t_beepthread> beeper_;
};

}  // namespace zv

// Sounds of a new-mail notice: the desktop's event sound for new mail, played in a loop, and the
// player for sound files with a repeat count; and the desktop's warning sound of a field note.
// They play nothing, and say so, on a machine without a sound service or audio device; none
// throws or blocks.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zv {

namespace detail {
struct t_sound_loop;
}

// The desktop's "message-new-email" event sound through libcanberra, replayed whenever a play
// ends until stop(). Main-thread calls; the sound service's callbacks come from other threads.
class t_event_sound {
public:
    t_event_sound();
    ~t_event_sound();  // stops
    t_event_sound(const t_event_sound&) = delete;
    t_event_sound& operator=(const t_event_sound&) = delete;

    // Ends a running loop and starts a new one. False when no sound service plays the event
    // sound; the terminal rings its bell once instead (unless the user turned event sounds off).
    bool play_looped();
    // Ends a running loop and plays the sound once, without waiting for its end; false (and the
    // bell) as play_looped.
    bool play_once();
    void stop();
    // True while the loop runs: started and neither stopped nor ended by a failed replay.
    bool playing() const;

private:
    std::unique_ptr<detail::t_sound_loop> loop_;
};

// The desktop's "dialog-warning" event sound, played once without waiting for its end, as dialogs
// warn; false when no sound service plays it, and the terminal rings its bell instead (unless the
// user turned event sounds off).
bool play_warning_sound();

// The process's player for sound files on Qt Multimedia. Use it from the thread of the Qt
// application object; without an application object nothing plays.
class t_player {
public:
    ~t_player();
    t_player(const t_player&) = delete;
    t_player& operator=(const t_player&) = delete;

    // An empty file or a count of 0 closes the player; otherwise the file plays `count` times,
    // the next time each time one ends. A file that cannot be played leaves last_error() set.
    void play(const std::filesystem::path& file, int count);
    // Stops playing and closes the file.
    void stop();
    bool playing() const;
    // Why the last play() plays nothing (windows-1251); empty while it plays or after stop().
    std::string last_error() const;
    // Called each time the file has played to its end, before it is repeated.
    void set_end_handler(std::function<void()> handler);

private:
    t_player();
    friend t_player& player();
    struct t_impl;
    std::unique_ptr<t_impl> impl_;
};

// The one player of the process, made on first use.
t_player& player();

}  // namespace zv

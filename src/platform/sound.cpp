#include "platform/sound.h"

#include <canberra.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAudioDevice>  // the element type of QMediaDevices::audioOutputs()
#include <QAudioOutput>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/beeper.h"
#include "platform/codepage.h"

namespace zv {

// One looping play of the event sound: the thread that replays it, and what the sound service
// reports about the current play.
struct detail::t_sound_loop {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool ended = false;
    std::optional<int> finished;  // result of the current play, once it has ended
    std::thread thread;
};

namespace {

using detail::t_sound_loop;
using namespace std::chrono_literals;

// The process's libcanberra context, and the loops waiting for their plays to end, by play id.
// Made on first use and never destroyed: the sound service may call back at any time.
class t_canberra {
public:
    static t_canberra& get() {
        static auto* service = new t_canberra;
        return *service;
    }

    // Starts one play of the new-mail sound for the loop and gives its id; a libcanberra error
    // code (CA_SUCCESS when it plays).
    int play(t_sound_loop& loop, uint32_t& id) {
        ca_context* context = nullptr;
        if (int result = open(context); result != CA_SUCCESS) return result;
        {
            std::lock_guard lock(loops_mutex_);
            id = next_id_++;
            loops_[id] = &loop;
        }
        int result = ca_context_play_full(context, id, event_, on_finished, nullptr);
        if (result != CA_SUCCESS) forget(id);
        return result;
    }

    // Starts one play of the new-mail sound that nobody waits for; a libcanberra error code.
    int play_unattended() {
        ca_context* context = nullptr;
        if (int result = open(context); result != CA_SUCCESS) return result;
        return ca_context_play_full(context, 0, event_, nullptr, nullptr);
    }

    // Starts one play of another event sound of the desktop's theme, nobody waiting for it.
    int play_unattended(const char* event_id, const char* description) {
        ca_context* context = nullptr;
        if (int result = open(context); result != CA_SUCCESS) return result;
        ca_proplist* event = nullptr;
        if (int result = ca_proplist_create(&event); result != CA_SUCCESS) return result;
        ca_proplist_sets(event, CA_PROP_EVENT_ID, event_id);
        ca_proplist_sets(event, CA_PROP_EVENT_DESCRIPTION, description);
        const int result = ca_context_play_full(context, 0, event, nullptr, nullptr);
        ca_proplist_destroy(event);
        return result;
    }

    // False once the service has dropped the play; true when it cannot tell.
    bool is_playing(uint32_t id) {
        ca_context* context = nullptr;
        if (open(context) != CA_SUCCESS) return true;
        int playing = 0;
        return ca_context_playing(context, id, &playing) != CA_SUCCESS || playing != 0;
    }

    void cancel(uint32_t id) {
        ca_context* context = nullptr;
        if (open(context) == CA_SUCCESS) ca_context_cancel(context, id);
    }

    // After this no report about the play reaches its loop.
    void forget(uint32_t id) {
        std::lock_guard lock(loops_mutex_);
        loops_.erase(id);
    }

private:
    t_canberra() {
        ca_proplist_create(&event_);
        ca_proplist_sets(event_, CA_PROP_EVENT_ID, "message-new-email");
        ca_proplist_sets(event_, CA_PROP_EVENT_DESCRIPTION, "New mail");
        ca_proplist_sets(event_, CA_PROP_CANBERRA_CACHE_CONTROL, "permanent");  // quick replays
    }

    // The context, opened on first success; a failed open is tried again next time, as the
    // sound service may start later than the program.
    int open(ca_context*& context) {
        std::lock_guard lock(open_mutex_);
        if (context_ == nullptr) {
            if (event_ == nullptr) return CA_ERROR_OOM;
            ca_context* made = nullptr;
            int result = ca_context_create(&made);
            if (result == CA_SUCCESS) {
                result = ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Zidirevor",
                                                 CA_PROP_APPLICATION_ID, "zidirevor", nullptr);
            }
            if (result == CA_SUCCESS) result = ca_context_open(made);
            if (result != CA_SUCCESS) {
                if (made != nullptr) ca_context_destroy(made);
                return result;
            }
            context_ = made;
        }
        context = context_;
        return CA_SUCCESS;
    }

    // Called by the service from any thread, even inside play or cancel; it must not call back
    // into libcanberra.
    static void on_finished(ca_context*, uint32_t id, int error, void*) {
        t_canberra& service = get();
        std::lock_guard lock(service.loops_mutex_);
        auto found = service.loops_.find(id);
        if (found == service.loops_.end()) return;
        t_sound_loop& loop = *found->second;
        {
            std::lock_guard loop_lock(loop.mutex);
            loop.finished = error;
        }
        loop.wake.notify_all();
    }

    std::mutex open_mutex_;
    ca_context* context_ = nullptr;
    ca_proplist* event_ = nullptr;
    std::mutex loops_mutex_;  // taken before a loop's mutex, never while calling libcanberra
    std::map<uint32_t, t_sound_loop*> loops_;
    uint32_t next_id_ = 1;
};

// The body of a loop's thread: plays again each time a play has ended well, until told to stop.
void replay(t_sound_loop& loop, uint32_t id) {
    constexpr auto shortest_round = 500ms;  // a sound that ends at once must not spin the loop
    t_canberra& service = t_canberra::get();
    auto started = std::chrono::steady_clock::now();
    std::unique_lock lock(loop.mutex);
    while (!loop.stop) {
        if (!loop.wake.wait_for(lock, 1s, [&] { return loop.stop || loop.finished; })) {
            // A play that ends while it starts may never be reported: ask now and then.
            lock.unlock();
            bool playing = service.is_playing(id);
            lock.lock();
            if (!playing && !loop.finished) loop.finished = CA_SUCCESS;
            continue;
        }
        if (loop.stop) break;
        int result = *loop.finished;
        loop.finished.reset();
        bool stop_now = result == CA_SUCCESS &&
                        loop.wake.wait_until(lock, started + shortest_round, [&] { return loop.stop; });
        if (stop_now) break;
        lock.unlock();
        service.forget(id);
        started = std::chrono::steady_clock::now();
        bool again = result == CA_SUCCESS && service.play(loop, id) == CA_SUCCESS;
        lock.lock();
        if (!again) {
            loop.ended = true;
            return;
        }
    }
    lock.unlock();
    service.cancel(id);
    service.forget(id);
    lock.lock();
    loop.ended = true;
}

}  // namespace

bool play_warning_sound() {
    const int result = t_canberra::get().play_unattended("dialog-warning", "Warning");
    if (result != CA_SUCCESS && result != CA_ERROR_DISABLED) terminal_bell();
    return result == CA_SUCCESS;
}

t_event_sound::t_event_sound() = default;

t_event_sound::~t_event_sound() { stop(); }

bool t_event_sound::play_looped() {
    stop();
    auto loop = std::make_unique<t_sound_loop>();
    uint32_t id = 0;
    int result = t_canberra::get().play(*loop, id);
    if (result != CA_SUCCESS) {
        if (result != CA_ERROR_DISABLED) terminal_bell();  // the user has not turned sounds off
        return false;
    }
    loop->thread = std::thread(replay, std::ref(*loop), id);
    loop_ = std::move(loop);
    return true;
}

bool t_event_sound::play_once() {
    stop();
    int result = t_canberra::get().play_unattended();
    if (result != CA_SUCCESS && result != CA_ERROR_DISABLED) terminal_bell();
    return result == CA_SUCCESS;
}

void t_event_sound::stop() {
    if (!loop_) return;
    {
        std::lock_guard lock(loop_->mutex);
        loop_->stop = true;
    }
    loop_->wake.notify_all();
    loop_->thread.join();
    loop_.reset();
}

bool t_event_sound::playing() const {
    if (!loop_) return false;
    std::lock_guard lock(loop_->mutex);
    return !loop_->ended;
}

// The player: one QMediaPlayer, made when something is to be played, and owned by the
// application object so that it goes before Qt does.
struct t_player::t_impl {
    QPointer<QMediaPlayer> media;
    int count = 0;  // plays still to come, the current one included
    bool playing = false;
    std::string error;
    std::function<void()> on_end;

    QMediaPlayer* make_media() {
        if (!media) {
            media = new QMediaPlayer(QCoreApplication::instance());
            media->setAudioOutput(new QAudioOutput(media));
            QObject::connect(media, &QMediaPlayer::errorOccurred, media,
                             [this](QMediaPlayer::Error, const QString& text) { failed(text); });
            // Queued: the end is handled once the backend has finished its own work on it.
            QObject::connect(
                media, &QMediaPlayer::mediaStatusChanged, media,
                [this](QMediaPlayer::MediaStatus status) {
                    if (status == QMediaPlayer::EndOfMedia) reached_end();
                },
                Qt::QueuedConnection);
        }
        return media;
    }

    void close() {
        playing = false;
        count = 0;
        if (media) {
            media->stop();
            media->setSource(QUrl());
        }
    }

    void failed(const QString& text) {
        if (!playing) return;
        error = "Cannot play the sound file: " + utf8_to_win(text.toStdString());
        close();
    }

    void reached_end() {
        if (!playing || !media || media->mediaStatus() != QMediaPlayer::EndOfMedia) return;
        if (on_end) on_end();
        // The handler may have started or stopped a play of its own.
        if (!playing || !media || media->mediaStatus() != QMediaPlayer::EndOfMedia) return;
        if (count > 1) {
            --count;
            media->setPosition(0);
            media->play();
        } else {
            close();
        }
    }
};

namespace {

// Why the file cannot be read (windows-1251); empty when it can.
std::string unreadable(const std::filesystem::path& file) {
    std::string name = "\"" + utf8_to_win(file.string()) + "\"";
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not block
    if (fd < 0) return "Cannot open the sound file " + name + ". " + utf8_to_win(std::strerror(errno));
    std::error_code ec;
    bool regular = std::filesystem::is_regular_file(file, ec);
    ::close(fd);
    return regular ? std::string() : "The sound file " + name + " is not a file";
}

}  // namespace

t_player::t_player() : impl_(std::make_unique<t_impl>()) {}

t_player::~t_player() = default;  // the application object owns and deletes the QMediaPlayer

void t_player::play(const std::filesystem::path& file, int count) {
    impl_->close();
    impl_->error.clear();
    if (file.empty() || count <= 0) return;
    if (impl_->error = unreadable(file); !impl_->error.empty()) return;
    if (QCoreApplication::instance() == nullptr) {
        impl_->error = "Sound files play only while the application runs";
        return;
    }
    if (QMediaDevices::audioOutputs().isEmpty()) {
        impl_->error = "No audio output device";
        return;
    }
    QMediaPlayer* media = impl_->make_media();
    impl_->count = count;
    impl_->playing = true;
    media->setSource(QUrl::fromLocalFile(QFile::decodeName(file.c_str())));
    if (impl_->playing) media->play();  // setSource may already have reported an error
}

void t_player::stop() {
    impl_->close();
    impl_->error.clear();
}

bool t_player::playing() const { return impl_->playing; }

std::string t_player::last_error() const { return impl_->error; }

void t_player::set_end_handler(std::function<void()> handler) { impl_->on_end = std::move(handler); }

t_player& player() {
    static t_player the_player;
    return the_player;
}

}  // namespace zv

#include "watch/app_main.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "accounts/FormAccnX.h"
#include "accounts/RegistryN.h"
#include "platform/keyring.h"
#include "accounts/box_titles.h"
#include "manager/FormMangX.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "platform/instance_lock.h"
#include "prefs/FormPrefX.h"
#include "reply/FormReply.h"
#include "watch/FormMainX.h"
#include "watch/first_start.h"
#include "watch/program_files.h"
#include "watch/qt_boxes.h"
#include "watch/version_notice.h"

namespace zv {
namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &c, 1);  // only async-signal-safe calls here
}

}  // namespace

t_main_windows program_windows(t_registry& settings, TForm1& form) {
    t_main_windows windows;
    windows.account_editor = [&settings, &form](t_record& account) {
        return edit_account_dialog(settings, account, &form);
    };
    windows.preferences = [&settings, &form] {
        return edit_preferences(settings, &form, [&form] { form.apply_texts(); });
    };
    // One mail manager for the program, made when first opened and made anew after it was closed.
    // It is closed (its workers stopped and waited for) before the program's windows go.
    auto manager = std::make_shared<std::unique_ptr<TForm5>>();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &form, [manager] {
        if (*manager && !(*manager)->closed()) (*manager)->close();
        manager->reset();
    });
    windows.mail_manager = [&settings, &form, manager](int row) {
        std::unique_ptr<TForm5>& window = *manager;
        if (window && window->closed()) window.reset();
        if (!window) {
            window = std::make_unique<TForm5>(settings);
            window->on_main_window = [&form] { form.open_main_window(); };
            window->hide_program = [&form] { form.hide_to_tray(); };
            // The manager's reply: its texts, and the message's account (none from the trash).
            window->reply_window = [&settings, opener = window.get()](const t_reply_text& reply) {
                show_reply(settings, reply.to, reply.subject, reply.account, reply.body, opener);
            };
        }
        t_record* account = row >= 0 && row < settings.accounts.count() ? settings.accounts.get_item(row) : nullptr;
        window->open_manager(account ? t_open_mode::one_account : t_open_mode::all_accounts, account);
    };
    // A new message, from the account of the grid's row (none when no row is current). Each
    // window frees itself when closed.
    windows.write_mail = [&settings, &form](int row) {
        const t_record* account = row >= 0 && row < settings.accounts.count() ? settings.accounts.get_item(row) : nullptr;
        show_reply(settings, "", "", account, "", &form);
    };
    return windows;
}

int run_watcher(int argc, char** argv) {
    // A second start asks the running instance to bring its window forward and ends, saving
    // nothing.
    t_instance_lock lock;
    if (!lock.acquired()) {
        lock.call_running_instance();
        return 0;
    }

    // The popup sits at the bottom-right of the screen, which only X11 lets a program choose:
    // where an X display exists (XWayland too), Qt's xcb platform is used unless the user chose.
    const std::string platform = preferred_qt_platform(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                                       std::getenv("WAYLAND_DISPLAY"));
    if (!platform.empty()) ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    // Sound files play through Qt's FFmpeg backend, which needs no further plug-ins; the GStreamer
    // backend fails on machines without GStreamer's decoders. A user's choice stands.
    ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Zidirevor"));
    QApplication::setDesktopFileName(QStringLiteral("zidirevor"));
    const t_registry_places places =
        t_registry_places::for_this_program(executable_path().parent_path() / command_program_name);
    // Until the settings are read the boxes speak the locale's language; then the chosen one.
    t_qt_boxes boxes([language = language_of_locale(places.locale)] { return language; });
    t_registry settings(places, boxes);
    // Passwords go to the desktop's keyring when it has one; the watcher's workers talk to it.
    settings.keyring = make_secret_service_keyring();
    boxes.set_language([&settings] { return settings.get("Language"); });
    TForm1 form(settings, QSystemTrayIcon::isSystemTrayAvailable());
    form.set_windows(program_windows(settings, form));
    if (!form.has_tray()) form.show_without_tray();  // no tray on this desktop (yet): the window is the program
    std::unique_ptr<QSocketNotifier> calls;
    if (lock.call_socket() >= 0) {
        calls = std::make_unique<QSocketNotifier>(lock.call_socket(), QSocketNotifier::Read);
        QObject::connect(calls.get(), &QSocketNotifier::activated, &form, [&lock, &form] {
            if (lock.take_calls() > 0) form.bring_forward();
        });
    }

    // SIGTERM (the desktop session ending) and SIGINT end the program like closing the window.
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }
    QSocketNotifier notifier(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &form, [&form] {
        char c;
        while (::read(signal_pipe[0], &c, 1) > 0) {
        }
        form.end_program();
    });
    // The update check never holds up the start: its request runs on a worker, and the notice is
    // taken down (the request stopped) before the main window goes.
    t_version_notice version_notice(settings, form.windowTitle().trimmed());
    version_notice.check();
    QTimer::singleShot(0, &form, [&form, &settings] { welcome_new_user(form, settings); });
    return app.exec();
}

}  // namespace zv

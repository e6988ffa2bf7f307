// The new-mail popup: a small borderless window at the bottom-right corner of the work area that
// lists the accounts with mail, in one of four looks, or (style "ntf") a notification of the
// desktop's notification service. At most one is open at a time.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "watch/popup_content.h"

namespace zv {

// Why a popup closed: by the program, or by the user's click on it.
enum t_popup_reason : int {
    popup_closed_by_program = 0,
    popup_left_click = 1,
    popup_right_click = 2,
    popup_close_mark = 3,
};

class t_popup_host : public QObject {
    Q_OBJECT

public:
    explicit t_popup_host(QObject* parent = nullptr);
    ~t_popup_host() override;

    // Called once the popup has closed, with a t_popup_reason. It may show or close a popup.
    std::function<void(int reason)> on_click;

    // Closes an open popup first (quietly: on_click is not called) and shows the content; nothing
    // when its total is 0. Style "ntf" asks the desktop's notification service, renewing a
    // notification that is still shown; when no service answers, the "st1" window is shown instead.
    void show_popup(const t_popup_content& content, const std::filesystem::path& program_folder);
    // Closes the window (fading it out when `animate`) or the notification, then calls
    // on_click(0) when something was open.
    void close_popup(bool animate);

    bool is_open() const;
    // The open popup window, or nullptr (also while a notification is shown).
    QWidget* window() const;
    // The shown notification's id, 0 when none.
    std::uint32_t notification_id() const { return notification_id_; }

private slots:
    void notification_action(uint id, const QString& action);
    void notification_closed(uint id, uint reason);

private:
    void open_window(const t_popup_content& content, const std::filesystem::path& program_folder);
    // Takes the window away from the host: hidden at once or faded out, then deleted.
    bool drop_window(bool animate);
    void window_clicked(int reason);
    void request_notification(const t_popup_content& content, const std::filesystem::path& program_folder);
    void send_notify(const t_popup_content& content, const std::filesystem::path& program_folder,
                     const QStringList& capabilities, std::uint64_t request);
    void notification_failed(const t_popup_content& content, const std::filesystem::path& program_folder,
                             std::uint64_t request);
    // Forgets the shown notification (and a pending request) and asks the service to close it.
    bool drop_notification();
    void finish(int reason);

    QPointer<QWidget> window_;
    std::uint32_t notification_id_ = 0;
    std::uint64_t request_ = 0;  // numbers the notification requests; replies to older ones are stale
    bool pending_ = false;       // a request waits for the service's answer
    bool signals_connected_ = false;
};

}  // namespace zv

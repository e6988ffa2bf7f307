// The notice of a newer build: a small borderless window at the bottom-right corner of the work
// area that names the version the update server announced. It appears ten seconds after the
// answer came, sliding up, and a click fades it out. The request itself runs on a worker thread
// (t_update_check); this object owns both and ends both at program end.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

#include "watch/update_check.h"

namespace zv {

class t_registry;

class t_version_notice : public QObject {
public:
    // `title`: the program's title, shown large in the window.
    t_version_notice(t_registry& settings, QString title);
    ~t_version_notice() override;

    // Asks the update server, when the settings name one and CheckNewVersion is "yes"; nothing
    // when the notice window exists already. False when no request was started; an address that
    // is not http:// or https:// is named in the log (standard error) and request().problem().
    bool check();
    // Takes the window down (at a click or at program end) and stops a request still running.
    void close_notice();

    // The notice window while it exists (hidden during its delay), else nullptr.
    QWidget* window() const { return window_; }
    // The message of the last notice made.
    const QString& message() const { return message_; }
    const t_update_check& request() const { return request_; }
    int show_delay_ms = 10000;

private:
    void answered(const std::string& answer);

    t_registry& settings_;
    QString title_, message_;
    t_update_check request_;
    QPointer<QWidget> window_;
};

}  // namespace zv

// The main thread's side of the workers' synchronised calls, through Qt's event loop: a worker's
// call is a blocking queued call, run when the event loop (or a wait that processes events)
// reaches it.
#pragma once

#include <QObject>
#include <functional>

#include "platform/main_thread.h"

namespace zv {

class t_qt_main_thread : public QObject, public t_main_thread {
public:
    void call(const std::function<void()>& f) override;
};

}  // namespace zv

#include "toolkit/qt_main_thread.h"

#include <QThread>

#include "platform/guard.h"

namespace zv {

void t_qt_main_thread::call(const std::function<void()>& f) {
    // The call runs as a Qt slot: nothing it throws may leave it.
    if (QThread::currentThread() == thread()) {
        guarded("call from a worker", f);
        return;
    }
    QMetaObject::invokeMethod(this, [&f] { guarded("call from a worker", f); }, Qt::BlockingQueuedConnection);
}

}  // namespace zv

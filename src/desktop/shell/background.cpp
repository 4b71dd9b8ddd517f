#include "desktop/shell/background.h"

#include <QCoreApplication>
#include <QTimer>

namespace kev::desktop::shell {

void poll_until_ready(int period_ms, std::function<std::function<void()>()> take_ready) {
    // Owned by the application, so a poll still waiting when it quits goes with it.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(period_ms);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, take = std::move(take_ready)]() {
        if (!timer->isActive())
            return;
        std::function<void()> ready = take();
        if (!ready)
            return;
        timer->stop();
        timer->deleteLater();
        ready();
    });
    timer->start();
}

}  // namespace kev::desktop::shell

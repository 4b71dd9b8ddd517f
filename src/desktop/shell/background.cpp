#include "desktop/shell/background.h"

#include <QTimer>

namespace kev::desktop {

void poll_until_ready(int period_ms, std::function<std::function<void()>()> take_ready) {
    auto* timer = new QTimer();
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

}  // namespace kev::desktop

// Helpers for the template dialog tests: finding parts by objectName, clicking them, and
// letting the window lay itself out.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kev::desktop::testing {

inline QQuickItem* part(QQuickWindow* window, const char* name) {
    return window == nullptr ? nullptr : window->findChild<QQuickItem*>(QString::fromUtf8(name));
}

// The window may go while events run (an accepted dialog is dropped).
inline void settle(QQuickWindow* window) {
    QPointer<QQuickWindow> guard(window);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        if (guard && guard->contentItem() != nullptr) {
            guard->contentItem()->polish();
        }
        QTest::qWait(5);
    }
}

inline QRectF scene_rect(QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

inline void click(QQuickWindow* window, QQuickItem* item) {
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, scene_rect(item).center().toPoint());
}

}  // namespace kev::desktop::testing

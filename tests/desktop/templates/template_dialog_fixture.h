// Helpers for the template dialog tests: finding parts by objectName, clicking them, letting
// the window lay itself out, and the fixture of one dialog window over its own QML engine.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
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

// One dialog window, made by Create over an engine of its own, shown and laid out; deleted
// with the engine at the end.
template <class Dialog, Dialog* (*Create)(QQmlEngine&)>
class DialogWindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = std::make_unique<QQmlEngine>();
        dialog = Create(*engine);
        window = dialog->window();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        settle(window);
    }
    void TearDown() override {
        delete window;
        engine.reset();
    }

    QQuickItem* find(const char* name) { return part(window, name); }
    QString text_of(const char* name) {
        QQuickItem* item = find(name);
        return item == nullptr ? QString("<none>") : item->property("text").toString();
    }
    QString combo_text(const char* name) {
        QQuickItem* item = find(name);
        return item == nullptr ? QString("<none>") : item->property("displayText").toString();
    }
    int spin_value(const char* name) {
        QQuickItem* item = find(name);
        return item == nullptr ? -999 : item->property("value").toInt();
    }
    void press_create() {
        click(window, find("createButton"));
        settle(window);
    }
    // Types digits into a spin box without confirming them, as a user who then clicks the
    // create button (which takes no focus) would.
    void type_into(const char* spin, const QString& digits) {
        QQuickItem* box = find(spin);
        ASSERT_NE(box, nullptr) << spin;
        auto* input = box->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(input, nullptr);
        input->forceActiveFocus();
        input->setProperty("text", digits);
    }

    std::unique_ptr<QQmlEngine> engine;
    Dialog* dialog = nullptr;
    QQuickWindow* window = nullptr;
};

}  // namespace kev::desktop::testing

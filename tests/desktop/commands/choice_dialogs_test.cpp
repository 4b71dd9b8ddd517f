// The two choice dialogs as the user meets them: buttons, Esc and the frame's close.
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include "desktop/commands/choice_dialogs.h"
#include "orders/desk_fixture.h"

using namespace kev::desktop;
using namespace kev::desktop::commands;

namespace {

// Creates each dialog view directly on the desk's QML engine and drives it with real mouse and key
// events, so the buttons, the Esc handling and the order of answer and close are tested together,
// without the dispatch that normally opens these dialogs.
class ChoiceDialogs : public kev::desktop::testing::DeskFixture {
  protected:
    // The centre of the first visible item whose text is `label`, in window coordinates.
    static QPoint centre_of(QQuickWindow* w, const QString& label) {
        std::vector<QQuickItem*> all{w->contentItem()};
        // A breadth-first walk over a list that grows as it goes. It runs by index because
        // push_back may move the storage and would invalidate iterators.
        for (std::size_t i = 0; i < all.size(); ++i) {
            for (QQuickItem* child : all[i]->childItems())
                all.push_back(child);
        }
        for (QQuickItem* item : all) {
            // Some controls keep their caption in "text" and others in "label", so both are
            // compared; hidden items are skipped because a click could not reach them.
            if (item->isVisible() && (item->property("text").toString() == label ||
                                      item->property("label").toString() == label)) {
                return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
            }
        }
        ADD_FAILURE() << "no item " << label.toStdString();
        // The failure is already recorded; the empty point just lets the caller go on.
        return {};
    }
};

}  // namespace

// Each way out gives exactly one answer: 0, 1, or -1 for both "Отмена" and Esc. A fresh view is
// made per case because answering closes the window.
TEST_F(ChoiceDialogs, CatalogRestoreAnswersThenCloses) {
    start_desk();
    struct Case {
        const char* button;  // nullptr: Esc
        int choice;
    };
    const Case cases[] = {{"Слить", 0}, {"Поверх", 1}, {"Отмена", -1}, {nullptr, -1}};
    for (const auto& c : cases) {
        auto view = CatalogRestoreDialogView::create(*ctx->engine);
        ASSERT_TRUE(view.ok()) << view.error();
        QQuickWindow* w = (*view)->window();
        EXPECT_EQ(w->title(), "Восстановление каталога с сервера");
        (*view)->set_title("Восстановить каталог с сервера");
        (*view)->set_text("На сервере: городов 1, школ 2, учителей 3, фото 4.");
        std::vector<int> answers;
        (*view)->on_chosen([&](int choice) {
            answers.push_back(choice);
            EXPECT_TRUE(w->isVisible());  // the answer comes before the close
        });
        w->show();
        // Input is sent once the window is exposed; before that the items may not yet have their
        // final places.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        if (c.button != nullptr) {
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                              centre_of(w, QString::fromUtf8(c.button)));
        } else {
            QTest::keyClick(w, Qt::Key_Return);
            EXPECT_TRUE(answers.empty());  // Enter means nothing
            QTest::keyClick(w, Qt::Key_Escape);
        }
        // Comparing the whole list also catches an answer given twice, for example once by the
        // button and again by the close.
        EXPECT_EQ(answers, std::vector<int>{c.choice}) << (c.button ? c.button : "Esc");
        EXPECT_FALSE(w->isVisible());
        delete w;
    }
}

// Unlike the restore dialog, a cancel here reports nothing at all: the callback is not called, and
// the closed window is the only sign.
TEST_F(ChoiceDialogs, PhotoSourceButtonsAndCancel) {
    start_desk();
    struct Case {
        const char* button;  // nullptr: Esc
        std::vector<int> answers;
    };
    const Case cases[] = {{"Из RAW", {0}}, {"Из JPG", {1}}, {"Отмена", {}}, {nullptr, {}}};
    for (const auto& c : cases) {
        auto view = PhotoSourceDialogView::create(*ctx->engine);
        ASSERT_TRUE(view.ok()) << view.error();
        QQuickWindow* w = (*view)->window();
        std::vector<int> answers;
        (*view)->on_source_chosen([&](int s) { answers.push_back(s); });
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        if (c.button != nullptr) {
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier,
                              centre_of(w, QString::fromUtf8(c.button)));
        } else {
            QTest::keyClick(w, Qt::Key_Escape);
        }
        EXPECT_EQ(answers, c.answers) << (c.button ? c.button : "Esc");
        EXPECT_FALSE(w->isVisible());
        delete w;
    }
}

// Rows keep the 24 margins at the sides; short windows shrink the buttons to 32 and stack
// from the top padding; tall ones centre the block with equal bands above and below.
TEST_F(ChoiceDialogs, PhotoSourceLayoutFollowsTheWindowSize) {
    start_desk();
    auto view = PhotoSourceDialogView::create(*ctx->engine);
    ASSERT_TRUE(view.ok()) << view.error();
    QQuickWindow* w = (*view)->window();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // It opens as tall as its rows need with the margins kept, never below 250.
    EXPECT_EQ(w->width(), 460);
    EXPECT_GE(w->height(), 250);
    // The opening height is also the smallest allowed, so the user cannot shrink the window until
    // a button is cut off.
    EXPECT_EQ(w->minimumHeight(), w->height());
    struct Case {
        int width, height;  // height 0: the window's minimum at that width
        bool roomy;
    };
    // Taken by value because a height of 0 is replaced below with the measured minimum.
    for (Case c : {Case{460, 0, false}, Case{420, 0, false}, Case{700, 600, true}}) {
        w->resize(c.width, c.height == 0 ? w->height() : c.height);
        QTest::qWait(30);
        // The minimum height can depend on the width, so the width is set first, the layout gets
        // time to settle, and only then is the window brought down to its minimum.
        if (c.height == 0) {
            w->resize(c.width, w->minimumHeight());
            QTest::qWait(30);
            c.height = w->height();
        }
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto* column = w->findChild<QQuickItem*>("photoSourceColumn");
        ASSERT_NE(column, nullptr);
        std::vector<QRectF> buttons;
        for (const char* name : {"fromRawButton", "fromJpgButton", "cancelButton"}) {
            auto* b = w->findChild<QQuickItem*>(name);
            ASSERT_NE(b, nullptr) << name;
            // Mapped to window coordinates, so the buttons can be compared with the window's edges
            // whatever item they sit in.
            buttons.push_back(QRectF(b->mapToScene(QPointF(0, 0)), b->size()));
        }
        for (const QRectF& b : buttons) {
            EXPECT_DOUBLE_EQ(b.left(), 24);
            // Two margins of 24 are taken off the width: 460 leaves 412, 420 leaves 372 and 700
            // leaves 652.
            EXPECT_DOUBLE_EQ(b.width(), c.width - 48);
            EXPECT_GE(b.height(), 32);
        }
        EXPECT_DOUBLE_EQ(buttons[1].top(), buttons[0].bottom() + 12);
        EXPECT_DOUBLE_EQ(buttons[2].top(), buttons[1].bottom() + 12);
        EXPECT_LE(buttons[2].bottom(), c.height);  // "Отмена" is never cut off
        const double top = column->y();
        // The band under the last button, to be compared with the band above the column.
        const double bottom = c.height - buttons[2].bottom();
        if (c.roomy) {
            EXPECT_GT(top, 24);
            // One pixel of tolerance, since centring may leave a fraction or an odd pixel on one
            // side.
            EXPECT_NEAR(top, bottom, 1.0);
        } else {
            EXPECT_DOUBLE_EQ(top, 24);
            EXPECT_NEAR(bottom, 24, 1.0);  // the bottom margin as well
            for (const QRectF& b : buttons)
                EXPECT_DOUBLE_EQ(b.height(), 32);
        }
    }
    delete w;
}

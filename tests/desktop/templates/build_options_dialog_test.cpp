// The build options window over its C++ interface: texts and defaults, the hint line, the
// geometry of its rows and buttons, the build action with its argument order, and the
// cancel button and Escape.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "desktop/shell/qml_window.h"
#include "desktop/templates/build_options_dialog.h"
#include "desktop/templates/build_options_glue.h"
#include "templates/template_dialog_fixture.h"

using namespace kev::desktop;
using namespace kev::desktop::shell;
using namespace kev::desktop::templates;
using kev::desktop::testing::click;
using kev::desktop::testing::part;
using kev::desktop::testing::scene_rect;
using kev::desktop::testing::settle;

namespace {

// The base fixture makes the dialog through the factory given as a template argument. This class
// adds a spy on the build signal, so a test can tell both that a build was asked for and with
// which arguments.
class BuildOptionsWindow
    : public kev::desktop::testing::DialogWindowFixture<BuildOptionsDialog,
                                                        &create_build_options_dialog> {
  protected:
    void SetUp() override {
        DialogWindowFixture::SetUp();
        // The spy needs a live dialog, so it is attached only after the base SetUp has run.
        spy = std::make_unique<QSignalSpy>(dialog, &BuildOptionsDialog::build);
    }
    void TearDown() override {
        // Dropped before the base tears the dialog down, the reverse of the order in SetUp.
        spy.reset();
        DialogWindowFixture::TearDown();
    }

    // The item has to exist, since the result of find is used unchecked; for the optional hint
    // line a test checks find first.
    QColor color_of(const char* name) { return find(name)->property("color").value<QColor>(); }

    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(BuildOptionsWindow, OpensWithItsTextsAndTheInitialValues) {
    // A default-constructed BuildOptionsValues and the window's own initial state must agree; the
    // checks on the fields and boxes below pin the same defaults as they are shown.
    EXPECT_EQ(dialog->values(), BuildOptionsValues{});
    EXPECT_EQ(window->title(), QString("Настройки сборки винеток"));
    EXPECT_EQ(window->width(), 560);
    EXPECT_EQ(window->height(), 400);
    EXPECT_EQ(window->minimumWidth(), 480);
    EXPECT_EQ(window->minimumHeight(), 300);
    EXPECT_EQ(window->color(), QColor("#232837"));
    EXPECT_EQ(text_of("aiFaceCheck"), QString("AI выравнивание по лицу"));
    EXPECT_TRUE(find("aiFaceCheck")->property("checked").toBool());
    EXPECT_EQ(text_of("portraitBooksCheck"), QString("портрет с учетом книг"));
    EXPECT_FALSE(find("portraitBooksCheck")->property("checked").toBool());
    EXPECT_EQ(text_of("multLabel"), QString("Высота кропа = Высота лица * (2.0–2.8):"));
    EXPECT_EQ(text_of("multField"), QString("2.2"));
    EXPECT_EQ(text_of("multHelp"), QString("Определяет количество места над головой"));
    EXPECT_EQ(text_of("maskLabel"), QString("Маска пропуска:"));
    EXPECT_EQ(text_of("maskField"), QString("img_1_*"));
    EXPECT_EQ(text_of("maskHelp"),
              QString("Маска пропуска мест для виньеток.\nimg_1_[12] - в первой строке "
                      "пропускаем 1 и 2 место,\nimg_1_* - пропускаем всю первую строку"));
    EXPECT_EQ(color_of("multHelp"), QColor("#9fb0c8"));
    EXPECT_EQ(color_of("maskLabel"), QColor("#dfe5ef"));
    // Without a text the hint line is not merely hidden: the lookup finds no such item.
    EXPECT_EQ(find("hintLine"), nullptr);
    EXPECT_EQ(text_of("buildLabel"), QString("Собрать"));
    EXPECT_EQ(text_of("cancelLabel"), QString("Отмена"));
    EXPECT_EQ(color_of("buildButton"), QColor("#e02b2b"));
    EXPECT_EQ(color_of("cancelButton"), QColor("#2e3547"));
    // The title can be replaced while the window exists, which lets the same window serve another
    // kind of build.
    dialog->set_title_text("Настройки сборки разворотов");
    EXPECT_EQ(window->title(), QString("Настройки сборки разворотов"));
}

TEST_F(BuildOptionsWindow, BuildPassesTheFourValuesInTheCallbacksOrder) {
    click(window, find("buildButton"));
    settle(window);
    ASSERT_EQ(spy->count(), 1);
    // ai_face, mult, portrait_books, mask
    EXPECT_EQ((*spy)[0], QVariantList({1, QString("2.2"), 0, QString("img_1_*")}));

    // Both boxes unticked through the window, the fields emptied.
    click(window, find("aiFaceCheck"));
    dialog->set_mult("");
    dialog->set_mask("");
    settle(window);
    click(window, find("buildButton"));
    settle(window);
    ASSERT_EQ(spy->count(), 2);
    // Empty texts go out as they are, without an error and without falling back to the defaults.
    EXPECT_EQ((*spy)[1], QVariantList({0, QString(""), 0, QString("")}));

    // Sentinels: each flag alone, each text distinct and passed unchanged.
    for (bool ai : {true, false}) {
        SCOPED_TRACE(ai);
        // The struct lists the mask before the multiplier, while the signal sends flag,
        // multiplier, flag, mask. The two flags are always opposite here, so mixing them up would
        // show in either pass.
        const BuildOptionsValues v{ai, " mask-sentinel ", "2,5", !ai};
        dialog->set_values(v);
        settle(window);
        click(window, find("buildButton"));
        settle(window);
        const QVariantList args = spy->last();
        EXPECT_EQ(args, QVariantList(
                            {ai ? 1 : 0, QString("2,5"), ai ? 0 : 1, QString(" mask-sentinel ")}));
        // Turns the signal's arguments back into the struct, so the sending and the receiving
        // order are checked against each other. The blanks around the mask and the comma in "2,5"
        // must survive the trip.
        EXPECT_EQ(build_options_request(args[0].toInt(), args[1].toString(), args[2].toInt(),
                                        args[3].toString()),
                  v);
        EXPECT_EQ(dialog->values(), v);
    }
    // Any flag other than 0 counts as ticked.
    EXPECT_TRUE(build_options_request(7, "", -1, "").ai_face);
    EXPECT_TRUE(build_options_request(7, "", -1, "").portrait_books);
}

TEST_F(BuildOptionsWindow, HintLineStandsAboveTheButtonsWhileItHasText) {
    // Measured before the hint appears, to compare with the layout after the hint is removed.
    const double help_bottom = scene_rect(find("maskHelp")).bottom();
    dialog->set_hint_text("Для учительского разворота маска пропуска не нужна.");
    settle(window);
    QQuickItem* hint = find("hintLine");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(color_of("hintLine"), QColor("#ff8a8a"));
    // The hint sits between the help text and the buttons with a gap of 10 on both sides.
    EXPECT_DOUBLE_EQ(scene_rect(hint).y(), scene_rect(find("maskHelp")).bottom() + 10);
    EXPECT_DOUBLE_EQ(scene_rect(find("buttonRow")).y(), scene_rect(hint).bottom() + 10);
    dialog->set_hint_text("");
    settle(window);
    EXPECT_EQ(find("hintLine"), nullptr);
    // Clearing the text gives the space back completely: the help text ends where it did at first,
    // and the buttons follow 10 below it.
    EXPECT_DOUBLE_EQ(scene_rect(find("maskHelp")).bottom(), help_bottom);
    EXPECT_DOUBLE_EQ(scene_rect(find("buttonRow")).y(), help_bottom + 10);
}

// At its minimum size the column with the hint line needs more than the window has: the page
// scrolls, so that the hint never runs under the buttons and the button row can be seen whole.
TEST_F(BuildOptionsWindow, AtItsMinimumSizeThePageScrollsInsteadOfOverlapping) {
    // The hint is set first because it is the extra line that makes the column too tall for the
    // minimum size.
    dialog->set_hint_text("Для учительского разворота маска пропуска не нужна.");
    window->resize(480, 300);
    settle(window);
    QQuickItem* page = find("page");
    ASSERT_NE(page, nullptr);
    const double view = page->height();
    const double content = page->property("contentHeight").toDouble();
    EXPECT_GT(content, view);
    EXPECT_TRUE(find("pageScroll")->isVisible());
    const QRectF hint = scene_rect(find("hintLine"));
    // The hint keeps at least the height its text needs, so the missing space is not won by
    // squeezing it.
    EXPECT_GE(hint.height(), find("hintLine")->implicitHeight());
    EXPECT_DOUBLE_EQ(scene_rect(find("buttonRow")).y(), hint.bottom() + 10);
    EXPECT_DOUBLE_EQ(scene_rect(find("maskHelp")).bottom() + 10, hint.y());

    // Content height minus visible height is the furthest scroll position, where the end of the
    // column meets the bottom of the view.
    page->setProperty("contentY", content - view);  // scrolled to the end
    settle(window);
    const QRectF buttons = scene_rect(find("buttonRow"));
    EXPECT_DOUBLE_EQ(buttons.height(), 46);
    // Scrolled to the end, the row keeps its full height of 46 and the margin of 20 to the
    // window's edge.
    EXPECT_DOUBLE_EQ(buttons.bottom(), window->height() - 20);
    // The click lands on the button's scrolled position and proves that it can be used there, not
    // only seen.
    click(window, find("buildButton"));
    settle(window);
    EXPECT_EQ(spy->count(), 1);

    // Tall enough again: nothing to scroll.
    window->resize(560, 400);
    settle(window);
    // With room to spare the content is exactly as high as the view, so the scroll bar has nothing
    // to do and hides.
    EXPECT_DOUBLE_EQ(page->property("contentHeight").toDouble(), page->height());
    EXPECT_FALSE(find("pageScroll")->isVisible());
}

TEST_F(BuildOptionsWindow, RowsAndButtonsFollowTheWindowWidth) {
    // The initial width, the minimum width and one wider than both.
    for (int width : {560, 480, 720}) {
        SCOPED_TRACE(width);
        window->resize(width, 400);
        settle(window);
        for (const char* label : {"multLabel", "maskLabel"}) {
            EXPECT_DOUBLE_EQ(scene_rect(find(label)).x(), 20);
            EXPECT_DOUBLE_EQ(find(label)->width(), 300);
        }
        for (const char* field : {"multField", "maskField"}) {
            EXPECT_DOUBLE_EQ(scene_rect(find(field)).x(), 330);
            // The field starts at 330 and leaves 20 on the right, so it gets the width minus 350,
            // but never less than 160: 560 gives 210, 720 gives 370, and 480 would give 130 and is
            // raised to 160.
            EXPECT_DOUBLE_EQ(find(field)->width(), std::max(width - 350, 160));
        }
        const QRectF cancel = scene_rect(find("cancelButton"));
        EXPECT_DOUBLE_EQ(cancel.width(), 120);
        EXPECT_DOUBLE_EQ(cancel.height(), 46);
        EXPECT_DOUBLE_EQ(cancel.right(), width - 20);
        const QRectF build = scene_rect(find("buildButton"));
        EXPECT_DOUBLE_EQ(build.x(), 20);
        // The 170 is made up of the two margins of 20, the cancel button's 120 and a gap of 10; at
        // 560 the build button is 390 wide.
        EXPECT_DOUBLE_EQ(build.width(), width - 170);
        EXPECT_DOUBLE_EQ(build.bottom(), 380);
        // Half a pixel of tolerance, since centring a text can land between whole pixels.
        EXPECT_NEAR(scene_rect(find("buildLabel")).center().x(), build.center().x(), 0.5);
    }
}

TEST_F(BuildOptionsWindow, LineEditsTakeTheirRowsFullHeightBesideTheCentredLabels) {
    // The spare height goes to the rows too; a field left at the top of a tall row would stand
    // apart from its label.
    for (QSize size : {QSize(560, 400), QSize(480, 300), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.height());
        window->resize(size);
        settle(window);
        for (auto [label, field] : {std::pair{"multLabel", "multField"}, {"maskLabel", "maskField"}}) {
            const QRectF l = scene_rect(find(label));
            const QRectF f = scene_rect(find(field));
            // Same top and same height for label and field, so a centred label stays level with
            // the text beside it however tall the row gets.
            EXPECT_DOUBLE_EQ(f.y(), l.y());
            EXPECT_DOUBLE_EQ(f.height(), l.height());
            EXPECT_GE(f.height(), 32);
        }
    }
}

TEST_F(BuildOptionsWindow, CancelAndEscapeAskToCloseAndBuildNothing) {
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        // Each pass counts for itself. The handler shares ownership of the counter, so the number
        // stays valid for as long as the handler is kept.
        auto closing = std::make_shared<int>(0);
        // The first pass ends with the window hidden, so it has to be shown again before Escape
        // can be tried.
        window->show();
        settle(window);
        on_close_request(window, [closing] { ++*closing; });
        if (escape) {
            window->requestActivate();
            // Escape is pressed while a line edit has the focus, so the test also shows that the
            // field does not swallow the key.
            find("maskField")->forceActiveFocus();
            QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Escape);
        } else {
            click(window, find("cancelButton"));
        }
        settle(window);
        EXPECT_EQ(*closing, 1);
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_EQ(spy->count(), 0);
}

TEST_F(BuildOptionsWindow, PressedButtonsDarkenAndReleasingOutsideDoesNothing) {
    for (const char* name : {"buildButton", "cancelButton"}) {
        SCOPED_TRACE(name);
        const QColor normal = color_of(name);
        // Press and release are sent separately, so that the colour can be read while the button
        // is held down.
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier,
                          scene_rect(find(name)).center().toPoint());
        settle(window);
        EXPECT_EQ(color_of(name),
                  std::string(name) == "buildButton" ? QColor("#c01f1f") : QColor("#3a4254"));
        // The point (5,5) lies in the window's margin, outside both buttons, so the press ends
        // without a click: the colour returns, nothing is built and the window stays open.
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        settle(window);
        EXPECT_EQ(color_of(name), normal);
    }
    EXPECT_EQ(spy->count(), 0);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(BuildOptionsWindow, EnterInAFieldBuildsNothing) {
    find("multField")->forceActiveFocus();
    // The comma proves that typed keys really reach the field; without it, the absence of a build
    // after Return would say little. It is also taken into the text as it is, although "2.2," is
    // not a number.
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Comma);
    EXPECT_EQ(dialog->mult(), QString("2.2,"));
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Return);
    settle(window);
    EXPECT_EQ(spy->count(), 0);
}

}  // namespace

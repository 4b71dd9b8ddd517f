// The vignette template window over its C++ interface: defaults, the rows of each kind, the
// label-and-widget geometry, the error line, the create action with its argument order, and
// Escape.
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
#include "desktop/templates/vin_template_dialog.h"
#include "desktop/templates/vin_template_glue.h"
#include "templates/template_dialog_fixture.h"

using namespace kev::desktop;
using namespace kev::desktop::shell;
using namespace kev::desktop::templates;
using kev::desktop::testing::click;
using kev::desktop::testing::part;
using kev::desktop::testing::scene_rect;
using kev::desktop::testing::settle;

namespace {

// Adds request recording to the shared dialog fixture. The tests drive the dialog object or its
// QML items and then compare the two sides: what the items show, what the dialog holds and what
// create_template sends.
class VinTemplateWindow
    : public kev::desktop::testing::DialogWindowFixture<VinTemplateDialog,
                                                        &create_vin_template_dialog> {
  protected:
    // Records create_template through the glue's own mapping.
    void record_requests() {
        // The lambda holds its own share of the list, so the signal can still append safely
        // whatever happens to calls_. A second call would connect a second list and leave
        // requests() reading the newer one.
        auto calls = std::make_shared<std::vector<VinTemplateValues>>();
        // Passing the dialog as the context object ends the connection together with the dialog.
        QObject::connect(
            dialog, &VinTemplateDialog::create_template, dialog,
            [calls](int format, int aspect, const QString& border, int caption,
                    const QString& color, int cols, bool klass, int rows, int side, int tb,
                    int type, int view) {
                // Most of the twelve arguments are plain ints, so two swapped ones would still
                // compile. Sending them through the glue's function tests the real mapping instead
                // of a copy of it.
                calls->push_back(vin_template_request(format, aspect, border, caption, color, cols,
                                                      klass, rows, side, tb, type, view));
            });
        calls_ = calls;
    }
    // Call record_requests() first: until then calls_ is null and must not be dereferenced.
    const std::vector<VinTemplateValues>& requests() const { return *calls_; }

    std::shared_ptr<std::vector<VinTemplateValues>> calls_;
};

TEST_F(VinTemplateWindow, OpensWithTheStandardRowsAndTheInitialValues) {
    // The dialog must start equal to a default-constructed VinTemplateValues. The checks below
    // then pin what those defaults look like on screen, for example aspect 1 shown as 3/4.
    EXPECT_EQ(dialog->values(), VinTemplateValues{});
    EXPECT_EQ(window->title(), QString("Шаблон виньеток"));
    EXPECT_EQ(window->width(), 580);
    EXPECT_EQ(window->height(), 720);
    EXPECT_EQ(window->minimumWidth(), 560);
    // Low enough for 92 % of the main window on a 1024 × 600 screen: the page scrolls.
    EXPECT_EQ(window->minimumHeight(), 360);
    EXPECT_EQ(window->color(), QColor("#232837"));
    EXPECT_EQ(text_of("heading"), QString("Параметры шаблона виньеток"));
    EXPECT_EQ(find("heading")->property("color").value<QColor>(), QColor("#f3f6fb"));
    EXPECT_EQ(combo_text("typeCombo"), QString("Стандартные виньетки"));
    EXPECT_EQ(combo_text("formatCombo"), QString("Альбом"));
    EXPECT_EQ(combo_text("viewCombo"), QString("На разворот"));
    // A row that does not apply is missing from the item tree, not merely invisible, so a null
    // result is the expected state here and for the error line.
    EXPECT_EQ(find("classTeacherCheck"), nullptr);
    EXPECT_EQ(spin_value("rowsSpin"), 4);
    EXPECT_EQ(spin_value("colsSpin"), 8);
    EXPECT_EQ(combo_text("aspectCombo"), QString("3/4"));
    EXPECT_EQ(spin_value("captionSpin"), 12);
    EXPECT_EQ(spin_value("sideSpin"), 8);
    EXPECT_EQ(spin_value("tbSpin"), 8);
    EXPECT_EQ(text_of("colorField"), QString("#000000"));
    EXPECT_EQ(text_of("borderField"), QString("0"));
    EXPECT_EQ(text_of("gridTitleLine"), QString("Сетка"));
    EXPECT_EQ(text_of("marginsTitleLine"), QString("Отступы и оформление"));
    EXPECT_EQ(find("gridTitleLine")->property("color").value<QColor>(), QColor("#ffffff"));
    EXPECT_EQ(find("errorLine"), nullptr);
    EXPECT_EQ(text_of("createLabel"), QString("Создать шаблон"));
    EXPECT_EQ(find("createButton")->property("color").value<QColor>(), QColor("#e02b2b"));
    EXPECT_EQ(text_of("note"), QString("Готовый template_vin.sla (или template_vin_uch.sla) "
                                       "появится в каталоге album\\albumlayouts."));
    // The position in each list is the stored number, so the order matters as much as the words:
    // inserting an entry before 3/4 would change what a saved aspect of 1 means.
    EXPECT_EQ(find("typeCombo")->property("model").toStringList(),
              QStringList({"Стандартные виньетки", "Учительский разворот"}));
    EXPECT_EQ(find("aspectCombo")->property("model").toStringList(),
              QStringList({"2/3", "3/4", "5/6", "1/1"}));
    EXPECT_EQ(find("formatCombo")->property("model").toStringList(),
              QStringList({"Альбом", "Папка"}));
    EXPECT_EQ(find("viewCombo")->property("model").toStringList(),
              QStringList({"На разворот", "На правую страницу"}));
    // These limits also act on values set from C++: SpinBoxesSendWhatTheyShow has 50 rows come
    // back as 30.
    const struct {
        const char* spin;
        int from, to;
    } ranges[] = {{"rowsSpin", 1, 30},
                  {"colsSpin", 1, 30},
                  {"captionSpin", 7, 24},
                  {"sideSpin", 5, 30},
                  {"tbSpin", 5, 30}};
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.spin);
        EXPECT_EQ(find(r.spin)->property("from").toInt(), r.from);
        EXPECT_EQ(find(r.spin)->property("to").toInt(), r.to);
    }
}

TEST_F(VinTemplateWindow, KindAndClassTeacherDecideTheRowsBetweenKindAndGrid) {
    // Kind 2 is not in the combo box but is laid out like the teacher kind. Its view row stays
    // even with the flag set, since that row goes away just for kind 1 with the flag. The last
    // case repeats the first to show that the standard rows return after the others.
    const struct {
        int type;
        bool klass;
        std::vector<const char*> rows;  // top to bottom between the kind row and the grid
    } cases[] = {
        {0, false, {"formatRow", "viewRow"}},         {0, true, {"formatRow", "viewRow"}},
        {1, false, {"classTeacherCheck", "viewRow"}}, {1, true, {"classTeacherCheck"}},
        {2, true, {"classTeacherCheck", "viewRow"}},  {0, false, {"formatRow", "viewRow"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.klass);
        dialog->set_type(c.type);
        dialog->set_klass(c.klass);
        settle(window);
        // Walks down the window: y holds the bottom of the row above, and the next row must start
        // exactly 10 below it. A hidden row that still took up space, or rows in the wrong order,
        // would break the chain.
        double y = scene_rect(find("typeCombo")).bottom();
        for (const char* name : {"formatRow", "classTeacherCheck", "viewRow"}) {
            // All three names are looked up in each case, so a row that should be gone is caught
            // as well as one that is missing.
            const bool expected = std::find_if(c.rows.begin(), c.rows.end(), [&](const char* n) {
                                      return std::string(n) == name;
                                  }) != c.rows.end();
            EXPECT_EQ(find(name) != nullptr, expected) << name;
        }
        for (const char* name : c.rows) {
            QQuickItem* row = find(name);
            ASSERT_NE(row, nullptr) << name;
            EXPECT_DOUBLE_EQ(scene_rect(row).y(), y + 10) << name;
            y = scene_rect(row).bottom();
        }
        // The grid follows the last row that is present. For kind 1 with the flag that is the
        // check box itself.
        EXPECT_DOUBLE_EQ(scene_rect(find("gridGroup")).y(), y + 10);
    }
}

// The values live in the dialog, not in the rows, so removing a row must not reset them. Format
// and view are set to 1, away from their default 0, so that a reset would show.
TEST_F(VinTemplateWindow, HiddenRowsComeBackWithTheirValues) {
    dialog->set_format(1);
    dialog->set_view(1);
    dialog->set_type(1);
    settle(window);
    // The first click sets the flag and removes the view row; the second clears it, and the row
    // must return showing entry 1.
    click(window, find("classTeacherCheck"));
    settle(window);
    EXPECT_TRUE(dialog->klass());
    EXPECT_EQ(find("viewRow"), nullptr);
    click(window, find("classTeacherCheck"));
    settle(window);
    EXPECT_FALSE(dialog->klass());
    EXPECT_EQ(combo_text("viewCombo"), QString("На правую страницу"));
    // Emits the combo box's own signal with index 0, which stands for picking the standard kind
    // without opening the popup. The QML handler has to carry the index into the dialog.
    QMetaObject::invokeMethod(find("typeCombo"), "activated", Q_ARG(int, 0));
    settle(window);
    EXPECT_EQ(dialog->type(), 0);
    EXPECT_EQ(combo_text("formatCombo"), QString("Папка"));
}

TEST_F(VinTemplateWindow, RowsLineUpAt220Plus10AndOnlyTheGroupsGrow) {
    // The widths are the default, the minimum and a wider one.
    for (int width : {580, 560, 700}) {
        SCOPED_TRACE(width);
        window->resize(width, 720);
        settle(window);
        for (const char* name :
             {"typeCombo", "formatCombo", "viewCombo", "rowsSpin", "colsSpin", "aspectCombo",
              "captionSpin", "sideSpin", "tbSpin", "colorField", "borderField"}) {
            SCOPED_TRACE(name);
            const QRectF r = scene_rect(find(name));
            // 250 is the 20 margin plus the 220 label plus the 10 gap. The width loses a further
            // 20 on the right, hence 270 in all: a 580 window leaves 310 for the widget and a 560
            // one leaves 290.
            EXPECT_DOUBLE_EQ(r.x(), 250);
            EXPECT_DOUBLE_EQ(r.width(), width - 270);
        }
        EXPECT_GE(find("rowsSpin")->height(), 30);
        EXPECT_GE(find("colorField")->height(), 32);
        const QRectF button = scene_rect(find("createButton"));
        EXPECT_DOUBLE_EQ(button.x(), 20);
        EXPECT_DOUBLE_EQ(button.width(), width - 40);
        EXPECT_DOUBLE_EQ(button.height(), 46);
        const QRectF label = scene_rect(find("createLabel"));
        EXPECT_NEAR(label.center().x(), button.center().x(), 0.5);
        EXPECT_NEAR(label.center().y(), button.center().y(), 0.5);
        // The note ends 20 above the bottom of the 720 window, with a tolerance of 1 for rounding.
        EXPECT_NEAR(scene_rect(find("note")).bottom(), 700, 1.0);
    }
    // Taller: the heading, the rows, the button and the note keep their heights; the groups
    // take the rest.
    window->resize(580, 720);
    settle(window);
    const double grid = find("gridGroup")->height();
    const double margins = find("marginsGroup")->height();
    const double kind = find("typeCombo")->height();
    window->resize(580, 820);
    settle(window);
    EXPECT_DOUBLE_EQ(find("typeCombo")->height(), kind);
    EXPECT_DOUBLE_EQ(find("createButton")->height(), 46);
    // The window grew from 720 to 820, and the two groups together must take up that 100. The two
    // checks after this are needed because the sum would also hold if one group took it all.
    EXPECT_NEAR(find("gridGroup")->height() + find("marginsGroup")->height(), grid + margins + 100,
                1.0);
    EXPECT_GT(find("gridGroup")->height(), grid);
    EXPECT_GT(find("marginsGroup")->height(), margins);
}

TEST_F(VinTemplateWindow, AtItsMinimumSizeNoEntryLiesUnderTheButton) {
    // Each kind, with and without the error line: the groups keep their rows and the button
    // starts 10 below whatever is above it.
    for (int kind : {0, 1}) {
        for (bool error : {false, true}) {
            dialog->set_type(kind);
            // The text and the kind are set before the resize, so the layout at the minimum size
            // is measured with the rows that belong to this case.
            dialog->set_error_text(error ? "Цвет обводки должен быть в виде #RRGGBB" : "");
            settle(window);
            window->resize(window->minimumSize());
            settle(window);
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " error " << error);
            const QRectF margins = scene_rect(find("marginsGroup"));
            // implicitHeight is what the content asks for. A height below it would mean the group
            // was squeezed and its rows could run over what follows.
            EXPECT_GE(margins.height(), find("marginsGroup")->implicitHeight());
            EXPECT_GE(scene_rect(find("gridGroup")).height(), find("gridGroup")->implicitHeight());
            EXPECT_GE(scene_rect(find("borderField")).bottom(), 0);
            EXPECT_LE(scene_rect(find("borderField")).bottom(), margins.bottom());
            // The button's upper neighbour is the error line when there is one and the margins
            // group otherwise. The half pixel in the next check allows for rounding.
            const double above = error ? scene_rect(find("errorLine")).bottom() : margins.bottom();
            EXPECT_GE(scene_rect(find("createButton")).y(), above + 10 - 0.5);
            // The minimum is below the column's needs (a small screen): the page scrolls as far
            // as the note.
            EXPECT_LE(scene_rect(find("note")).bottom(),
                      find("page")->property("contentHeight").toDouble() - 20 + 0.5);
            EXPECT_TRUE(find("pageScroll")->isVisible());
        }
    }
}

TEST_F(VinTemplateWindow, BelowItsNeedsThePageScrollsWithAVisibleBar) {
    // A placement or a small screen may give less than the minimum: the page scrolls.
    window->resize(580, 560);
    settle(window);
    QQuickItem* page = find("page");
    ASSERT_NE(page, nullptr);
    EXPECT_GT(page->property("contentHeight").toDouble(), page->height());
    EXPECT_TRUE(find("pageScroll")->isVisible());
    EXPECT_GE(scene_rect(find("createButton")).y(), scene_rect(find("marginsGroup")).bottom());
}

// The line takes a 10 gap above and below. The window stays at 720, so the room has to come from
// inside the layout and not from a taller window.
TEST_F(VinTemplateWindow, ErrorLineSitsBetweenTheMarginsAndTheButtonWithoutResizing) {
    dialog->set_error_text("Цвет обводки должен быть в виде #RRGGBB");
    settle(window);
    QQuickItem* line = find("errorLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->property("color").value<QColor>(), QColor("#ff8a8a"));
    EXPECT_DOUBLE_EQ(scene_rect(line).y(), scene_rect(find("marginsGroup")).bottom() + 10);
    EXPECT_DOUBLE_EQ(scene_rect(find("createButton")).y(), scene_rect(line).bottom() + 10);
    EXPECT_EQ(window->height(), 720);
    // A single space still counts as text and keeps the line; the empty string removes it.
    dialog->set_error_text(" ");
    settle(window);
    ASSERT_NE(find("errorLine"), nullptr);
    dialog->set_error_text("");
    settle(window);
    EXPECT_EQ(find("errorLine"), nullptr);
}

TEST_F(VinTemplateWindow, CreatePassesTheTwelveValuesInTheCallbacksOrder) {
    // The spy counts from the start of the test, while record_requests() is called after the first
    // press. That is why the spy ends up with two entries when requests() has one.
    QSignalSpy spy(dialog, &VinTemplateDialog::create_template);
    press_create();
    ASSERT_EQ(spy.count(), 1);
    // format, aspect, border, caption, color, cols, klass, rows, side, tb, type, view
    EXPECT_EQ(spy[0],
              QVariantList({0, 1, QString("0"), 12, QString("#000000"), 8, false, 4, 8, 8, 0, 0}));

    // A distinct sentinel per argument, read back by position and through the glue's mapping.
    VinTemplateValues v;
    // The numbers differ from one another, so a swap of any two int arguments shows up in the
    // comparison. They also lie outside the ranges of the widgets.
    v.format = 101;
    v.aspect = 102;
    v.border = "border-sentinel";
    v.caption = 103;
    v.color = "color-sentinel";
    v.cols = 104;
    v.klass = true;
    v.rows = 105;
    v.side = 106;
    v.tb = 107;
    v.type = 108;
    v.view = 109;
    dialog->set_values(v);
    record_requests();
    // Calls the slot directly, with no settle after set_values. Once the window has settled, the
    // spin boxes pull values into range, as SpinBoxesSendWhatTheyShow checks, and sentinels such
    // as 105 rows would not last.
    dialog->create_clicked();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[1],
              QVariantList({101, 102, QString("border-sentinel"), 103, QString("color-sentinel"),
                            104, true, 105, 106, 107, 108, 109}));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], v);
    EXPECT_EQ(dialog->values(), v);  // the click changes nothing
    // The same without the flag, which is not caught by a single true.
    v.klass = false;
    dialog->set_values(v);
    dialog->create_clicked();
    EXPECT_EQ(requests().back(), v);
}

TEST_F(VinTemplateWindow, SpinBoxesSendWhatTheyShow) {
    record_requests();
    // Both values are outside their ranges, one above and one below: 50 rows become 30 and a
    // caption of 3 becomes 7. The dialog's own value must change too, not just the number on
    // screen, or the request would differ from what the user sees.
    dialog->set_rows(50);
    dialog->set_caption(3);
    settle(window);
    EXPECT_EQ(spin_value("rowsSpin"), 30);
    EXPECT_EQ(dialog->rows(), 30);
    EXPECT_EQ(dialog->caption(), 7);
    // Typed text has to reach the dialog by the time the button sends the request, with no Enter
    // in between.
    type_into("colsSpin", "12");
    press_create();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].cols, 12);
    EXPECT_EQ(requests()[0].rows, 30);
    // Typed numbers are limited as well: 99 is sent as 30, the top of the range.
    type_into("tbSpin", "99");
    press_create();
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1].tb, 30);
}

TEST_F(VinTemplateWindow, TypingWritesAtOnceAndEnterSendsNothing) {
    record_requests();
    find("borderField")->forceActiveFocus();
    // The field opens with "0" and the keys are added after it, which gives "0,5". The check comes
    // without a settle, so the text must be written on the key press itself and not when editing
    // ends. The comma is kept as typed; the job body turns it into a decimal point.
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Comma);
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_5);
    EXPECT_EQ(dialog->border(), QString("0,5"));
    // Enter in a text field must not act as the create button.
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Return);
    settle(window);
    EXPECT_TRUE(requests().empty());
}

TEST_F(VinTemplateWindow, PressedButtonDarkensAndReleasingOutsideSendsNothing) {
    record_requests();
    const QPoint inside = scene_rect(find("createButton")).center().toPoint();
    // Press and release are sent apart so that the pressed colour can be read in between. The
    // release at (5, 5) is outside the button, which starts at x = 20, so the press is dropped and
    // the normal colour returns.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inside);
    settle(window);
    EXPECT_EQ(find("createButton")->property("color").value<QColor>(), QColor("#c01f1f"));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    settle(window);
    EXPECT_EQ(find("createButton")->property("color").value<QColor>(), QColor("#e02b2b"));
    EXPECT_TRUE(requests().empty());
}

TEST_F(VinTemplateWindow, EscapeClosesLikeTheCloseButton) {
    record_requests();
    // The callback owns a share of the counter, so the counter lives as long as the callback is
    // kept, even past the end of the test body.
    auto closing = std::make_shared<int>(0);
    on_close_request(window, [closing] { ++*closing; });
    window->requestActivate();
    // With a text field in focus, this also proves that the field does not swallow Escape.
    find("colorField")->forceActiveFocus();
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Escape);
    settle(window);
    // One key press must give exactly one close request; hiding the window alone would not prove
    // that the close path ran.
    EXPECT_EQ(*closing, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(requests().empty());
}

}  // namespace

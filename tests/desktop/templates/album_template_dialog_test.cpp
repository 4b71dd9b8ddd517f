// The album template window over its C++ interface: defaults, section switching with the
// height rule, the two-way links, the error line and the create action.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "desktop/shell/qml_window.h"
#include "desktop/templates/album_template_dialog.h"
#include "desktop/templates/album_template_glue.h"
#include "templates/template_dialog_fixture.h"

using namespace kev::desktop;
using namespace kev::desktop::shell;
using namespace kev::desktop::templates;
using kev::desktop::testing::click;
using kev::desktop::testing::part;
using kev::desktop::testing::scene_rect;
using kev::desktop::testing::settle;

namespace {

// Runs the tests on a window built by create_album_template_dialog. A test sets options on the
// dialog or acts on the QML items, calls settle so that the other side catches up, and then
// compares the two. Tests that look at what the create button sends call record_requests first,
// because requests() reads the list made there.
class AlbumTemplateWindow
    : public kev::desktop::testing::DialogWindowFixture<AlbumTemplateDialog,
                                                        &create_album_template_dialog> {
  protected:
    // Records create_template through the glue's own mapping.
    void record_requests() {
        // The slot holds its own share of the list, so the list lives as long as the connection
        // does.
        auto calls = std::make_shared<std::vector<AlbumTemplateValues>>();
        QObject::connect(
            dialog, &AlbumTemplateDialog::create_template, dialog,
            [calls](int type, const QString& border, int children, const QString& color, int common,
                    int common_n, int cover, int cover_n, bool left_only, int loc, int pages,
                    int pages_n, bool papka_cover, bool papka_spread, int teacher, int teacher_n,
                    int vin) {
                // The arguments go by position and many are plain ints, so a swapped pair would
                // still compile. The test with a distinct number per option is what catches it.
                calls->push_back(album_template_request(
                    type, border, children, color, common, common_n, cover, cover_n, left_only, loc,
                    pages, pages_n, papka_cover, papka_spread, teacher, teacher_n, vin));
            });
        calls_ = calls;
    }
    // Dereferences a pointer that is null until record_requests has run.
    const std::vector<AlbumTemplateValues>& requests() const { return *calls_; }

    std::shared_ptr<std::vector<AlbumTemplateValues>> calls_;
};

TEST_F(AlbumTemplateWindow, OpensWithTheStandardSectionAndTheInitialValues) {
    EXPECT_EQ(dialog->values(), AlbumTemplateValues{});
    EXPECT_EQ(window->title(), QString("Создать шаблон альбома"));
    EXPECT_EQ(window->width(), 580);
    // The height of the standard section with its cover combo present; without that row the rule
    // gives 592, as the table in the next test shows.
    EXPECT_EQ(window->height(), 630);
    EXPECT_EQ(window->minimumWidth(), 560);
    EXPECT_EQ(window->color(), QColor("#232837"));
    EXPECT_EQ(combo_text("typeCombo"), QString("Стандартный"));
    EXPECT_EQ(combo_text("locCombo"), QString("на развороте"));
    EXPECT_EQ(combo_text("coverCombo"), QString("1"));
    EXPECT_EQ(spin_value("pagesSpin"), 30);
    EXPECT_EQ(spin_value("commonSpin"), 5);
    EXPECT_EQ(combo_text("vinCombo"), QString("на страницу"));
    EXPECT_EQ(combo_text("teacherCombo"), QString("нет"));
    EXPECT_EQ(text_of("colorField"), QString("#000000"));
    EXPECT_EQ(text_of("borderField"), QString("0"));
    EXPECT_EQ(text_of("standardTitleLine"), QString("Содержание"));
    EXPECT_EQ(text_of("strokeTitleLine"), QString("Оформление"));
    // The line is absent from the item tree while there is no error, not merely hidden.
    EXPECT_EQ(find("errorLine"), nullptr);
    EXPECT_EQ(text_of("heading"), QString("Параметры шаблона альбома"));
    EXPECT_EQ(text_of("note"),
              QString("Готовый template.sla появится в каталоге album\\albumlayouts. Дальше его "
                      "можно загрузить в заказ командой «Загрузить шаблон альбома»."));
    EXPECT_EQ(find("vinCombo")->property("model").toStringList(),
              QStringList({"на страницу", "разворотот"}));
    // The titles take the dark scheme's foreground, not the light one's near-black.
    EXPECT_EQ(find("strokeTitleLine")->property("color").value<QColor>(), QColor("#ffffff"));
}

TEST_F(AlbumTemplateWindow, TypeSwitchesTheSectionAndTheHeight) {
    struct Case {
        int type, loc, teacher_n;
        const char* section;  // nullptr: none
        const char* conditional_part;
        bool conditional_present;
        int height;
    };
    // Types 1 and 3 share the normal section, 0 and 4 the standard one. An optional row is worth
    // 38 pixels: 590 becomes 628 with the left-only check, and 592 becomes 630 with the cover
    // combo. Types without a section, 7 and -1, still get the standard heights, chosen by loc: 630
    // for 1 and 592 for 0.
    const Case cases[] = {
        {2, 1, 1, "folderSection", nullptr, false, 470},
        {1, 1, 0, "normalSection", "leftOnlyCheck", false, 590},
        {3, 1, 1, "normalSection", "leftOnlyCheck", true, 628},
        {4, 1, 0, "standardSection", "coverCombo", true, 630},
        {0, 0, 0, "standardSection", "coverCombo", false, 592},
        {7, 1, 0, nullptr, nullptr, false, 630},
        {-1, 0, 1, nullptr, nullptr, false, 592},
    };
    const char* sections[] = {"folderSection", "standardSection", "normalSection"};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << "/" << c.loc << "/" << c.teacher_n);
        dialog->set_type(c.type);
        dialog->set_loc(c.loc);
        dialog->set_teacher_n(c.teacher_n);
        settle(window);
        // All three sections are looked up in each case, so one left over from the previous type
        // fails the test as surely as a missing one.
        for (const char* s : sections) {
            const bool wanted = c.section != nullptr && std::string(s) == c.section;
            EXPECT_EQ(find(s) != nullptr, wanted) << s;
        }
        if (c.conditional_part != nullptr) {
            EXPECT_EQ(find(c.conditional_part) != nullptr, c.conditional_present);
        }
        EXPECT_EQ(window->height(), c.height);
        // Lower, so that a small screen gets the dialog with its form area scrolling.
        EXPECT_LE(window->minimumHeight(), 496);
        // The maximum equals the rule's height, so the user can make the window lower but not
        // taller.
        EXPECT_EQ(window->maximumHeight(), c.height);
        EXPECT_NE(find("strokeGroup"), nullptr);
    }
    // Type 7 has no entry in the combo, which then shows empty text rather than the previous
    // choice.
    dialog->set_type(7);
    settle(window);
    EXPECT_EQ(combo_text("typeCombo"), QString(""));
    // With no section the stroke group stands at the top of the option area.
    EXPECT_DOUBLE_EQ(find("strokeGroup")->y(), 0.0);
}

TEST_F(AlbumTemplateWindow, RowsLineUpAt220Plus10AndWidenWithTheWindow) {
    // The form is inset by 20 on each side. A field starts 230 further in, 220 for the label and
    // 10 for the gap, so at width 580 it gets 580 - 40 - 230 = 310.
    const qreal left = scene_rect(find("content")).x() + 20;
    struct Field {
        const char* name;
        qreal min_height;
    };
    const Field fields[] = {{"typeCombo", 32},    {"locCombo", 32},   {"coverCombo", 32},
                            {"pagesSpin", 30},    {"commonSpin", 30}, {"vinCombo", 32},
                            {"teacherCombo", 32}, {"colorField", 32}, {"borderField", 32}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        const QRectF r = scene_rect(find(f.name));
        EXPECT_DOUBLE_EQ(r.x(), left + 230);
        EXPECT_DOUBLE_EQ(r.width(), 580 - 270);
        EXPECT_GE(r.height(), f.min_height);
    }
    window->setWidth(700);
    settle(window);
    // At width 700 the extra 120 pixels all go to the field, 310 + 120 = 430, while full-width
    // parts take 700 - 40 = 660.
    EXPECT_DOUBLE_EQ(find("colorField")->width(), 430);
    EXPECT_DOUBLE_EQ(find("strokeGroup")->width(), 660);
    const QRectF button = scene_rect(find("createButton"));
    EXPECT_DOUBLE_EQ(button.height(), 46);
    EXPECT_DOUBLE_EQ(button.width(), 660);
    // The option area gives the rest of the height; the form fits the fixed window unscrolled.
    auto* area = find("formArea");
    EXPECT_LE(area->property("contentHeight").toReal(), area->height());
}

TEST_F(AlbumTemplateWindow, ValuesLiveInTheDialogAcrossSectionSwitches) {
    // Set while the standard section is shown and checked at the end, after the folder and normal
    // sections have replaced it.
    dialog->set_pages(12);
    dialog->set_papka_spread(true);
    dialog->set_type(2);
    settle(window);
    EXPECT_TRUE(find("papkaSpreadCheck")->property("checked").toBool());
    dialog->set_teacher_n(1);
    dialog->set_left_only(true);
    dialog->set_type(1);
    settle(window);
    EXPECT_TRUE(find("leftOnlyCheck")->property("checked").toBool());
    dialog->set_teacher_n(0);
    settle(window);
    EXPECT_EQ(find("leftOnlyCheck"), nullptr);
    // The check box is gone because teacher_n is 0, yet the option keeps its value; removing an
    // item must not write back to the dialog.
    EXPECT_TRUE(dialog->left_only());
    dialog->set_type(4);
    settle(window);
    EXPECT_EQ(spin_value("pagesSpin"), 12);
    // The number of spreads is the upper bound of the common photo box, so 12 pages limit it to
    // 12.
    EXPECT_EQ(find("commonSpin")->property("to").toInt(), 12);
}

TEST_F(AlbumTemplateWindow, SpinBoxesSendWhatTheyShow) {
    record_requests();
    // Lowering the spreads below the common photo pulls the common photo down with it.
    dialog->set_common(20);
    // The common photo is 20 at this point, valid under the initial 30 spreads, and has to drop to
    // 12.
    dialog->set_pages(12);
    settle(window);
    EXPECT_EQ(spin_value("commonSpin"), 12);
    EXPECT_EQ(dialog->common(), 12);
    // A value from outside the range is shown bounded, and the bounded value is the option.
    dialog->set_pages(-5);
    settle(window);
    // The lower bound is 2, so -5 is raised to 2 both in the box and in the dialog.
    EXPECT_EQ(spin_value("pagesSpin"), 2);
    EXPECT_EQ(dialog->pages(), 2);
    // Typed digits count even though the button takes no focus; beyond the range they are
    // bounded, and the box shows the bounded value.
    type_into("pagesSpin", "25");
    press_create();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].pages, 25);
    type_into("pagesSpin", "45");
    press_create();
    ASSERT_EQ(requests().size(), 2u);
    // 45 is cut to the upper bound of 30 before the request is built.
    EXPECT_EQ(requests()[1].pages, 30);
    // Reads the text of the inner input item, since the box's value alone would not reveal a typed
    // "45" still standing there.
    EXPECT_EQ(find("pagesSpin")->property("contentItem").value<QQuickItem*>()->property("text"),
              QVariant(QString("30")));
    dialog->set_type(1);
    settle(window);
    type_into("childrenSpin", "77");
    press_create();
    ASSERT_EQ(requests().size(), 3u);
    // 77 lies below this box's upper bound of 100 and passes unchanged.
    EXPECT_EQ(requests()[2].children, 77);
    EXPECT_EQ(find("childrenSpin")->property("to").toInt(), 100);
}

TEST_F(AlbumTemplateWindow, TheErrorLineIsSeenWithoutScrollingInEverySection) {
    // The window grows past the height rule by what the form column needs; without an error
    // line each section fits the rule's height as it stands.
    const char* long_text =
        "Цвет обводки должен быть в виде #RRGGBB, а толщина обводки — числом миллиметров";
    // The second number goes to both loc and teacher_n, so 1 brings in the optional row of
    // whichever section is shown: the cover combo for type 0, the left-only check for types 1 and
    // 3. Each variant is tried with a short text and with a long one.
    for (auto [type, option] : {std::pair{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 0}, {3, 1}}) {
        for (const char* text : {"Цвет обводки должен быть в виде #RRGGBB", long_text}) {
            SCOPED_TRACE(::testing::Message() << type << "/" << option << " " << text);
            dialog->set_type(type);
            dialog->set_loc(option);
            dialog->set_teacher_n(option);
            dialog->set_error_text(text);
            settle(window);
            QQuickItem* area = find("formArea");
            QQuickItem* line = find("errorLine");
            ASSERT_NE(line, nullptr);
            // An area at least as high as the column's implicit height has nothing to scroll.
            EXPECT_GE(area->height(), find("formColumn")->implicitHeight());
            EXPECT_LE(scene_rect(line).bottom(), scene_rect(area).bottom());
            EXPECT_DOUBLE_EQ(area->property("contentY").toDouble(), 0.0);
            EXPECT_GE(window->height(), dialog->window_height());
            EXPECT_LE(window->minimumHeight(), 496);
            // The maximum has to grow together with the window; left at the rule's height it would
            // hold the window too low for the error line.
            EXPECT_EQ(window->maximumHeight(), window->height());
            dialog->set_error_text("");
            settle(window);
            // Clearing the error must bring back exactly the rule's height, or the growth would
            // carry over into the next case.
            EXPECT_EQ(window->height(), dialog->window_height());
            EXPECT_GE(area->height(), find("formColumn")->implicitHeight());
        }
    }
}

TEST_F(AlbumTemplateWindow, ErrorLineFollowsErrorTextBelowTheStrokeGroup) {
    dialog->set_error_text("Неизвестный тип альбома");
    settle(window);
    QQuickItem* line = find("errorLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->property("text").toString(), QString("Неизвестный тип альбома"));
    EXPECT_EQ(line->property("color").value<QColor>(), QColor("#ff8a8a"));
    QQuickItem* group = find("strokeGroup");
    // The line sits 10 pixels below the stroke group.
    EXPECT_DOUBLE_EQ(scene_rect(line).y(), scene_rect(group).bottom() + 10);
    dialog->set_type(2);  // the line stays while the user changes options
    settle(window);
    EXPECT_NE(find("errorLine"), nullptr);
    // A single space counts as an error text and keeps the line with a real height; only the empty
    // string removes it.
    dialog->set_error_text(" ");
    settle(window);
    ASSERT_NE(find("errorLine"), nullptr);
    EXPECT_GT(find("errorLine")->height(), 0);
    dialog->set_error_text("");
    settle(window);
    EXPECT_EQ(find("errorLine"), nullptr);
}

TEST_F(AlbumTemplateWindow, CreateSendsEveryOptionWhicheverSectionIsShown) {
    record_requests();
    press_create();
    press_create();
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[0], AlbumTemplateValues{});
    EXPECT_EQ(requests()[1], AlbumTemplateValues{});
    // Sending changes nothing in the dialog, so a second press repeats the same request.
    EXPECT_EQ(dialog->values(), AlbumTemplateValues{});

    // A distinct value per option (combo indices may lie outside their lists; the options of
    // the hidden sections are sent as well), and the booleans both ways.
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        AlbumTemplateValues v;
        v.type = 2;
        // Neither a number nor, further down, a colour: the dialog passes both texts on as typed
        // and leaves judging them to the receiver of the signal.
        v.border = "b-sentinel";
        v.children = 61;
        v.color = "c-sentinel";
        // The numbers for the spin boxes stay inside their ranges, 13 common within 17 pages and
        // 61 children within 100, because a bounded value would differ from v.
        v.common = 13;
        v.common_n = 7;
        v.cover = 101;
        v.cover_n = 102;
        v.left_only = !flip;
        v.loc = 103;
        v.pages = 17;
        v.pages_n = 23;
        v.papka_cover = flip;
        v.papka_spread = !flip;
        v.teacher = 105;
        v.teacher_n = 106;
        v.vin = 104;
        dialog->set_values(v);
        settle(window);
        press_create();
        ASSERT_FALSE(requests().empty());
        EXPECT_EQ(requests().back(), v);
    }
}

TEST_F(AlbumTemplateWindow, TypingAndChoosingWriteTheOptionsAtOnce) {
    QQuickItem* color = find("colorField");
    color->forceActiveFocus();
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_F);
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_F);
    // The keys append to the initial "#000000", and the unfinished colour reaches the dialog as it
    // is, without a check while typing.
    EXPECT_EQ(dialog->color(), QString("#000000ff"));
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Return);  // Enter does not create
    record_requests();
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Return);
    EXPECT_TRUE(requests().empty());
    // Stands for the user picking the entry with index 2. The type is checked before settle, so
    // the write has to be immediate.
    QMetaObject::invokeMethod(find("typeCombo"), "activated", Q_ARG(int, 2));
    EXPECT_EQ(dialog->type(), 2);
    settle(window);
    // The folder section and its check box exist only after the settle above.
    click(window, find("papkaCoverCheck"));
    EXPECT_TRUE(dialog->papka_cover());
    // The click has just changed the box from the user's side. A later change in the dialog must
    // still reach it, which fails if the click replaced the QML binding with a plain value.
    dialog->set_papka_cover(false);
    settle(window);
    EXPECT_FALSE(find("papkaCoverCheck")->property("checked").toBool());
}

TEST_F(AlbumTemplateWindow, EscapeClosesLikeTheCloseButton) {
    record_requests();
    // Shared with the close handler, which may live longer than this test's local variables.
    auto closing = std::make_shared<int>(0);
    on_close_request(window, [closing] { ++*closing; });
    window->requestActivate();
    // The key event goes to the item with focus, so focus is put inside the window's content
    // first.
    find("content")->forceActiveFocus();
    QTest::keyClick(static_cast<QWindow*>(window), Qt::Key_Escape);
    settle(window);
    // Exactly one close request, so Escape takes the same path as the close button and does not
    // ask twice.
    EXPECT_EQ(*closing, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(requests().empty());
}

}  // namespace

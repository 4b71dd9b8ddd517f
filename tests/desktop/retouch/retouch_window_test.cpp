// The AI-retouch window on its own: defaults, value texts, the deferred change watches, the
// rows' switches, the status lines, the send button's states and the column's arithmetic.
#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include "desktop/retouch/retouch_window_view.h"
#include "desktop/shell/qml_window.h"

namespace kev::desktop::retouch {

using namespace kev::desktop::shell;
namespace {

// An entry names one option of the view and tells which accessor reaches it: flag() and set_flag()
// when is_flag is true, value() and set_value() otherwise. For a flag the defaults test expects
// true and does not read def.
struct Option {
    const char* name;
    bool is_flag;
    double def;
};
// The table holds 17 entries, 8 switches and 9 numbers, because the teeth row has two values under
// one switch. The change-watch test walks this table and expects exactly 17 reports, so an option
// added here changes that number too.
const Option OPTIONS[] = {
    {"bd_on", true, 1},     {"bd_v", false, 100},  {"heal_on", true, 1},  {"heal_v", false, 100},
    {"skin_on", true, 1},   {"skin_v", false, 70}, {"matt_on", true, 1},  {"matt_v", false, 35},
    {"dnb_on", true, 1},    {"dnb_v", false, 45},  {"teeth_on", true, 1}, {"teeth_b", false, 6},
    {"teeth_h", false, 10}, {"eyes_on", true, 1},  {"eyes_v", false, 40}, {"vol_on", true, 1},
    {"vol_v", false, 30},
};

// Each test gets its own engine and view, with the view's three callbacks wired to plain counters.
// Tests drive the view through its setters or through real mouse and key events, call settle() so
// that deferred work runs, then read the counters and the QML items.
class RetouchWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // If creation fails, the assertion leaves SetUp with view still null. GoogleTest then
        // skips the test body but still runs TearDown, which is why TearDown checks the pointer
        // first.
        auto created = RetouchWindowView::create(engine);
        ASSERT_TRUE(created) << created.error();
        view = std::move(*created);
        view->on_options_changed([this] { ++changes; });
        view->on_send([this] { ++sends; });
        view->on_save_options([this] { ++saves; });
    }
    void TearDown() override {
        // The window is deleted here, while the view and the engine still exist; both are members
        // and are destroyed only after TearDown.
        if (view && view->window())
            delete view->window();
    }

    QQuickWindow* w() const { return view->window(); }
    // Lets the event loop run the queued watches and the window lay itself out again.
    void settle() {
        // The first wait and processEvents() deliver the queued change reports. polish() then only
        // schedules a layout pass, so the 30 ms wait gives the window time to carry it out; a
        // hidden window is not asked for one.
        QTest::qWait(1);
        QCoreApplication::processEvents();
        if (w()->isVisible())
            w()->contentItem()->polish();
        QTest::qWait(30);
    }
    QQuickItem* item(const char* name) const {
        // The search goes through the whole tree by objectName. A missing name records a failure
        // without stopping the test and yields null.
        auto* found = w()->findChild<QQuickItem*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A child of a row by object name.
    QQuickItem* in_row(const char* row, const char* name) const {
        // Names such as optionSlider and optionValue repeat from row to row, so the row is found
        // first and only its own descendants are searched.
        QQuickItem* r = item(row);
        if (r == nullptr)
            return nullptr;
        auto* found = r->findChild<QQuickItem*>(name);
        EXPECT_NE(found, nullptr) << row << "/" << name;
        return found;
    }
    std::string value_text(const char* row, const char* name = "optionValue") const {
        QQuickItem* t = in_row(row, name);
        return t ? t->property("text").toString().toStdString() : std::string();
    }
    void show() {
        w()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w()));
        settle();
    }
    // Clicks the centre of an item.
    void click(QQuickItem* target) {
        // The item's centre is converted to scene coordinates because the simulated click is
        // addressed to the window. Settling afterwards lets the change reports caused by the click
        // arrive before the caller reads its counters.
        const QPointF c = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(w(), Qt::LeftButton, Qt::NoModifier, c.toPoint());
        settle();
    }
    std::string send_fill() const {
        return item("sendButton")->property("color").value<QColor>().name().toStdString();
    }
    std::string send_caption() const {
        return item("sendCaption")->property("text").toString().toStdString();
    }

    // The engine is declared before the view, so it is destroyed after it: members go in reverse
    // order of declaration.
    QQmlEngine engine;
    std::unique_ptr<RetouchWindowView> view;
    int changes = 0;
    int sends = 0;
    int saves = 0;
};

TEST_F(RetouchWindowTest, StartsWithEveryDefaultAndShowsTheirValues) {
    for (const Option& o : OPTIONS) {
        SCOPED_TRACE(o.name);
        if (o.is_flag) {
            EXPECT_TRUE(view->flag(o.name));
        } else {
            // The defaults are whole numbers, which float holds exactly, so a plain equality check
            // is enough.
            EXPECT_EQ(view->value(o.name), float(o.def));
        }
    }
    EXPECT_TRUE(view->can_send());
    EXPECT_FALSE(view->checking());
    for (auto text : {view->frames_text(), view->notice_text(), view->server_status_text(),
                      view->queue_text(), view->price_text()})
        EXPECT_EQ(text, "");
    EXPECT_EQ(w()->title(), "AI Ретушь");
    EXPECT_EQ(w()->color().name(), "#f6f8fb");
    EXPECT_EQ(w()->minimumWidth(), 560);
    EXPECT_EQ(w()->minimumHeight(), 480);

    struct Shown {
        const char* row;
        const char* name;
        const char* text;
    };
    const Shown shown[] = {
        {"row_bd", "optionValue", "100%"},  {"row_heal", "optionValue", "100"},
        {"row_skin", "optionValue", "70"},  {"row_matt", "optionValue", "35"},
        {"row_dnb", "optionValue", "45%"},  {"row_teeth", "teethValueB", "6"},
        {"row_teeth", "teethValueH", "10"}, {"row_eyes", "optionValue", "40"},
        {"row_vol", "optionValue", "30"},
    };
    for (const Shown& s : shown)
        EXPECT_EQ(value_text(s.row, s.name), s.text) << s.row;
    // The value texts above are read before the window is ever shown, so they must not depend on
    // it being visible. The change count is read after showing and settling, which proves that
    // building and showing the window reports no option as changed.
    show();
    EXPECT_EQ(send_caption(), "Отправить на сервер");
    EXPECT_EQ(send_fill(), "#e02b2b");
    EXPECT_EQ(changes, 0);
}

TEST_F(RetouchWindowTest, ValueTextsRoundHalvesAwayFromZeroAndFollowTheOwner) {
    struct Case {
        float v;
        const char* text;
    };
    // 34.5 tells the rounding rules apart: half to even would give 34, while 35 is expected. 250
    // shows that the text follows whatever number the owner sets, even above 100.
    const Case cases[] = {{34.5f, "35"}, {34.49f, "34"}, {0, "0"}, {100, "100"}, {250, "250"}};
    for (const Case& c : cases) {
        view->set_value("matt_v", c.v);
        EXPECT_EQ(value_text("row_matt"), c.text) << c.v;
    }
    // A fraction stays as set; only its text is rounded.
    view->set_value("matt_v", 34.5f);
    EXPECT_EQ(view->value("matt_v"), 34.5f);
    view->set_value("dnb_v", 12.5f);
    // 12.5 becomes 13 and the percent sign follows the rounded number; rounding half to even would
    // give 12%.
    EXPECT_EQ(value_text("row_dnb"), "13%");
    // The text does not depend on the switch.
    view->set_flag("dnb_on", false);
    EXPECT_EQ(value_text("row_dnb"), "13%");
}

TEST_F(RetouchWindowTest, ChangeWatchesFireOncePerChangedOptionAfterTheCallReturns) {
    struct Case {
        const char* what;
        std::function<void(RetouchWindowView&)> change;
        int fired;
    };
    // A report depends on the value when the event loop runs, not on the number of setter calls.
    // skin_v going 70, 150, 70 ends where it began and reports nothing, while eyes_v going 1, 2, 3
    // reports once. Texts, can_send and checking are not options and report nothing.
    const Case cases[] = {
        {"set and set back",
         [](RetouchWindowView& v) {
             v.set_value("skin_v", 150);
             v.set_value("skin_v", 70);
         },
         0},
        {"one value", [](RetouchWindowView& v) { v.set_value("skin_v", 150); }, 1},
        {"the value it holds", [](RetouchWindowView& v) { v.set_value("heal_v", 100); }, 0},
        {"two options",
         [](RetouchWindowView& v) {
             v.set_flag("bd_on", false);
             v.set_value("vol_v", 55);
         },
         2},
        {"one option thrice",
         [](RetouchWindowView& v) {
             v.set_value("eyes_v", 1);
             v.set_value("eyes_v", 2);
             v.set_value("eyes_v", 3);
         },
         1},
        {"texts and flags",
         [](RetouchWindowView& v) {
             v.set_can_send(false);
             v.set_checking(true);
             v.set_notice_text("x");
             v.set_frames_text("y");
             v.set_queue_text("q");
             v.set_price_text("p");
             v.set_server_status_text("s");
         },
         0},
    };
    // The cases share one view and nothing is reset between them, so their order matters: the
    // first needs skin_v at its default 70, and the second leaves it at 150.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changes = 0;
        c.change(*view);
        // The event loop has not run yet at this point, so a nonzero count would mean the callback
        // was called from within the setter.
        EXPECT_EQ(changes, 0) << "fired inside the setter";
        settle();
        EXPECT_EQ(changes, c.fired);
    }
    // Every one of the 17 options has its own watch.
    changes = 0;
    // Each option is moved relative to its current state, because the cases above have left some
    // away from their defaults. All the changes are made before one settle, so the total also
    // shows that reports for different options are not merged.
    for (const Option& o : OPTIONS) {
        if (o.is_flag)
            view->set_flag(o.name, !view->flag(o.name));
        else
            view->set_value(o.name, view->value(o.name) + 1);
    }
    settle();
    EXPECT_EQ(changes, 17);
    EXPECT_EQ(saves, 0);
}

TEST_F(RetouchWindowTest, SwitchesEnableTheirSlidersAndKeepTheValues) {
    show();
    struct Case {
        const char* row;
        const char* flag;
        const char* value;
        std::vector<const char*> sliders;
    };
    const Case cases[] = {
        {"row_eyes", "eyes_on", "eyes_v", {"optionSlider"}},
        {"row_bd", "bd_on", "bd_v", {"optionSlider"}},
        {"row_teeth", "teeth_on", "teeth_b", {"teethSliderB", "teethSliderH"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const float before = view->value(c.value);
        changes = 0;
        // The counter is not cleared between the two clicks, so it reads 1 after switching off and
        // 2 after switching back on.
        click(in_row(c.row, "optionSwitch"));
        EXPECT_FALSE(view->flag(c.flag));
        for (const char* s : c.sliders)
            EXPECT_FALSE(in_row(c.row, s)->isEnabled()) << s;
        EXPECT_EQ(view->value(c.value), before);
        EXPECT_EQ(changes, 1);
        click(in_row(c.row, "optionSwitch"));
        EXPECT_TRUE(view->flag(c.flag));
        for (const char* s : c.sliders)
            EXPECT_TRUE(in_row(c.row, s)->isEnabled()) << s;
        EXPECT_EQ(changes, 2);
        // The owner's switch governs the slider too.
        view->set_flag(c.flag, false);
        for (const char* s : c.sliders)
            EXPECT_FALSE(in_row(c.row, s)->isEnabled()) << s;
        view->set_flag(c.flag, true);
        // The owner's off and on again cancel out. Settling here drains the queued watches before
        // the next case clears the counter.
        settle();
    }
}

TEST_F(RetouchWindowTest, MovingASliderWritesItsOptionInWholeSteps) {
    show();
    QQuickItem* slider = in_row("row_skin", "optionSlider");
    ASSERT_NE(slider, nullptr);
    changes = 0;
    // A click at the right end of the track moves the handle to the maximum.
    const QPointF end = slider->mapToScene(QPointF(slider->width() - 2, slider->height() / 2));
    QTest::mouseClick(w(), Qt::LeftButton, Qt::NoModifier, end.toPoint());
    settle();
    // The click lands 2 px short of the track's end, so the test asks for a whole number above 150
    // and not for one exact value.
    const float moved = view->value("skin_v");
    EXPECT_GT(moved, 150.0f);
    EXPECT_EQ(moved, std::round(moved));
    EXPECT_EQ(value_text("row_skin"), std::to_string(int(moved)));
    EXPECT_EQ(changes, 1);
    // A disabled slider takes no input.
    view->set_flag("skin_on", false);
    view->set_value("skin_v", 70);
    // The owner's two calls above queue reports of their own. They must be delivered before the
    // counter is cleared, or they would be counted as caused by the click on the disabled slider.
    settle();
    changes = 0;
    const QPointF start = slider->mapToScene(QPointF(2, slider->height() / 2));
    QTest::mouseClick(w(), Qt::LeftButton, Qt::NoModifier, start.toPoint());
    settle();
    EXPECT_EQ(view->value("skin_v"), 70.0f);
    EXPECT_EQ(changes, 0);
}

TEST_F(RetouchWindowTest, SendButtonHasThreeStatesAndClicksOnlyWhenActive) {
    show();
    struct Case {
        bool can_send;
        bool checking;
        const char* caption;
        const char* fill;
        int sends;
    };
    // Checking decides the caption whatever can_send says. The red fill and the click need both
    // can_send and no check running; the last case therefore has the ordinary caption on a grey
    // button that ignores clicks.
    const Case cases[] = {
        {true, false, "Отправить на сервер", "#e02b2b", 1},
        {true, true, "Проверяем права на сайте…", "#9aa3b2", 0},
        {false, true, "Проверяем права на сайте…", "#9aa3b2", 0},
        {false, false, "Отправить на сервер", "#9aa3b2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caption) + c.fill);
        view->set_can_send(c.can_send);
        view->set_checking(c.checking);
        EXPECT_EQ(send_caption(), c.caption);
        EXPECT_EQ(send_fill(), c.fill);
        sends = 0;
        click(item("sendButton"));
        EXPECT_EQ(sends, c.sends);
    }
    // Pressed and held while active: the darker red, and the release sends once.
    view->set_can_send(true);
    view->set_checking(false);
    sends = 0;
    QQuickItem* b = item("sendButton");
    const QPoint c = b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint();
    QTest::mousePress(w(), Qt::LeftButton, Qt::NoModifier, c);
    EXPECT_EQ(send_fill(), "#c01f1f");
    QTest::mouseRelease(w(), Qt::LeftButton, Qt::NoModifier, c);
    EXPECT_EQ(send_fill(), "#e02b2b");
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(saves, 0);
}

TEST_F(RetouchWindowTest, StatusLinesExistOnlyWhileTheirTextIsNotEmpty) {
    show();
    struct Line {
        const char* name;
        // A pointer to the setter lets one loop body drive all four lines.
        void (RetouchWindowView::*set)(const std::string&);
        const char* colour;
        int pixel_size;
    };
    const Line lines[] = {
        {"serverStatusLine", &RetouchWindowView::set_server_status_text, "#b26a00", 12},
        {"queueLine", &RetouchWindowView::set_queue_text, "#b26a00", 12},
        {"priceLine", &RetouchWindowView::set_price_text, "#1e7d32", 14},
        {"noticeLine", &RetouchWindowView::set_notice_text, "#c01f1f", 13},
    };
    QQuickItem* chain = item("chainSection");
    QQuickItem* background = item("backgroundSection");
    QQuickItem* send = item("sendButton");
    // This is the position with no status line present. Each line must bring the card back to it
    // when cleared, so neither its height nor its gap may remain.
    const double bg_y = background->y();
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        auto* loader = item(l.name);
        EXPECT_FALSE(loader->property("active").toBool());
        EXPECT_EQ(loader->property("item").value<QObject*>(), nullptr);
        // One blank is not empty.
        ((*view).*l.set)(" ");
        settle();
        ASSERT_TRUE(loader->property("active").toBool());
        // The text item exists only while the loader is active, so it is fetched anew for each
        // line after activation and must not be used once the text is emptied.
        auto* text = qobject_cast<QQuickItem*>(loader->property("item").value<QObject*>());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("color").value<QColor>().name().toStdString(), l.colour);
        EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), l.pixel_size);
        ((*view).*l.set)("Строка");
        EXPECT_EQ(text->property("text").toString(), "Строка");
        ((*view).*l.set)("");
        settle();
        EXPECT_FALSE(loader->property("active").toBool());
        EXPECT_EQ(background->y(), bg_y);
    }
    // The upper lines push the cards down by their height and one gap; the lower ones sit
    // between the chain card and the send button, price first.
    view->set_queue_text("На сервере уже 3 кадра в очереди — будет ваша очередь.");
    settle();
    auto* queue = item("queueLine");
    EXPECT_DOUBLE_EQ(background->y(), bg_y + queue->height() + 8);
    view->set_price_text("10 ₽/кадр · всего 40 ₽");
    view->set_notice_text("Отправке отказано");
    settle();
    auto* price = item("priceLine");
    auto* notice = item("noticeLine");
    EXPECT_DOUBLE_EQ(price->y(), chain->y() + chain->height() + 8);
    EXPECT_DOUBLE_EQ(notice->y(), price->y() + price->height() + 8);
    // Spare height may remain between the notice and the button, so this is a bound and not an
    // equality. The button's position is mapped into the card's parent so that both sides use the
    // same coordinates.
    EXPECT_LE(notice->y() + notice->height() + 8,
              send->mapToItem(chain->parentItem(), QPointF(0, 0)).y());
    // The send button stays at the bottom, 16 px above the edge.
    EXPECT_DOUBLE_EQ(send->mapToScene(QPointF(0, 0)).y() + 46 + 16, w()->height());
}

TEST_F(RetouchWindowTest, LinesThatComeAfterOpeningGrowTheWindowUntilTheUserResizesIt) {
    view->set_frames_text("Новых кадров: 4, обработанных: 2");
    show();
    QQuickItem* chain = item("chainSection");
    QQuickItem* scroll = item("chainScroll");
    const int opened = w()->height();
    // The card takes its whole preferred height (at most 400); rows beyond it are marked.
    const auto card_is_preferred = [&] {
        // With 460 px of rows the card is 400 high and the indicator shows; with 380 px it is 380
        // high and the indicator stays hidden.
        const double content = scroll->property("contentHeight").toDouble();
        EXPECT_DOUBLE_EQ(chain->height(), std::min(content, 400.0));
        EXPECT_EQ(item("chainScrollIndicator")->isVisible(), content > chain->height());
    };
    card_is_preferred();
    // The queue and the price arrive later: the card keeps its height.
    view->set_queue_text("На сервере уже 3 кадров в очереди — будет ваша очередь.");
    view->set_price_text("10 ₽/кадр · всего 40 ₽");
    settle();
    EXPECT_GT(w()->height(), opened);
    card_is_preferred();
    // Once the user has chosen a size it stays; rows out of sight show a scroll indicator.
    const int chosen = w()->minimumHeight();
    w()->resize(w()->width(), chosen);
    settle();
    view->set_notice_text("Отправке отказано");
    settle();
    EXPECT_EQ(w()->height(), chosen);
    // Whatever lines there are, at the minimum size the page scrolls down to the send button.
    w()->resize(w()->minimumSize());
    settle();
    EXPECT_EQ(w()->minimumHeight(), 480);
    QQuickItem* page = item("windowPage");
    // The point (0, 46) is the button's bottom edge, measured within the scrolled content. It must
    // leave 16 px below it, with half a pixel of tolerance: for content 620 high the edge may be
    // at 604.5 at most.
    EXPECT_LE(item("sendButton")
                  ->mapToItem(page->property("contentItem").value<QQuickItem*>(), QPointF(0, 46))
                  .y(),
              page->property("contentHeight").toDouble() - 16 + 0.5);
    EXPECT_LT(chain->height(), scroll->property("contentHeight").toDouble());
    EXPECT_TRUE(item("chainScrollIndicator")->isVisible());
}

TEST_F(RetouchWindowTest, ChainCardTakesHalfTheSpareHeightUpTo400AndRowsShareTheWidth) {
    show();
    QQuickItem* chain = item("chainSection");
    QQuickItem* send = item("sendButton");
    EXPECT_GE(w()->width(), 560);
    for (int h : {480, 600, 900, 1400}) {
        SCOPED_TRACE(h);
        w()->resize(700, h);
        settle();
        EXPECT_GE(chain->height(), 150);
        EXPECT_LE(chain->height(), 400);
        EXPECT_DOUBLE_EQ(send->height(), 46);
        // At 480 the page may need scrolling, so the button's distance from the window's bottom
        // edge is checked only from 600 up.
        if (h >= 600) {
            EXPECT_DOUBLE_EQ(send->mapToScene(QPointF(0, 0)).y() + 46 + 16, h);
        }
    }
    // The loop ended at a height of 1400, where half the spare height exceeds the cap, so the card
    // must be exactly 400.
    EXPECT_DOUBLE_EQ(chain->height(), 400);
    // A row 600 wide: the slider gets 600 − (18 + 276); the teeth sliders (600 − 386) / 2 each.
    w()->resize(600 + 24 + 32, 700);
    settle();
    QQuickItem* row = item("row_skin");
    EXPECT_DOUBLE_EQ(row->width(), 600);
    // 600 − 294 = 306 for the single slider, and (600 − 386) / 2 = 107 for each teeth slider. With
    // 100 px more the single slider takes all of it, giving 406, while the teeth sliders take 50
    // each, giving 157.
    EXPECT_DOUBLE_EQ(in_row("row_skin", "optionSlider")->width(), 306);
    EXPECT_DOUBLE_EQ(in_row("row_skin", "optionSwitch")->width(), 18);
    EXPECT_DOUBLE_EQ(in_row("row_skin", "optionValue")->width(), 46);
    EXPECT_DOUBLE_EQ(in_row("row_teeth", "teethSliderB")->width(), 107);
    EXPECT_DOUBLE_EQ(in_row("row_teeth", "teethSliderH")->width(), 107);
    // Wider: the extra width goes to the sliders only.
    w()->resize(600 + 24 + 32 + 100, 700);
    settle();
    EXPECT_DOUBLE_EQ(in_row("row_skin", "optionSlider")->width(), 406);
    EXPECT_DOUBLE_EQ(in_row("row_teeth", "teethSliderB")->width(), 157);
}

TEST_F(RetouchWindowTest, EscapeAsksToCloseAndTheWindowHides) {
    show();
    int requests = 0;
    on_close_request(w(), [&] { ++requests; });
    w()->requestActivate();
    // The key press is sent only once the window is active, since keyboard handling depends on
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w()));
    QTest::keyClick(w(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(w()->isVisible());
    // Closing does not by itself call the save callback.
    EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace kev::desktop::retouch

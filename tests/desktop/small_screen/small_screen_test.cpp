// Every window on a 1024 × 600 screen: the main window fitted into the work area, each dialog
// within it, and every button inside the screen, or inside a scrolling area that reaches it.
// Runs on the offscreen platform given that screen (screen-1024x600.json).
#include <cstdlib>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include "desktop/shell/shell_context.h"
#include "orders/desk_fixture.h"
#include "support/files.h"
#include "support/images.h"

namespace fs = std::filesystem;
using namespace kev::desktop;

namespace {

constexpr int SCREEN_W = 1024;
constexpr int SCREEN_H = 600;

// The nearest scrolling area around an item, if any.
QQuickItem* scrolling_parent(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p != nullptr; p = p->parentItem()) {
        if (p->inherits("QQuickFlickable"))
            return p;
    }
    return nullptr;
}

void collect_items(QQuickItem* item, std::vector<QQuickItem*>& out) {
    for (QQuickItem* child : item->childItems()) {
        out.push_back(child);
        collect_items(child, out);
    }
}

bool within(const QRectF& inner, const QRectF& outer) {
    return inner.left() >= outer.left() - 1 && inner.top() >= outer.top() - 1 &&
           inner.right() <= outer.right() + 1 && inner.bottom() <= outer.bottom() + 1;
}

class SmallScreen : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        service.write_config(base,
                             {{"hub_subscriber_key", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"},
                              {"album_jobs_topic", "https://jobs.test/album"},
                              {"vin_jobs_topic", "https://jobs.test/vin"}});
        operations = &kev::ops::operations();
    }

    // The window on the screen and every button of it reachable.
    void expect_fits(QQuickWindow* w, const std::string& name, const char* shot) {
        SCOPED_TRACE(name);
        ASSERT_NE(w, nullptr);
        // The placement runs 150 ms after the window was set up.
        QTest::qWait(400);
        if (const char* shots = std::getenv("KEV_SHOT_DIR"))  // for screenshots.sh
            save_shots(w, QString::fromUtf8(shots) + "/small-screen-" + shot);
        const QRect screen = w->screen()->availableGeometry();
        const QRect frame = w->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << name << " at " << frame.x() << "," << frame.y()
                                            << " " << frame.width() << "×" << frame.height();
        // A window manager holds a window to its minimum, whatever size the program asks for.
        EXPECT_LE(w->minimumWidth(), w->width()) << name << " cannot shrink to its place";
        EXPECT_LE(w->minimumHeight(), w->height()) << name << " cannot shrink to its place";
        const QRectF view(0, 0, w->width(), w->height());
        int buttons = 0;
        std::vector<QQuickItem*> items;
        collect_items(w->contentItem(), items);
        for (QQuickItem* item : items) {
            const bool clickable =
                item->inherits("QQuickAbstractButton") || item->inherits("QQuickMouseArea");
            if (!clickable || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
                continue;
            ++buttons;
            const std::string what = item->objectName().isEmpty()
                                         ? std::string(item->metaObject()->className())
                                         : item->objectName().toStdString();
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QQuickItem* area = scrolling_parent(item);
            if (area == nullptr) {
                EXPECT_TRUE(within(rect, view)) << what << " lies outside " << name;
                continue;
            }
            // Inside a scrolling area: the area is in view and scrolls as far as the button.
            const QRectF area_rect =
                area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
            EXPECT_TRUE(within(area_rect, view)) << "the area of " << what << " in " << name;
            QQuickItem* content = area->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(content, nullptr);
            const QRectF in_content =
                item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
            const QRectF reach(0, 0,
                               std::max(area->width(), area->property("contentWidth").toReal()),
                               std::max(area->height(), area->property("contentHeight").toReal()));
            EXPECT_TRUE(within(in_content, reach)) << what << " beyond the scroll of " << name;
        }
        EXPECT_GT(buttons, 0) << name;
    }

    // The window as it opens and, when a scrolling page holds part of it out of view, once
    // more with every such page scrolled to its end, so the pictures show every button.
    static void save_shots(QQuickWindow* w, const QString& stem) {
        w->grabWindow().save(stem + ".png");
        std::vector<QQuickItem*> items;
        collect_items(w->contentItem(), items);
        bool scrolled = false;
        for (QQuickItem* item : items) {
            if (!item->inherits("QQuickFlickable") || item->inherits("QQuickListView"))
                continue;
            const qreal extra = item->property("contentHeight").toReal() - item->height();
            if (item->isVisible() && extra > 0) {
                item->setProperty("contentY", extra);
                scrolled = true;
            }
        }
        if (!scrolled)
            return;
        QTest::qWait(100);
        w->grabWindow().save(stem + "-end.png");
        for (QQuickItem* item : items) {
            if (item->inherits("QQuickFlickable") && !item->inherits("QQuickListView"))
                item->setProperty("contentY", 0);
        }
        QTest::qWait(50);
    }

    QQuickWindow* newest() { return last_window(); }
    void close(QQuickWindow* w) {
        if (w != nullptr)
            w->close();
        QTest::qWait(50);
    }
    fs::path start_with_order() {
        start_desk();
        const fs::path folder = make_order(77, "4А",
                                           R"({"title":"Базовый","isfree":1,"isdemo":0,)"
                                           R"("uch_cat":1,"uch_make":1})");
        kev::testing::put(folder / "album" / "albumlayouts" / "template_vin.sla", "VIN");
        kev::testing::put(folder / "album" / "sotr_photos" / "makevins.json", "{}");
        ctx->hooks.activate_order(*ctx, folder);
        EXPECT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
        EXPECT_TRUE(
            wait_for([&] { return !ctx->command_model->row(row_of("tmpl_vin"))->disabled; }));
        return folder;
    }
};

}  // namespace

TEST_F(SmallScreen, EveryWindowAndEveryButtonStaysOnTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->availableGeometry(), QRect(0, 0, SCREEN_W, SCREEN_H))
        << "run with QT_QPA_PLATFORM=offscreen:configfile=screen-1024x600.json";
    start_with_order();
    QQuickWindow* m = main().window();
    // Fitted 150 ms after the start: 0.9 of the work area.
    ASSERT_TRUE(wait_for([&] { return m->width() <= 921 && m->height() <= 540; }, 3000))
        << m->width() << "×" << m->height();
    EXPECT_EQ(m->width(), 921);
    EXPECT_EQ(m->height(), 540);
    expect_fits(m, "main window", "main-window");

    shell::open_about_window(*ctx);
    expect_fits(newest(), "About", "about");
    close(newest());

    ctx->hooks.run_command(*ctx, row_of("upload"));
    expect_fits(newest(), "confirm", "confirm");
    close(newest());

    ctx->hooks.run_command(*ctx, row_of("prepare"));
    expect_fits(newest(), "photo source", "photo-source");
    close(newest());

    ctx->hooks.new_order(*ctx);
    ASSERT_TRUE(wait_for([&] {
        QQuickWindow* w = newest();
        return w != nullptr && w->title() == "Выбор заказа";
    }));
    expect_fits(newest(), "Выбор заказа", "orders");
    close(newest());

    ctx->hooks.open_album_template_dialog(*ctx, *ctx->order_slot->get());
    expect_fits(newest(), "album template", "album-template");
    close(newest());

    ctx->hooks.run_command(*ctx, row_of("tmpl_vin"));
    expect_fits(newest(), "vignette template", "vin-template");
    close(newest());

    ctx->hooks.run_command(*ctx, row_of("build_vins"));
    expect_fits(newest(), "build options", "build-options");
    close(newest());

    // The retouch window with every status line, each a long one.
    ctx->hooks.open_retouch_window(*ctx, *ctx->order_slot->get());
    QQuickWindow* retouch = newest();
    ASSERT_NE(retouch, nullptr);
    const QString line =
        "Сервер ретуши отвечает медленно: кадры уходят, но ответ может задержаться";
    for (const char* p : {"server_status_text", "queue_text", "price_text", "notice_text"})
        retouch->setProperty(p, line + " — " + line);
    expect_fits(retouch, "retouch", "retouch");
    close(retouch);
}

// The screen changes under open windows (a laptop undocked from its 1920 × 1080 monitor): the
// windows, placed as they were there, come back onto the work area once it changes, and a
// dialog shown before that fits the screen whatever place the main window still holds.
TEST_F(SmallScreen, OpenWindowsFollowAScreenThatChanges) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->availableGeometry(), QRect(0, 0, SCREEN_W, SCREEN_H));
    start_with_order();
    QQuickWindow* m = main().window();
    ASSERT_TRUE(wait_for([&] { return m->width() <= 921; }, 3000));
    // Where the windows stood on the large screen.
    m->setGeometry(280, 150, 1360, 780);
    ctx->hooks.open_retouch_window(*ctx, *ctx->order_slot->get());
    QQuickWindow* retouch = newest();
    ASSERT_NE(retouch, nullptr);
    QTest::qWait(400);
    retouch->setGeometry(680, 190, 560, 699);

    shell::open_about_window(*ctx);
    expect_fits(newest(), "About shown over the main window of the large screen", "about-moved");
    close(newest());

    emit screen->availableGeometryChanged(screen->availableGeometry());
    ASSERT_TRUE(wait_for([&] { return m->width() == 921 && m->height() == 540; }, 3000))
        << m->width() << "×" << m->height();
    expect_fits(m, "main window after the change", "main-window-moved");
    expect_fits(retouch, "retouch after the change", "retouch-moved");
    close(retouch);
}

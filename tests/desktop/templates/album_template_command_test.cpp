// The command "Шаблон альбома" from the command list to the written template: the dialog, the
// confirmation, and the job posted through the runner to the stand-in job server and hub.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <QQuickWindow>

#include "desktop/templates/album_template_dialog.h"
#include "orders/desk_fixture.h"
#include "standin/job_hub.h"
#include "support/files.h"
#include "support/settings_faults.h"
#include "templates/template_dialog_fixture.h"

using namespace kev::desktop;
using namespace kev::desktop::templates;
using kev::desktop::testing::click;
using kev::desktop::testing::part;
using kev::desktop::testing::settle;
using kev::standin::StreamStep;

namespace {

// Passed straight to run_command as the row of the command list, so it has to follow that list. If
// row 24 became another command, the check for the logged "▶ Шаблон альбома" in the confirmed test
// would notice.
constexpr int TMPL_ALBUM_ROW = 24;
using kev::testing::read_bytes;

class AlbumTemplateCommand : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        // The configuration is on disk before a test calls start_desk, and its key is the one the
        // hub member below was built with.
        service.write_config(base, {{"hub_subscriber_key", kev::testing::GOOD_SUBSCRIBER_KEY},
                                    {"album_jobs_topic", "https://jobs.test/album"}});
    }
    // Gives null both when no window opened and when the newest window's form is not an
    // AlbumTemplateDialog, so callers must assert on the result.
    AlbumTemplateDialog* open_from_the_command_list() {
        ctx->hooks.run_command(*ctx, TMPL_ALBUM_ROW);
        QQuickWindow* w = last_window();
        if (w == nullptr) {
            return nullptr;
        }
        settle(w);
        return qobject_cast<AlbumTemplateDialog*>(w->property("form").value<QObject*>());
    }

    kev::standin::JobHub hub{service.primary, kev::testing::GOOD_SUBSCRIBER_KEY};
};

TEST_F(AlbumTemplateCommand, NeedsAnActiveOrder) {
    start_desk();
    ctx->hooks.run_command(*ctx, TMPL_ALBUM_ROW);
    EXPECT_TRUE(log_has("Сначала выберите активный заказ (кнопка «Активный заказ»)."));
    // The refusal is only a log line; no window is kept.
    EXPECT_TRUE(ctx->kept_windows.empty());
}

TEST_F(AlbumTemplateCommand, TestHookOpensTheDialogOnlyWithAnActiveOrder) {
    for (bool with_order : {false, true}) {
        SCOPED_TRACE(with_order);
        // Set before start_desk and cleared right after it, so the next pass and later tests start
        // with a clean environment.
        setenv("KEVROLIN_TESTWIN", "tmpl", 1);
        if (with_order) {
            setenv("KEVROLIN_FAKE_DIR", (base / "fake").c_str(), 1);
        }
        start_desk();
        unsetenv("KEVROLIN_TESTWIN");
        unsetenv("KEVROLIN_FAKE_DIR");
        // A fixed wait, because the pass without an order expects nothing to happen and has no
        // condition to wait for.
        QTest::qWait(900);
        QQuickWindow* w = last_window();
        const bool opened = w != nullptr && w->property("form").value<QObject*>() != nullptr;
        EXPECT_EQ(opened, with_order);
        ctx.reset();
    }
}

TEST_F(AlbumTemplateCommand, ConfirmedRequestWritesTheTemplateIntoTheOrder) {
    start_desk();
    const auto folder = make_order(77, "4А");
    ctx->hooks.activate_order(*ctx, folder);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
    // One scripted stream: a progress event, then the done event that carries template.sla. It is
    // set up before the dialog posts the job, and the file written to the order is compared with
    // the same bytes below.
    hub.streams({{StreamStep::event({{"progress", 40}}),
                  StreamStep::event(kev::standin::done_event(
                      {{"template.sla", "<SCRIBUSUTF8NEW Version=\"1.5.8\"/>"}}))}});

    AlbumTemplateDialog* dialog = open_from_the_command_list();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(log_has("▶ Шаблон альбома"));
    dialog->set_type(1);
    dialog->set_teacher_n(1);
    dialog->set_left_only(true);
    // The pointer turns null if the window is deleted while the click is handled, instead of
    // dangling.
    QPointer<QQuickWindow> w = dialog->window();
    click(w, part(w, "createButton"));
    settle(w.data());
    QQuickWindow* confirm = last_window();
    ASSERT_NE(confirm, nullptr);
    ASSERT_EQ(confirm->property("title").toString(), QString("Создание шаблона альбома"));
    QMetaObject::invokeMethod(confirm, "answered", Q_ARG(bool, true));

    // The checks after this line read the finished state, so they depend on this wait.
    ASSERT_TRUE(wait_log("Шаблон сохранён: template.sla.", 8000));
    EXPECT_TRUE(log_has("Файлы лежат в album\\albumlayouts."));
    EXPECT_TRUE(log_has("Задача №17 на сервере, ожидание генер…"));
    EXPECT_EQ(read_bytes(folder / "album" / "albumlayouts" / "template.sla"),
              "<SCRIBUSUTF8NEW Version=\"1.5.8\"/>");
    const auto posts = hub.job_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/api/jobsmkalbtmpl");
    EXPECT_EQ(posts[0].header("authorization"), "Bearer tok-1");
    // Compared as one string, so key order and number format count too. The three options set
    // above appear as album_type "normal", teacher_spread 1 and teacher_only_left 1.
    EXPECT_EQ(posts[0].body,
              R"({"album_type":"normal","children_total":30,"common_photo_page":10,)"
              R"("cover_photos":1,"job":"make_album_template","pages":30,)"
              R"("stroke_color":[0,0,0],"stroke_width_mm":0.0,"teacher_only_left":1,)"
              R"("teacher_spread":1})");
    // The topic is the configured album_jobs_topic followed by the job number, 17, which the log
    // line also names.
    ASSERT_EQ(hub.subscriptions().size(), 1u);
    EXPECT_EQ(hub.subscriptions()[0].params.at("topic"), "https://jobs.test/album/17");
    EXPECT_FALSE(main().busy());
}

}  // namespace

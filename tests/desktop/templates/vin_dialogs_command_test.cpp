// The commands "Шаблон виньетки", "Виньетки" and "Учительские развороты" from the command list
// to the written result: the dialog, the confirmation, and the job posted through the runner
// to the stand-in job server and hub.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QQuickWindow>

#include "desktop/templates/build_options_dialog.h"
#include "desktop/templates/vin_template_dialog.h"
#include "orders/desk_fixture.h"
#include "standin/job_hub.h"
#include "support/files.h"
#include "support/images.h"
#include "support/settings_faults.h"
#include "templates/template_dialog_fixture.h"

using namespace kev::desktop;
using namespace kev::desktop::shell;
using namespace kev::desktop::templates;
using kev::desktop::testing::click;
using kev::desktop::testing::part;
using kev::desktop::testing::settle;
using kev::standin::StreamStep;

namespace {

namespace fs = std::filesystem;

using kev::testing::put;
using kev::testing::read_bytes;
using kev::testing::tiny_jpeg;

class VinDialogsCommand : public kev::desktop::testing::DeskFixture {
  protected:
    void SetUp() override {
        DeskFixture::SetUp();
        // Written before a test starts the desk. The two topics differ so that a test can tell
        // which one a job subscribed to: the template job uses the album topic and both builds use
        // the vin topic.
        service.write_config(base, {{"hub_subscriber_key", kev::testing::GOOD_SUBSCRIBER_KEY},
                                    {"album_jobs_topic", "https://jobs.test/album"},
                                    {"vin_jobs_topic", "https://jobs.test/vin"}});
    }
    // Signed in with an active order that holds what the builds need.
    fs::path start_with_order(
        const std::string& rights = R"({"title":"Базовый","isfree":1,"uch_make":1})") {
        start_desk();
        const fs::path folder = make_order(77, "4А", rights);
        // The short marker contents let a test see whether a template was replaced: the teachers'
        // one holds "UCH" until a job writes over it.
        put(folder / "album" / "albumlayouts" / "template_vin.sla", "VIN");
        put(folder / "album" / "albumlayouts" / "template_vin_uch.sla", "UCH");
        // The name given here has to match the photo file written next to it.
        put(folder / "album" / "fiolist" / "5A" / "mount.json",
            R"({"photos":{"photo_add":{"vin":{"name":"v.jpg"}}}})");
        put(folder / "album" / "fiolist" / "5A" / "v.jpg", tiny_jpeg(60, 80));
        put(folder / "album" / "sotr_photos" / "makevins.json", "{}");
        put(folder / "album" / "sotr_photos" / "Иванова.jpg", tiny_jpeg(30, 40));
        ctx->hooks.activate_order(*ctx, folder);
        // Activation finishes later, while events run. EXPECT is used because ASSERT needs a
        // function that returns void, and this one returns the folder.
        EXPECT_TRUE(wait_for([&] { return ctx->order_slot->get().has_value(); }));
        // The command row is enabled separately from the order slot, so it is awaited too; a
        // command run on a disabled row only logs a refusal.
        EXPECT_TRUE(
            wait_for([&] { return !ctx->command_model->row(row_of("tmpl_vin"))->disabled; }));
        return folder;
    }
    // Runs the command and returns its dialog's interface object.
    template <typename Dialog>
    Dialog* open(const char* id) {
        // The new dialog is taken to be the last window. A form of another type makes qobject_cast
        // return null, so callers check the pointer before using it.
        ctx->hooks.run_command(*ctx, row_of(id));
        QQuickWindow* w = last_window();
        if (w == nullptr)
            return nullptr;
        settle(w);
        return qobject_cast<Dialog*>(w->property("form").value<QObject*>());
    }
    void press_and_confirm(QQuickWindow* window, const char* button, const QString& title) {
        // Accepting may delete the dialog while the click's events are handled. The guarded
        // pointer then turns null, which settle accepts.
        QPointer<QQuickWindow> w = window;
        click(w, part(w, button));
        settle(w.data());
        QQuickWindow* confirm = last_window();
        ASSERT_NE(confirm, nullptr);
        // If the dialog refused the values no confirmation opens, and the title check stops here
        // before the wrong window is answered.
        ASSERT_EQ(confirm->property("title").toString(), title);
        // Answers by name through the meta-object, so the confirmation need not be laid out or
        // clicked.
        QMetaObject::invokeMethod(confirm, "answered", Q_ARG(bool, true));
    }

    // Built after the base fixture's own members, so service.primary already exists here. The key
    // is the one that SetUp writes into the configuration.
    kev::standin::JobHub hub{service.primary, kev::testing::GOOD_SUBSCRIBER_KEY};
};

// The desk is started without an order. Each command should log the hint as its last line and
// leave no window behind.
TEST_F(VinDialogsCommand, EachCommandNeedsAnActiveOrder) {
    start_desk();
    for (const char* id : {"tmpl_vin", "build_vins", "build_sotrvins"}) {
        SCOPED_TRACE(id);
        ctx->hooks.run_command(*ctx, row_of(id));
        EXPECT_EQ(log_lines().back(), "Сначала выберите активный заказ (кнопка «Активный заказ»).");
    }
    EXPECT_TRUE(ctx->kept_windows.empty());
}

// uch_make 0 closes the teachers' command alone; the vignette build of the same order stays
// enabled. Running the closed row logs the reason instead of opening a dialog.
TEST_F(VinDialogsCommand, TeachersSpreadsStayGatedByTheTariff) {
    start_with_order(R"({"title":"Мини","isfree":1,"uch_make":0})");
    const CommandRow* row = ctx->command_model->row(row_of("build_sotrvins"));
    EXPECT_TRUE(row->disabled);
    EXPECT_EQ(row->reason, "тариф");
    EXPECT_FALSE(ctx->command_model->row(row_of("build_vins"))->disabled);
    ctx->hooks.run_command(*ctx, row_of("build_sotrvins"));
    EXPECT_EQ(log_lines().back(), "«Учительские развороты» — доступно на другом тарифе.");
}

// A dialog that a command opened and the user closed without running anything says so under
// the command's own label, as a cancelled confirmation does: Esc, its cancel button, the
// window's frame.
TEST_F(VinDialogsCommand, ADialogClosedWithoutRunningLogsItsCancellation) {
    start_with_order();
    enum class Close { Escape, CancelButton, Frame };
    struct Case {
        const char* id;
        const char* label;
        Close how;
    };
    // "tmpl_vin" comes twice, closed in different ways, so its cancellation line is expected once
    // after the first case and twice after the last.
    const Case cases[] = {
        {"tmpl_vin", "Шаблон виньетки", Close::Escape},
        {"tmpl_album", "Шаблон альбома", Close::Escape},
        {"build_vins", "Виньетки", Close::Escape},
        {"build_sotrvins", "Учительские развороты", Close::CancelButton},
        {"tmpl_vin", "Шаблон виньетки", Close::Frame},
    };
    // The log is not cleared between cases, so the expected number of lines is counted up for each
    // command id.
    std::map<std::string, int> cancelled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ctx->hooks.run_command(*ctx, row_of(c.id));
        EXPECT_EQ(log_lines().back(), std::string("▶ ") + c.label);
        QPointer<QQuickWindow> w = last_window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
        settle(w);
        switch (c.how) {
            case Close::Escape:
                // A key press goes to the focused item of the active window, so both are set
                // before Escape is sent.
                w->requestActivate();
                part(w, "content")->forceActiveFocus();
                QTest::keyClick(static_cast<QWindow*>(w.data()), Qt::Key_Escape);
                break;
            case Close::CancelButton:
                click(w, part(w, "cancelButton"));
                break;
            case Close::Frame:
                w->close();
                break;
        }
        settle(w.data());
        // Closing may either hide the window or delete it; both count as closed.
        EXPECT_TRUE(w.isNull() || !w->isVisible());
        EXPECT_FALSE(main().dialog_open());
        // Once: the start-up's own lines may come in between.
        const auto lines = log_lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             std::string("⛏ «") + c.label + "»: отменено пользователем."),
                  ++cancelled[c.id]);
    }
    EXPECT_TRUE(hub.job_posts().empty());
}

// Follows one template job from the dialog to the saved file, and checks the posted body, the
// token and the subscription on the way.
TEST_F(VinDialogsCommand, TemplateCommandWritesTheTemplateIntoTheOrder) {
    const fs::path folder = start_with_order();
    // The stream is queued before the command runs, so the job finds its progress step and its
    // finished file waiting.
    hub.streams(
        {{StreamStep::event({{"progress", 40}}),
          StreamStep::event(kev::standin::done_event({{"template_vin_uch.sla", "<T/>"}}))}});
    auto* dialog = open<VinTemplateDialog>("tmpl_vin");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(log_has("▶ Шаблон виньетки"));
    // Type 1 is the teachers' template: it gives "template_type":"teacher" in the body and the
    // file name template_vin_uch.sla.
    dialog->set_type(1);
    dialog->set_color("#FFAA00");
    press_and_confirm(dialog->window(), "createButton", "Создание шаблона виньеток");

    ASSERT_TRUE(wait_log("Шаблон сохранён: template_vin_uch.sla.", 8000));
    // This file held "UCH" from start_with_order, so the new content proves that it was replaced.
    EXPECT_EQ(read_bytes(folder / "album" / "albumlayouts" / "template_vin_uch.sla"), "<T/>");
    const auto posts = hub.job_posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/api/jobsmkvintmpl");
    EXPECT_EQ(posts[0].header("authorization"), "Bearer tok-1");
    // The body is compared as a whole, so an added or renamed key fails too. #FFAA00 arrives as
    // 255, 170, 0; the fields that the test did not set show the dialog's defaults.
    EXPECT_EQ(posts[0].body,
              R"({"aspect_ratio":0.75,"caption_height_mm":12,"class_teacher_on_page":0,"cols":8,)"
              R"("job":"make_vin_template","rows":4,"side_margin_mm":8,)"
              R"("stroke_color":[255,170,0],"stroke_width_mm":0.0,"tb_margin_mm":8,)"
              R"("template_type":"teacher","view":"razvorot"})");
    ASSERT_EQ(hub.subscriptions().size(), 1u);
    // The configured album topic is extended with /17. The order's own number is 77, so the suffix
    // is not taken from it.
    EXPECT_EQ(hub.subscriptions()[0].params.at("topic"), "https://jobs.test/album/17");
    EXPECT_FALSE(main().busy());
}

// Both builds get the same input and write the same file name. They differ in the endpoint, the
// texts and the mask, which the teachers' job sends empty.
TEST_F(VinDialogsCommand, BuildCommandsRunTheirJobWithTheDialogsOptions) {
    const struct {
        const char* id;
        const char* start_line;
        const char* title;
        const char* endpoint;
        const char* done;
        const char* options;
    } cases[] = {
        {"build_vins", "▶ Виньетки", "Собрать виньетки", "/api/jobsvin",
         "Макет виньеток собран: vin.sla.",
         R"("options":{"ai_face":0,"face_height_mult":2.8,"portrait_books":0,"vin_mask":"img_2_*"})"},
        {"build_sotrvins", "▶ Учительские развороты", "Собрать учительские развороты",
         "/api/jobsotrvin", "Макет учительских разворотов собран: vin.sla.",
         R"("options":{"ai_face":0,"face_height_mult":2.8,"portrait_books":0,"vin_mask":""})"},
    };
    const fs::path folder = start_with_order();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Leaves only this case's requests, so that exactly one job post can be expected below.
        service.primary.clear_requests();
        // The finished file's content is the command id, so the second case cannot pass on the
        // file left by the first.
        hub.streams({{StreamStep::event({{"progress", 50}}),
                      StreamStep::event(kev::standin::done_event({{"vin.sla", c.id}}))}});
        auto* dialog = open<BuildOptionsDialog>(c.id);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(log_has(c.start_line));
        dialog->set_ai_face(false);
        // The comma is read as a decimal point and 3.1 is then capped, which is why both cases
        // expect 2.8.
        dialog->set_mult("3,1");
        dialog->set_mask("img_2_*");
        press_and_confirm(dialog->window(), "buildButton", QString::fromUtf8(c.title));

        ASSERT_TRUE(wait_log(c.done, 8000));
        // The next case opens another command, so the operation has to be over, not just its
        // closing line logged.
        ASSERT_TRUE(wait_for([&] { return !main().busy(); }));
        EXPECT_EQ(read_bytes(folder / "album" / "albumlayouts" / "vin.sla"), c.id);
        const auto posts = hub.job_posts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].path, c.endpoint);
        EXPECT_EQ(posts[0].header("authorization"), "Bearer tok-1");
        // Only the options part is searched for; on failure the whole body is printed.
        EXPECT_NE(posts[0].body.find(c.options), std::string::npos) << posts[0].body;
        EXPECT_EQ(hub.subscriptions().back().params.at("topic"), "https://jobs.test/vin/17");
    }
}

}  // namespace

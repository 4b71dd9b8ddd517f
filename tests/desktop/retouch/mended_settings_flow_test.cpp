// A kevrolin.json mended while the window stays open: after one «Войти» (or, signed in, at the
// next click) the layout jobs, the update check and the retouch window's queue line all use
// what the file says now, for every fault of the shared table the window may have started with. And
// an update location still at the built-in placeholder is named as not set.
#include "retouch/retouch_flow_fixture.h"
#include "standin/job_hub.h"
#include "support/files.h"
#include "support/images.h"
#include "support/settings_faults.h"

namespace kev::desktop::testing {
namespace {

constexpr const char* NO_UPDATE = "Обновлений нет — установлена актуальная версия 2.1.1.";

class MendedSettings : public RetouchFlow {
  protected:
    void SetUp() override {
        RetouchFlow::SetUp();
        // The update location comes from the settings, as in the program itself.
        adjust_desk = [this, retouch = adjust_desk](DeskOptions& options) {
            retouch(options);
            options.update_source = {};
            options.update_timings.check_poll_ms = 20;
        };
        service.site.route("GET", "/mended/upd/version.txt", Reply::text("2.1.1\n"));
        service.site.route("POST", "/api/login", Reply::json(R"({"token":"tok-2"})"));
        retouch_service.set_capacity(R"({"queue_len":3,"running":true})");
    }
    // What the studio writes once it has the service's letter.
    void mend() {
        service.write_config(base, {{"retouch_base", retouch_service.base()},
                                    {"hub_subscriber_key", kev::testing::GOOD_SUBSCRIBER_KEY},
                                    {"album_jobs_topic", "https://jobs.test/album"},
                                    {"update_base", service.site.url() + "/mended/upd"}});
    }
    void sign_in() {
        handle_login(*ctx, "studio", "pw");
        ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
        ASSERT_TRUE(main().logged_in()) << main().login_error();
    }
    // An order with what the album build sends, made active.
    void activate_order() {
        if (order.empty()) {
            order = make_order(77, "4А");
            kev::testing::put(order / "album" / "albumlayouts" / "template.sla", "ALB");
            kev::testing::put(order / "album" / "fiolist" / "5A" / "mount.json", "{}");
            kev::testing::put(order / "album" / "fiolist" / "5A" / "a.jpg",
                              kev::testing::tiny_jpeg(2, 2));
        }
        activate_and_settle();
    }
    std::size_t version_requests() const {
        return service.site.requests_to("/mended/upd/version.txt").size();
    }

    kev::standin::JobHub hub{service.primary, kev::testing::GOOD_SUBSCRIBER_KEY};
};

TEST_F(MendedSettings, OneSignInBringsTheMendedFileToEveryPartOfTheWindow) {
    const auto file = base / "kevrolin.json";
    const auto faults = kev::testing::settings_faults(
        file, service.site_base(), service.primary_base(), service.reserve_base());
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.text);
        service.site.clear_requests();
        service.primary.clear_requests();
        kev::testing::write_settings(file, fault);
        start_desk(false);
        // While the fault stands, the check names it in place of a request.
        ctx->hooks.check_updates(*ctx);
        EXPECT_EQ(log_lines().back(), "Проверка обновлений не удалась: " + fault.refusal);

        mend();
        ASSERT_NO_FATAL_FAILURE(sign_in());
        // The first sign-in's own check, then Файл → «Обновления».
        ASSERT_TRUE(wait_log(NO_UPDATE));
        ctx->hooks.check_updates(*ctx);
        ASSERT_TRUE(wait_for([&] { return version_requests() == 2; }));
        ASSERT_NO_FATAL_FAILURE(activate_order());

        hub.streams({{kev::standin::StreamStep::event(
            kev::standin::done_event({{"album_5A.sla", "<layout/>"}}))}});
        ctx->hooks.run_command(*ctx, row_of("build_albums"));
        QQuickWindow* dialog = confirm();
        ASSERT_NE(dialog, nullptr);
        answer(dialog, true);
        ASSERT_TRUE(wait_log("Макеты альбомов собраны: album_5A.sla.", 8000));
        ASSERT_EQ(hub.job_posts().size(), 1u);
        EXPECT_EQ(hub.job_posts()[0].header("authorization"), "Bearer tok-2");
        EXPECT_EQ(hub.subscriptions().back().params.at("topic"), "https://jobs.test/album/17");
        ASSERT_TRUE(wait_for([&] { return !main().busy(); }));

        QQuickWindow* w = open_window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(wait_for([&] { return text(w, "queue_text") != ""; }));
        EXPECT_EQ(text(w, "queue_text"), "На сервере уже 3 кадра в очереди — будет ваша очередь.");
        EXPECT_EQ(version_requests(), 2u);
        ctx.reset();
    }
}

// Signed in, the studio adds what was missing to the file and clicks again: the next job and
// the next check read it, with no sign-in in between.
TEST_F(MendedSettings, AFileMendedWhileSignedInCountsFromTheNextClick) {
    service.write_config(base, {{"retouch_base", retouch_service.base()},
                                {"album_jobs_topic", "https://jobs.test/album"}});
    start_desk(false);
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(activate_order());
    auto build = [&] {
        ctx->hooks.run_command(*ctx, row_of("build_albums"));
        QQuickWindow* dialog = confirm();
        ASSERT_NE(dialog, nullptr);
        answer(dialog, true);
        ASSERT_TRUE(wait_for([&] { return !main().busy(); }, 8000));
    };
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(log_lines().back(),
              "ОШИБКА: Не задан ключ подписки на события задач: укажите "
              "hub_subscriber_key в kevrolin.json.");
    EXPECT_TRUE(hub.job_posts().empty());

    mend();
    hub.streams({{kev::standin::StreamStep::event(
        kev::standin::done_event({{"album_5A.sla", "<layout/>"}}))}});
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(hub.job_posts().size(), 1u);
    EXPECT_TRUE(wait_log("Макеты альбомов собраны: album_5A.sla."));
    ctx->hooks.check_updates(*ctx);
    EXPECT_TRUE(wait_for([&] { return version_requests() == 1; }));
}

// A studio without an update location of its own: both checks say what to fill in, before
// any request, and never that a server is out of reach.
TEST_F(MendedSettings, AnUpdateLocationAtThePlaceholderIsNamedAsNotSet) {
    service.write_config(base, {{"retouch_base", retouch_service.base()}});
    start_desk(false);
    ASSERT_NO_FATAL_FAILURE(sign_in());
    const std::string not_set =
        "Адреса сервиса не заданы: https://vistrel.invalid/kevrolin/update — заготовка по "
        "умолчанию, такого сервера нет. Впишите адреса, которые дал сервис (site_base, "
        "primary_base, reserve_base и другие), в kevrolin.json рядом с программой: " +
        (base / "kevrolin.json").string();
    EXPECT_EQ(log_lines().back(), "Автопроверка обновлений не выполнена: " + not_set);
    ctx->hooks.check_updates(*ctx);
    EXPECT_EQ(log_lines().back(), "Проверка обновлений не удалась: " + not_set);
}

}  // namespace
}  // namespace kev::desktop::testing

// The desktop's retouch against the stand-in services: the window opened from its command
// row, a send through the confirm dialog to a finished batch, refusals, the resume of earlier
// jobs at activation and the background download of finished results.
#include "retouch/retouch_flow_fixture.h"

#include "ops/engine/order_folder.h"

namespace kev::desktop::testing {
namespace {

TEST_F(RetouchFlow, SendFromTheWindowRunsABatchToItsEnd) {
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5}}})");
    start_with_order({"a.jpg", "b.jpg", "c.jpg"}, [this] {
        write(bak() / "c.jpg", frame("c.jpg"));  // processed earlier
        write(jpg() / "c.jpg", standin::RetouchService::result_of(frame("c.jpg")));
    });
    api::settings_set(base, "QuorRetouchOpts", R"({"heal-v":80,"teeth-on":false})");

    ShownWindows shown(main().window());
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(shown.shown(), std::vector<std::string>{"AI Ретушь"});
    EXPECT_EQ(shown.unowned(), std::vector<std::string>{});  // owned before it showed
    EXPECT_TRUE(main().dialog_open());
    EXPECT_EQ(text(w, "frames_text"),
              "Новых к отправке: 2; из album\\jpg (оригиналы уйдут в jpg.bak). Уже обработано: 1 — "
              "повторно не отправится.");
    EXPECT_EQ(text(w, "notice_text"), "");
    EXPECT_TRUE(w->property("can_send").toBool());
    EXPECT_DOUBLE_EQ(w->property("heal_v").toDouble(), 80);
    EXPECT_FALSE(w->property("teeth_on").toBool());
    ASSERT_TRUE(wait_for([&] { return text(w, "price_text") != ""; }));
    EXPECT_EQ(text(w, "price_text"), "12.50 ₽/кадр · всего 25 ₽");
    EXPECT_EQ(text(w, "queue_text"), "");
    const auto checks = service.site.requests_to("/api/lr/retouch/check");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].query, "ids=77&qty=2");

    // The click saves the options as they are and asks the site again.
    w->setProperty("vol_v", 55.0);
    QMetaObject::invokeMethod(w, "send");
    EXPECT_TRUE(w->property("checking").toBool());
    ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
    EXPECT_FALSE(w->isVisible());
    QQuickWindow* dialog = confirm();
    EXPECT_EQ(dialog->property("title").toString().toStdString(), "AI Ретушь");
    EXPECT_EQ(dialog->property("text").toString().toStdString(),
              "Ретушированные снимки вернутся с сервера и запишутся в папку оригинала поверх "
              "исходных файлов.");
    const json saved = json::parse(api::settings_get(base, "QuorRetouchOpts").value_or("null"));
    EXPECT_EQ(saved.value("vol-v", 0.0), 55.0);
    EXPECT_EQ(saved.value("teeth-on", true), false);

    answer(dialog, true);
    EXPECT_EQ(row_status(), "выполняется…");
    ASSERT_TRUE(wait_for([&] { return row_status() == "готово ✓"; }, 15000)) << row_status();
    EXPECT_TRUE(log_has_prefix("[заказ 77] "));
    EXPECT_TRUE(log_has_prefix("Ретушь готова: 2 кадра записаны в папку оригиналов"));
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].rfind("Kevrolin · ретушь | Ретушь готова: 2 кадра", 0), 0u)
        << balloons[0];
    EXPECT_EQ(read(jpg() / "a.jpg"), standin::RetouchService::result_of(frame("a.jpg")));
    EXPECT_EQ(read(bak() / "a.jpg"), frame("a.jpg"));
    // The chain of the send: the switches at the click, teeth off.
    const auto subs = retouch_service.submissions();
    ASSERT_FALSE(subs.empty());
    const json& chain = subs[0].meta["params"]["chain"];
    ASSERT_TRUE(chain.is_array());
    EXPECT_EQ(chain.size(), 7u);
    for (const json& step : chain)
        EXPECT_NE(step["tool"], "teeth");
    EXPECT_FALSE(ops::retouch::running_jobs_contains(77));
    EXPECT_FALSE(log_has("⛏ «AI Ретушь»: отменено пользователем."));
}

// The order folder renamed, or its album.info deleted, while the send's confirmation is open:
// the run names the move, as the window's own check does, rather than find no frame in
// album\jpg; nothing is sent and nothing is made at the old path.
TEST_F(RetouchFlow, AnOrderGoneWhileTheSendIsConfirmedIsNamedByTheRun) {
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5}}})");
    start_with_order({"a.jpg", "b.jpg"});
    const fs::path renamed = order.parent_path() / "4А перенесён";
    struct Case {
        const char* what;
        std::function<void()> go;
        std::function<void()> back;
    };
    const Case cases[] = {
        {"renamed", [&] { fs::rename(order, renamed); }, [&] { fs::rename(renamed, order); }},
        {"album.info deleted",
         [&] { fs::rename(order / "album.info", order.parent_path() / "album.info"); },
         [&] { fs::rename(order.parent_path() / "album.info", order / "album.info"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QQuickWindow* w = open_window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->property("can_send").toBool());
        QMetaObject::invokeMethod(w, "send");
        ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
        c.go();
        const auto moved = ops::order_folder_moved_text(order);
        ASSERT_TRUE(moved);
        answer(confirm(), true);
        ASSERT_TRUE(wait_for([&] { return row_status() == "ошибка"; }, 15000)) << row_status();
        const auto lines = log_lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("ОШИБКА: " + *moved) != std::string::npos;
        })) << ::testing::PrintToString(lines);
        for (const auto& l : lines)
            EXPECT_EQ(l.find("нет JPG-файлов"), std::string::npos) << l;
        EXPECT_TRUE(retouch_service.submissions().empty());
        EXPECT_FALSE(fs::exists(order / "album" / "jpg.bak"));
        c.back();
        EXPECT_EQ(read(jpg() / "a.jpg"), frame("a.jpg"));
    }
}

TEST_F(RetouchFlow, RefusalsKeepTheWindowOpenAndStartNothing) {
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":0,"reason":"tariff_denied"}}})");
    retouch_service.set_capacity(R"({"queue_len":3,"running":true})");
    start_with_order({"a.jpg"});
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    // The window's own status check already tells.
    ASSERT_TRUE(wait_for([&] { return text(w, "notice_text") != ""; }));
    EXPECT_EQ(text(w, "notice_text"), "Нельзя отправить: в тарифе выключена ретушь (заказ #77)");
    EXPECT_EQ(text(w, "queue_text"), "На сервере уже 3 кадра в очереди — будет ваша очередь.");
    EXPECT_TRUE(
        log_has("AI Ретушь: сервер не разрешает отправку — в тарифе выключена ретушь "
                "(заказ #77)."));
    QMetaObject::invokeMethod(w, "send");
    ASSERT_TRUE(wait_for([&] { return !w->property("checking").toBool(); }));
    EXPECT_EQ(text(w, "notice_text"), "Отправке отказано: в тарифе выключена ретушь (заказ #77)");
    EXPECT_TRUE(
        log_has("AI Ретушь: отправка отменена сервером — в тарифе выключена ретушь "
                "(заказ #77)."));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->property("can_send").toBool());
    EXPECT_EQ(confirm(), nullptr);
    EXPECT_TRUE(retouch_service.submissions().empty());

    // The site cannot be asked: logged, and the confirmation still comes; a cancel logs once.
    service.site.route("GET", "/api/lr/retouch/check", Reply::json(R"({"error":"boom"})", 500));
    QMetaObject::invokeMethod(w, "send");
    ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
    EXPECT_TRUE(log_has_prefix("Проверка прав недоступна: "));
    answer(confirm(), false);
    EXPECT_TRUE(log_has("⛏ «AI Ретушь»: отменено пользователем."));
    EXPECT_EQ(row_status(), "");
    EXPECT_TRUE(retouch_service.submissions().empty());
}

TEST_F(RetouchFlow, AWindowRefusesToSendWhileItsOrderIsNotActiveOrAlreadyRunning) {
    // A run holds the client and writes only into the active order: neither case may start
    // one, and neither asks the site.
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* notice;
    };
    const Case cases[] = {
        {"another order activated",
         [this] {
             ctx->hooks.activate_order(*ctx, make_order(78, "5Б"));
             ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get()->album_id == 78; }));
         },
         "Заказ этого окна больше не активный: результаты скачиваются только в активный заказ. "
         "Сделайте его активным и откройте окно ретуши заново."},
        {"a run of the order in flight",
         [] { ops::retouch::running_jobs_update(77, "wait", std::nullopt, 0, 1); },
         "Ретушь по этому заказу уже выполняется — дождитесь окончания."},
    };
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1}}})");
    start_with_order({"a.jpg"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctx->hooks.activate_order(*ctx, order);
        ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get()->album_id == 77; }));
        const std::size_t asked = service.site.requests_to("/api/lr/retouch/check").size();
        QQuickWindow* w = open_window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(wait_for(
            [&] { return service.site.requests_to("/api/lr/retouch/check").size() == asked + 1; }));
        c.make();
        QMetaObject::invokeMethod(w, "send");
        EXPECT_FALSE(w->property("checking").toBool());
        EXPECT_EQ(text(w, "notice_text"), c.notice);
        QTest::qWait(100);
        EXPECT_EQ(service.site.requests_to("/api/lr/retouch/check").size(), asked + 1);
        EXPECT_EQ(confirm(), nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(retouch_service.submissions().empty());
    }
    ops::retouch::running_jobs_remove(77);
}

// The row tells how the active order's retouch stands: the outcome of one order's run is not
// the next order's, and a run of the newly active order still in flight shows as running.
TEST_F(RetouchFlow, RetouchRowStartsOverWhenAnotherOrderBecomesActive) {
    start_with_order({});
    const fs::path next = make_order(78, "5Б");
    const fs::path running = make_order(79, "6В");
    // Each activation ends with its "Готово: …" lines.
    auto activations = [&] {
        const auto lines = log_lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Готово: ", 0) == 0; });
    };
    auto activate = [&](std::uint64_t id, const fs::path& folder) {
        const auto before = activations();
        ctx->hooks.activate_order(*ctx, folder);
        ASSERT_TRUE(wait_for([&] { return activations() > before; }));
        EXPECT_EQ(ctx->order_slot->get()->album_id, id);
    };
    shell::set_command_status(*ctx, "retouch", "готово ✓");  // 77's run has ended
    activate(77, order);  // the same order again keeps its outcome
    EXPECT_EQ(row_status(), "готово ✓");
    activate(78, next);
    EXPECT_EQ(row_status(), "");
    shell::set_command_status(*ctx, "retouch", "ошибка");
    ops::retouch::running_jobs_update(79, "wait", std::nullopt, 0, 1);
    activate(79, running);
    EXPECT_EQ(row_status(), "выполняется…");
    ops::retouch::running_jobs_remove(79);

    // A run of 77 that reports once 79 is active leaves the row to 79; its lines still come.
    auto channel = ops::make_op_channel();
    retouch::poll_background_job(
        *ctx, std::move(channel.receiver),
        retouch::BackgroundJobPoller{"[заказ 77]", "retouch", nullptr, false, 77}, 20, {});
    channel.sender.status("Пакет 1 из 1");
    channel.sender.done_ok("Ретушь готова: 1 кадр записан в папку оригиналов.");
    ASSERT_TRUE(wait_log("Ретушь готова: 1 кадр записан в папку оригиналов."));
    EXPECT_EQ(row_status(), "выполняется…");
}

// Not a check: the main window with the retouch row after a finished batch of order 77 and
// after order 78 became active, into KEV_SHOT_DIR, for screenshots.sh. Run only on request.
TEST_F(RetouchFlow, DISABLED_RowAcrossAnOrderSwitchShots) {
    const char* dir = std::getenv("KEV_SHOT_DIR");
    ASSERT_NE(dir, nullptr) << "KEV_SHOT_DIR";
    rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5}}})");
    start_with_order({"a.jpg"});
    const fs::path next = make_order(78, "5Б");
    main().window()->show();
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    QMetaObject::invokeMethod(w, "send");
    ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
    answer(confirm(), true);
    ASSERT_TRUE(wait_for([&] { return row_status() == "готово ✓"; }, 15000));
    auto shoot = [&](const char* name) {
        if (auto* list = main().window()->findChild<QQuickItem*>("commandList"))
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row_of("retouch")),
                                      Q_ARG(int, 1 /* ListView.Center */));
        QTest::qWait(300);
        const QString path = QString::fromUtf8(dir) + "/" + name + ".png";
        ASSERT_TRUE(main().window()->grabWindow().save(path)) << path.toStdString();
    };
    shoot("retouch-row-done");
    ctx->hooks.activate_order(*ctx, next);
    ASSERT_TRUE(wait_for([&] { return ctx->order_slot->get()->album_id == 78; }));
    shoot("retouch-row-other-order");
}

TEST_F(RetouchFlow, NothingNewToSendTurnsSendingOff) {
    struct Case {
        std::vector<std::string> frames;
        bool processed;
        const char* at_open;
        const char* at_send;
        bool pending = false;  // a frame sent earlier is still on the service
    };
    const Case cases[] = {
        {{},
         false,
         "В album\\jpg нет JPG-файлов — сначала соберите или скачайте фото.",
         "В album\\jpg нет JPG-файлов — отправлять нечего."},
        {{},
         false,
         "Новых кадров в album\\jpg нет — отправлять нечего; ещё 1 кадр заказа обрабатывается "
         "на сервере.",
         "Новых кадров в album\\jpg нет — отправлять нечего; ещё 1 кадр заказа обрабатывается "
         "на сервере.",
         true},
        {{"a.jpg"},
         true,
         "Все кадры уже обработаны — повторная отправка не нужна.",
         "Все кадры уже обработаны — повторная отправка не нужна."},
        // The frames in album\jpg are processed, but one sent with them has no result yet.
        {{"a.jpg"},
         true,
         "Новых кадров в album\\jpg нет — отправлять нечего; ещё 1 кадр заказа обрабатывается "
         "на сервере.",
         "Новых кадров в album\\jpg нет — отправлять нечего; ещё 1 кадр заказа обрабатывается "
         "на сервере.",
         true},
    };
    start_with_order({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at_open);
        ops::retouch::save_pending_retouch(base, json::object());
        if (c.pending) {
            json items = json::object();
            items["77/sent.jpg#1"] = json{{"album_id", 77},
                                          {"name", "sent.jpg"},
                                          {"bak", (bak() / "sent.jpg").string()},
                                          {"dst", jpg().string()}};
            ops::retouch::save_pending_retouch(base, items);
        }
        for (const auto& name : c.frames) {
            write(jpg() / name, frame(name));
            if (c.processed) {
                write(bak() / name, frame(name));
                write(jpg() / name, standin::RetouchService::result_of(frame(name)));
            }
        }
        QQuickWindow* w = open_window();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(text(w, "notice_text"), c.at_open);
        EXPECT_FALSE(w->property("can_send").toBool());
        w->setProperty("notice_text", "");
        QMetaObject::invokeMethod(w, "send");
        EXPECT_EQ(text(w, "notice_text"), c.at_send);
        EXPECT_FALSE(w->property("checking").toBool());
    }
    // Another program's run holds the order's frames in the reserve.
    {
        std::filesystem::remove_all(jpg());
        std::filesystem::create_directories(jpg());
        ops::retouch::save_pending_retouch(base, json::object());
        const auto held = ops::take_order_lock(order, ops::LOCK_RETOUCH);
        ASSERT_TRUE(held.held());
        QQuickWindow* w = open_window();
        ASSERT_NE(w, nullptr);
        QMetaObject::invokeMethod(w, "send");
        EXPECT_EQ(text(w, "notice_text"),
                  "Ретушь по этому заказу уже выполняется — дождитесь окончания.");
    }
    // No frames, no rights question; the queue line answers even so.
    QTest::qWait(100);
    EXPECT_TRUE(service.site.requests_to("/api/lr/retouch/check").empty());
}

TEST_F(RetouchFlow, OptionChangesAreSavedAtMostOncePerPeriod) {
    start_with_order({"a.jpg"});
    QQuickWindow* w = open_window();
    ASSERT_NE(w, nullptr);
    QTest::qWait(150);
    EXPECT_FALSE(api::settings_get(base, "QuorRetouchOpts").has_value());
    w->setProperty("skin_v", 150.0);
    w->setProperty("bd_on", false);
    ASSERT_TRUE(wait_for([&] { return api::settings_get(base, "QuorRetouchOpts").has_value(); }));
    const json saved = json::parse(*api::settings_get(base, "QuorRetouchOpts"));
    EXPECT_EQ(saved["skin-v"], 150.0);
    EXPECT_EQ(saved["bd-on"], false);
    EXPECT_EQ(saved.size(), 17u);
    // The window's save request writes at once.
    w->setProperty("eyes_v", 12.0);
    QMetaObject::invokeMethod(w, "save_options");
    EXPECT_EQ(json::parse(*api::settings_get(base, "QuorRetouchOpts"))["eyes-v"], 12.0);
    // Closing only hides the window; it stays for the next opening of the program's dialogs.
    w->close();
    EXPECT_FALSE(w->isVisible());
    QTest::qWait(50);
    EXPECT_NE(last_window(), nullptr);
    EXPECT_FALSE(main().dialog_open());
}

TEST_F(RetouchFlow, ActivationRestoresUnsentOriginalsAndResumesEarlierJobs) {
    start_desk();
    order = make_order(77, "4А");
    // A reserve copy that no job names, and a job of an earlier session that is done.
    fs::create_directories(jpg());
    write(bak() / "lost.jpg", frame("lost.jpg"));
    write(bak() / "done.jpg", frame("done.jpg"));
    json items = json::object();
    items["77/done.jpg#1"] = json{{"album_id", 77},
                                  {"name", "done.jpg"},
                                  {"bak", (bak() / "done.jpg").string()},
                                  {"dst", jpg().string()}};
    ops::retouch::save_pending_retouch(base, items);
    retouch_service.add_done_job("77/done.jpg#1", frame("done.jpg"));

    ctx->hooks.activate_order(*ctx, order);
    ASSERT_TRUE(
        wait_log("Оригинал lost.jpg возвращён из album\\jpg.bak — кадр не был отправлен на "
                 "ретушь."));
    EXPECT_EQ(read(jpg() / "lost.jpg"), frame("lost.jpg"));
    ASSERT_TRUE(wait_for([&] { return !balloons.empty(); }, 8000));
    EXPECT_EQ(balloons[0], "Kevrolin · ретушь | За прошлый сеанс докачан 1 кадр.");
    EXPECT_FALSE(log_has("За прошлый сеанс докачан 1 кадр."));
    EXPECT_EQ(read(jpg() / "done.jpg"), standin::RetouchService::result_of(frame("done.jpg")));
}

// The store lost the job of a frame whose original waits in the reserve: the activation asks
// the service before putting anything back, and the frame it holds is fetched, not restored.
TEST_F(RetouchFlow, ActivationAsksTheServiceBeforePuttingBackAFrameNoJobNames) {
    start_desk();
    order = make_order(77, "4А");
    fs::create_directories(jpg());
    write(bak() / "held.jpg", frame("held.jpg"));
    write(bak() / "lost.jpg", frame("lost.jpg"));
    retouch_service.add_done_job(ops::retouch::imagehash(77, bak() / "held.jpg"),
                                 frame("held.jpg"));

    ctx->hooks.activate_order(*ctx, order);
    ASSERT_TRUE(wait_log(
        "Оригинал lost.jpg возвращён из album\\jpg.bak — кадр не был отправлен на ретушь."));
    ASSERT_TRUE(wait_for([&] { return !balloons.empty(); }, 8000));
    EXPECT_EQ(read(jpg() / "held.jpg"), standin::RetouchService::result_of(frame("held.jpg")));
    EXPECT_EQ(read(bak() / "held.jpg"), frame("held.jpg"));
    EXPECT_FALSE(
        log_has("Оригинал held.jpg возвращён из album\\jpg.bak — кадр не был отправлен "
                "на ретушь."));
    EXPECT_EQ(read(jpg() / "lost.jpg"), frame("lost.jpg"));
}

TEST_F(RetouchFlow, BackgroundDownloadStartsAtTheFirstActivationAndRepeats) {
    download_period_ms = 100;
    // Shared with the route: a worker of the last tick may still ask after the test body ends.
    auto ready_calls = std::make_shared<std::atomic<int>>(0);
    service.primary.route(
        "GET", "/api/77/jpg/ready", [ready_calls](const standin::RecordedRequest&) {
            // The probe and the download that follows see one photo, later ticks nothing.
            return ++*ready_calls <= 2
                       ? Reply::json(
                             R"([{"filename":"r1.jpg","original_name":"a.jpg","photo_id":5}])")
                       : Reply::json("[]");
        });
    const std::string retouched = standin::RetouchService::result_of("RETOUCHED");
    service.primary.route("GET", "/ai/out/r1.jpg", Reply::text(retouched, 200, "image/jpeg"));
    service.primary.route("POST", "/api/jpg/consumed", Reply::json(R"({"ok":1})"));
    start_with_order({"a.jpg"});
    ASSERT_TRUE(wait_log("Скачано обработанных фото: 1 в album\\jpg.", 8000));
    EXPECT_EQ(read(jpg() / "a.jpg"), retouched);
    const auto consumed = service.primary.requests_to("/api/jpg/consumed");
    ASSERT_EQ(consumed.size(), 1u);
    EXPECT_EQ(json::parse(consumed[0].body), json::parse(R"({"photo_ids":["5"]})"));
    // The timer goes on asking; an empty list logs nothing.
    ASSERT_TRUE(wait_for([&] { return ready_calls->load() >= 4; }, 8000));
    // One copy of the lines: each call of log_lines() builds a new vector.
    const std::vector<std::string> lines = log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("Скачано", 0) == 0; }),
              1);
    EXPECT_TRUE(balloons.empty());
}

}  // namespace
}  // namespace kev::desktop::testing

// The retouch window and an ended session: once the service has ended it, whether met by a
// run, the window's rights check, its status or the background download, the window goes
// back to its login card and nothing paid goes out.
#include "retouch/retouch_flow_fixture.h"

namespace kev::desktop::testing {
namespace {

// Once the window is back at its login view because the service ended the session, nothing
// paid goes out and nothing waiting starts: not a send accepted while a run held the client,
// not the queued commands, not a send from a retouch window opened before. Between the cases
// the studio signs in again, and the next case's send is offered as before.
TEST_F(RetouchFlow, NothingIsSentOnceTheSessionHasEnded) {
    service.site.route("POST", "/api/login", Reply::json(R"({"token":"new-token"})"));
    start_with_order({"a.jpg", "b.jpg"});
    const std::string copy_failed =
        "ОШИБКА: Копирование выбранных — фото детей: сессия истекла — нужно войти заново";
    const std::string ended = "Введите логин и пароль — сохранённая сессия больше не действует.";

    // The copy of the children's photos holds the client until the service ends the session.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto hold_copy = [&] {
        released = std::make_shared<std::atomic<bool>>(false);
        service.site.route("GET", "/api/77/copyfiles",
                           [gate = released](const standin::RecordedRequest&) {
                               for (int i = 0; i < 2000 && !gate->load(); ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               return Reply::json(R"({"error":"expired"})", 401);
                           });
    };
    auto start_copy = [&] {
        const std::size_t asked = service.site.requests_to("/api/77/copyfiles").size();
        ctx->hooks.run_command(*ctx, row_of("copy_children"));
        QQuickWindow* dialog = confirm();
        ASSERT_NE(dialog, nullptr);
        answer(dialog, true);
        ASSERT_TRUE(main().busy());
        ASSERT_TRUE(
            wait_for([&] { return service.site.requests_to("/api/77/copyfiles").size() > asked; }));
    };
    // The service now refuses the session everywhere.
    auto expire = [&] {
        service.site.route("GET", "/api/lr/retouch/check", Reply::json(R"({"error":"x"})", 401));
        released->store(true);
        ASSERT_TRUE(wait_for([&] { return !main().busy() && !main().logged_in(); }));
    };
    auto open_ready_window = [&] {
        QQuickWindow* w = open_window();
        if (w != nullptr) {
            EXPECT_TRUE(wait_for([&] { return text(w, "price_text") != ""; }));
        }
        return w;
    };

    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a send accepted while a run holds the client",
         [&] {
             QQuickWindow* w = open_ready_window();
             ASSERT_NE(w, nullptr);
             QMetaObject::invokeMethod(w, "send");
             ASSERT_TRUE(wait_for([&] { return confirm() != nullptr; }));
             QQuickWindow* send_dialog = confirm();
             ASSERT_NO_FATAL_FAILURE(start_copy());
             answer(send_dialog, true);
             EXPECT_EQ(row_status(), "выполняется…");
             ASSERT_NO_FATAL_FAILURE(expire());
             EXPECT_TRUE(
                 wait_log("ОШИБКА: AI Ретушь не отправлена: сессия истекла — нужно войти заново"));
         }},
        {"commands queued and a send asked while a run holds the client",
         [&] {
             QQuickWindow* w = open_ready_window();
             ASSERT_NE(w, nullptr);
             ASSERT_NO_FATAL_FAILURE(start_copy());
             ctx->hooks.run_command(*ctx, row_of("copy_teachers"));
             ctx->hooks.run_command(*ctx, row_of("copysort"));
             QMetaObject::invokeMethod(w, "send");
             EXPECT_TRUE(w->property("checking").toBool());
             ASSERT_NO_FATAL_FAILURE(expire());
             EXPECT_TRUE(
                 log_has("Очередь отменена, не запущены: «Фото учителей», «Выбранные "
                         "фотографии». Войдите и запустите их заново."));
             ASSERT_TRUE(wait_for([&] { return !w->property("checking").toBool(); }));
             EXPECT_EQ(text(w, "notice_text"), ended);
         }},
        {"a retouch window opened before the session ended",
         [&] {
             QQuickWindow* w = open_ready_window();
             ASSERT_NE(w, nullptr);
             ASSERT_NO_FATAL_FAILURE(start_copy());
             ASSERT_NO_FATAL_FAILURE(expire());
             EXPECT_FALSE(w->isVisible());  // it worked for the session that ended
             EXPECT_FALSE(main().dialog_open());
             const std::size_t asked = service.site.requests_to("/api/lr/retouch/check").size();
             QMetaObject::invokeMethod(w, "send");
             EXPECT_EQ(text(w, "notice_text"), ended);
             EXPECT_FALSE(w->property("checking").toBool());
             EXPECT_EQ(service.site.requests_to("/api/lr/retouch/check").size(), asked);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5}}})");
        hold_copy();
        const auto sent_before = retouch_service.submissions().size();
        c.run();
        released->store(true);
        EXPECT_FALSE(main().logged_in());
        EXPECT_EQ(main().login_error(), ended);
        EXPECT_TRUE(log_has(copy_failed));
        // Whatever confirmation still turns up is accepted, as a studio in a hurry would.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        int offered = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (QQuickWindow* d = confirm()) {
                answer(d, true);
                ++offered;
            }
            QTest::qWait(20);
        }
        EXPECT_EQ(offered, 0);
        EXPECT_FALSE(
            wait_for([&] { return retouch_service.submissions().size() > sent_before; }, 1500));
        EXPECT_EQ(retouch_service.submissions().size(), sent_before);
        EXPECT_FALSE(main().busy());

        shell::handle_login(*ctx, "studio", "pw");
        ASSERT_TRUE(wait_for([&] { return main().logged_in(); }));
        shell::set_command_status(*ctx, "retouch", "");
    }
}

// The site ends the session while the window asks about the order's rights: on opening (its
// status) or at the send. Either way the window goes back to its login card with its reason,
// the send is not offered, and the check is never said to be left to the server.
TEST_F(RetouchFlow, AnExpiredSessionMetByTheWindowsRightsCheckEndsIt) {
    const std::string ended = "Введите логин и пароль — сохранённая сессия больше не действует.";
    const std::string said =
        "AI Ретушь: права заказа не проверены: сессия истекла — нужно войти "
        "заново";
    service.site.route("POST", "/api/login", Reply::json(R"({"token":"new-token"})"));
    start_with_order({"a.jpg", "b.jpg"});
    struct Case {
        const char* what;
        bool at_send;
    };
    for (const Case c : {Case{"the window's status", false}, Case{"the send", true}}) {
        SCOPED_TRACE(c.what);
        const auto expired = Reply::json(R"({"error":"expired"})", 401);
        if (c.at_send)
            rights_reply(R"({"ok":1,"albums":{"77":{"allowed":1,"price":12.5}}})");
        else
            service.site.route("GET", "/api/lr/retouch/check", expired);
        const std::size_t lines_before = log_lines().size();
        QQuickWindow* w = open_window();
        ASSERT_NE(w, nullptr);
        if (c.at_send) {
            ASSERT_TRUE(wait_for([&] { return text(w, "price_text") != ""; }));
            service.site.route("GET", "/api/lr/retouch/check", expired);
            QMetaObject::invokeMethod(w, "send");
        }
        ASSERT_TRUE(wait_for([&] { return !main().logged_in(); }));
        EXPECT_EQ(main().login_error(), ended);
        EXPECT_TRUE(log_has(said));
        EXPECT_TRUE(log_has(ended));
        EXPECT_FALSE(w->isVisible());
        ASSERT_TRUE(wait_for([&] { return !w->property("checking").toBool(); }));
        EXPECT_EQ(text(w, "notice_text"), ended);
        const std::vector<std::string> lines = log_lines();
        for (std::size_t i = lines_before; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].find("сервер проверит при обработке"), std::string::npos)
                << lines[i];
        EXPECT_EQ(confirm(), nullptr);
        QMetaObject::invokeMethod(w, "send");
        EXPECT_EQ(confirm(), nullptr);
        EXPECT_TRUE(retouch_service.submissions().empty());

        shell::handle_login(*ctx, "studio", "pw");
        ASSERT_TRUE(wait_for([&] { return main().logged_in(); }));
    }
}

// The background download asks the file server for finished photos at the first activation:
// a session the service no longer knows ends in the window there too.
TEST_F(RetouchFlow, AnExpiredSessionMetByTheBackgroundDownloadEndsIt) {
    service.primary.route("GET", "/api/77/jpg/ready", Reply::json(R"({"error":"expired"})", 401));
    start_with_order({"a.jpg"});
    ASSERT_TRUE(wait_for([&] { return !main().logged_in(); }));
    EXPECT_EQ(main().login_error(),
              "Введите логин и пароль — сохранённая сессия больше не действует.");
    EXPECT_TRUE(
        log_has("ОШИБКА: Обработанные фото не проверены: сессия истекла — нужно войти "
                "заново"));
}

}  // namespace
}  // namespace kev::desktop::testing

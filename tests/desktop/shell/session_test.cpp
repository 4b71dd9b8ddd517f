// The operations log's session rule, sign-in, sign-out and paste on the real main window.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell_fixture.h"
#include "support/settings_faults.h"

namespace kev::desktop::testing {

using namespace kev::desktop::shell;
namespace {

using standin::Reply;
using ShellSession = ShellFixture;

constexpr const char* ENDED = "Введите логин и пароль — сохранённая сессия больше не действует.";

TEST_F(ShellSession, ExpiredSessionTextEndsTheSessionOnlyWhileSignedIn) {
    start();
    ctx->main->set_log_text("");
    main().set_logged_in(true);
    append_log(*ctx, "ОШИБКА: сессия истекла — нужно войти заново");
    EXPECT_FALSE(main().logged_in());
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"ОШИБКА: сессия истекла — нужно войти заново", ENDED}));

    append_log(*ctx, "ОШИБКА: сессия истекла — нужно войти заново");
    EXPECT_EQ(log_lines().size(), 3u);

    main().set_logged_in(true);
    append_log(*ctx, "Сессия истекла");  // capital letter: not the service's text
    EXPECT_TRUE(main().logged_in());
}

// The log hides behind the login view: the form itself says why it is back, until the next
// sign-in is tried.
TEST_F(ShellSession, LoginFormAfterAnExpiredSessionShowsTheReason) {
    service.site.route("POST", "/api/login", Reply::json(R"({"token":"new-token"})"));
    start();
    main().window()->show();
    main().set_logged_in(true);
    append_log(*ctx,
               "ОШИБКА: Копирование выбранных — фото детей: сессия истекла — нужно войти "
               "заново");
    ASSERT_FALSE(main().logged_in());
    EXPECT_EQ(main().login_error(), ENDED);
    QObject* line = nullptr;
    ASSERT_TRUE(wait_for([&] {
        line = main().window()->findChild<QObject*>("loginErrorLine");
        return line != nullptr;
    }));
    EXPECT_EQ(line->property("text").toString().toStdString(), ENDED);
    EXPECT_TRUE(line->property("visible").toBool());

    handle_login(*ctx, "studio", "pw");
    EXPECT_EQ(main().login_error(), "");
    ASSERT_TRUE(wait_for([&] { return main().logged_in(); }));
}

// The log is the desktop's output edge: control characters from the service become visible
// there and system errors read in Russian, whichever part of the program sent the text.
TEST_F(ShellSession, LogShowsServiceTextsEscapedAndSystemErrorsInRussian) {
    start();
    ctx->main->set_log_text("");
    append_log(*ctx, "Ошибка загрузки чанка: Квота: \x1b[2J\x1b]0;t\x07исчерпана\nвторая");
    append_log(*ctx, "ОШИБКА: запись: No space left on device (os error 28)");
    append_log(*ctx, "Тариф «\u202eСтандарт» — доступ открыт");
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "Ошибка загрузки чанка: Квота: \\x1b[2J\\x1b]0;t\\x07исчерпана",
                               "вторая", "ОШИБКА: запись: на диске нет места (код ошибки 28)",
                               "Тариф «\\u202eСтандарт» — доступ открыт"}));

    // The order card and the window title: a bidirectional control cannot turn them around.
    main().set_order_title("11А \u2067выпуск");
    main().set_order_tariff("Тариф «\u202eСтандарт»");
    EXPECT_EQ(main().window()->property("order_tariff").toString().toStdString(),
              "Тариф «\\u202eСтандарт»");
    EXPECT_EQ(main().window()->property("title").toString().toStdString(),
              "Kevrolin client — 11А \\u2067выпуск");
}

TEST_F(ShellSession, LogReachesTheWindowOncePerLoopTurn) {
    start();
    append_log(*ctx, "первая");
    append_log(*ctx, "вторая");
    QTest::qWait(20);
    EXPECT_EQ(main().window()->property("log_text").toString().toStdString(), main().log_text());
}

TEST_F(ShellSession, PasteAppendsToTheChosenField) {
    start();
    struct Case {
        int field;
        std::optional<std::string> clip;
        std::string login, password;
    };
    const Case cases[] = {
        {1, "user\r\n\r\n", "user", ""},    {2, "pa ss\n", "user", "pa ss"},
        {0, "ignored", "user", "pa ss"},    {1, "\r\n", "user", "pa ss"},
        {2, std::nullopt, "user", "pa ss"}, {7, "!", "user", "pa ss!"},
    };
    for (const auto& c : cases) {
        paste_into_field(*ctx, c.field, c.clip);
        EXPECT_EQ(main().login_name(), c.login) << c.field;
        EXPECT_EQ(main().password(), c.password) << c.field;
    }
}

TEST_F(ShellSession, SignInSavesTheLoginAsTyped) {
    service.site.route("POST", "/api/login", Reply::json(R"({"token":"new-token"})"));
    int update_checks = 0;
    start([&](ShellContext& c) {
        c.hooks.check_updates_at_startup = [&](ShellContext&) { ++update_checks; };
    });
    handle_login(*ctx, "  studio  ", "pw");
    EXPECT_TRUE(main().login_busy());
    ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
    EXPECT_TRUE(main().logged_in());
    EXPECT_EQ(main().account_name(), "  studio  ");
    EXPECT_EQ(api::settings_get(base, "QuorLogin"), "  studio  ");
    EXPECT_EQ(api::settings_get(base, "QuorPass"), "pw");
    EXPECT_EQ(log_lines().back(), "Вход выполнен:   studio  ");
    EXPECT_EQ(update_checks, 1);

    // A second sign-in in the same run starts no further automatic check.
    handle_logout(*ctx);
    handle_login(*ctx, "studio", "pw");
    ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
    EXPECT_EQ(update_checks, 1);
}

TEST_F(ShellSession, FailedSignInShowsTheErrorAndLogsNothing) {
    service.site.route("POST", "/api/login", Reply::json(R"({"error":"Неверный пароль"})", 401));
    start();
    std::size_t before = log_lines().size();
    handle_login(*ctx, "studio", "bad");
    ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
    EXPECT_FALSE(main().logged_in());
    EXPECT_EQ(main().login_error(), "Неверный пароль");
    EXPECT_EQ(log_lines().size(), before);
}

// The default addresses name no server: the sign-in form says which file to fill in, not that
// the internet is down.
TEST_F(ShellSession, SignInWithPlaceholderAddressesNamesTheConfigFile) {
    std::filesystem::remove(base / "kevrolin.json");
    start();
    handle_login(*ctx, "studio", "pw");
    ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
    EXPECT_FALSE(main().logged_in());
    EXPECT_EQ(main().login_error(),
              "Адреса сервиса не заданы: https://vistrel.invalid/api — заготовка по умолчанию, "
              "такого сервера нет. Впишите адреса, которые дал сервис (site_base, primary_base, "
              "reserve_base и другие), в kevrolin.json рядом с программой: " +
                  (base / "kevrolin.json").string());
}

// The sign-in form shows what the command line prints for the same kevrolin.json: the
// reader's own text for a wrong value, the refusal for an address anyone may read, a lost
// connection in Russian words and a host not found as an address to check. Nothing is sent in
// the first two.
TEST_F(ShellSession, SignInErrorsReadAsOnTheCommandLine) {
    const std::string config = (base / "kevrolin.json").string();
    const std::string lost_host = std::string(64, 'k') + ".example";
    struct Case {
        std::string json;
        std::string error;
    };
    const Case cases[] = {
        {R"({"site_base":")" + service.site_base() + R"(","ca_file":null})",
         "не читается файл настроек " + config + ": ключ ca_file: ожидалась строка"},
        {R"({"site_base":"http://198.51.100.7:8080/api"})",
         "адрес site_base http://198.51.100.7:8080/api открыт в интернет и не защищён (http без "
         "шифрования) — пароль и токен сессии туда не отправляются; нужен https, адрес в "
         "локальной сети или имя хоста в ключе plain_http_hosts файла kevrolin.json"},
        {R"({"site_base":"http://127.0.0.1:9/api"})",
         "Нет связи с сервером (запрос не отправлен (http://127.0.0.1:9/api/login): сервер "
         "отклонил соединение). Проверьте интернет."},
        // A label longer than a name may hold: the resolver refuses it without the network.
        {R"({"site_base":"https://)" + lost_host + R"(/api"})",
         "Адрес сервера не найден: имя " + lost_host + " не найдено (site_base «https://" +
             lost_host + "/api») — проверьте адрес в kevrolin.json рядом с программой: " + config},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::ofstream(base / "kevrolin.json", std::ios::trunc) << c.json;
        start();
        handle_login(*ctx, "studio", "pw");
        ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
        EXPECT_FALSE(main().logged_in());
        EXPECT_EQ(main().login_error(), c.error);
        ctx.reset();
    }
    EXPECT_TRUE(service.site.requests().empty());
}

// A token waits untouched while kevrolin.json cannot be read or is refused; the login card
// says why at once, in the same words as the log and the command line.
TEST_F(ShellSession, ARefusedConfigIsShownOnTheLoginCardAndTheTokenKept) {
    const auto cases =
        kev::testing::settings_faults(base / "kevrolin.json", service.site_base(),
                                      service.primary_base(), service.reserve_base());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_token();
        kev::testing::write_settings(base / "kevrolin.json", c);
        start();
        EXPECT_FALSE(main().logged_in());
        EXPECT_EQ(main().login_error(), c.refusal);
        EXPECT_EQ(log_lines().back(), c.refusal);
        EXPECT_TRUE(std::filesystem::exists(base / "token.dat"));
        ctx.reset();
    }
    EXPECT_TRUE(service.site.requests().empty());
}

// «Войти» reads kevrolin.json again: while the file still has a fault, the card names the one
// it has now, not the one the window opened with; nothing is sent meanwhile. The file made
// private (chmod 600) signs in without a restart.
TEST_F(ShellSession, SignInReadsTheSettingsFileAsItStandsNow) {
    const auto file = base / "kevrolin.json";
    const auto cases = kev::testing::settings_faults(
        file, service.site_base(), service.primary_base(), service.reserve_base());
    const auto open_key =
        std::find_if(cases.begin(), cases.end(), [](const auto& c) { return c.mode == 0644; });
    ASSERT_NE(open_key, cases.end());
    kev::testing::write_settings(file, *open_key);
    start();
    EXPECT_EQ(main().login_error(), open_key->refusal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kev::testing::write_settings(file, c);
        handle_login(*ctx, "studio", "pw");
        ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
        EXPECT_FALSE(main().logged_in());
        EXPECT_EQ(main().login_error(), c.refusal);
    }
    EXPECT_TRUE(service.site.requests().empty());
    EXPECT_TRUE(service.primary.requests().empty());
    EXPECT_TRUE(service.reserve.requests().empty());

    service.site.route("POST", "/api/login", Reply::json(R"({"token":"new-token"})"));
    kev::testing::write_settings(file, *open_key);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    handle_login(*ctx, "studio", "pw");
    ASSERT_TRUE(wait_for([&] { return !main().login_busy(); }));
    EXPECT_TRUE(main().logged_in());
    EXPECT_EQ(main().login_error(), "");
    EXPECT_EQ(service.site.requests_to("/api/login").size(), 1u);
}

TEST_F(ShellSession, SignOutDoesNotWaitForABusyClient) {
    write_token();
    service.site.route("POST", "/api/checktoken", Reply::json(R"({"res":1})"));
    start();
    ASSERT_TRUE(main().logged_in());
    main().set_login_name("studio");

    // An operation holds the client lock; a new sign-in lands before it lets go.
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::thread op([&] {
        std::lock_guard lock(ctx->client->mutex);
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto t0 = std::chrono::steady_clock::now();
    handle_logout(*ctx);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(main().logged_in());
    EXPECT_EQ(main().account_name(), "");
    EXPECT_EQ(main().login_name(), "studio");
    EXPECT_FALSE(std::filesystem::exists(base / "token.dat"));
    EXPECT_EQ(log_lines().back(),
              "Вы вышли из учётной записи. Введите логин и пароль, чтобы продолжить.");
    release = true;
    op.join();
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(ctx->client->mutex);
        return !ctx->client->client->token().has_value();
    }));
}

TEST_F(ShellSession, DeferredSignOutKeepsANewerSignIn) {
    write_token();
    service.site.route("POST", "/api/checktoken", Reply::json(R"({"res":1})"));
    start();
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::thread op([&] {
        std::lock_guard lock(ctx->client->mutex);
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // What a sign-in does under the lock once it gets it.
        ctx->client->client->set_token("fresh");
        ctx->session_generation->fetch_add(1);
    });
    while (!holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handle_logout(*ctx);
    release = true;
    op.join();
    QTest::qWait(100);
    std::lock_guard lock(ctx->client->mutex);
    EXPECT_EQ(ctx->client->client->token(), std::optional<std::string>("fresh"));
}

}  // namespace
}  // namespace kev::desktop::testing

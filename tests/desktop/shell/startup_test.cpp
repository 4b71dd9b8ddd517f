// Desktop start-up: the session check's outcomes, the saved login, the test hooks.
#include <gtest/gtest.h>

#include <fstream>

#include "shell_fixture.h"
#include "util/file_io.h"

namespace kev::desktop::testing {

using namespace kev::desktop::shell;
namespace {

using standin::Reply;

// Starts the desktop on prepared files and service replies and checks what start-up left behind:
// the login state, the log lines, the token file and the hooks called. Each test saves its token
// and settings and sets its routes before start(), since start-up already acts on them. Calls and
// recording() put counters in place of the update check and the order activation, so a test sees
// whether start-up got that far. Tests that start more than once reset ctx between the runs.
constexpr const char* PROMPT = "Введите логин и пароль для входа в свою учётную запись Vistrel.";

struct Calls {
    int updates = 0;
    std::vector<std::filesystem::path> activated;
};

// The hooks keep a reference to calls, so calls must outlive any use of them by the desktop.
std::function<void(ShellContext&)> recording(Calls& calls) {
    return [&calls](ShellContext& c) {
        c.hooks.check_updates_at_startup = [&calls](ShellContext&) { ++calls.updates; };
        c.hooks.activate_order = [&calls](ShellContext&, const std::filesystem::path& p) {
            calls.activated.push_back(p);
        };
    };
}

using ShellStartup = ShellFixture;

TEST_F(ShellStartup, WithoutTokenAsksToSignInAndPrefillsTheForm) {
    api::settings_set(base, "QuorLogin", "studio");
    api::settings_set(base, "QuorPass", "secret");
    // A saved order alone is not enough: without a session it must not be activated, as the empty
    // calls.activated below shows.
    api::settings_set(base, "active_dir", "/orders/5a");
    Calls calls;
    start(recording(calls));
    EXPECT_FALSE(main().logged_in());
    EXPECT_EQ(main().login_name(), "studio");
    EXPECT_EQ(main().account_name(), "studio");
    EXPECT_EQ(main().password(), "secret");
    EXPECT_EQ(log_lines(), std::vector<std::string>{PROMPT});
    // With no token there is nothing to check, so start-up must not contact the service at all.
    EXPECT_TRUE(service.site.requests().empty());
    EXPECT_EQ(calls.updates, 0);
    EXPECT_TRUE(calls.activated.empty());
    ASSERT_NE(ctx->command_model, nullptr);
    // Tied to the rows from build_command_rows(), so adding or removing a command changes this
    // number.
    EXPECT_EQ(ctx->command_model->size(), 36);
}

// A setup.dat that does not read is said once at start, with what it costs; the form and the
// order start afresh. The next saved setting puts it aside, so the next start is quiet.
TEST_F(ShellStartup, ASetupThatDoesNotReadIsNamedOnceWithWhatItCosts) {
    const std::string plain_json = R"({"QuorLogin":"studio","active_dir":"/orders/5a"})";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // desktop starts.
    std::ofstream(base / "setup.dat", std::ios::binary) << plain_json;
    Calls calls;
    start(recording(calls));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "файл настроек окна " + (base / "setup.dat").string() +
                      " не читается (в нём открытый текст JSON, а программа хранит этот файл в "
                      "своём виде и сама его пишет — вручную его не правят): сохранённый в нём "
                      "активный заказ потерян — выберите его заново (Файл → «Выбрать активный "
                      "альбом»).",
                  PROMPT}));
    // The login stands in the file as readable JSON, yet none of it may be taken over.
    EXPECT_EQ(main().login_name(), "");
    EXPECT_TRUE(calls.activated.empty());
    ctx.reset();
    api::settings_set(base, "QuorLogin", "studio");
    start(recording(calls));
    EXPECT_EQ(log_lines(), std::vector<std::string>{PROMPT});
}

TEST_F(ShellStartup, ChecktokenReplyTable) {
    struct Case {
        const char* body;
        bool confirmed;
    };
    // Only the integer 1 or a string that is "1" after trimming confirms. 1.0 and true do not
    // count as 1, and a missing field or a reply that is not an object counts as a refusal.
    const Case cases[] = {{R"({"res":1})", true},     {R"({"res":"1"})", true},
                          {R"({"res":" 1 "})", true}, {R"({"res":1.0})", false},
                          {R"({"res":true})", false}, {R"({"res":0})", false},
                          {R"({})", false},           {R"([1])", false}};
    api::settings_set(base, "active_dir", "/orders/5a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Written anew for each case because a refusal deletes token.dat.
        write_token();
        // Drops the requests of earlier cases, so that the count of exactly one below belongs to
        // this start.
        service.site.clear_requests();
        service.site.route("POST", "/api/checktoken", Reply::json(c.body));
        Calls calls;
        start(recording(calls));
        auto sent = service.site.requests_to("/api/checktoken");
        ASSERT_EQ(sent.size(), 1u);
        // The token travels twice, in the JSON body and in the authorization header.
        EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"token", "tok-1"}}));
        EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
        EXPECT_EQ(main().logged_in(), c.confirmed);
        EXPECT_EQ(std::filesystem::exists(base / "token.dat"), c.confirmed);
        if (c.confirmed) {
            EXPECT_EQ(log_lines(), std::vector<std::string>{"Сессия подтверждена сервером."});
            EXPECT_EQ(calls.updates, 1);
            EXPECT_EQ(calls.activated, std::vector<std::filesystem::path>{"/orders/5a"});
        } else {
            EXPECT_EQ(log_lines(), std::vector<std::string>{PROMPT});
            // A refusal must clear the token held in memory too, not just the file.
            EXPECT_FALSE(ctx->client->client->token());
            EXPECT_EQ(calls.updates, 0);
            EXPECT_TRUE(calls.activated.empty());
        }
        ctx.reset();
    }
}

// A session kept at start shows the account of the last sign-in, which is the token's: after
// a sign-in on the command line (login.name alone) too, and over an older desktop sign-in.
TEST_F(ShellStartup, KeptSessionShowsTheAccountOfTheLastSignIn) {
    struct Case {
        const char* what;
        std::optional<std::string> login_file;
        std::optional<std::string> desktop_login;  // QuorLogin
        bool answers;
        std::string shown;
    };
    // Only the line end is stripped: "studio\r\n" shows as "studio", while "  cli-user " keeps its
    // spaces. An empty login.name counts as none and falls back to QuorLogin.
    const Case cases[] = {
        {"command line only", "studio", std::nullopt, true, "studio"},
        {"command line after the desktop", "  cli-user ", "desk-user", true, "  cli-user "},
        {"desktop only", std::nullopt, "desk-user", true, "desk-user"},
        {"a line end added by hand", "studio\r\n", std::nullopt, true, "studio"},
        {"an empty file", "", "desk-user", true, "desk-user"},
        {"no answer from the service", "studio", std::nullopt, false, "studio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed so that a login from the previous case cannot show up in this
        // one.
        std::filesystem::remove(base / "login.name");
        std::filesystem::remove(base / "setup.dat");
        if (c.login_file) {
            ASSERT_TRUE(fileio::write_file_atomic(base / "login.name", *c.login_file).ok());
        }
        if (c.desktop_login)
            api::settings_set(base, "QuorLogin", *c.desktop_login);
        // Nothing here starts the service again, so the case without an answer has to stay last.
        if (!c.answers)
            service.site.stop();
        write_token();
        service.site.route("POST", "/api/checktoken", Reply::json(R"({"res":1})"));
        start();
        EXPECT_TRUE(main().logged_in());
        EXPECT_EQ(main().account_name(), c.shown);
        // The form's login comes from QuorLogin alone, even when the account shown comes from
        // login.name.
        EXPECT_EQ(main().login_name(), c.desktop_login.value_or(""));
        ctx.reset();
    }
}

TEST_F(ShellStartup, UnauthorizedCheckKeepsTheFileButEndsTheSession) {
    write_token();
    service.site.route("POST", "/api/checktoken", Reply::json(R"({"error":"expired"})", 401));
    Calls calls;
    start(recording(calls));
    EXPECT_FALSE(main().logged_in());
    EXPECT_TRUE(std::filesystem::exists(base / "token.dat"));
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Сервер не отвечает (сессия истекла — нужно войти заново). Сессию сохраняю; "
              "проверю при связи.");
    EXPECT_EQ(lines[1], "Введите логин и пароль — сохранённая сессия больше не действует.");
    EXPECT_EQ(calls.updates, 0);
}

TEST_F(ShellStartup, RefusedCheckKeepsTheSessionAndActivatesWithoutUpdateCheck) {
    write_token();
    api::settings_set(base, "active_dir", "/orders/7b");
    // With the service stopped the check gets no answer, which is no verdict on the token, so the
    // session goes on and the saved order is activated.
    service.site.stop();
    Calls calls;
    start(recording(calls));
    EXPECT_TRUE(main().logged_in());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 tests for a prefix; the reason in the brackets is left out of the
    // comparison.
    EXPECT_EQ(lines[0].rfind("Сервер не отвечает (", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Сессию сохраняю; проверю при связи."), std::string::npos);
    EXPECT_EQ(calls.updates, 0);
    EXPECT_EQ(calls.activated, std::vector<std::filesystem::path>{"/orders/7b"});
    EXPECT_TRUE(std::filesystem::exists(base / "token.dat"));
}

TEST_F(ShellStartup, HangingCheckEndsWithinTheShortTimeout) {
    write_token();
    Reply hang;
    hang.fault = standin::Fault::Hang;
    service.site.route("POST", "/api/checktoken", hang);
    auto t0 = std::chrono::steady_clock::now();
    start();
    auto took = std::chrono::steady_clock::now() - t0;
    // start() allows the check 3 seconds; the limit of 10 leaves room for a slow machine and still
    // catches a start that waits for the hanging reply.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_TRUE(main().logged_in());
    service.site.stop();
}

TEST_F(ShellStartup, FakeDirHookSetsTheOrderWithoutChecks) {
    // Set after SetUp, which clears it. The folder does not exist, and the order must be set all
    // the same.
    setenv("KEVROLIN_FAKE_DIR", "/no/such/folder", 1);
    start();
    auto order = ctx->order_slot->get();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->folder, std::filesystem::path("/no/such/folder"));
    EXPECT_EQ(order->album_id, 999u);
    EXPECT_EQ(main().order_title(), "FAKE-TMP");
    unsetenv("KEVROLIN_FAKE_DIR");
}

TEST_F(ShellStartup, TestWindowHookMatchesExactly) {
    // Supplies the order, album 999, that the template dialog hook receives below.
    setenv("KEVROLIN_FAKE_DIR", "/fake", 1);
    for (const char* value : {"TMPL", "tmpl"}) {
        setenv("KEVROLIN_TESTWIN", value, 1);
        int opened = 0;
        start([&opened](ShellContext& c) {
            c.hooks.open_album_template_dialog = [&opened](ShellContext&,
                                                           const ops::ActiveOrder& o) {
                EXPECT_EQ(o.album_id, 999u);
                ++opened;
            };
        });
        // The dialog may open only once the event loop runs. "TMPL" needs the full wait too, to
        // show that nothing opens late.
        QTest::qWait(900);
        EXPECT_EQ(opened, std::string(value) == "tmpl" ? 1 : 0) << value;
        // Ends the desktop while opened, which its hook refers to, still exists.
        ctx.reset();
    }
    unsetenv("KEVROLIN_TESTWIN");
    unsetenv("KEVROLIN_FAKE_DIR");
}

}  // namespace
}  // namespace kev::desktop::testing

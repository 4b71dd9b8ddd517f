// The command word table, argument counts, the help text and the exit status.
#include <fstream>

#include <gtest/gtest.h>

#include "cli/cli_fixture.h"
#include "cli/cli_help.h"
#include "support/scoped_env.h"

namespace kev::cli::test {
namespace {

// The help text is pinned by size, line breaks and one fragment, so each deliberate edit of it has
// to update the numbers here too. The size counts bytes, not letters: a Cyrillic letter takes two
// bytes in UTF-8.
TEST(CliHelp, IsTheExactText) {
    EXPECT_EQ(CLI_HELP.size(), 1710u);
    // Seventeen line breaks with none at the end, as the last check requires, make eighteen lines
    // of text.
    EXPECT_EQ(std::count(CLI_HELP.begin(), CLI_HELP.end(), '\n'), 17);
    // The escapes hold the word byte for byte, so letters that merely look the same in another
    // alphabet would not match.
    EXPECT_NE(CLI_HELP.find("api <\xD0\x9C\xD0\x95\xD0\xA2OD> <путь>"), std::string_view::npos);
    EXPECT_NE(CLI_HELP.back(), '\n');
}

using CliDispatch = CliTest;

// Known words with too few or too many arguments end in the same place as unknown ones. Words are
// matched by case, so LOGIN is unknown even with the right two arguments, and help is itself no
// known word: it prints the text because it is wrong.
TEST_F(CliDispatch, WrongWordOrCountPrintsHelpWithStatusOne) {
    // Rows sit on both sides of a fixed count where there is one: login takes two arguments, so
    // none, one and three are tried. An empty list is absent because a start without arguments
    // tries to open the window instead.
    const std::vector<std::vector<std::string>> cases = {
        {""},
        {"LOGIN", "a", "b"},
        {"help"},
        {"login"},
        {"login", "a"},
        {"login", "a", "b", "c"},
        {"init", "1"},
        {"init", "1", "d", "e"},
        {"activate"},
        {"activate", "a", "b"},
        {"api", "GET"},
        {"op"},
        {"catalog-restore", "a", "b", "c"},
        {"catalog-refill"},
        {"webp2jpg", "a"},
        {"webp2jpg", "a", "b", "c"},
    };
    for (const auto& args : cases) {
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 1) << args[0] << " with " << args.size();
        // The help goes to the error stream and the output stays empty, so a script reading the
        // output gets no help text as data.
        EXPECT_EQ(r.err, help_error()) << args[0] << " with " << args.size();
        EXPECT_EQ(r.out, "");
    }
}

// No sign_in() comes first, so status finds no token and logout has nothing to remove, yet both
// end with 0.
TEST_F(CliDispatch, WordsThatIgnoreExtraArguments) {
    auto codes = run({"codes", "x", "y"});
    EXPECT_EQ(codes.exit_code, 0);
    // The whole output is compared, which fixes the order of the codes as well as their names.
    EXPECT_EQ(codes.out,
              "portrait\nvin\ncover\nalls\ncover1\ncover2\ncover3\ncover4\ncover_top\n"
              "cover_bottom\ncover_back\n");
    auto status = run({"status", "x", "y", "z"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.out, "Токена нет — нужно войти (login).\n");
    auto logout = run({"logout", "x"});
    EXPECT_EQ(logout.exit_code, 0);
    EXPECT_EQ(logout.out, "Токен удалён.\n");
}

// Status 2 marks a missing session or a failing reply from the service; a refused password, a bad
// argument and a local fault give 1.
TEST_F(CliDispatch, ExitStatusTellsServiceErrorsFromOthers) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    // This reply would give albums a 500, but without a token that command stops at the session
    // error first. The api word goes through without a token and does show the 500, its query
    // string not keeping the route from matching.
    svc_.site.route("GET", "/api/albums", standin::Reply::json(R"({"error":"сломалось"})", 500));
    // A 401 to a login means a wrong password, so the service's own words are expected and not the
    // expired-session line.
    svc_.site.route("POST", "/api/login",
                    standin::Reply::json(R"({"error":"Неверный пароль"})", 401));
    const std::vector<Case> cases = {
        // no token yet: the service client's Unauthorized
        {{"albums"}, 2, "ОШИБКА: сессия истекла — нужно войти заново\n"},
        {{"activate", (base_ / "none").string()},
         1,
         "ОШИБКА: в каталоге нет файла " + (base_ / "none" / "album.info").string() + "\n"},
        {{"init", "12a", "x"}, 1, "ОШИБКА: ID должен быть числом, получили «12a»\n"},
        {{"login", "u", "p"}, 1, "ОШИБКА: Неверный пароль\n"},
        {{"api", "PATCH", "albums"}, 1, "ОШИБКА: неизвестный метод PATCH\n"},
        {{"api", "GET", "albums?page=1"}, 2, "ОШИБКА: сервер ответил 500: сломалось\n"},
        {{"op", "copysort"},
         1,
         "ОШИБКА: setup-файл не читается — активный заказ выбирают в окне программы: запустите "
         "kevrolin-client без аргументов, Файл → «Выбрать активный альбом» (activate только "
         "проверяет и показывает заказ)\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// kevrolin.json is read once and whole: one wrong value is named, in the reader's words, by
// every command that would talk to the service, and no address is guessed at meanwhile.
TEST_F(CliDispatch, ABrokenConfigIsWhatTheServiceCommandsSay) {
    sign_in();
    const std::string site = svc_.site_base();
    const std::string unreadable =
        "ОШИБКА: не читается файл настроек " + (base_ / "kevrolin.json").string() + ": ";
    struct Case {
        std::string json;
        std::string err;
    };
    // The first three rows spoil one value's type beside a good site address. The last is
    // well-formed and is refused for its address, so it has no "unreadable" prefix.
    const Case cases[] = {
        {R"({"site_base":")" + site + R"(","hub_subscriber_key":12345})",
         unreadable + "ключ hub_subscriber_key: ожидалась строка\n"},
        {R"({"site_base":")" + site + R"(","update_base":true})",
         unreadable + "ключ update_base: ожидалась строка\n"},
        {R"({"site_base":")" + site + R"(","ca_file":["a"]})",
         unreadable + "ключ ca_file: ожидалась строка\n"},
        {R"({"site_base":"http://198.51.100.7/api"})",
         "ОШИБКА: адрес site_base http://198.51.100.7/api открыт в интернет и не защищён (http "
         "без шифрования) — пароль и токен сессии туда не отправляются; нужен https, адрес в "
         "локальной сети или имя хоста в ключе plain_http_hosts файла kevrolin.json\n"},
    };
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the program starts.
        std::ofstream(base_ / "kevrolin.json", std::ios::trunc) << c.json;
        // One command would send the password and the other the token; both have to stop.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"login", "studio", "secret"}, {"albums"}}) {
            auto r = run(args);
            EXPECT_EQ(r.exit_code, 1) << c.json << " " << args[0];
            EXPECT_EQ(r.err, c.err) << args[0];
        }
    }
    // Requests are not cleared between rows, so this one check covers all the runs above.
    EXPECT_TRUE(svc_.site.requests().empty());
}

// With no arguments and nowhere to open a window the program says so, and that the command
// line needs no display, instead of aborting in Qt's words.
TEST_F(CliDispatch, NoDisplayEndsWithARussianLine) {
    const std::string line =
        "Нет дисплея: окну программы негде открыться. Командная строка работает и без дисплея — "
        "список команд: kevrolin-client help 2>&1\n";
    struct Case {
        const char* platform;
        const char* display;
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {"wayland", nullptr},
        {"xcb", nullptr},
        // A display that is named but not there: Qt's platform plugin cannot start.
        {"xcb", ":97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform ? c.platform : "-") + " " +
                     (c.display ? c.display : "-"));
        // Made inside the loop, so each row's variables are put back before the next row sets its
        // own.
        kev::testing::ScopedEnv env;
        env.set("WAYLAND_DISPLAY", std::nullopt);
        env.set("QT_QPA_PLATFORM",
                c.platform ? std::optional<std::string>(c.platform) : std::nullopt);
        env.set("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
        auto r = run({});
        EXPECT_EQ(r.exit_code, 1);
        // Guards the subtraction below: with a shorter text it would wrap round and substr would
        // throw.
        ASSERT_GE(r.err.size(), line.size()) << r.err;
        // Only the end is compared, since Qt may print lines of its own before it.
        EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliDispatch, StateFilesLieBesideTheProgram) {
    sign_in();
    EXPECT_TRUE(std::filesystem::exists(base_ / "token.dat"));
    EXPECT_FALSE(std::filesystem::exists(base_ / "cwd" / "token.dat"));
    auto r = run({"status"});
    // rfind with position 0 looks at the start only, so 0 means the output begins with this line;
    // more may follow.
    EXPECT_EQ(r.out.rfind("Токен: есть\n", 0), 0u) << r.out;
}

}  // namespace
}  // namespace kev::cli::test

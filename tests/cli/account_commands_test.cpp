// login, logout, status, albums, init, activate and api against the stand-in service.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "api/records.h"
#include "cli/cli_fixture.h"
#include "support/scoped_env.h"

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// process.
extern char** environ;

namespace kev::cli::test {
namespace {

// Reads the bytes without newline conversion. A file that cannot be opened gives an empty string,
// so check existence separately where that difference matters.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds one entry of the order list as the service sends it. Tests that care just about the ID
// can leave the other fields at their defaults.
nlohmann::json album_json(std::uint64_t id, const std::string& title = "t",
                          const std::string& org = "o", const std::string& status = "В работе") {
    return {{"id", id}, {"title", title}, {"org_name", org}, {"status", status}};
}

// Serves the given pages of the order list (page number → albums); other pages are empty.
void serve_pages(standin::ServiceStandin& svc, std::map<std::string, nlohmann::json> pages) {
    // The pages are captured by value because the handler answers requests after this function has
    // returned. A request without a page parameter looks up the empty key, which normally gives an
    // empty list too.
    svc.site.route("GET", "/api/albums", [pages](const standin::RecordedRequest& req) {
        auto it = pages.find(req.params.count("page") ? req.params.at("page") : "");
        nlohmann::json data = it == pages.end() ? nlohmann::json::array() : it->second;
        return standin::Reply::json(nlohmann::json{{"data", data}}.dump());
    });
}

// Gives the page numbers in the order they were recorded. A request without a page parameter makes
// at() throw, which fails the test.
std::vector<std::string> pages_asked(const standin::ServiceStandin& svc) {
    std::vector<std::string> out;
    for (const auto& r : svc.site.requests_to("/api/albums"))
        out.push_back(r.params.at("page"));
    return out;
}

using CliLogin = CliTest;

TEST_F(CliLogin, SignsInAndKeepsTheLoginName) {
    svc_.site.route("POST", "/api/login", standin::Reply::json(R"({"token":"tok-9"})"));
    auto r = run({"login", "studio", "pw1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Вход выполнен, токен сохранён.\n");
    // The name is stored as it is, with no trailing newline.
    EXPECT_EQ(read_text(base_ / "login.name"), "studio");
    auto sent = svc_.site.requests_to("/api/login");
    ASSERT_EQ(sent.size(), 1u);
    // The body is compact JSON with sorted keys, so password comes before username although the
    // command takes them the other way round.
    EXPECT_EQ(sent[0].body, R"({"password":"pw1","username":"studio"})");

    // A second command, run separately, must send the token from the login reply, which shows that
    // it was saved and can be read back.
    serve_pages(svc_, {});
    run({"albums"});
    auto listed = svc_.site.requests_to("/api/albums");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].header("authorization"), "Bearer tok-9");
}

// Without kevrolin.json the addresses are the placeholders: the sign-in says where to set
// them instead of blaming the network.
TEST_F(CliLogin, PlaceholderAddressesSayWhereToSetThem) {
    std::filesystem::remove(base_ / "kevrolin.json");
    auto r = run({"login", "studio", "pw1"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ОШИБКА: Адреса сервиса не заданы: https://vistrel.invalid/api — заготовка по "
              "умолчанию, такого сервера нет. Впишите адреса, которые дал сервис (site_base, "
              "primary_base, reserve_base и другие), в kevrolin.json рядом с программой: " +
                  (std::filesystem::canonical(base_) / "kevrolin.json").string() + "\n");
    // A refused sign-in must leave neither a token nor a login name behind.
    EXPECT_FALSE(std::filesystem::exists(base_ / "token.dat"));
    EXPECT_FALSE(std::filesystem::exists(base_ / "login.name"));
}

TEST_F(CliLogin, DashReadsThePasswordFromInputWithoutShowingIt) {
    svc_.site.route("POST", "/api/login", standin::Reply::json(R"({"token":"tok-9"})"));
    // The line's newline is not part of the password, but the space inside it is, as the parsed
    // request body shows below.
    auto r = run({"login", "studio", "-"}, "тайный пароль\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Вход выполнен, токен сохранён.\n");
    EXPECT_EQ(r.err.find("тайный"), std::string::npos);
    auto sent = svc_.site.requests_to("/api/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["password"], "тайный пароль");

    // With no input at all the command fails with exit code 1 instead of sending an empty
    // password.
    auto empty = run({"login", "studio", "-"});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err, "ОШИБКА: Пароль не введён.\n");
}

// Types the password on a terminal once the prompt shows; returns what the terminal displayed.
std::string type_on_terminal(const std::filesystem::path& exe, const std::vector<std::string>& args,
                             const std::string& typed, int& exit_code) {
    // Opens the master side of a pseudo-terminal, which plays the keyboard and screen. O_NOCTTY
    // keeps it from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // The slave side can be opened only after it has been granted and unlocked.
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    int err_pipe[2];
    EXPECT_EQ(pipe(err_pipe), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is the terminal, standard output is discarded and standard error goes to a
    // pipe. Nothing the program prints through those two reaches the terminal, so text read from
    // the master is what the terminal echoed.
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    SpawnArgs argv(exe, args);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copies of the child's ends. Otherwise the pipe would not report end
    // of file when the child exits, and the terminal would still count as open.
    close(slave);
    close(err_pipe[1]);

    std::string err;
    // Typing has to wait for the prompt, because input sent before the program turns echo off
    // would be shown. The loop also ends when the pipe closes or stays silent for 10 seconds, so a
    // program that fails early does not hang here.
    while (err.find("Пароль: ") == std::string::npos) {
        pollfd p{err_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        char buf[256];
        const ssize_t r = read(err_pipe[0], buf, sizeof buf);
        if (r <= 0)
            break;
        err.append(buf, static_cast<std::size_t>(r));
    }
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by a signal has no exit code and is reported as -1, which cannot match an
    // expected 0.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string shown;
    // Collects what the terminal displayed after the program has ended. Silence for 100 ms, end of
    // file or a read error finishes the loop; Linux reports an error on the master once the slave
    // side is closed everywhere.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            break;
        char buf[256];
        const ssize_t r = read(master, buf, sizeof buf);
        if (r <= 0)
            break;
        shown.append(buf, static_cast<std::size_t>(r));
    }
    close(master);
    close(err_pipe[0]);
    return shown;
}

TEST_F(CliLogin, PasswordTypedOnATerminalIsNotEchoed) {
    svc_.site.route("POST", "/api/login", standin::Reply::json(R"({"token":"tok-9"})"));
    int exit_code = -1;
    // The newline in the typed text stands for the Enter key; without it a terminal in line mode
    // would not hand the password to the program.
    const std::string shown =
        type_on_terminal(exe_, {"login", "studio", "-"}, "s3cret\n", exit_code);
    EXPECT_EQ(exit_code, 0);
    // Looks for the password text instead of demanding empty output, since a newline may still be
    // displayed.
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    auto sent = svc_.site.requests_to("/api/login");
    ASSERT_EQ(sent.size(), 1u);
    // The password must also arrive whole, so an unechoed but lost input does not pass.
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["password"], "s3cret");
}

TEST_F(CliLogin, LogoutDeletesTheTokenAndKeepsTheName) {
    sign_in();
    auto r = run({"logout"});
    EXPECT_EQ(r.out, "Токен удалён.\n");
    EXPECT_FALSE(std::filesystem::exists(base_ / "token.dat"));
    // Logout ends the session but keeps the login name for the next sign-in.
    EXPECT_TRUE(std::filesystem::exists(base_ / "login.name"));
    EXPECT_EQ(run({"status"}).out, "Токена нет — нужно войти (login).\n");
}

using CliAlbums = CliTest;

TEST_F(CliAlbums, PageArgument) {
    sign_in();
    serve_pages(svc_, {});
    // Text that is not a number, a negative number and one too large for 32 bits fall back to page
    // 1. A leading plus is accepted, and 0 is passed on as 0, not turned into 1. The extra
    // argument has no effect.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "1"}, {"-1", "1"}, {"99999999999", "1"}, {"+2", "2"}, {"0", "0"}, {"7", "7"},
    };
    for (const auto& [arg, page] : cases) {
        // Clears the record so that each case sees just its own request.
        svc_.site.clear_requests();
        auto r = run({"albums", arg, "ignored"});
        EXPECT_EQ(r.exit_code, 0) << arg;
        EXPECT_EQ(r.out, "Заказы (страница " + page + "):\n\n") << arg;
        EXPECT_EQ(pages_asked(svc_), std::vector<std::string>{page}) << arg;
    }
}

TEST_F(CliAlbums, ColumnsCountCodePoints) {
    sign_in();
    auto repeat = [](const std::string& piece, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += piece;
        return s;
    };
    // The titles sit on both sides of the 48-character limit: 60 letters are cut to 47 plus an
    // ellipsis, while 48 stay whole. Each Cyrillic letter takes two bytes in UTF-8, so counting
    // bytes would cut and pad wrongly.
    serve_pages(svc_, {{"1", nlohmann::json::array({
                                 album_json(42, repeat("ж", 60), "Школа", "В работе"),
                                 album_json(1234567, repeat("д", 48), "Лицей\n№1", "Сдан"),
                             })}});
    auto r = run({"albums"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // IDs are right-aligned to 6 places, and the 7-digit one runs over instead of being cut. The
    // organisation column is 24 wide: 5 letters plus 19 spaces, or 8 characters plus 16. The
    // newline in its name becomes a space so that the row stays on one line.
    const std::string expected =
        "Заказы (страница 1):\n"
        "    42  " +
        repeat("ж", 47) + "…  Школа" + repeat(" ", 19) +
        "  В работе\n"
        "1234567  " +
        repeat("д", 48) + "  Лицей №1" + repeat(" ", 16) + "  Сдан\n\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(CliAlbums, ServiceErrorsAreApiErrors) {
    sign_in();
    svc_.site.stop();
    auto r = run({"albums"});
    // Exit code 2 marks a failed exchange with the service, while bad input and refusals give 1.
    // Just the start of the message is compared, because the cause after it can vary.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("ОШИБКА: нет связи с сервером: ", 0), 0u) << r.err;
}

using CliInit = CliTest;

TEST_F(CliInit, FindsTheOrderOnALaterPageAndLaysOutTheFolder) {
    sign_in();
    serve_pages(svc_, {{"1", nlohmann::json::array({album_json(7)})},
                       {"2", nlohmann::json::array({album_json(8), album_json(123, "11 Б")})}});
    const auto folder = base_ / "orders" / "new";
    // Leading hash signs are dropped before the ID is parsed, so ##123 means 123. The parent
    // folder orders is not there beforehand and must be created along with the new one.
    auto r = run({"init", "##123", folder.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Инициализировано: ID 123 «11 Б»\nКаталог: " + folder.string() +
                         "\nСозданы: capturedphotos/Demo/{jpg,cr3}, album\n");
    // The search reads pages in order and stops at the page that holds the order, so page 3 is not
    // requested.
    EXPECT_EQ(pages_asked(svc_), (std::vector<std::string>{"1", "2"}));
    auto album = api::read_album_info(folder);
    ASSERT_TRUE(album.ok());
    EXPECT_EQ(album->id, 123u);
    EXPECT_EQ(album->title, "11 Б");
    for (const char* sub : {"capturedphotos/Demo/jpg", "capturedphotos/Demo/cr3", "album"}) {
        EXPECT_TRUE(std::filesystem::is_directory(folder / sub)) << sub;
    }
}

TEST_F(CliInit, ReplacesAlbumInfoAndKeepsTheRest) {
    sign_in();
    // The folder already belongs to order 5. Running init on it must rewrite album.info for order
    // 9 and leave unrelated files in place.
    const auto folder = make_order(5, "existing");
    std::ofstream(folder / "keep.txt") << "x";
    serve_pages(svc_, {{"1", nlohmann::json::array({album_json(9, "новый")})}});
    auto r = run({"init", "+9", folder.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(api::read_album_info(folder)->id, 9u);
    EXPECT_TRUE(std::filesystem::exists(folder / "keep.txt"));
}

TEST_F(CliInit, SearchStopsAtAnEmptyPageAndAfterThirtyPages) {
    sign_in();
    // Page 2 is empty, which ends the search even though page 3 holds the wanted order.
    serve_pages(svc_, {{"1", nlohmann::json::array({album_json(7)})},
                       {"3", nlohmann::json::array({album_json(123)})}});
    auto r = run({"init", "123", (base_ / "x").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ОШИБКА: Заказ ID 123 не найден в списке — проверьте ID или страницу\n");
    EXPECT_EQ(pages_asked(svc_), (std::vector<std::string>{"1", "2"}));
    // The folder is laid out only after the order has been found, so a failed search creates
    // nothing.
    EXPECT_FALSE(std::filesystem::exists(base_ / "x"));

    std::map<std::string, nlohmann::json> full;
    for (int p = 1; p <= 31; ++p) {
        // Pages 1 to 30 hold IDs 1001 to 1030 and page 31 holds 123. No page is empty, so it is
        // the limit of 30 pages that stops the search, one page before the match.
        full[std::to_string(p)] = nlohmann::json::array({album_json(p == 31 ? 123 : 1000 + p)});
    }
    serve_pages(svc_, full);
    svc_.site.clear_requests();
    r = run({"init", "123", (base_ / "x").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(pages_asked(svc_).size(), 30u);
}

TEST_F(CliInit, OrderIds) {
    sign_in();
    serve_pages(svc_, {});
    // Covers a minus sign, trailing letters, prefixes with no digits, an empty argument, and
    // 18446744073709551616, which is one more than an unsigned 64-bit number can hold.
    for (const std::string bad : {"-123", "12a", "#", "+", "", "18446744073709551616"}) {
        auto r = run({"init", bad, "x"});
        EXPECT_EQ(r.exit_code, 1) << bad;
        EXPECT_EQ(r.err, "ОШИБКА: ID должен быть числом, получили «" + bad + "»\n");
    }
    // A malformed ID is refused before the order list is requested.
    EXPECT_TRUE(svc_.site.requests_to("/api/albums").empty());
    // The largest 64-bit value is still a valid ID, so it gets as far as the search and fails
    // there as not found.
    auto max = run({"init", "18446744073709551615", "x"});
    EXPECT_NE(max.err.find("Заказ ID 18446744073709551615 не найден"), std::string::npos);
}

// status and activate share the rights rule: access is open while pay_need is below 11.
struct RightsCase {
    // Sent as the data field of the getrights reply; its title is also used to build the expected
    // activate line.
    nlohmann::json tariff;
    // The whole rights line of status, without its newline.
    std::string status_line;
    // What activate prints straight after the tariff title. It begins with a newline because the
    // sums or the verdict stand on a line of their own.
    std::string activate_tail;
};

class CliRights : public CliTest {
  protected:
    // Sets up the two replies behind the rights check: whether the account owns the order, and its
    // tariff. The ownership value is JSON, not bool, so that tests can send both true and the text
    // "0".
    void serve_order(std::uint64_t id, const nlohmann::json& owned, const nlohmann::json& tariff) {
        const std::string base = "/api/" + std::to_string(id);
        svc_.site.route("GET", base + "/isuseralbum",
                        standin::Reply::json(nlohmann::json{{"res", owned}}.dump()));
        svc_.site.route("GET", base + "/getrights",
                        standin::Reply::json(nlohmann::json{{"data", tariff}}.dump()));
    }
};

TEST_F(CliRights, StatusAndActivateLines) {
    sign_in();
    const auto folder = make_order(77, "order77");
    set_setting("active_dir", folder.string());
    // Access is open at pay_need 10 or -5 and closed at 11. A free tariff that is not a demo shows
    // no sums, and for it activate prints open even at 11, where status prints closed; a free demo
    // tariff does show sums. Sums sent as text are printed unchanged, as with 1500.00, and a
    // missing pay_sum counts as 0.
    const std::vector<RightsCase> cases = {
        {{{"title", "Free"}, {"isfree", 1}, {"isdemo", 0}, {"pay_need", 0}},
         "Права: тариф «Free», доступ ОТКРЫТ",
         "\nДоступ открыт"},
        {{{"title", "Free"}, {"isfree", 1}, {"isdemo", 0}, {"pay_need", 11}},
         "Права: тариф «Free», доступ ЗАКРЫТ",
         "\nДоступ открыт"},
        {{{"title", "Demo"},
          {"isfree", 1},
          {"isdemo", 1},
          {"ua_pay_sum", 1500},
          {"pay_sum", 500},
          {"pay_need", 10}},
         "Права: тариф «Demo», к оплате 1500, оплачено 500, остаток 10 → доступ ОТКРЫТ",
         "\nВсего 1500\tОплачено 500\tОстаток 10 → доступ открыт"},
        {{{"title", "Std"},
          {"isdemo", 0},
          {"ua_pay_sum", "1500.00"},
          {"pay_sum", 0},
          {"pay_need", 11}},
         "Права: тариф «Std», к оплате 1500.00, оплачено 0, остаток 11 → доступ ЗАКРЫТ "
         "(нужна оплата)",
         "\nВсего 1500.00\tОплачено 0\tОстаток 11 → доступ закрыт до оплаты"},
        {{{"title", "Neg"}, {"isdemo", 0}, {"ua_pay_sum", "0"}, {"pay_need", -5}},
         "Права: тариф «Neg», к оплате 0, оплачено 0, остаток -5 → доступ ОТКРЫТ",
         "\nВсего 0\tОплачено 0\tОстаток -5 → доступ открыт"},
    };
    for (const auto& c : cases) {
        serve_order(77, true, c.tariff);
        // status finds the order through the active_dir setting, while activate is given the
        // folder as an argument. Both ask the service about the same order 77.
        auto st = run({"status"});
        EXPECT_EQ(st.exit_code, 0);
        EXPECT_EQ(st.out, "Токен: есть\nАктивный заказ: ID 77 · 11 А\n  Школа №5\n" +
                              c.status_line + "\n\n");
        auto act = run({"activate", folder.string()});
        EXPECT_EQ(act.exit_code, 0) << act.err;
        EXPECT_EQ(act.out, "Активен альбом ID 77 «11 А» (Школа №5), макет «», статус «»\nТариф: " +
                               c.tariff["title"].get<std::string>() + c.activate_tail + "\n");
    }
}

// activate shows an order; only the desktop's choice makes one the active order.
TEST_F(CliRights, ActivateLeavesTheActiveOrderAlone) {
    sign_in();
    const auto active = make_order(77, "order77");
    const auto shown = make_order(78, "order78");
    set_setting("active_dir", active.string());
    serve_order(78, true, {{"title", "Std"}, {"isfree", 1}, {"isdemo", 0}, {"pay_need", 0}});
    // Taken after the setting is written and before activate runs, so any rewrite of setup.dat
    // that changes its bytes shows up in the comparison below.
    const std::string setup = read_text(base_ / "setup.dat");
    auto act = run({"activate", shown.string()});
    EXPECT_EQ(act.exit_code, 0) << act.err;
    EXPECT_EQ(read_text(base_ / "setup.dat"), setup);
}

TEST_F(CliRights, ForeignOrUnreachableOrders) {
    sign_in();
    const auto folder = make_order(77, "order77");
    // The service may send ownership as text, and "0" must count as not owned although it is a
    // non-empty string.
    serve_order(77, "0", nlohmann::json::object());
    auto st = run_in(folder, {"status"});  // found in the working directory
    EXPECT_EQ(st.out,
              "Токен: есть\nАктивный заказ: ID 77 · 11 А\n  Школа №5\n"
              "Альбом НЕ принадлежит этой учётке!\n\n");
    // The same finding is plain output for status but an error with exit code 1 for activate.
    auto act = run({"activate", folder.string()});
    EXPECT_EQ(act.exit_code, 1);
    EXPECT_EQ(act.err, "ОШИБКА: Альбом 77 не принадлежит этой учётке — выберите другой каталог\n");

    // With the service down, status still prints what it knows from the folder and exits with 0,
    // whereas activate cannot confirm the owner and returns 2.
    svc_.site.stop();
    st = run_in(folder, {"status"});
    EXPECT_EQ(st.exit_code, 0);
    EXPECT_EQ(st.out.rfind("Токен: есть\nАктивный заказ: ID 77 · 11 А\n  Школа №5\n"
                           "Проверка владельца не удалась: нет связи с сервером: ",
                           0),
              0u)
        << st.out;
    act = run({"activate", folder.string()});
    EXPECT_EQ(act.exit_code, 2);
}

// Without an order anywhere status says so; a setup.dat that no longer reads is named with
// what it cost, in the words the op commands use, not passed over as a missing album.info.
TEST_F(CliRights, StatusWithoutAnyOrder) {
    sign_in();
    auto st = run({"status"});
    EXPECT_EQ(st.out, "Токен: есть\nАктивного заказа нет (album.info не найден).\n\n");

    // What became of the file is the settings reader's to word; status passes it on.
    const std::string setup = (base_ / "setup.dat").string();
    const struct {
        bool folder;
        const char* damage;
    } cases[] = {{false, "файл пуст"}, {true, "на месте файла папка"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        // The previous case may have left a file or a folder under this name, and remove_all
        // clears either one.
        std::filesystem::remove_all(setup);
        if (c.folder)
            std::filesystem::create_directory(setup);
        else
            std::ofstream(setup, std::ios::binary) << "";
        st = run({"status"});
        EXPECT_EQ(st.exit_code, 0);
        EXPECT_EQ(st.out, "Токен: есть\nАктивного заказа нет: файл настроек окна " + setup +
                              " не читается (" + c.damage +
                              "): сохранённый в нём активный заказ потерян — активный заказ "
                              "выбирают в окне программы: запустите kevrolin-client без "
                              "аргументов, Файл → «Выбрать активный альбом» (activate только "
                              "проверяет и показывает заказ).\n\n");
    }
}

// A saved token that the key file will not unlock (the key open to others) is no missing
// session: status names the key file and its fix, and login, refused the same way, gives the
// same fix; once the key is private again the saved session is back, with no new sign-in.
TEST_F(CliRights, StatusAndLoginNameAKeyFileOthersCanRead) {
    kev::testing::ScopedEnv env;
    // Fixes the key folder before sign_in, so that the token is protected with the key file whose
    // mode is changed below.
    env.set("KEVROLIN_KEY_DIR", (base_ / "keys").string());
    sign_in();
    const std::string key = (base_ / "keys" / "protect.key").string();
    // Expected word for word from both commands: status ends it with a full stop, login puts its
    // own prefix before it.
    const std::string refusal =
        "защита данных пользователя недоступна: " + key +
        " доступен другим пользователям компьютера (права 0644): этим ключом защищены токен "
        "сессии и сохранённый пароль — дайте файлу права 0600 (chmod 600 " +
        key + ")";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    auto st = run({"status"});
    EXPECT_EQ(st.exit_code, 0);
    EXPECT_EQ(st.out, "Сохранённый токен не прочитан: " + refusal + ".\n");
    // The service accepts this sign-in, so the failure comes from saving the token. The command
    // must then exit with 1 and not claim success.
    svc_.site.route("POST", "/api/login", standin::Reply::json(R"({"token":"tok-2"})"));
    auto login = run({"login", "studio", "secret"});
    EXPECT_EQ(login.exit_code, 1);
    EXPECT_EQ(login.err, "ОШИБКА: Не удалось сохранить токен: " + refusal + "\n");

    // Restoring the mode is enough to read the first token again, which also shows that the failed
    // login did not remove it.
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    st = run({"status"});
    EXPECT_EQ(st.out, "Токен: есть\nАктивного заказа нет (album.info не найден).\n\n");
}

using CliApi = CliTest;

TEST_F(CliApi, MethodBodyAndIndentedReply) {
    sign_in();
    svc_.site.route("PUT", "/api/lr/status",
                    standin::Reply::json(R"({"b":[1,{"y":2,"x":"щ"}],"a":{},"c":[]})"));
    // The method is given in lower case and must be sent as PUT, the path is taken relative to the
    // /api address, and the argument after the body is ignored.
    auto r = run({"api", "put", "lr/status", R"({ "z": 1,  "a": [true] })", "ignored"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The reply is printed with sorted keys and an indent of two spaces. Empty containers stay on
    // one line, and Cyrillic letters are not escaped.
    EXPECT_EQ(r.out,
              "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"x\": \"щ\",\n"
              "      \"y\": 2\n    }\n  ],\n  \"c\": []\n}\n");
    auto sent = svc_.site.requests_to("/api/lr/status");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    // The body is parsed and written out again before sending, so its keys are sorted and the
    // extra spaces are gone.
    EXPECT_EQ(sent[0].body, R"({"a":[true],"z":1})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");

    // Because the body is parsed first, invalid JSON is refused with exit code 1.
    auto bad = run({"api", "POST", "lr/status", "{oops"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "ОШИБКА: тело не является валидным JSON\n");
}

TEST_F(CliApi, TokenGoesOnlyToTheServiceOwnHosts) {
    sign_in();
    // A second server at an address outside the service's configuration. A full URL is accepted as
    // the path, so the command can reach it.
    standin::Server foreign;
    foreign.route("GET", "/steal", standin::Reply::json(R"({"ok":1})"));
    foreign.start();
    svc_.primary.route("GET", "/api/own", standin::Reply::json(R"({"ok":2})"));

    auto r = run({"api", "GET", foreign.url() + "/steal"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto stolen = foreign.requests_to("/steal");
    ASSERT_EQ(stolen.size(), 1u);
    // The request itself goes through, but without the session token; an absent header reads as an
    // empty string here.
    EXPECT_EQ(stolen[0].header("authorization"), "");

    // The primary base is also given as a full URL, yet it is one of the service's own addresses,
    // so the token goes along. The decision depends on the host, not on whether the path was
    // relative.
    r = run({"api", "GET", svc_.primary_base() + "/own"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto own = svc_.primary.requests_to("/api/own");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].header("authorization"), "Bearer tok-1");
}

}  // namespace
}  // namespace kev::cli::test

// Texts from the service reach the terminal with their control characters made visible: an
// escape sequence in an order title must not clear the studio's terminal or set its title, and
// a right-to-left override must not make the program's own words beside it read reversed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"
#include "standin/catalog_standin.h"
#include "standin/job_hub.h"
#include "standin/retouch_service.h"
#include "support/settings_faults.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;

// What a service text may carry to act on the terminal or on the text around it: the escape
// that clears the screen and sets the window title, the bell, a C1 control, and the
// characters that reorder a line (embeddings, overrides, isolates, directional marks).
struct Control {
    std::string raw;
    std::string shown;
};
const std::vector<Control> CONTROLS = {
    {"\x1b", "\\x1b"},     {"\x07", "\\x07"},     {"\xc2\x9b", "\\u009b"}, {"\u202a", "\\u202a"},
    {"\u202b", "\\u202b"}, {"\u202c", "\\u202c"}, {"\u202d", "\\u202d"},   {"\u202e", "\\u202e"},
    {"\u2066", "\\u2066"}, {"\u2067", "\\u2067"}, {"\u2068", "\\u2068"},   {"\u2069", "\\u2069"},
    {"\u200e", "\\u200e"}, {"\u200f", "\\u200f"}, {"\u061c", "\\u061c"},
};

// Each control between letters, so that its place in the shown text is checked too.
std::string with_controls(bool shown) {
    std::string out = "взлом";
    for (const auto& c : CONTROLS)
        out += (shown ? c.shown : c.raw) + "ё";
    return out;
}
const std::string HOSTILE = with_controls(false);
const std::string VISIBLE = with_controls(true);
class CliServiceTexts : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        svc_.write_config(base_, {{"retouch_base", retouch_.base()},
                                  {"hub_subscriber_key",
                                   std::string("\"") + kev::testing::GOOD_SUBSCRIBER_KEY + "\""}});
    }
    fs::path active_order() {
        sign_in();
        const fs::path order = make_order(77, "order");
        set_setting("active_dir", order.string());
        return order;
    }

    standin::RetouchService retouch_;
    std::unique_ptr<standin::JobHub> hub_;
    std::unique_ptr<standin::CatalogStandin> catalog_;
};

struct TextCase {
    const char* where;
    std::function<std::vector<std::string>()> arrange;
};

TEST_F(CliServiceTexts, EveryServiceTextIsShownWithItsControlsEscaped) {
    const std::vector<TextCase> cases = {
        {"login error",
         [this] {
             svc_.site.route("POST", "/api/login",
                             Reply::json(json{{"error", HOSTILE}}.dump(), 401));
             return std::vector<std::string>{"login", "studio", "pw"};
         }},
        {"order title and school in albums",
         [this] {
             sign_in();
             svc_.site.route("GET", "/api/albums",
                             Reply::json(json{{"data", json::array({{{"id", 5},
                                                                     {"title", HOSTILE},
                                                                     {"org_name", HOSTILE},
                                                                     {"status", "В работе"}}})}}
                                             .dump()));
             return std::vector<std::string>{"albums"};
         }},
        {"order title in init",
         [this] {
             sign_in();
             svc_.site.route(
                 "GET", "/api/albums",
                 Reply::json(
                     json{{"data", json::array({{{"id", 5}, {"title", HOSTILE}}})}}.dump()));
             return std::vector<std::string>{"init", "5", (base_ / "новый").string()};
         }},
        {"tariff name in status",
         [this] {
             active_order();
             svc_.site.route("GET", "/api/77/isuseralbum", Reply::json(R"({"res":true})"));
             svc_.site.route("GET", "/api/77/getrights",
                             Reply::json(json{{"data", {{"title", HOSTILE}}}}.dump()));
             return std::vector<std::string>{"status"};
         }},
        {"tariff name in activate",
         [this] {
             const fs::path order = active_order();
             svc_.site.route("GET", "/api/77/isuseralbum", Reply::json(R"({"res":true})"));
             svc_.site.route("GET", "/api/77/getrights",
                             Reply::json(json{{"data", {{"title", HOSTILE}}}}.dump()));
             return std::vector<std::string>{"activate", order.string()};
         }},
        {"server error in api",
         [this] {
             sign_in();
             svc_.site.route("GET", "/api/albums",
                             Reply::json(json{{"error", HOSTILE}}.dump(), 500));
             return std::vector<std::string>{"api", "GET", "albums?page=1"};
         }},
        {"hub failure",
         [this] {
             active_order();
             hub_ =
                 std::make_unique<standin::JobHub>(svc_.primary, kev::testing::GOOD_SUBSCRIBER_KEY);
             hub_->streams(
                 {{standin::StreamStep::event({{"status", "failed"}, {"error", HOSTILE}})}});
             return std::vector<std::string>{"op", "tmplvin"};
         }},
        {"retouch refusal reason",
         [this] {
             const fs::path order = active_order();
             fs::create_directories(order / "album" / "jpg");
             std::ofstream(order / "album" / "jpg" / "a.jpg", std::ios::binary)
                 << "\xFF\xD8\xFF\xE0"
                    "frame\xFF\xD9";
             retouch_.reject_name("a.jpg", HOSTILE);
             return std::vector<std::string>{"op", "retouch"};
         }},
        {"catalog service error",
         [this] {
             sign_in();
             set_setting("cat_sotr_path", (base_ / "каталог").string());
             svc_.site.route("GET", "/api/getcat",
                             Reply::json(json{{"error", HOSTILE + " каталог"}}.dump()));
             return std::vector<std::string>{"catalog-restore"};
         }},
        {"city, school and teacher names in the catalog restore",
         [this] {
             sign_in();
             set_setting("cat_sotr_path", (base_ / "каталог").string());
             catalog_ = std::make_unique<standin::CatalogStandin>(svc_.site);
             catalog_->set_cities(json::array(
                 {standin::cat_city(0, HOSTILE, json::array()),
                  standin::cat_city(
                      12, "Москва",
                      json::array({standin::cat_org(0, HOSTILE, json::array()),
                                   standin::cat_org(340, "Школа №5",
                                                    json::array({standin::cat_teacher(
                                                        0, HOSTILE, json::array())}))}))}));
             return std::vector<std::string>{"catalog-restore"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const auto args = c.arrange();
        const auto r = run(args);
        const std::string shown = r.out + r.err;
        for (const auto& control : CONTROLS)
            EXPECT_EQ(shown.find(control.raw), std::string::npos) << control.shown << "\n" << shown;
        EXPECT_NE(shown.find(VISIBLE), std::string::npos) << shown;
    }
}

// The system's and the transfer layer's words reach the studio in Russian: no "(os error N)"
// and no word of libcurl's, and a host whose name is not found is an address to check in
// kevrolin.json, not the internet.
TEST_F(CliServiceTexts, SystemAndTransferErrorsReadInRussian) {
    auto missing = run({"webp2jpg", "нет.webp", "out.jpg"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "ОШИБКА: нет.webp: файл или папка не существует (код ошибки 2)\n");

    // A label longer than a name may hold: the resolver refuses it without the network.
    const std::string lost_host = std::string(64, 'k') + ".example";
    const std::string tls_site = "https" + svc_.site_base().substr(4);
    const std::string config = (base_ / "kevrolin.json").string();
    const struct {
        std::string site_base;
        std::string err;
    } cases[] = {
        // The site's address in https, answered by a plain HTTP server.
        {tls_site, "ОШИБКА: Нет связи с сервером (запрос не отправлен (" + tls_site +
                       "/login): ошибка защищённого соединения (сервер 127.0.0.1 отвечает не по "
                       "https)). Проверьте интернет.\n"},
        {"https://" + lost_host + "/api",
         "ОШИБКА: Адрес сервера не найден: имя " + lost_host + " не найдено (site_base «https://" +
             lost_host + "/api») — проверьте адрес в kevrolin.json рядом с программой: " + config +
             "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site_base);
        svc_.write_config(base_, {{"site_base", "\"" + c.site_base + "\""}});
        auto r = run({"login", "studio", "pw"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace kev::cli::test

// Texts from the service reach the terminal with their control characters made visible: an
// escape sequence in an order title must not clear the studio's terminal or set its title.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.h"
#include "standin/job_hub.h"
#include "standin/retouch_service.h"

namespace kev::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::Reply;

// Clears the screen, sets the window title, rings the bell, and a C1 control sequence.
const std::string HOSTILE =
    "\x1b[2J\x1b]0;взлом\x07\xc2\x9b"
    "31m";
const std::string VISIBLE = "\\x1b[2J\\x1b]0;взлом\\x07\\u009b31m";
constexpr const char* KEY = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";

class CliServiceTexts : public CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        svc_.write_config(base_, {{"retouch_base", retouch_.base()},
                                  {"hub_subscriber_key", std::string("\"") + KEY + "\""}});
    }
    fs::path active_order() {
        sign_in();
        const fs::path order = make_order(77, "order");
        set_setting("active_dir", order.string());
        return order;
    }

    standin::RetouchService retouch_;
    std::unique_ptr<standin::JobHub> hub_;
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
        {"order title in albums",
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
        {"tariff name in status",
         [this] {
             active_order();
             svc_.site.route("GET", "/api/77/isuseralbum", Reply::json(R"({"res":true})"));
             svc_.site.route("GET", "/api/77/getrights",
                             Reply::json(json{{"data", {{"title", HOSTILE}}}}.dump()));
             return std::vector<std::string>{"status"};
         }},
        {"hub failure",
         [this] {
             active_order();
             hub_ = std::make_unique<standin::JobHub>(svc_.primary, KEY);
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const auto args = c.arrange();
        const auto r = run(args);
        const std::string shown = r.out + r.err;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
        EXPECT_NE(shown.find(VISIBLE), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace kev::cli::test

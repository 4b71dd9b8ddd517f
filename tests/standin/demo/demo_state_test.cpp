// The demo's stand-in remembers its sessions and uploads in its state folder, so a restarted
// demo keeps the user signed in and the photos uploaded; a fresh or broken folder starts anew.
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "standin/demo/demo_service.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using kev::standin::ServiceStandin;
using kev::standin::demo::DemoService;

// Runs the demo inside the test process and talks to it over local HTTP, as a client would. A
// restart is played by letting one instance go out of scope and building another on the same state
// folder, so whatever the second one knows must have come from disk. The helpers turn a failed
// request into a value that no successful answer gives, which lets the tests compare results
// directly.
struct RunningDemo {
    explicit RunningDemo(const fs::path& state) : demo(services, state) {}
    // Must stay above demo: members are built in this order and destroyed in reverse, so the
    // services outlive the demo that was handed a reference to them.
    ServiceStandin services;
    DemoService demo;

    httplib::Result call(kev::standin::Server& server, const std::string& method,
                         const std::string& path, const std::string& token,
                         const std::string& body = "") {
        httplib::Client client("127.0.0.1", server.port());
        httplib::Headers headers;
        // An empty token sends no Authorization header at all, as login needs.
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        if (method == "GET")
            return client.Get(path, headers);
        return client.Post(path, headers, body, "application/json");
    }
    std::string login() {
        auto r = call(services.site, "POST", "/api/login", "",
                      R"({"username":"studio","password":"demo-2026"})");
        return r && r->status == 200 ? json::parse(r->body).value("token", "") : "";
    }
    int checktoken(const std::string& token) {
        auto r = call(services.site, "POST", "/api/checktoken", token, "{}");
        // 0 stands for no answer, which no HTTP status can be mistaken for.
        return r ? r->status : 0;
    }
    json album_photos(const std::string& token) {
        auto r = call(services.site, "GET", "/api/4101/getalbumphotos", token);
        // A failed request gives JSON null, which differs from the empty object of an account
        // without photos.
        return r && r->status == 200 ? json::parse(r->body) : json();
    }
};

TEST(DemoState, RestartKeepsSessionsAndUploads) {
    kev::testing::TempDir dir("kev-demo-state");
    // Declared outside the block because it has to outlive the first demo.
    std::string token;
    {
        RunningDemo first(dir.path());
        token = first.login();
        ASSERT_FALSE(token.empty());
        // The second photo's name climbs out of its folder. The request as a whole is still
        // answered with 200; the photo list after the restart shows that only the first entry was
        // kept.
        auto r = first.call(first.services.primary, "POST", "/api/4101/ptoserver", token,
                            R"([{"name":"IMG_0001.webp","path":"Demo","data":"webp"},
                                {"name":"../escape.webp","path":"Demo","data":"x"}])");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
    }
    RunningDemo again(dir.path());
    EXPECT_EQ(again.checktoken(token), 200);
    EXPECT_EQ(again.album_photos(token), json({{"Demo/to_site/photos/IMG_0001.webp", 1}}));
    // A token that was never issued is refused, so the 200 above means that the session was
    // remembered.
    EXPECT_EQ(again.checktoken("demo-guessed"), 401);
}

// Gives an empty string when the request fails or the order is not in the list, which matches
// neither status the tests expect.
std::string status_of(RunningDemo& demo, const std::string& token, std::uint64_t id) {
    auto r = demo.call(demo.services.site, "GET", "/api/albums", token);
    if (!r || r->status != 200)
        return "";
    const json list = json::parse(r->body, nullptr, false);
    for (const auto& album : list.value("data", json::array()))
        if (album.value("id", 0u) == id)
            return album.value("status", "");
    return "";
}

// The upload of an album's finished pages moves the order on to «Макет загружен», as the
// program announces; the order list shows it, also after a restart. A body without pages
// changes nothing.
TEST(DemoState, FinishedLayoutsChangeTheOrdersStatus) {
    kev::testing::TempDir dir("kev-demo-status");
    std::string token;
    {
        RunningDemo first(dir.path());
        token = first.login();
        ASSERT_EQ(status_of(first, token, 4101), "В работе");
        // An empty file list, a file without data and a body that is not JSON. They go to the
        // reserve server and the valid upload to the primary one, while the status is read from
        // the site.
        for (const char* bad :
             {R"({"files":[],"title":"11А"})", R"({"files":[{"name":"a"}]})", "not json"}) {
            auto r = first.call(first.services.reserve, "POST", "/api/4101/ltoserver", token, bad);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 400) << bad;
        }
        EXPECT_EQ(status_of(first, token, 4101), "В работе");
        auto r = first.call(first.services.primary, "POST", "/api/4101/ltoserver", token,
                            R"({"files":[{"data":"UklGRg==","name":"p-1.webp"}],"title":"11А"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, R"(["OK"])");
        EXPECT_EQ(status_of(first, token, 4101), "Макет загружен");
        // Only the order named in the path may move on; its neighbour keeps its status.
        EXPECT_EQ(status_of(first, token, 4102), "В работе");
    }
    RunningDemo again(dir.path());
    EXPECT_EQ(status_of(again, token, 4101), "Макет загружен");
}

// A state folder that is new (the demo's reset), holds a broken file, or names a stored file
// outside its uploads starts without those sessions or photos.
TEST(DemoState, FreshOrBrokenStateStartsAnew) {
    struct Case {
        const char* name;
        const char* state_json;  // nullptr: no file
    };
    const Case cases[] = {
        {"new folder", nullptr},
        {"not JSON", "{\"site\": {\"tokens\": [\"t1\""},
        {"wrong shapes", R"({"site": {"tokens": "t1", "uploads": []}})"},
        {"stored name leaves the folder",
         R"({"site": {"tokens": [], "uploads": {"4101": {"Demo/to_site/photos/a.webp": "../a.webp"}}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kev::testing::TempDir dir("kev-demo-state");
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the demo starts.
        if (c.state_json != nullptr)
            std::ofstream(dir.path() / "state.json") << c.state_json;
        // Gives the last case's "../a.webp" a real file to reach from a subfolder, so that its
        // absence from the list is not just due to a missing file.
        std::ofstream(dir.path() / "a.webp") << "outside";
        RunningDemo demo(dir.path());
        // Two of the broken files mention t1, once in cut-off JSON and once as a string in place
        // of a list; neither may count as a session.
        EXPECT_EQ(demo.checktoken("t1"), 401);
        // A new login must work in each case, and its valid token makes the empty list below an
        // answer and not a refusal.
        const std::string token = demo.login();
        EXPECT_EQ(demo.album_photos(token), json::object());
    }
}

}  // namespace

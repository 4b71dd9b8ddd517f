// The stand-in services themselves: routing, recording, faults and the config file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "standin/scenario.h"
#include "standin/standin.h"
#include "util/http/http_client.h"
#include "util/http/multipart.h"

namespace kev::standin {
namespace {

using namespace std::chrono_literals;

// EXPECT is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
http::Client client() {
    auto c = http::Client::create();
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

Result<http::Response, http::SendError> send(const std::string& method, const std::string& url,
                                             const std::string& body = {}) {
    http::Request r;
    r.method = method;
    r.url = url;
    r.body = body;
    r.timeout = 5s;
    // Tests read the fields back from the recorded params, so a body is labelled as a URL-encoded
    // form. A request without a body carries no such header.
    if (!body.empty()) {
        r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    }
    return client().send(r);
}

// Routes are tried with the newest first, whether exact or prefix. The prefix route therefore
// hides the older /api/a, while the exact POST route for /api/b, added after it, wins over the
// prefix. A path that matches nothing gets a JSON 404.
TEST(Standin, RoutesPrefixesLaterWinsAndFallback) {
    Server s;
    s.start();
    s.route("GET", "/api/a", Reply::json(R"({"n":1})"));
    s.route_prefix("*", "/api/",
                   [](const RecordedRequest& r) { return Reply::text("p" + r.path); });
    s.route("POST", "/api/b", Reply::text("b", 202));

    auto a = send("GET", s.url() + "/api/a");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->body, "p/api/a");  // the later prefix route wins over the earlier exact one
    // The body is recorded as sent, while params hold decoded values: %D1%8F is the UTF-8 form of
    // я.
    auto b = send("POST", s.url() + "/api/b", "x=1&y=%D1%8F");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->status, 202);
    auto none = send("GET", s.url() + "/other");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->status, 404);
    EXPECT_EQ(none->body, R"({"error":"not found"})");
    EXPECT_EQ(none->header("content-type"), "application/json");

    const auto posted = s.requests_to("/api/b");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, "x=1&y=%D1%8F");
    EXPECT_EQ(posted[0].params.at("y"), "я");
    // Three requests were sent and three are recorded, so the unmatched /other counts as well.
    EXPECT_EQ(s.requests().size(), 3u);
    s.clear_requests();
    EXPECT_TRUE(s.requests().empty());
}

TEST(Standin, RecordsMultipartParts) {
    Server s;
    s.start();
    const auto body = http::build_multipart(
        {{"sla", "t.sla", "application/octet-stream", "<xml/>"}, {"id", "", "", "7"}}, "XyZ");
    http::Request r;
    r.method = "POST";
    r.url = s.url() + "/up";
    r.body = body.bytes;
    r.headers.push_back({"Content-Type", body.content_type});
    ASSERT_TRUE(client().send(r).ok());
    const auto seen = s.requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].parts.size(), 2u);
    EXPECT_EQ(seen[0].params.at("id"), "7");
    bool found = false;
    // The part is looked up by name so that the test does not depend on the order of parts, and
    // the flag catches the case where none matches.
    for (const auto& p : seen[0].parts) {
        if (p.name == "sla") {
            found = true;
            EXPECT_EQ(p.file_name, "t.sla");
            EXPECT_EQ(p.content_type, "application/octet-stream");
            EXPECT_EQ(p.content, "<xml/>");
        }
    }
    EXPECT_TRUE(found);
}

TEST(Standin, StopReleasesHungRequestsRefusesAndRestartsOnTheSamePort) {
    Server s;
    s.start();
    Reply hang;
    hang.fault = Fault::Hang;
    s.route("GET", "/hang", hang);
    // Kept from before the stop, for the refused request and for the check that the restart takes
    // the same port.
    const auto port = s.port();

    // Stopping may end the hung request with a reply or with an error, and both are accepted. A
    // timeout is not, since it would mean the client gave up by itself after its five seconds.
    std::thread waiting([&] {
        auto r = send("GET", s.url() + "/hang");
        EXPECT_TRUE(r.ok() || r.error().description.find("timed out") == std::string::npos);
    });
    // Waits until the server has recorded the request, so that stop() really meets one in progress
    // and not an idle server.
    while (s.requests_to("/hang").empty()) {
        std::this_thread::sleep_for(5ms);
    }
    const auto start = std::chrono::steady_clock::now();
    s.stop();
    // Two seconds is well under the client's five, so a stop that merely waited for the client to
    // time out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Joined before the ASSERT below, which may leave the test early: destroying a thread that is
    // still joinable ends the whole process.
    waiting.join();
    EXPECT_FALSE(s.running());

    auto refused = send("GET", "http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().description.find("connection refused"), std::string::npos);

    s.start();
    EXPECT_EQ(s.port(), port);
    s.route("GET", "/x", Reply::text("back"));
    auto back = send("GET", s.url() + "/x");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->body, "back");
}

// The handler stops the server that is running it, so stop() must not wait for that handler to
// finish. The reply still has to reach the client, and the next connection has to be refused
// without a pause.
TEST(Standin, StopFromAHandlerRefusesAtOnce) {
    Server s;
    s.start();
    s.route("GET", "/last", [&s](const RecordedRequest&) {
        s.stop();
        return Reply::text("bye");
    });
    auto last = send("GET", s.url() + "/last");
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->body, "bye");
    EXPECT_FALSE(s.running());
    auto after = send("GET", s.url() + "/last");
    ASSERT_FALSE(after.ok());
    EXPECT_NE(after.error().description.find("connection refused"), std::string::npos);
    s.start();
    // No route is set for /x, yet the send succeeds: a 404 is still a reply, and this only asks
    // whether the server accepts connections again.
    EXPECT_TRUE(send("GET", s.url() + "/x").ok());
}

TEST(Standin, HtmlErrorPage) {
    const auto page = Reply::html(404);
    EXPECT_EQ(page.status, 404);
    // Compares the prefix alone, which leaves room for a charset after the type.
    EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u);
    const auto first = page.body.find_first_not_of(" \t\r\n");
    // Guards the index on the next line, as a blank page would give npos.
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(page.body[first], '<');
}

TEST(Standin, WritesConfigWithExtraMembers) {
    ServiceStandin services;
    // The process id keeps test processes that run side by side out of each other's directory.
    const auto dir = std::filesystem::path(::testing::TempDir()) /
                     ("kev_standin_config_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // Extra values are given as JSON text, so hub_url carries its own quotes. Text that does not
    // parse is stored as a plain string, and site_base shows that an extra member replaces the
    // default.
    services.write_config(dir, {{"hub_url", R"("http://127.0.0.1:1/hub")"},
                                {"retouch_base", "not json"},
                                {"site_base", R"("http://override")"}});
    std::ifstream in(dir / "kevrolin.json");
    const auto config = nlohmann::json::parse(in);
    EXPECT_EQ(config.at("primary_base"), services.primary.url() + "/api");
    EXPECT_EQ(config.at("reserve_base"), services.reserve.url() + "/api");
    EXPECT_EQ(config.at("site_base"), "http://override");
    EXPECT_EQ(config.at("hub_url"), "http://127.0.0.1:1/hub");
    EXPECT_EQ(config.at("retouch_base"), "not json");
    // No temporary file may stay behind beside the finished config.
    EXPECT_FALSE(std::filesystem::exists(dir / "kevrolin.json.tmp"));
    std::filesystem::remove_all(dir);
}

TEST(Standin, ScenarioRoutesAndStoppedServers) {
    ServiceStandin services;
    const auto scenario = nlohmann::json::parse(R"({
        "routes": [
            {"server": "site", "method": "POST", "path": "/api/login", "json": {"token": "t1"}},
            {"server": "reserve", "prefix": "/api/", "status": 500, "body": "oops",
             "headers": {"X-Kev": "1"}}
        ],
        "stopped": ["primary"]
    })");
    // A true result means an error, so false is success here and true is expected for the bad
    // scenarios below.
    ASSERT_FALSE(apply_scenario(services, scenario));
    // The route is for /api/login while the call appends just /login, so the base address already
    // ends in /api. The json member is sent back in compact form with a JSON content type.
    auto login = send("POST", services.site_base() + "/login", "a=b");
    ASSERT_TRUE(login.ok());
    EXPECT_EQ(login->body, R"({"token":"t1"})");
    EXPECT_EQ(login->header("content-type"), "application/json");
    auto reserve = send("GET", services.reserve_base() + "/files/1");
    ASSERT_TRUE(reserve.ok());
    EXPECT_EQ(reserve->status, 500);
    EXPECT_EQ(reserve->header("x-kev"), "1");
    EXPECT_FALSE(services.primary.running());

    const auto line = request_to_json("site", services.site.requests().at(0));
    EXPECT_EQ(line.at("server"), "site");
    EXPECT_EQ(line.at("path"), "/api/login");
    EXPECT_EQ(line.at("params").at("a"), "b");

    // In turn: an unknown server, a route with neither path nor prefix, an unknown fault, an
    // unknown name under "stopped", and a top level that is not an object.
    for (const char* bad :
         {R"({"routes": [{"server": "x", "path": "/"}]})", R"({"routes": [{"server": "site"}]})",
          R"({"routes": [{"server": "site", "path": "/", "fault": "boom"}]})",
          R"({"stopped": ["nowhere"]})", R"([1])"}) {
        EXPECT_TRUE(apply_scenario(services, nlohmann::json::parse(bad))) << bad;
    }
}

}  // namespace
}  // namespace kev::standin

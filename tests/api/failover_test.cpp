#include <thread>

#include "client_fixture.h"

namespace {

using kev::standin::Fault;
using kev::standin::Reply;
using Notices = std::vector<std::string>;

const std::string kDown = "srv2 недоступен, работаю через резервный канал srv3";
const std::string kBothDown = "сервер недоступен по обоим каналам (srv2 и srv3)";
const std::string kBack = "srv2 снова доступен — возврат на прямой контур";
const std::string kRestored = "связь с сервером восстановлена";

using kev::testing::scaled;

class Failover : public kev::testing::ClientTest {
  protected:
    Reply hang() {
        Reply r;
        r.fault = Fault::Hang;
        return r;
    }
    std::size_t probes() { return svc->primary.requests_to("/api/").size(); }
};

TEST_F(Failover, RefusedPrimaryMovesToReserveAndProbesBeforeNextRequest) {
    svc->primary.stop();
    svc->reserve.route("*", "/api/ptoserver", Reply::json(R"({"ok":1})"));
    auto& c = signed_in();
    const std::string url = svc->primary_base() + "/ptoserver";

    auto first = c.post_json(url, {{"a", 1}});
    ASSERT_TRUE(first.ok()) << first.error().full();
    EXPECT_EQ((*first)["ok"], 1);
    EXPECT_TRUE(c.on_reserve());
    EXPECT_FALSE(c.outage_reported());
    EXPECT_EQ(c.take_notices(), Notices{kDown});

    // The retry carries the same method, headers and body.
    auto sent = svc->reserve.requests_to("/api/ptoserver");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, R"({"a":1})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");

    // The failure started the wait before the next probe: this request goes straight to the
    // reserve server; nothing is announced again.
    ASSERT_TRUE(c.post_json(url, {{"a", 2}}).ok());
    EXPECT_EQ(svc->reserve.requests_to("/api/ptoserver").size(), 2u);
    EXPECT_EQ(probes(), 0u);
    EXPECT_TRUE(c.take_notices().empty());
    EXPECT_TRUE(c.on_reserve());
}

// A primary that answers the probe but never the request, with a healthy reserve: the first
// failure probed at once, the probe found it "back" and the next request paid the whole
// time-out again. Now the first failure starts the wait before any probe, so a run (here a
// few seconds, inside the default minute) pays one time-out.
TEST_F(Failover, PrimaryAnsweringTheProbeButNotTheRequestCostsOneTimeout) {
    svc->primary.route("POST", "/api/ptoserver", hang());
    svc->primary.route("GET", "/api/", Reply::text("alive", 200));
    svc->reserve.route("POST", "/api/ptoserver", Reply::json(R"({"res":1})"));
    auto t = short_timeouts();
    t.request = scaled(std::chrono::milliseconds(300));
    auto& c = make_client(t);
    c.set_token("tok");
    const std::string url = svc->primary_base() + "/ptoserver";
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(c.post_json(url, {{"chunk", i}}).ok()) << i;
    EXPECT_EQ(svc->primary.requests_to("/api/ptoserver").size(), 1u);
    EXPECT_EQ(probes(), 0u);
    EXPECT_EQ(svc->reserve.requests_to("/api/ptoserver").size(), 4u);
    EXPECT_EQ(c.take_notices(), Notices{kDown});
    EXPECT_TRUE(c.on_reserve());
}

// A request that changes the service and reached the primary whole may have been applied
// there: it is never sent to the reserve as well; one that never got through is.
TEST_F(Failover, AChangeThatLeftIsNotSentToTheReserveAgain) {
    svc->primary.route("POST", "/api/ptoserver", hang());
    svc->reserve.route("POST", "/api/ptoserver", Reply::json(R"({"res":1})"));
    auto t = short_timeouts();
    t.request = scaled(std::chrono::milliseconds(300));
    auto& c = make_client(t);
    c.set_token("tok");
    const std::string url = svc->primary_base() + "/ptoserver";

    auto r = c.request_once("POST", url, R"({"chunk":1})");
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().api_error());
    EXPECT_TRUE(r.error().api_error()->reply_lost()) << r.error().full();
    EXPECT_EQ(svc->primary.requests_to("/api/ptoserver").size(), 1u);
    EXPECT_TRUE(svc->reserve.requests_to("/api/ptoserver").empty());
    EXPECT_TRUE(c.on_reserve());  // what follows goes to the reserve

    // Now on the reserve, the next change goes there once.
    auto next = c.request_once("POST", url, R"({"chunk":2})");
    ASSERT_TRUE(next.ok()) << next.error().full();
    EXPECT_EQ(svc->reserve.requests_to("/api/ptoserver").size(), 1u);

    // A refused primary never saw the change: the failover sends it to the reserve.
    svc->primary.stop();
    auto& fresh = make_client(t);
    fresh.set_token("tok");
    auto moved = fresh.request_once("POST", url, R"({"chunk":3})");
    ASSERT_TRUE(moved.ok()) << moved.error().full();
    EXPECT_EQ(svc->reserve.requests_to("/api/ptoserver").size(), 2u);
}

TEST_F(Failover, BothDownIsAnnouncedOnceAndIsANetworkError) {
    svc->primary.stop();
    svc->reserve.stop();
    auto& c = signed_in();
    for (int i = 0; i < 2; ++i) {
        auto r = c.get_json(svc->primary_base() + "/ai/out");
        ASSERT_FALSE(r.ok());
        ASSERT_TRUE(r.error().is_api());
        EXPECT_EQ(r.error().api_error()->kind, kev::ApiError::Kind::Network);
        EXPECT_NE(r.error().top().find(svc->reserve_base() + "/ai/out"), std::string::npos)
            << r.error().top();
        EXPECT_EQ(kev::api::user_error_text(r.error()), "нет связи с сервером");
    }
    EXPECT_TRUE(c.outage_reported());
    EXPECT_EQ(c.take_notices(), (Notices{kDown, kBothDown}));
}

TEST_F(Failover, HungPrimaryThenProbe502StaysOnReserve) {
    svc->primary.route("GET", "/api/jpg/ready", hang());
    svc->primary.route("GET", "/api/", Reply::html(502));
    svc->reserve.route("GET", "/api/jpg/ready", Reply::json(R"({"from":"srv3"})"));
    auto t = short_timeouts();
    t.probe_interval = scaled(std::chrono::milliseconds(100));
    auto& c = make_client(t);
    c.set_token("tok-1");
    const std::string url = svc->primary_base() + "/jpg/ready";
    ASSERT_EQ((*c.get_json(url))["from"], "srv3");
    // The failure doubled the wait before the first probe.
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(250)));
    ASSERT_EQ((*c.get_json(url))["from"], "srv3");
    EXPECT_EQ(probes(), 1u);
    // Within the interval the primary is not probed again.
    ASSERT_TRUE(c.get_json(url).ok());
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(svc->primary.requests_to("/api/jpg/ready").size(), 1u);
    EXPECT_EQ(c.take_notices(), Notices{kDown});
    EXPECT_TRUE(c.on_reserve());
}

// The first send to the primary hangs until the (short) request limit, the retry on the
// reserve server succeeds; then the probe's status decides where the next request goes.
struct ProbeCase {
    int status;
    bool back;
};

class ProbeStatus : public Failover, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeStatus, OnlyNoAnswer502And504KeepTheReserve) {
    const auto [status, back] = GetParam();
    svc->primary.route("GET", "/api/x", hang());
    svc->primary.route("GET", "/api/", Reply::text("probe", status));
    svc->reserve.route("GET", "/api/x", Reply::json(R"({"from":"srv3"})"));
    auto t = short_timeouts();
    t.request = scaled(std::chrono::milliseconds(300));
    t.probe_interval = scaled(std::chrono::milliseconds(50));
    auto& c = make_client(t);
    c.set_token("tok");
    const std::string url = svc->primary_base() + "/x";
    ASSERT_EQ((*c.get_json(url))["from"], "srv3");
    ASSERT_EQ(c.take_notices(), Notices{kDown});
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(150)));

    svc->primary.route("GET", "/api/x", Reply::json(R"({"from":"srv2"})"));
    auto second = c.get_json(url);
    ASSERT_TRUE(second.ok()) << second.error().full();
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ((*second)["from"], back ? "srv2" : "srv3");
    EXPECT_EQ(c.on_reserve(), !back);
    EXPECT_EQ(c.take_notices(), back ? Notices{kBack} : Notices{});
    // The probe itself carries no token.
    EXPECT_EQ(svc->primary.requests_to("/api/")[0].header("authorization"), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ProbeStatus,
                         ::testing::Values(ProbeCase{502, false}, ProbeCase{504, false},
                                           ProbeCase{503, true}, ProbeCase{500, true},
                                           ProbeCase{404, true}, ProbeCase{200, true}));

TEST_F(Failover, ProbeClearsTheReserveAndASucceedingRequestTheOutage) {
    svc->primary.route("POST", "/api/ltoserver", hang());
    svc->reserve.stop();
    auto t = short_timeouts();
    t.request = scaled(std::chrono::milliseconds(300));
    t.probe_interval = scaled(std::chrono::milliseconds(50));
    auto& c = make_client(t);
    c.set_token("tok");
    const std::string url = svc->primary_base() + "/ltoserver";
    ASSERT_FALSE(c.post_json(url, {{"n", 1}}).ok());
    ASSERT_TRUE(c.on_reserve());
    ASSERT_TRUE(c.outage_reported());
    ASSERT_EQ(c.take_notices(), (Notices{kDown, kBothDown}));
    std::this_thread::sleep_for(scaled(std::chrono::milliseconds(150)));

    // Any routed URL can run the probe, also one on the site API; it is never rewritten.
    svc->site.route("GET", "/api/lr/status", Reply::json(R"({"ok":true})"));
    ASSERT_TRUE(c.request("GET", "lr/status", std::nullopt).ok());  // default 404 probe: back
    EXPECT_FALSE(c.on_reserve());
    EXPECT_EQ(c.take_notices(), (Notices{kBack}));
    EXPECT_EQ(svc->site.requests_to("/api/lr/status").size(), 1u);

    // An answered probe is not yet a request that got through: the outage stays reported
    // until a request to the primary succeeds.
    EXPECT_TRUE(c.outage_reported());
    svc->primary.route("POST", "/api/ltoserver", Reply::json("{}"));
    ASSERT_TRUE(c.post_json(url, {{"n", 2}}).ok());
    EXPECT_FALSE(c.outage_reported());
    EXPECT_EQ(c.take_notices(), (Notices{kRestored}));
}

// A primary that takes the upload and never answers, with a healthy reserve: every probe
// finds it "back", so once each chunk paid the whole time-out. Now every move to the reserve
// doubles the wait for the next probe; only the first chunks reach the primary.
TEST_F(Failover, HangingPrimaryCostsAboutOneTimeoutPerRun) {
    svc->primary.route("POST", "/api/ptoserver", hang());
    svc->reserve.route("POST", "/api/ptoserver", Reply::json(R"({"res":1})"));
    auto t = short_timeouts();
    t.request = scaled(std::chrono::milliseconds(300));
    t.probe_interval =
        scaled(std::chrono::milliseconds(100));  // shorter than the time-out, as live
    auto& c = make_client(t);
    c.set_token("tok");
    const std::string url = svc->primary_base() + "/ptoserver";
    constexpr int kChunks = 12;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChunks; ++i)
        ASSERT_TRUE(c.post_json(url, {{"chunk", i}}).ok()) << i;
    const auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    RecordProperty("run_ms", std::to_string(run_ms));
    RecordProperty("primary_timeouts",
                   std::to_string(svc->primary.requests_to("/api/ptoserver").size()));
    EXPECT_EQ(svc->reserve.requests_to("/api/ptoserver").size(), std::size_t{kChunks});
    // The first failure; on a slow host the doubled wait may run out once within the run.
    EXPECT_LE(svc->primary.requests_to("/api/ptoserver").size(), 2u);
    EXPECT_TRUE(c.on_reserve());
}

TEST_F(Failover, FailureOnTheReserveIsOnlyThatRequests) {
    svc->primary.route("GET", "/api/a", hang());
    svc->primary.route("GET", "/api/", Reply::html(502));
    svc->reserve.stop();
    auto t = short_timeouts();
    t.request = scaled(std::chrono::milliseconds(300));
    t.probe_interval = std::chrono::milliseconds(0);
    auto& c = make_client(t);
    c.set_token("tok");
    ASSERT_FALSE(c.get_json(svc->primary_base() + "/a").ok());
    ASSERT_EQ(c.take_notices(), (Notices{kDown, kBothDown}));
    // While on the reserve, a failure there is only that request's failure.
    ASSERT_FALSE(c.get_json(svc->primary_base() + "/a").ok());
    EXPECT_TRUE(c.take_notices().empty());
}

TEST_F(Failover, SiteUrlsAreNeverRetried) {
    svc->site.stop();
    auto& c = signed_in();
    auto r = c.request("GET", "lr/status", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().api_error()->kind, kev::ApiError::Kind::Network);
    EXPECT_FALSE(c.on_reserve());
    EXPECT_TRUE(c.take_notices().empty());
    EXPECT_TRUE(svc->reserve.requests().empty());
}

TEST_F(Failover, RewriteOnlyAtAPathBoundary) {
    svc->primary.stop();
    auto& c = signed_in();
    (void)c.download(svc->primary_base() + "/x");
    ASSERT_TRUE(c.on_reserve());
    const std::string p = svc->primary_base();
    const std::string r = svc->reserve_base();
    EXPECT_EQ(c.route_url(p), r);
    EXPECT_EQ(c.route_url(p + "/a/b?c=1"), r + "/a/b?c=1");
    EXPECT_EQ(c.route_url(p + "?q"), r + "?q");
    EXPECT_EQ(c.route_url(p + "2/a"), p + "2/a");
    EXPECT_EQ(c.route_url(svc->site_base() + "/a"), svc->site_base() + "/a");
}

TEST_F(Failover, SimultaneousFailuresAnnounceOnce) {
    svc->primary.stop();
    svc->reserve.route("GET", "/api/p", Reply::json("{}"));
    auto& c = signed_in();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (c.get_json(svc->primary_base() + "/p").ok())
                ++ok;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(c.take_notices(), Notices{kDown});
}

}  // namespace

// A sink gets the notices that waited, then each one as it is raised; once it is gone they
// wait for the next sink again.
TEST_F(Failover, NoticeSinkTakesWaitingNoticesThenLiveOnesUntilItEnds) {
    auto& c = signed_in();
    c.push_notice(kBack);
    Notices sunk;
    {
        kev::api::ScopedNoticeSink sink(c, [&](const std::string& t) { sunk.push_back(t); });
        EXPECT_EQ(sunk, Notices{kBack});
        svc->primary.stop();
        svc->reserve.route("POST", "/api/1/ptoserver", Reply::json("{}"));
        ASSERT_TRUE(c.post_photo_chunk(1, nlohmann::json::array()).ok());
        EXPECT_EQ(sunk, (Notices{kBack, kDown}));
        EXPECT_TRUE(c.take_notices().empty());
    }
    c.push_notice(kRestored);
    EXPECT_EQ(sunk.size(), 2u);
    EXPECT_EQ(c.take_notices(), Notices{kRestored});
}

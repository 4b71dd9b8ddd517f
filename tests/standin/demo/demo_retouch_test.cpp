// The demo's retouch under way: frames new, processed and still in work on its retouching
// service, which answers their status and its queue, and a site that allows the retouch of
// the studio's orders at a price.
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ops/retouch/frames.h"
#include "ops/retouch/pending_store.h"
#include "standin/demo/demo_backoffice.h"
#include "standin/demo/demo_service.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace kev::standin;

std::string percent_byte(char c) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // Without the unsigned cast a byte above 0x7F could be negative and index before DIGITS. '#'
    // is 0x23, so it becomes "%23".
    const auto u = static_cast<unsigned char>(c);
    return {'%', DIGITS[u >> 4], DIGITS[u & 15]};
}

// Escapes the characters that would cut the query short or change its meaning: '#' starts a
// fragment, '&' the next parameter and '%' an escape. Commas are left alone, so the caller adds
// the one between two ids itself, after escaping.
std::string query_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '#' || c == '/' || c == '&' || c == '%')
            out += percent_byte(c);
        else
            out += c;
    }
    return out;
}

json get(Server& server, const std::string& path, const std::string& token = "") {
    httplib::Client client("127.0.0.1", server.port());
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    auto r = client.Get(path, headers);
    // A failed connection or a status other than 200 gives a null value, which is how the last
    // check below recognises a refusal.
    return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
}

TEST(DemoRetouch, AnOrderWithARetouchUnderWay) {
    kev::testing::TempDir dir("kev-demo-retouch");
    ServiceStandin services;
    demo::DemoService service(services, dir.path() / "state");
    demo::DemoBackOffice office(services, dir.path() / "state");
    const fs::path order = service.make_demo_order(dir.path() / "orders");
    const fs::path base = dir.path() / "base";
    fs::create_directories(base);
    office.add_retouch_frames(order, demo::DEMO_ORDER_ID, base);

    const auto frames = kev::ops::retouch::list_retouch_frames(order);
    EXPECT_EQ(frames.new_frames.size(), 2u);
    EXPECT_EQ(frames.processed_names.size(), 1u);
    const auto store = kev::ops::retouch::load_pending_retouch(base);
    ASSERT_TRUE(store.has_value());
    const auto in_work = kev::ops::retouch::album_pending_items(*store, demo::DEMO_ORDER_ID);
    ASSERT_EQ(in_work.size(), 2u);

    // In work at the first question (the resume at activation keeps them), done at the next.
    const std::string ids = query_escaped(in_work[0].first) + "," + query_escaped(in_work[1].first);
    // The same question is asked twice and the answer moves on from "processing" to "done" by
    // being asked. Another status request for these ids before this loop would use up the first
    // answer.
    for (const char* state : {"processing", "done"}) {
        const json items = get(office.retouch.server, "/retouch/status?ids=" + ids)["items"];
        for (const auto& [id, item] : in_work)
            EXPECT_EQ(items[id]["state"], state) << id;
    }
    EXPECT_EQ(get(office.retouch.server, "/retouch/capacity"),
              json::parse(R"({"queue_len":4,"running":true})"));

    httplib::Client client("127.0.0.1", services.site.port());
    // The price check on the site needs a bearer token, so the test signs in first, with the
    // account that DemoService accepts.
    auto login = client.Post("/api/login", R"({"username":"studio","password":"demo-2026"})",
                             "application/json");
    ASSERT_TRUE(login);
    const std::string token = json::parse(login->body).value("token", "");
    const std::string check =
        "/api/lr/retouch/check?ids=" + std::to_string(demo::DEMO_ORDER_ID) + "&qty=2";
    // The price is per frame: asking with qty=2 still gives 15, not 30.
    EXPECT_EQ(get(services.site, check, token),
              json::parse(R"({"ok":1,"albums":{"4101":{"allowed":1,"price":15}}})"));
    // Without a token the route answers 401, which get() turns into null.
    EXPECT_TRUE(get(services.site, check).is_null());  // not signed in
}

}  // namespace

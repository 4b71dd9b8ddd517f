// The password and the session token travel over plain http only inside the studio's own
// network: every service address is checked before anything is sent, so the public addresses
// below are never contacted.
#include <fstream>

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "ops/update/update_core.h"
#include "support/scoped_env.h"
#include "temp_dir.h"

namespace {

using kev::api::ApiClient;
using kev::api::Config;

class AddressRule : public kev::testing::TempDirTest {};

TEST_F(AddressRule, PlainHttpOnlyInsideTheStudiosNetworkForEveryServiceAddress) {
    struct Case {
        const char* kind;
        const char* url;
        const char* http_proxy;
        bool service_allowed;
        // Updates are programs the studio will run: plain http only to this very machine.
        bool update_allowed;
    };
    // Encryption makes a public address acceptable, and a listed host matches despite its capital
    // letters. Loopback is allowed even with a public proxy set, but a private host is not, since
    // the request would pass through that proxy in clear text. Updates are stricter: of the plain
    // http rows only loopback passes.
    const Case cases[] = {
        {"https", "https://198.51.100.7/api", nullptr, true, true},
        {"loopback", "http://127.0.0.1:9/api", "http://203.0.113.9:3128", true, true},
        {"private", "http://192.168.10.5:8080/api", nullptr, true, false},
        {"listed", "http://Files.Studio.LAN/api", nullptr, true, false},
        {"public", "http://198.51.100.7:8080/api", nullptr, false, false},
        {"private through a public proxy", "http://10.1.2.3:8080/api", "http://203.0.113.9:3128",
         false, false},
    };
    // Four keys by six cases give 24 combinations, with one address under test in each.
    for (const char* key : {"site_base", "primary_base", "reserve_base", "update_base"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + " " + c.kind);
            kev::testing::ScopedEnv env;
            // A proxy set on the machine running the tests could change the verdict, as the last
            // case shows, so these variables are removed before the case sets its own.
            for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                     "ALL_PROXY", "no_proxy", "NO_PROXY"})
                env.set(name, std::nullopt);
            if (c.http_proxy)
                env.set("http_proxy", c.http_proxy);
            Config config;
            // The listed host comes second and after a space, so splitting at the comma has to
            // drop blanks too.
            config.plain_http_hosts = "printer.lan, files.studio.lan";
            const std::string k = key;
            // Updates are checked by a function of their own, without a client; fetch_version_text
            // must refuse a bad location with the same text.
            if (k == "update_base") {
                const auto checked = kev::ops::update::check_update_location(c.url);
                EXPECT_EQ(checked.ok(), c.update_allowed);
                if (!checked) {
                    const auto fetched = kev::ops::update::fetch_version_text({c.url, ""}, true);
                    ASSERT_FALSE(fetched.ok());
                    EXPECT_EQ(fetched.error(), checked.error());
                }
                continue;
            }
            (k == "site_base"      ? config.site_base
             : k == "primary_base" ? config.primary_base
                                   : config.reserve_base) = c.url;
            // The other addresses keep their defaults, which pass this check, so a refusal can
            // only concern the key under test.
            const auto checked = kev::api::check_service_addresses(config);
            EXPECT_EQ(checked.ok(), c.service_allowed);
            if (checked)
                continue;
            const std::string& refusal = checked.error().top();
            EXPECT_NE(refusal.find(std::string(key) + " " + c.url), std::string::npos);
            // The reason has to fit the case: with a proxy set the text names the proxy, otherwise
            // the setting that could permit the host.
            EXPECT_NE(refusal.find(c.http_proxy ? "прокси-сервер 203.0.113.9" : "plain_http_hosts"),
                      std::string::npos);
            // The client refuses before it connects: no password, no token, no photo leaves.
            auto client = ApiClient::create(dir, config);
            EXPECT_EQ(client->refusal(), refusal);
            const auto signed_in = client->login("studio", "secret");
            ASSERT_FALSE(signed_in.ok());
            EXPECT_EQ(signed_in.error(), refusal);
            // With a token present, the calls below cannot stop at the missing-token error.
            client->set_token("tok-1");
            const auto listed = client->albums(1);
            ASSERT_FALSE(listed.ok());
            EXPECT_EQ(listed.error().top(), refusal);
            // The refusal is no server reply, so it is not an API error, and the user gets its
            // text unchanged.
            EXPECT_FALSE(listed.error().is_api());
            EXPECT_EQ(kev::api::user_error_text(listed.error()), refusal);
            const auto chunk = client->post_photo_chunk(7, nlohmann::json::array());
            ASSERT_FALSE(chunk.ok());
            EXPECT_EQ(chunk.error().top(), refusal);
            // A refusal must not pass for an outage and move the client to the reserve.
            EXPECT_FALSE(client->on_reserve());
        }
    }
}

// One wrong value keeps every address from being guessed at: the client sends nothing and
// says what the file holds, in the reader's own words.
TEST_F(AddressRule, AnUnreadableConfigIsTheClientsRefusal) {
    const std::string path = (dir / "kevrolin.json").string();
    struct Case {
        const char* text;
        std::string refusal;
    };
    // The address is good in the first two rows, so a fault in another key is enough to refuse. A
    // null is a wrong type here, not an absent key.
    const Case cases[] = {
        {R"({"site_base":"http://127.0.0.1:9/api","hub_subscriber_key":12345})",
         "не читается файл настроек " + path + ": ключ hub_subscriber_key: ожидалась строка"},
        {R"({"site_base":"http://127.0.0.1:9/api","ca_file":null})",
         "не читается файл настроек " + path + ": ключ ca_file: ожидалась строка"},
        {R"({"site_base":["http://127.0.0.1:9/api"]})",
         "не читается файл настроек " + path + ": ключ site_base: ожидалась строка"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the client reads it.
        std::ofstream(dir / "kevrolin.json", std::ios::trunc) << c.text;
        // With no configuration passed, the client reads the file itself; a bad file still yields
        // a client, one that carries the refusal.
        auto client = ApiClient::create(dir);
        EXPECT_EQ(client->refusal(), c.refusal);
        const auto signed_in = client->login("studio", "secret");
        ASSERT_FALSE(signed_in.ok());
        EXPECT_EQ(signed_in.error(), c.refusal);
        client->set_token("tok-1");
        const auto listed = client->albums(1);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(kev::api::user_error_text(listed.error()), c.refusal);
    }
    // The JSON breaks off before any value, so no key is expected in the message and only its
    // start is compared.
    std::ofstream(dir / "kevrolin.json", std::ios::trunc) << "{\"site_base\":";
    auto broken = ApiClient::create(dir);
    ASSERT_TRUE(broken->refusal());
    EXPECT_EQ(broken->refusal()->rfind("не читается файл настроек " + path + ": ", 0), 0u);
}

}  // namespace

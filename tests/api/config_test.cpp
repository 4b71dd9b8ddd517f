#include <sys/stat.h>

#include <fstream>

#include "api/api_client.h"
#include "api/config.h"
#include "standin/standin.h"
#include "support/settings_faults.h"
#include "temp_dir.h"

namespace {

using kev::api::ApiClient;
using kev::api::Config;
using kev::api::is_placeholder_address;
using kev::api::load_config;

class ConfigFile : public kev::testing::TempDirTest {
  protected:
    void put(const std::string& text) { std::ofstream(dir / "kevrolin.json") << text; }
};

TEST_F(ConfigFile, MissingFileGivesDefaultsWithoutSecrets) {
    auto c = load_config(dir);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->site_base, Config{}.site_base);
    EXPECT_TRUE(c->hub_subscriber_key.empty());
}

TEST_F(ConfigFile, KeysOverrideAndUnknownKeysAreSkipped) {
    put(R"({"site_base":"http://127.0.0.1:1/api","ca_file":"/x.pem","future":[1],)"
        R"("vin_jobs_topic":"https://jobs.test/vin"})");
    auto c = load_config(dir);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->site_base, "http://127.0.0.1:1/api");
    EXPECT_EQ(c->ca_file, "/x.pem");
    EXPECT_EQ(c->vin_jobs_topic, "https://jobs.test/vin");
    EXPECT_EQ(c->album_jobs_topic, Config{}.album_jobs_topic);
    EXPECT_EQ(c->primary_base, Config{}.primary_base);
}

TEST_F(ConfigFile, BrokenFileIsAnError) {
    for (const char* bad :
         {"{", "[]", R"({"site_base":5})", R"({"site_base":"a","site_base":"b"})"}) {
        put(bad);
        EXPECT_FALSE(load_config(dir).ok()) << bad;
    }
}

// Every way a studio may get kevrolin.json wrong is named in Russian with the file, the key
// and what to mend, and nothing at all leaves while it stands, though the file also names
// the stand-in's own addresses.
class ConfigRefusal : public kev::testing::TempDirTest {
  protected:
    void put(const std::string& text, ::mode_t mode) {
        const auto path = dir / "kevrolin.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    kev::standin::ServiceStandin svc;
};

TEST_F(ConfigRefusal, EveryWrongFileIsNamedInRussianAndNothingIsSent) {
    const auto cases = kev::testing::settings_faults(dir / "kevrolin.json", svc.site_base(),
                                                     svc.primary_base(), svc.reserve_base());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kev::testing::write_settings(dir / "kevrolin.json", c);
        auto client = ApiClient::create(dir);
        ASSERT_TRUE(client->refusal());
        EXPECT_EQ(*client->refusal(), c.refusal);
        EXPECT_TRUE(kev::api::is_settings_error(*client->refusal()));
        const auto signed_in = client->login("studio", "secret");
        ASSERT_FALSE(signed_in.ok());
        EXPECT_EQ(signed_in.error(), c.refusal);
        client->set_token("tok-1");
        const auto listed = client->albums(1);
        ASSERT_FALSE(listed.ok());
        EXPECT_EQ(kev::api::user_error_text(listed.error()), c.refusal);
        EXPECT_FALSE(client->post_photo_chunk(7, nlohmann::json::array()).ok());
        EXPECT_TRUE(svc.site.requests().empty());
        EXPECT_TRUE(svc.primary.requests().empty());
        EXPECT_TRUE(svc.reserve.requests().empty());
    }
}

// A client built from the file reads it again on request: each fault as it stands now, then
// the mended file's addresses, with no new client.
TEST_F(ConfigRefusal, AClientReadsTheFileAgainAsItStandsNow) {
    const auto file = dir / "kevrolin.json";
    const auto cases = kev::testing::settings_faults(file, svc.site_base(), svc.primary_base(),
                                                     svc.reserve_base());
    kev::testing::write_settings(file, cases.back());
    auto client = ApiClient::create(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kev::testing::write_settings(file, c);
        client->reread_settings();
        ASSERT_TRUE(client->refusal());
        EXPECT_EQ(*client->refusal(), c.refusal);
        EXPECT_EQ(client->login("studio", "secret").error(), c.refusal);
    }
    EXPECT_TRUE(svc.site.requests().empty());
    kev::testing::write_settings(
        file, kev::testing::good_settings(svc.site_base(), svc.primary_base(), svc.reserve_base()),
        0600);
    client->reread_settings();
    EXPECT_FALSE(client->refusal());
    EXPECT_EQ(client->site_base(), svc.site_base());
    EXPECT_EQ(client->config().hub_subscriber_key, kev::testing::GOOD_SUBSCRIBER_KEY);
    static_cast<void>(client->login("studio", "secret"));
    EXPECT_EQ(svc.site.requests_to("/api/login").size(), 1u);
    // A client given its configuration in code has no file to follow.
    auto in_code = ApiClient::create(dir, Config{});
    kev::testing::write_settings(file, cases.front());
    in_code->reread_settings();
    EXPECT_FALSE(in_code->refusal());
}

// A configuration made in code is held to the same rule: an address that does not parse is
// named as malformed, not as one open to the internet.
TEST(ConfigAddress, AServiceAddressThatDoesNotParseIsCalledMalformed) {
    for (const std::string url : {"", "127.0.0.1:9/api", "ftp://files.studio.lan/api"}) {
        Config config;
        config.reserve_base = url;
        const auto checked = kev::api::check_service_addresses(config);
        ASSERT_FALSE(checked.ok()) << url;
        EXPECT_EQ(checked.error().top(),
                  "адрес reserve_base «" + url +
                      "» записан с ошибкой — пароль и токен сессии туда не отправляются; нужен "
                      "полный адрес вида https://сервер/api в файле kevrolin.json");
        EXPECT_TRUE(kev::api::is_settings_error(checked.error().top()));
    }
}

// The same holds for a base address whose path is not the service's "/api".
TEST(ConfigAddress, AServiceAddressOffTheApiPathIsRefusedByKey) {
    const struct {
        const char* url;
        const char* fault;
    } cases[] = {
        {"https://files.studio.lan", "в адресе «https://files.studio.lan» нет пути /api"},
        {"https://files.studio.lan/login",
         "адрес «https://files.studio.lan/login» ведёт на путь «/login», а не на /api"},
    };
    for (const auto& c : cases) {
        Config config;
        config.reserve_base = c.url;
        const auto checked = kev::api::check_service_addresses(config);
        ASSERT_FALSE(checked.ok()) << c.url;
        EXPECT_EQ(checked.error().top(), std::string("адрес reserve_base: ") + c.fault +
                                             " — пароль и токен сессии туда не отправляются; "
                                             "нужен полный адрес вида https://сервер/api в "
                                             "файле kevrolin.json");
        EXPECT_TRUE(kev::api::is_settings_error(checked.error().top()));
    }
}

// What an editor or a copied address brings along is not the studio's error: a byte-order
// mark, blanks around an address and slashes at its end are dropped, and the trimmed address
// is the one used.
TEST_F(ConfigRefusal, AByteOrderMarkAndBlanksAroundAnAddressAreAccepted) {
    const std::string key = kev::testing::GOOD_SUBSCRIBER_KEY;
    // An address pasted with a slash at its end ("…/api/") is the same address.
    put("\xEF\xBB\xBF{\"site_base\":\" " + svc.site_base() + "/\\t\",\"primary_base\":\"\\n" +
            svc.primary_base() + "//\xC2\xA0\",\"hub_subscriber_key\":\"" + key + "\"}",
        0600);
    auto config = load_config(dir);
    ASSERT_TRUE(config.ok()) << config.error().full();
    EXPECT_EQ(config->site_base, svc.site_base());
    EXPECT_EQ(config->primary_base, svc.primary_base());
    EXPECT_EQ(config->hub_subscriber_key, key);
    auto client = ApiClient::create(dir);
    EXPECT_FALSE(client->refusal());
    static_cast<void>(client->login("studio", "secret"));
    EXPECT_EQ(svc.site.requests_to("/api/login").size(), 1u);
    // Without the key, a file others may read holds nothing to keep from them.
    put(R"({"site_base":")" + svc.site_base() + R"("})", 0644);
    EXPECT_TRUE(load_config(dir).ok());
}

// Only a host under the reserved domain is a placeholder; a real host that merely contains the
// word, or a path that ends in it, is an address like any other.
TEST(ConfigAddress, PlaceholderHostsAreThoseUnderTheReservedDomain) {
    const Config defaults;
    for (const std::string& url :
         {defaults.site_base, defaults.primary_base, defaults.reserve_base, defaults.update_base}) {
        EXPECT_TRUE(is_placeholder_address(url)) << url;
    }
    struct Case {
        const char* url;
        bool placeholder;
    };
    for (const Case& c : {
             Case{"https://SRV2.Vistrel.INVALID:8443/api", true},
             Case{"https://vistrel.invalid./api", true},
             Case{"http://user:pw@x.invalid/login", true},
             Case{"https://invalid/api", true},
             Case{"http://127.0.0.1:5000/api", false},
             Case{"https://invalid.example.com/api", false},
             Case{"https://vistrelinvalid/api", false},
             Case{"https://example.com/x.invalid", false},
             Case{"https://example.com/?next=a.invalid", false},
             Case{"vistrel.invalid/api", false},
             Case{"", false},
         }) {
        EXPECT_EQ(is_placeholder_address(c.url), c.placeholder) << c.url;
    }
}

}  // namespace

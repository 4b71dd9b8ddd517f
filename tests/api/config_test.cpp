#include <fstream>

#include "api/config.h"
#include "temp_dir.h"

namespace {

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

#include <fstream>

#include "api/config.h"
#include "temp_dir.h"

namespace {

using kev::api::Config;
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

}  // namespace

// The getcat reply read into the server catalog, and the counts shown before a restore.
#include "ops/catalog/server_catalog.h"

#include "catalog_fixture.h"

namespace kev::ops::catalog::test {
namespace {

using nlohmann::json;
using standin::cat_city;
using standin::cat_org;
using standin::cat_photo;
using standin::cat_teacher;

TEST(GetcatReply, RefusedReplies) {
    const std::pair<json, std::string> refused[] = {
        {json::parse(R"({"error":"нет доступа","cities":[]})"), "нет доступа"},
        {json::parse(R"({"error":""})"), ""},
        {json::parse(R"([1])"), "getcat: нет поля cities"},
        {json("text"), "getcat: нет поля cities"},
        {json::parse(R"({"data":{"cities":[]}})"), "getcat: нет поля cities"},
        {json::parse(R"({"cities":{}})"), "getcat: нет поля cities"},
    };
    for (const auto& [reply, text] : refused) {
        auto r = parse_getcat_reply(reply);
        ASSERT_FALSE(r) << reply;
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_TRUE(parse_getcat_reply(json::parse(R"({"error":5,"cities":[]})")));
    EXPECT_TRUE(parse_getcat_reply(json::parse(R"({"error":null,"cities":[]})")));
}

TEST(GetcatReply, WrongTypesReadAsDefaults) {
    auto r = parse_getcat_reply(json::parse(R"({"cities":[
        {"id_city":"12","title":"Москва","orgs":[
            {"id_org":12.0,"teachers":[
                {"id_sotr":9,"fio":"И","photos":[
                    {"id_photo":5,"md5":"m","w":-1,"h":3,"preview_url":"","orig":true},
                    {"id_photo":6,"orig":1},
                    7]}]}]},
        "junk"]})"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->cities.size(), 2u);
    EXPECT_EQ(r->cities[0].id_city, 0u);
    EXPECT_EQ(r->cities[0].title, "Москва");
    EXPECT_EQ(r->cities[1].title, "");
    const ServerOrg& org = r->cities[0].orgs.at(0);
    EXPECT_EQ(org.id_org, 0u);
    const auto& photos = org.teachers.at(0).photos;
    ASSERT_EQ(photos.size(), 3u);
    EXPECT_EQ(photos[0].w, 0u);
    EXPECT_EQ(photos[0].h, 3u);
    EXPECT_EQ(photos[0].preview_url, std::optional<std::string>(""));
    EXPECT_TRUE(photos[0].orig);
    EXPECT_FALSE(photos[1].orig);
    EXPECT_FALSE(photos[1].preview_url);
    EXPECT_EQ(photos[2].id_photo, 0u);
}

using RestoreSummary = CatalogFixture;

TEST_F(RestoreSummary, CountsWhatTheLocalCatalogLacks) {
    const json reply = {
        {"cities",
         json::array(
             {cat_city(
                  12, "Москва",
                  json::array(
                      {cat_org(340, "Школа 5",
                               json::array({
                                   cat_teacher(9, "И", json::array({cat_photo(77, "", 1, 1)})),
                                   cat_teacher(10, "П", json::array({cat_photo(78, "", 1, 1)})),
                               })),
                       cat_org(341, "Лицей", json::array())})),
              cat_city(0, "Без id", json::array())})}};
    auto empty = catalog_restore_summary(root / "missing", reply);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (CatalogRestoreSummary{1, 2, 2, 2, false}));

    Journal j;
    j.cities = {CityDir{"Москва", 12, "r", "Москва"}};
    put(root / JOURNAL_FILE, encode_journal(j));
    auto only_journal = catalog_restore_summary(root, reply);
    EXPECT_EQ(*only_journal, (CatalogRestoreSummary{0, 2, 2, 2, true}));

    Manifest m;
    m.org_id = 340;
    m.teachers = {TeacherRec{"t", 9, "И", "И", {photo_rec(77)}}};
    fs::create_directories(root / "Москва" / "Школа 5");
    ASSERT_TRUE(write_manifest(root / "Москва" / "Школа 5", m));
    auto some = catalog_restore_summary(root, reply);
    EXPECT_EQ(*some, (CatalogRestoreSummary{0, 1, 1, 1, true}));

    EXPECT_EQ(catalog_restore_summary(root, json::object()).error(), "getcat: нет поля cities");
}

TEST_F(RestoreSummary, FetchErrors) {
    catalog.set_reply(json::parse(R"({"error":"каталог закрыт"})"));
    EXPECT_EQ(fetch_server_catalog(*client).error(), "каталог закрыт");
    services.site.route("GET", "/api/getcat", standin::Reply::json(R"({"error":"сбой"})", 500));
    EXPECT_EQ(fetch_server_catalog(*client).error(), "getcat: сервер ответил 500: сбой");
    services.site.stop();
    EXPECT_EQ(fetch_server_catalog(*client).error(), "getcat: нет связи с сервером");
}

}  // namespace
}  // namespace kev::ops::catalog::test

/*
 * Checks how album and tariff records pass between structs and JSON, and how the free part of a
 * quota is worked out. The album.info tests share a temporary directory: one writes a full record,
 * compares the file byte for byte and reads it back, while the others put hand-made text there and
 * compare the reader's message whole. The remaining tests hand JSON straight to the parsers and
 * touch no file.
 */
#include <fstream>
#include <optional>

#include "api/records.h"
#include "support/file_modes.h"
#include "temp_dir.h"
#include "util/file_io.h"

namespace {

using kev::api::Album;
using kev::api::Tariff;
using nlohmann::json;

class AlbumInfo : public kev::testing::TempDirTest {
  protected:
    // Writes the file without write_album_info, so the reader can be given bytes the writer would
    // not produce. The temporary stream closes at the end of the statement, before the next read;
    // binary mode keeps line ends as given.
    void put(const std::string& text) {
        std::ofstream(dir / "album.info", std::ios::binary) << text;
    }
};

TEST_F(AlbumInfo, GoldenBytesInFieldOrder) {
    Album a;
    a.id = 1234;
    a.title = "11 \"А\" класс";
    a.org_name = "Школа №5";
    a.org_address = "ул. Ленина\\1";
    a.album_title = "Классика";
    a.status = "В работе";
    a.id_status = 1;
    a.city_id = 77;
    // The largest unsigned 64-bit value: passing through a signed integer or a double would change
    // its digits.
    a.org_id = 18446744073709551615ull;
    a.start_date = "2024-09-01";
    ASSERT_TRUE(kev::api::write_album_info(dir / "new" / "order", a).ok());
    // Fields stand in a fixed order without spaces; a plain nlohmann::json object would sort its
    // keys and begin with album_title. Cyrillic stays as UTF-8, and just the quotes and the
    // backslash are escaped.
    const std::string golden =
        "{\"id\":1234,\"title\":\"11 \\\"А\\\" класс\",\"org_name\":\"Школа №5\","
        "\"org_address\":\"ул. Ленина\\\\1\",\"album_title\":\"Классика\",\"status\":\"В работе\","
        "\"id_status\":1,\"city_id\":77,\"org_id\":18446744073709551615,"
        "\"start_date\":\"2024-09-01\"}";
    EXPECT_EQ(kev::fileio::read_file(dir / "new" / "order" / "album.info").value_or(""), golden);
    auto back = kev::api::read_album_info(dir / "new" / "order");
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(*back, a);
    EXPECT_EQ(
        kev::api::album_info_text(Album{}),
        "{\"id\":0,\"title\":\"\",\"org_name\":\"\",\"org_address\":\"\",\"album_title\":"
        "\"\",\"status\":\"\",\"id_status\":0,\"city_id\":0,\"org_id\":0,\"start_date\":\"\"}");
}

TEST_F(AlbumInfo, ReaderOutcomes) {
    const std::string damaged = "album.info повреждён или в формате старой версии";
    const std::string no_id = "в album.info нет ID альбома";
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // A missing id and an id of 0 both give no_id, but the text must parse first: trailing blanks
    // are accepted, a trailing x is not. Numbers are strict, so "5", 5.0, -1 and 2^64 count as
    // damage, as do a repeated key and a byte order mark. An array fills the ten fields by
    // position: two elements read and leave the rest at their defaults, eleven are one too many.
    const Case cases[] = {
        {R"({"id":0,"title":"x"})", no_id},
        {R"({"title":"x"})", no_id},
        {R"({"id":"5"})", damaged},
        {R"({"id":5.0})", damaged},
        {R"({"id":5,"title":null})", damaged},
        {R"({"id":5} x)", damaged},
        {R"({"id":-1})", damaged},
        {R"({"id":18446744073709551616})", damaged},
        {R"({"id":5,"id":6})", damaged},
        {R"({"title":"a"} )", no_id},
        {"", damaged},
        {"\xEF\xBB\xBF{\"id\":5}", damaged},
        {"not json", damaged},
        {R"([5,"t","o","a","al","s",1,2,3,"d",9])", damaged},
        {" \r\n\t{\"id\":5}\n", ""},
        {R"({"id":5,"extra":[1,2,{"x":1}]})", ""},
        {R"({"id":18446744073709551615})", ""},
        {R"([5,"t"])", ""},
    };
    for (const auto& c : cases) {
        put(c.text);
        auto r = kev::api::read_album_info(dir);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().full();
        } else {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().top(), c.error) << c.text;
        }
    }
}

TEST_F(AlbumInfo, MissingOrNotUtf8File) {
    auto r = kev::api::read_album_info(dir / "nowhere");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().top(), "в каталоге нет файла " + (dir / "nowhere" / "album.info").string());
    // The byte 0xFF cannot occur in UTF-8. The file exists, yet the reader answers with the
    // missing-file text, not the damaged one.
    put("{\"id\":5,\"title\":\"\xff\"}");
    EXPECT_EQ(kev::api::read_album_info(dir).error().top(),
              "в каталоге нет файла " + (dir / "album.info").string());
}

// An order folder or album.info the account may not read is named as closed to it, never as
// a missing file.
TEST_F(AlbumInfo, AFolderOrFileClosedToTheAccountIsNamedSo) {
    put(R"({"id":5})");
    const std::string closed = "нет прав на чтение " + (dir / "album.info").string() +
                               ": папка заказа или album.info закрыты для этой учётной записи";
    for (const auto& shut : {dir, dir / "album.info"}) {
        SCOPED_TRACE(shut.string());
        std::filesystem::permissions(shut, std::filesystem::perms::none);
        // Holds the outcome so that the permissions are restored before an assertion or the skip
        // can leave the test. It stays empty when file modes do not bind the thread, because a
        // read would then prove nothing.
        std::optional<kev::Result<Album>> read;
        {
            kev::testing::BoundByFileModes bound;
            if (bound.active())
                read = kev::api::read_album_info(dir);
        }
        std::filesystem::permissions(shut, std::filesystem::perms::owner_all);
        if (!read)
            GTEST_SKIP() << "the thread cannot give up its power over file modes";
        ASSERT_FALSE(read->ok());
        EXPECT_EQ(read->error().top(), closed);
    }
    // With the permissions back the same file reads, so the failures above came from the modes
    // alone.
    EXPECT_EQ(kev::api::read_album_info(dir)->id, 5u);
}

TEST(AlbumRecord, FieldValues) {
    // start_date takes whatever JSON type arrives and keeps it as text: 901 becomes "901", null
    // becomes empty, and an object becomes compact JSON with sorted keys. Other fields are strict,
    // as id_status shows below.
    auto a = kev::api::album_from_json_text(R"({"id":5,"unknown":[1],"start_date":901})");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->id, 5u);
    EXPECT_EQ(a->start_date, "901");
    EXPECT_EQ(a->title, "");
    EXPECT_EQ(kev::api::album_from_json_text(R"({"start_date":null})")->start_date, "");
    EXPECT_EQ(kev::api::album_from_json_text(R"({"start_date":true})")->start_date, "true");
    EXPECT_EQ(kev::api::album_from_json_text(R"({"start_date":{"b":1,"a":2}})")->start_date,
              R"({"a":2,"b":1})");
    auto arr = kev::api::album_from_json(json::array({7, "T", "O"}));
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->id, 7u);
    EXPECT_EQ(arr->org_name, "O");
    EXPECT_FALSE(kev::api::album_from_json(json("x")).ok());
    EXPECT_FALSE(kev::api::album_from_json(json::parse(R"({"id_status":true})")).ok());
}

TEST(TariffRecord, MoneyTextsAndDefaults) {
    struct Case {
        std::string text;
        std::string price;
    };
    // A null price becomes "0" while an absent one stays empty. A price sent as a string is kept
    // as it is, trailing zeros included.
    const Case cases[] = {
        {R"({"price":null})", "0"},
        {R"({"price":1500})", "1500"},
        {R"({"price":1500.5})", "1500.5"},
        {R"({"price":"1500.00"})", "1500.00"},
        {R"({})", ""},
    };
    for (const auto& c : cases) {
        auto t = kev::api::tariff_from_json_text(c.text);
        ASSERT_TRUE(t.ok()) << c.text;
        EXPECT_EQ(t->price, c.price) << c.text;
        EXPECT_EQ(t->isdemo, 1);
    }
    auto t = kev::api::tariff_from_json_text(
        R"({"title":"Максимум","uch_make":1,"pay_need":-5,"isdemo":0,"ua_pay_sum":null,)"
        R"("quota":{"teachers":{"limit":10,"used":3},"cat_photos":{"limit":null}}})");
    ASSERT_TRUE(t.ok()) << t.error().full();
    EXPECT_EQ(t->title, "Максимум");
    EXPECT_EQ(t->uch_make, 1);
    EXPECT_EQ(t->pay_need, -5);
    EXPECT_EQ(t->isdemo, 0);
    EXPECT_EQ(t->ua_pay_sum, "0");
    EXPECT_EQ(t->quota.at("teachers").limit, 10);
    EXPECT_EQ(t->quota.at("teachers").used, 3);
    EXPECT_FALSE(t->quota.at("cat_photos").limit.has_value());
}

TEST(TariffRecord, WrongTypesGiveTheDefaultTariff) {
    // One wrong field rejects the whole record, even a repeated key inside quota. The pay_sum here
    // is 2^63, one above the signed 64-bit maximum; the minimum, -2^63, is accepted at the end of
    // the test.
    for (const char* text : {R"({"uch_make":"1"})", R"({"uch_make":true})", R"({"quota":[]})",
                             R"({"quota":null})", R"({"pay_sum":9223372036854775808})",
                             R"({"title":"a","title":"b"})", R"({"quota":{"t":{"used":1.5}}})",
                             R"({"quota":{"t":1}})", R"({"quota":{"t":{},"t":{}}})"}) {
        auto read = kev::api::tariff_from_json_text(text);
        EXPECT_FALSE(read.ok()) << text;
        EXPECT_EQ(kev::api::tariff_or_default(read), kev::api::default_tariff()) << text;
    }
    const Tariff d = kev::api::default_tariff();
    EXPECT_EQ(d.price, "0");
    EXPECT_EQ(d.ua_pay_sum, "0");
    EXPECT_EQ(d.isdemo, 1);
    EXPECT_EQ(d.title, "");
    EXPECT_TRUE(kev::api::tariff_from_json_text(R"({"pay_sum":-9223372036854775808})").ok());
}

TEST(Quota, LookupFreePart) {
    auto q = [](const char* text) { return json::parse(text); };
    using kev::api::lookup_quota;
    // The result is limit minus used, never below zero: 10 - 3 = 7, and 12 used of 10 gives 0. A
    // used value that is absent or not an integer counts as 0, while a limit like that gives no
    // answer at all.
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":10,"used":3}})"), "teachers"), 7u);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":10,"used":3}})"), "cat_photos"), std::nullopt);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":10,"used":12}})"), "teachers"), 0u);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":null,"used":1}})"), "teachers"), std::nullopt);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"used":1}})"), "teachers"), std::nullopt);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":10}})"), "teachers"), 10u);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":10,"used":-5}})"), "teachers"), 15u);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":10,"used":"3"}})"), "teachers"), 10u);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":"10"}})"), "teachers"), std::nullopt);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":{"limit":10.0}})"), "teachers"), std::nullopt);
    EXPECT_EQ(lookup_quota(q(R"({"teachers":[10,3]})"), "teachers"), std::nullopt);
    EXPECT_EQ(lookup_quota(q(R"({"Teachers":{"limit":10}})"), "teachers"), std::nullopt);
    // (2^63 - 1) + 2^63 = 2^64 - 1, which fits the unsigned result but would overflow a signed
    // subtraction.
    EXPECT_EQ(
        lookup_quota(q(R"({"t":{"limit":9223372036854775807,"used":-9223372036854775808}})"), "t"),
        18446744073709551615ull);
}

}  // namespace

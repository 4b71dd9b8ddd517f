// The getcat reply read into the server catalog, and the counts shown before a restore.
#include "ops/catalog/server_catalog.h"

#include <random>
#include <sstream>

#include <fmt/format.h>

#include "catalog_fixture.h"
#include "ops/catalog/getcat_reader.h"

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
    // The error string goes first: the first row has a proper cities array as well and is still
    // refused with the service's own words. The missing-field text covers an array, a bare string,
    // a nested cities and a cities object.
    for (const auto& [reply, text] : refused) {
        auto r = parse_getcat_reply(reply);
        ASSERT_FALSE(r) << reply;
        EXPECT_EQ(r.error(), text);
    }
    EXPECT_TRUE(parse_getcat_reply(json::parse(R"({"error":5,"cities":[]})")));
    EXPECT_TRUE(parse_getcat_reply(json::parse(R"({"error":null,"cities":[]})")));
}

TEST(GetcatReply, WrongTypesReadAsDefaults) {
    // One wrong type costs one field, not the reply. An id must be a JSON integer: the string "12"
    // and the float 12.0 both read as 0, and so does the negative w, while its neighbour h keeps
    // 3.
    auto r = parse_getcat_reply(json::parse(R"({"cities":[
        {"id_city":"12","title":"Москва","orgs":[
            {"id_org":12.0,"teachers":[
                {"id_sotr":9,"fio":"И","photos":[
                    {"id_photo":5,"md5":"m","w":-1,"h":3,"preview_url":"","orig":true},
                    {"id_photo":6,"orig":1},
                    7]}]}]},
        "junk"]})"));
    ASSERT_TRUE(r);
    // The bare string "junk" still makes a city with default fields, so positions in the result
    // match positions in the reply.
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

// The reader that takes the reply's text as it streams and the one that takes a parsed value
// must agree on every reply, refused or not.
TEST(GetcatReply, StreamReaderAgreesWithTheParsedValue) {
    // Several rows repeat a key. nlohmann keeps the last value, so an error string followed by
    // null is accepted and a cities array followed by 5 is refused; the stream reader has to give
    // up what it already took. An error after cities refuses too, so nothing is settled before the
    // closing brace. In the long row 18446744073709551615 is the largest 64-bit unsigned value;
    // one more no longer fits and the library reads it as a float.
    const char* const replies[] = {
        R"({"cities":[]})",
        R"({"error":"нет доступа","cities":[]})",
        R"({"cities":[],"error":"после"})",
        R"({"error":""})",
        R"({"error":5,"cities":[]})",
        R"({"error":"был","error":null,"cities":[]})",
        R"([1])",
        R"("text")",
        R"(17)",
        R"({"data":{"cities":[]}})",
        R"({"cities":{}})",
        R"({"cities":[{"id_city":1}],"cities":5})",
        R"({"cities":5,"cities":[{"id_city":2}]})",
        R"({"cities":[{"id_city":"12","title":"Москва","orgs":[
            {"id_org":12.0,"title":["x"],"teachers":[
                {"id_sotr":9,"fio":"И","extra":{"photos":[1,{"a":[]}]},"photos":[
                    {"id_photo":5,"md5":"m","w":-1,"h":3,"preview_url":"","orig":true},
                    {"id_photo":6,"orig":1,"preview_url":null,"ihash":"h"},
                    {"id_photo":18446744073709551615,"w":18446744073709551616,"h":1e2},
                    7,[8],null]}]}]},
            "junk",{"id_city":3,"id_city":4,"title":"a","title":7,"orgs":[{"id_org":1}],
            "orgs":[]},{"orgs":[{"teachers":[{"photos":[{}],"photos":{}}]}]}]})",
        R"({"cities":[{"id_city":-0,"title":"\u0000\u001b[2J\ud83d\ude00"}]})",
    };
    for (const char* text : replies) {
        const auto parsed = parse_getcat_reply(json::parse(text));
        const GetcatRead read = read_getcat_reply(text);
        // The parsed reader gives back an error text and no kind, so the missing-field text is
        // what separates NoCities from ServiceError.
        if (parsed) {
            EXPECT_EQ(read.kind, GetcatRead::Kind::Catalog) << text;
            EXPECT_TRUE(read.catalog == *parsed) << text;
        } else if (parsed.error() == "getcat: нет поля cities") {
            EXPECT_EQ(read.kind, GetcatRead::Kind::NoCities) << text;
        } else {
            EXPECT_EQ(read.kind, GetcatRead::Kind::ServiceError) << text;
            EXPECT_EQ(read.text, parsed.error()) << text;
        }
    }
    for (const char* broken :
         {"", " ", R"({"cities":[])", R"({"cities":[]} x)", "\xEF\xBB\xBF{\"cities\":[]}",
          "{\"cities\":[{\"title\":\"a\xff\"}]}", "{\"cities\":[]}\f"})
        EXPECT_EQ(read_getcat_reply(broken).kind, GetcatRead::Kind::NotJson) << broken;
    EXPECT_EQ(read_getcat_reply(" \t\r\n{\"cities\":[]}\n ").kind, GetcatRead::Kind::Catalog);
}

// The streaming reader takes and refuses what the JSON library's event parser does, with the
// same records, however the text is cut into pieces.
void expect_same_read(const std::string& text, std::size_t block) {
    std::istringstream in(text);
    const GetcatRead fast = read_getcat_reply(in, block);
    const GetcatRead library = read_getcat_reply_with_library(text);
    // ASSERT leaves this helper, not the test that called it, so callers carry on unless they look
    // for a failure. The text is dumped with the replace handler because damaged input can hold
    // invalid UTF-8, on which the default strict handler throws.
    ASSERT_EQ(fast.kind, library.kind)
        << json(text).dump(-1, ' ', false, json::error_handler_t::replace) << " " << library.text
        << " / " << fast.text;
    // For NotJson the text is left uncompared, so the two parsers may describe a fault in their
    // own words. The catalog below is compared in that case as well, so both must leave the same
    // one behind.
    if (fast.kind != GetcatRead::Kind::NotJson) {
        EXPECT_EQ(fast.text, library.text);
    }
    EXPECT_TRUE(fast.catalog == library.catalog);
}

TEST(GetcatReply, StreamingReaderAgreesWithTheLibrarysParser) {
    const std::string reply =
        R"({"cities":[{"id_city":12,"title":"Мо\u0441ква \ud83d\ude00","orgs":[
        {"id_org":340,"title":"Школа \"5\"\n","teachers":[{"id_sotr":9,"fio":"И\/П\\","photos":[
            {"id_photo":77,"md5":"ab","w":1200,"h":-3,"preview_url":"/cat/a.webp","orig":true},
            {"id_photo":78,"w":1.5e2,"h":18446744073709551616,"ihash":"\u00e9\b\f\r\t"},
            {"id_photo":-0,"w":0.0,"h":-9223372036854775809,"orig":false,"x":[null,{}]}]}]}]}],
        "error":null, "extra": [true, false, 1e-400, -12, "\u0000"]})";
    // Many rows sit on an edge of the grammar. 1e400 and -1E+309 are well formed but exceed a
    // double, whose limit is near 1.8e308, and the library refuses them. The byte rows set the
    // ends of the valid UTF-8 ranges against overlong forms, encoded surrogates and code points
    // above U+10FFFF. Rows with a NUL have an explicit length, since a plain literal would end at
    // that byte.
    const std::string texts[] = {
        reply,
        R"({"cities":[]})",
        R"({"error":"нет"})",
        R"([])",
        "  {\"cities\" : [ ] }\r\n\t",
        R"({"cities":[{"title":1e400}]})",
        R"({"cities":[{"title":-1E+309}]})",
        R"({"cities":[{"id_city":01}]})",
        R"({"cities":[{"id_city":1.}]})",
        R"({"cities":[{"id_city":.5}]})",
        R"({"cities":[{"id_city":-}]})",
        R"({"cities":[{"id_city":1e}]})",
        R"({"cities":[{"id_city":+1}]})",
        R"({"cities":[tru]})",
        R"({"cities":[nulls]})",
        R"({"cities":[1,]})",
        R"({"cities":[,1]})",
        R"({"cities" "x"})",
        R"({"cities":[]}})",
        R"({,"cities":[]})",
        R"({"a":1,})",
        R"({1:2})",
        R"({"cities":["\ud800"]})",
        R"({"cities":["\udc00"]})",
        R"({"cities":["\ud800\u0041"]})",
        R"({"cities":["\ud800\udbff"]})",
        R"({"cities":["\uD83D\uDE00\u00E9"]})",
        R"({"cities":["\u12"]})",
        R"({"cities":["\x"]})",
        "{\"cities\":[\"\t\"]}",
        "{\"cities\":[\"\x7f\"]}",
        "{\"cities\":[\"\xc0\x80\"]}",
        "{\"cities\":[\"\xc2\x80\xdf\xbf\"]}",
        "{\"cities\":[\"\xe0\x9f\x80\"]}",
        "{\"cities\":[\"\xe0\xa0\x80\xed\x9f\xbf\"]}",
        "{\"cities\":[\"\xed\xa0\x80\"]}",
        "{\"cities\":[\"\xf0\x8f\xbf\xbf\"]}",
        "{\"cities\":[\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]}",
        "{\"cities\":[\"\xf4\x90\x80\x80\"]}",
        "{\"cities\":[\"\xf5\x80\x80\x80\"]}",
        "{\"cities\":[\"\xe2\x82\"]}",
        std::string("{\"cities\":[\"a\0b\"]}", 16),
        std::string("{\"cities\":[]}\0", 14),
        std::string("{\"cities\":[]} \0junk", 19),
        std::string("{\"cities\":[\0]}", 15),
        "{\"cities\":[\"",
        "{\"cities\":[1",
        "{\"cities\":[{\"id_city\":1",
        "\"\\",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
    };
    for (const std::string& text : texts) {
        for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{64 * 1024}})
            expect_same_read(text, block);
    }

    // Random damage to the full reply: bytes changed, dropped, doubled and the text cut short.
    std::mt19937 random(20261216);
    std::string alphabet = "{}[]\",:\\/u0123456789abcdefABCDEF.eE+- \t\n\x01\x7f\xc3\xa9\xed\xf4";
    // Appended by itself because a string built from a literal stops at the first NUL.
    alphabet += '\0';
    for (int round = 0; round < 4000; ++round) {
        std::string text = reply;
        const int changes = 1 + int(random() % 3);
        // A cut at position 0 leaves nothing, and the remainder by a zero size just below would be
        // undefined, hence the test for an empty text between changes.
        for (int c = 0; c < changes && !text.empty(); ++c) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                case 2:
                    text.insert(at, 1, text[at]);
                    break;
                default:
                    text.resize(at);
            }
        }
        expect_same_read(text, 1 + random() % 9);
        if (::testing::Test::HasFailure())
            break;
    }
}

using RestoreSummary = CatalogFixture;

TEST_F(RestoreSummary, CountsWhatTheLocalCatalogLacks) {
    // The reply holds one city with an id, two schools, two teachers and two photos. The second
    // city has id 0 and is left out of the counts, so a root that does not exist lacks 1, 2, 2 and
    // 2.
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

    // A journal that knows city 12 is enough to take the city off the count, while its schools,
    // teachers and photos are still lacking. The last field turns true from here on.
    Journal j;
    j.cities = {CityDir{"Москва", 12, "r", "Москва"}};
    put(root / JOURNAL_FILE, encode_journal(j));
    auto only_journal = catalog_restore_summary(root, reply);
    EXPECT_EQ(*only_journal, (CatalogRestoreSummary{0, 2, 2, 2, true}));

    // The manifest covers school 340, teacher 9 and photo 77, which leaves school 341, teacher 10
    // and photo 78: one of each. The folder has to exist before the manifest is written into it.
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

// A reply's body streamed by the stand-in in pieces, with no length given beforehand.
standin::Reply streamed(std::vector<std::string> pieces, bool finish = true) {
    standin::Reply r;
    // The lambda owns the pieces, as the reply is served after this function has returned. A
    // failed write ends the stream early; finish false ends it as a failure after the last piece,
    // which the client reports as a broken body.
    r.stream = [pieces = std::move(pieces), finish](standin::StreamWriter& w) {
        for (const std::string& p : pieces) {
            if (!w.write(p))
                return false;
        }
        return finish;
    };
    return r;
}

TEST_F(RestoreSummary, LargeReplies) {
    // Far past the 64 MiB of an ordinary reply, in pieces: read, and not held whole.
    const std::string filler(1 << 20, 'x');
    std::vector<std::string> pieces{R"({"cities":[)"};
    for (int i = 1; i <= 70; ++i) {
        // The doubled brace is fmt's escape for a single one, so the second city opens as
        // ,{"id_city":2,"note":" and the filler continues inside that string. Seventy fillers of 1
        // MiB carry the body past 64 MiB.
        pieces.push_back(fmt::format(R"({}{{"id_city":{},"note":")", i > 1 ? "," : "", i));
        pieces.push_back(filler);
        pieces.push_back(R"("})");
    }
    pieces.push_back("]}");
    services.site.route("GET", "/api/getcat", streamed(pieces));
    auto r = fetch_server_catalog(*client);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->cities.size(), 70u);
    EXPECT_EQ(r->cities.back().id_city, 70u);

    // Over the limit: with the size when the reply declares it, without when it does not.
    const std::string body =
        json{{"cities", json::array({cat_city(1, filler.substr(0, 3000), json::array())})}}.dump();
    services.site.route("GET", "/api/getcat", standin::Reply::json(body));
    EXPECT_EQ(fetch_server_catalog(*client, 2048).error(),
              fmt::format("getcat: каталог на сервере слишком большой: {} байт (предел 2048 байт)",
                          body.size()));
    // The limit itself is allowed: a body of exactly that many bytes is read.
    EXPECT_TRUE(fetch_server_catalog(*client, body.size()));
    // The first piece of 2000 bytes stays under 2048, so the limit is crossed while the second is
    // coming in.
    services.site.route("GET", "/api/getcat", streamed({body.substr(0, 2000), body.substr(2000)}));
    EXPECT_EQ(fetch_server_catalog(*client, 2048).error(),
              "getcat: каталог на сервере больше предела 2048 байт");
    EXPECT_TRUE(fetch_server_catalog(*client, body.size()));
}

TEST_F(RestoreSummary, StalledCutAndBrokenReplies) {
    auto config = api::load_config(tmp.path());
    ASSERT_TRUE(config);
    api::ClientTimeouts quick;
    quick.request = std::chrono::milliseconds(600);
    auto impatient = api::ApiClient::create(tmp.path(), *config, quick);
    impatient->set_token("tok-cat");
    const std::string part = R"({"cities":[{"id_city":1,"title":"Москва"},)";

    standin::Reply stall = standin::Reply::json(part);
    stall.fault = standin::Fault::StallMidBody;
    services.site.route("GET", "/api/getcat", stall);
    EXPECT_EQ(fetch_server_catalog(*impatient).error(),
              fmt::format("getcat: сервер перестал отвечать — каталог получен не полностью ({} "
                          "байт)",
                          part.size()));

    // The client reports the received bytes out of the declared length, which for this fault comes
    // out as twice the part plus 16.
    standin::Reply cut = standin::Reply::json(part);
    cut.fault = standin::Fault::CloseMidBody;
    services.site.route("GET", "/api/getcat", cut);
    EXPECT_EQ(fetch_server_catalog(*client).error(),
              fmt::format("getcat: ответ сервера оборвался (получено {} из {} байт)", part.size(),
                          part.size() * 2 + 16));
    services.site.route("GET", "/api/getcat", streamed({part}, false));
    EXPECT_EQ(fetch_server_catalog(*client).error(),
              fmt::format("getcat: ответ сервера оборвался (получено {} байт)", part.size()));

    // A whole reply that is not JSON, also one that goes on long after its fault.
    services.site.route("GET", "/api/getcat", standin::Reply::json(R"({"cities":[}]})"));
    EXPECT_EQ(fetch_server_catalog(*client).error(), "getcat: сервер вернул не JSON");
    std::vector<std::string> endless{R"({"cities":[}])"};
    // The first entry stays and 1999 blocks of 64 KiB follow, about 125 MiB of spaces. Those are
    // legal JSON whitespace, so the fault is the stray brace near the start.
    endless.resize(2000, std::string(1 << 16, ' '));
    services.site.route("GET", "/api/getcat", streamed(endless));
    EXPECT_EQ(fetch_server_catalog(*client).error(), "getcat: сервер вернул не JSON");
    // A reply that is not JSON by its type is a text, as the reply rule has it.
    services.site.route("GET", "/api/getcat", standin::Reply::text(R"({"cities":[]})"));
    EXPECT_EQ(fetch_server_catalog(*client).error(), "getcat: нет поля cities");
}

}  // namespace
}  // namespace kev::ops::catalog::test

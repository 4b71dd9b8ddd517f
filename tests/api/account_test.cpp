#include <sys/stat.h>

#include "api/state_files.h"
#include "client_fixture.h"
#include "util/file_io.h"

namespace {

using kev::ApiError;
using kev::standin::Reply;
using nlohmann::json;

// Adds nothing to the fixture but a suite name; googletest builds a new object for each test, so
// no token or route carries over.
class Account : public kev::testing::ClientTest {};

TEST_F(Account, LoginSavesProtectedTokenAndSendsSortedBody) {
    svc->site.route("POST", "/api/login", Reply::json(R"({"token":"T-123"})"));
    auto& c = make_client();
    ASSERT_FALSE(c.token().has_value());
    auto r = c.login("studio", "пароль");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(c.token(), "T-123");
    auto sent = svc->site.requests_to("/api/login").at(0);
    // The keys come out in alphabetical order although the user name is passed first, and the body
    // is compared as text, so a change of order or spacing fails here.
    EXPECT_EQ(sent.body, R"({"password":"пароль","username":"studio"})");
    EXPECT_EQ(sent.header("authorization"), "");
    EXPECT_EQ(sent.header("content-type"), "application/json");

    // The token is on disk only in protected form, and a new client loads it.
    auto text =
        kev::api::unscramble_to_text(kev::fileio::read_file(dir / "token.dat").value_or(""));
    ASSERT_TRUE(text.ok());
    // The file's scrambling has already been undone here, so this shows that the token is not
    // readable beneath it either.
    EXPECT_EQ(text->find("T-123"), std::string::npos);
    // Only the directory, the configuration and the time limits are handed over, so the token this
    // second client reports must have come from disk.
    auto again = kev::api::ApiClient::create(dir, c.config(), short_timeouts());
    EXPECT_EQ(again->token(), "T-123");
}

TEST_F(Account, LoginFailureTexts) {
    struct Case {
        Reply reply;
        std::string error;
    };
    // A text under "error" is passed on for a failed status; without one, 401 means a wrong login
    // or password and the other codes are named by number. Status 200 without a string token has
    // its own message, even when the body holds an "error". 201 is refused although it carries a
    // token, so a 2xx status alone is not enough.
    const Case cases[] = {
        {Reply::json(R"({"error":"Учётная запись заблокирована"})", 401),
         "Учётная запись заблокирована"},
        {Reply::json("{}", 401), "Неверный логин или пароль."},
        {Reply::json(R"({"error":"Доступ запрещён"})", 403), "Доступ запрещён"},
        {Reply::html(403), "Сервер ответил 403. Попробуйте позже."},
        {Reply::json(R"({"error":5})", 500), "Сервер ответил 500. Попробуйте позже."},
        {Reply::json(R"({"error":"x"})", 200), "Сервер не вернул токен."},
        {Reply::json(R"({"token":5})", 200), "Сервер не вернул токен."},
        {Reply::text("T", 200), "Сервер не вернул токен."},
        {Reply::json(R"({"token":"t"})", 201), "Сервер ответил 201. Попробуйте позже."},
    };
    auto& c = make_client();
    c.set_token("old");
    for (const auto& k : cases) {
        svc->site.route("POST", "/api/login", k.reply);
        auto r = c.login("u", "p");
        ASSERT_FALSE(r.ok()) << k.error;
        EXPECT_EQ(r.error(), k.error);
        // A failed login must leave the earlier session in place, hence the token set before the
        // loop.
        EXPECT_EQ(c.token(), "old");
    }
    // set_token changes memory alone, so a file here could only come from a failed login that
    // wrote too early.
    EXPECT_FALSE(std::filesystem::exists(dir / "token.dat"));

    svc->site.stop();
    auto offline = c.login("u", "p");
    ASSERT_FALSE(offline.ok());
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this. The address in the middle varies, so only both ends are compared.
    EXPECT_EQ(offline.error().rfind("Нет связи с сервером (error sending request for url (", 0), 0u)
        << offline.error();
    EXPECT_NE(offline.error().find("). Проверьте интернет."), std::string::npos);
}

// A host whose name is not found is a wrong address in kevrolin.json, not a missing
// connection. The label is longer than a name may hold, so the resolver refuses it on this
// machine without asking the network.
TEST_F(Account, LoginToAHostNotFoundNamesTheAddressToCheck) {
    // A DNS label holds at most 63 bytes, so 64 letters are one too many.
    const std::string host = std::string(64, 'k') + ".example";
    kev::api::Config config;
    config.site_base = "https://" + host + "/api";
    client = kev::api::ApiClient::create(dir, config, short_timeouts());
    client->set_token("old");
    auto r = client->login("studio", "pw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Адрес сервера не найден: имя " + host +
                             " не найдено (site_base «https://" + host +
                             "/api») — проверьте адрес в kevrolin.json рядом с программой: " +
                             (dir / "kevrolin.json").string());
    EXPECT_TRUE(kev::api::is_settings_error(r.error()));
    EXPECT_EQ(client->token(), "old");
}

// The default addresses name no server: signing in with them says which file to fill in, sends
// nothing and keeps the session that was there.
TEST_F(Account, LoginWithThePlaceholderAddressNamesTheConfigFile) {
    client = kev::api::ApiClient::create(dir, kev::api::Config{}, short_timeouts());
    client->set_token("old");
    auto r = client->login("studio", "pw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Адреса сервиса не заданы: https://vistrel.invalid/api — заготовка по умолчанию, "
              "такого сервера нет. Впишите адреса, которые дал сервис (site_base, primary_base, "
              "reserve_base и другие), в kevrolin.json рядом с программой: " +
                  (dir / "kevrolin.json").string());
    EXPECT_EQ(client->token(), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "token.dat"));
}

TEST_F(Account, LoginWhoseTokenCannotBeSavedKeepsTheOldToken) {
    svc->site.route("POST", "/api/login", Reply::json(R"({"token":"new"})"));
    auto& c = make_client();
    c.set_token("old");
    (void)kev::api::write_token_file(dir / "probe.dat", "x");  // creates the key
    // Mode 0644 lets group and others read the key, and the client refuses to protect data with
    // such a key. The file has to exist before its mode can change, which is why the probe is
    // written first.
    chmod((dir / "keys" / "protect.key").c_str(), 0644);
    auto r = c.login("u", "p");
    ASSERT_FALSE(r.ok());
    const std::string key = (dir / "keys" / "protect.key").string();
    EXPECT_EQ(r.error(),
              "Не удалось сохранить токен: защита данных пользователя недоступна: " + key +
                  " доступен другим пользователям компьютера (права 0644): этим ключом "
                  "защищены токен сессии и сохранённый пароль — дайте файлу права 0600 "
                  "(chmod 600 " +
                  key + ")");
    // The server did issue "new", but a token that could not be stored is not left in memory
    // either.
    EXPECT_EQ(c.token(), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "token.dat"));
}

TEST_F(Account, TokenRequiredCallsSendNothingWithoutToken) {
    auto& c = make_client();
    // A missing token gives the same error value as a 401 from the server, so a caller can treat
    // both in one way; the empty request list below shows that here it arose locally.
    EXPECT_EQ(c.albums(1).error().api_error(), ApiError::unauthorized());
    EXPECT_EQ(c.get_rights(5).error().api_error(), ApiError::unauthorized());
    EXPECT_EQ(c.is_user_album(5).error().api_error(), ApiError::unauthorized());
    EXPECT_EQ(c.copysort_files_sotr(5).error().api_error(), ApiError::unauthorized());
    EXPECT_TRUE(svc->site.requests().empty());
}

TEST_F(Account, AlbumsList) {
    auto& c = signed_in();
    struct Case {
        std::string body;
        std::size_t count;
    };
    // The list is taken from an array under "data"; the other shapes here count as an empty list,
    // not an error. One bad entry empties the whole list: an id given as the string "6", or an id
    // written twice, gives 0 even though id 5 is good. Extra keys such as "x" and "total" do no
    // harm.
    const Case cases[] = {
        {R"([{"id":1}])", 0},
        {R"({"data":[]})", 0},
        {R"({"data":{"id":1}})", 0},
        {R"({"data":[{"id":5}]})", 1},
        {R"({"data":[{"id":5},{"id":"6"}]})", 0},
        {R"({"data":[{"id":5},{"id":6,"id":7}]})", 0},
        {R"({"data":[{"id":5,"title":"11А"},{"id":6,"x":null}],"total":2})", 2},
    };
    for (const auto& k : cases) {
        svc->site.route("GET", "/api/albums", Reply::json(k.body));
        auto r = c.albums(2);
        ASSERT_TRUE(r.ok()) << k.body;
        EXPECT_EQ(r->size(), k.count) << k.body;
    }
    auto sent = svc->site.requests_to("/api/albums").at(0);
    EXPECT_EQ(sent.query, "page=2");
    EXPECT_EQ(sent.header("authorization"), "Bearer tok-1");
    // The route still holds the last case's reply, so the title comes from there; reordering the
    // table would break this line.
    EXPECT_EQ(c.albums(1)->at(0).title, "11А");

    svc->site.route("GET", "/api/albums", Reply::json("{}", 401));
    EXPECT_EQ(c.albums(1).error().api_error(), ApiError::unauthorized());
    EXPECT_EQ(c.token(), "tok-1");  // a 401 never clears the token
}

TEST_F(Account, RightsReadFromDataOrWholeReply) {
    auto& c = signed_in();
    struct Case {
        std::string body;
        std::string title, price;
        std::int64_t isdemo;
    };
    // An object under "data" is read, otherwise the whole reply. A numeric price becomes text,
    // 1500 to "1500", and a missing isdemo counts as 1. The price tells two outcomes apart: ""
    // means the reply was read but had no price, while "0" belongs to the defaults used when it
    // cannot be read, so the string "1" in uch_make discards the title "t" as well.
    const Case cases[] = {
        {R"({"data":{"title":"Стандарт","price":1500,"isdemo":0}})", "Стандарт", "1500", 0},
        {R"({"data":"x","title":"Целиком"})", "Целиком", "", 1},
        {R"({"title":"Без data","price":"99.90"})", "Без data", "99.90", 1},
        {R"({"data":{"uch_make":"1","title":"t"}})", "", "0", 1},
        {R"({"data":{"quota":[]}})", "", "0", 1},
        {R"([1])", "", "0", 1},
        {R"("text")", "", "0", 1},
    };
    for (const auto& k : cases) {
        svc->site.route("GET", "/api/77/getrights", Reply::json(k.body));
        auto r = c.get_rights(77);
        ASSERT_TRUE(r.ok()) << k.body;
        EXPECT_EQ(r->title, k.title) << k.body;
        EXPECT_EQ(r->price, k.price) << k.body;
        EXPECT_EQ(r->isdemo, k.isdemo) << k.body;
    }
    svc->site.route("GET", "/api/77/getrights", Reply::json(R"({"error":"нет"})", 403));
    // A refused request, unlike an odd body, is an error, and its text joins the status with the
    // server's own words.
    EXPECT_EQ(c.get_rights(77).error().top(), "сервер ответил 403: нет");
}

TEST_F(Account, IsUserAlbumResValues) {
    auto& c = signed_in();
    struct Case {
        std::string body;
        bool owned;
    };
    // Four of these values count as owned: true, the integer 1 and the strings "1" and "true". The
    // match is exact, so capitals, a leading space or the floating-point 1.0 give false; an
    // unexpected shape is a plain no and not an error.
    const Case cases[] = {
        {R"({"res":true})", true},    {R"({"res":1})", true},
        {R"({"res":"1"})", true},     {R"({"res":"true"})", true},
        {R"({"res":"TRUE"})", false}, {R"({"res":2})", false},
        {R"({"res":1.5})", false},    {R"({"res":1.0})", false},
        {R"({"res":" 1"})", false},   {R"({})", false},
        {R"([true])", false},         {R"({"res":null})", false},
    };
    for (const auto& k : cases) {
        svc->site.route("GET", "/api/9/isuseralbum", Reply::json(k.body));
        auto r = c.is_user_album(9);
        ASSERT_TRUE(r.ok()) << k.body;
        EXPECT_EQ(*r, k.owned) << k.body;
    }
}

TEST_F(Account, LrStatusQuota) {
    auto& c = make_client();
    svc->site.route("GET", "/api/lr/status",
                    Reply::json(R"({"quota":{"teachers":{"limit":10,"used":3}},"x":1})"));
    auto q = c.lr_status_quota();
    ASSERT_TRUE(q.ok());
    ASSERT_EQ(q->size(), 1u);
    // The result is the limit less what is used: 10 - 3 = 7.
    EXPECT_EQ(kev::api::lookup_quota(json(*q), "teachers"), 7u);
    EXPECT_EQ(svc->site.requests_to("/api/lr/status").at(0).header("authorization"), "");
    for (const char* body : {R"({"quota":{}})", R"({"quota":[1]})", R"([])", R"({})"}) {
        svc->site.route("GET", "/api/lr/status", Reply::json(body));
        EXPECT_TRUE(c.lr_status_quota()->empty()) << body;
    }
}

TEST_F(Account, CatalogFileFetch) {
    // Bytes other than ASCII letters, digits and the slash are written as %XX. A Cyrillic letter
    // takes two bytes in UTF-8, so М becomes %D0%9C, and the dot becomes %2E.
    EXPECT_EQ(kev::api::encode_catalog_path("Москва/Школа 1/фото.jpg"),
              "%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0/%D0%A8%D0%BA%D0%BE%D0%BB%D0%B0%201/"
              "%D1%84%D0%BE%D1%82%D0%BE%2Ejpg");
    EXPECT_EQ(kev::api::encode_catalog_path("a//b-_~"), "a//b%2D%5F%7E");

    svc->site.route_prefix("GET", "/cat/", [](const kev::standin::RecordedRequest& r) {
        // The handler sees the path already decoded, so it compares with the plain Cyrillic name.
        if (r.path == "/cat/Москва/a.jpg")
            return Reply::text("JPEG", 200, "image/jpeg");
        if (r.path == "/cat/gone.jpg")
            return Reply::text("", 404);
        return Reply::text("", 500);
    });
    auto& c = make_client();
    auto got = c.fetch_catalog_file("Москва/a.jpg", 5);
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(got->value_or(""), "JPEG");
    // Without a token the header is still sent, with an empty token.
    EXPECT_EQ(svc->site.requests().at(0).header("authorization"), "Bearer");
    auto gone = c.fetch_catalog_file("gone.jpg", 5);
    ASSERT_TRUE(gone.ok());
    // A 404 is a successful answer with no content, which lets a caller tell a missing file from a
    // failed fetch; the 500 below is an error that names the path without its leading slash.
    EXPECT_FALSE(gone->has_value());
    auto bad = c.fetch_catalog_file("x.jpg", 5);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().api_error(), ApiError::http(500, "cat/x.jpg"));
}

}  // namespace

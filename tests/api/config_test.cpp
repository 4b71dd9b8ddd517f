#include <sys/stat.h>

#include <fstream>

#include "api/api_client.h"
#include "api/config.h"
#include "standin/standin.h"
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
    const std::string path = (dir / "kevrolin.json").string();
    const std::string unreadable = "не читается файл настроек " + path + ": ";
    const std::string S = svc.site_base();
    const std::string P = svc.primary_base();
    const std::string R = svc.reserve_base();
    const std::string ours =
        R"("site_base":")" + S + R"(","primary_base":")" + P + R"(","reserve_base":")" + R + R"(")";
    // The stand-in's three addresses but the one the case writes itself.
    const auto ours_but = [&](const std::string& key, const std::string& member) {
        std::string text = "{";
        for (const auto& [k, v] :
             {std::pair{"site_base", S}, {"primary_base", P}, {"reserve_base", R}}) {
            if (k != key)
                text += "\"" + std::string(k) + "\":\"" + v + "\",";
        }
        return text + member + "}";
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::string port = S.substr(S.rfind(':') + 1, S.size() - S.rfind(':') - 5);
    const std::string api_form = " — нужен полный адрес вида https://сервер/api";
    struct Case {
        std::string text;
        std::string refusal;
        ::mode_t mode = 0600;
    };
    const Case cases[] = {
        // A byte-order mark is no error: what follows it is read, and judged.
        {bom + "{" + ours + R"(,"site_base":")" + S + R"("})",
         unreadable + "ключ site_base: указан дважды — оставьте одно значение"},
        {"{" + ours + R"(,"future":{"a":1,"a":2}})",
         unreadable + "ключ future: ключ a внутри указан дважды — оставьте одно значение"},
        {R"({"site_base":"","primary_base":")" + P + R"("})",
         unreadable + "ключ site_base: адрес пуст" + api_form},
        {R"({"site_base":" \t ","primary_base":")" + P + R"("})",
         unreadable + "ключ site_base: адрес пуст" + api_form},
        {R"({"site_base":"127.0.0.1:)" + port + R"(/api"})",
         unreadable + "ключ site_base: адрес «127.0.0.1:" + port + "/api» записан с ошибкой" +
             api_form},
        {ours_but("primary_base", R"("primary_base":"http://127.0.0.1:)" + port + R"( /api")"),
         unreadable + "ключ primary_base: адрес «http://127.0.0.1:" + port +
             " /api» записан с ошибкой (внутри пробел)" + api_form},
        {ours_but("reserve_base", R"("reserve_base":"ftp://files.studio.lan/api")"),
         unreadable + "ключ reserve_base: адрес «ftp://files.studio.lan/api» записан с ошибкой" +
             api_form},
        {"{" + ours + R"(,"retouch_base":"localhost:8766"})",
         unreadable +
             "ключ retouch_base: адрес «localhost:8766» записан с ошибкой — нужен полный адрес "
             "вида http://сервер:порт"},
        {"{" + ours + R"(,"update_base":""})",
         unreadable + "ключ update_base: адрес пуст — нужен полный адрес вида https://сервер/путь"},
        {"{" + ours + R"(,"ca_file":5})", unreadable + "ключ ca_file: ожидалась строка"},
        {R"({"site_base":")" + S + "\"\n  \"primary_base\":\"" + P + R"("})",
         unreadable +
             "ошибка в записи JSON (строка 2, позиция 16) в ключе site_base или сразу после него: "
             "не хватает запятой между ключами или закрывающей «}»"},
        {"{" + ours + ",}",
         unreadable + "ошибка в записи JSON (строка 1, позиция " + std::to_string(ours.size() + 3) +
             ") в ключе reserve_base или сразу после него: лишняя запятая перед «}»"},
        {"{'site_base':'" + S + "'}",
         unreadable + "ошибка в записи JSON (строка 1, позиция 2): строки и ключи берут в двойные "
                      "кавычки, а не в одинарные"},
        {"{" + ours + R"(,"ca_file":"C:\certs\ca.pem"})",
         unreadable + "ошибка в записи JSON (строка 1, позиция " +
             std::to_string(ours.size() + 17) +
             ") в ключе ca_file или сразу после него: неверный знак после «\\»: обратную косую "
             "черту внутри строки пишут дважды («\\\\») или заменяют на «/»"},
        {"{" + ours + ",\"hub_url\":\"сервер\xff\"}",
         unreadable + "ошибка в записи JSON (строка 1, позиция " +
             std::to_string(ours.size() + 20) +
             ") в ключе hub_url или сразу после него: знак не в кодировке UTF-8 — сохраните файл "
             "в кодировке UTF-8"},
        {"{" + ours, unreadable + "ошибка в записи JSON (строка 1, позиция " +
                         std::to_string(ours.size() + 2) +
                         ") в ключе reserve_base или сразу после него: текст обрывается: не "
                         "закрыта кавычка или скобка"},
        {bom + "\n", unreadable + "файл пуст"},
        {"[\"" + S + "\"]",
         unreadable + "в файле должен быть объект { … } с ключами настроек, а не список [ … ]"},
        // The subscriber key signs tokens for any job: a file others may read is refused.
        {"{" + ours + R"(,"hub_subscriber_key":"k-1"})",
         "ключ подписи hub_subscriber_key в файле настроек " + path +
             " виден другим пользователям компьютера (права 0644): с ним подписываются на "
             "события любой задачи — дайте файлу права 0600 (chmod 600 " +
             path + ")",
         0644},
        {"{" + ours + R"(,"hub_subscriber_key":"k-1"})",
         "ключ подписи hub_subscriber_key в файле настроек " + path +
             " виден другим пользователям компьютера (права 0640): с ним подписываются на "
             "события любой задачи — дайте файлу права 0600 (chmod 600 " +
             path + ")",
         0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put(c.text, c.mode);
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

// What an editor or a copied address brings along is not the studio's error: a byte-order
// mark and blanks around an address are dropped, and the trimmed address is the one used.
TEST_F(ConfigRefusal, AByteOrderMarkAndBlanksAroundAnAddressAreAccepted) {
    put("\xEF\xBB\xBF{\"site_base\":\" " + svc.site_base() + "\\t\",\"primary_base\":\"\\n" +
            svc.primary_base() + "\xC2\xA0\",\"hub_subscriber_key\":\"k-1\"}",
        0600);
    auto config = load_config(dir);
    ASSERT_TRUE(config.ok()) << config.error().full();
    EXPECT_EQ(config->site_base, svc.site_base());
    EXPECT_EQ(config->primary_base, svc.primary_base());
    EXPECT_EQ(config->hub_subscriber_key, "k-1");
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

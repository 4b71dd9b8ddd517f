// The session token over plain http goes only to the studio's own network, and only through a
// proxy of that network: the proxy the environment names is the route the request takes.
#include <cstdlib>

#include "retouch_fixture.h"

#include "ops/retouch/service_client.h"
#include "util/http/http_client.h"
#include "util/http/proxy.h"

namespace kev::ops::retouch::test {
namespace {

using standin::RecordedRequest;
using standin::Reply;

// The proxy variables of the environment, cleared for the test and put back after it.
class ProxyEnv {
  public:
    ProxyEnv() {
        for (const char* name : NAMES) {
            if (const char* v = std::getenv(name)) {
                saved_.emplace_back(name, v);
            }
            ::unsetenv(name);
        }
    }
    ~ProxyEnv() {
        for (const char* name : NAMES) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ProxyEnv(const ProxyEnv&) = delete;
    ProxyEnv& operator=(const ProxyEnv&) = delete;
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    static constexpr const char* NAMES[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(RetouchProxyRule, PlainHttpCarriesTheTokenOnlyThroughAProxyOfTheStudiosOwnNetwork) {
    struct Case {
        const char* variable;
        const char* proxy;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"http_proxy", "http://203.0.113.9:3128", "http://10.77.0.1:8766/x", false},
        {"all_proxy", "203.0.113.9:3128", "http://10.77.0.1:8766/x", false},
        {"ALL_PROXY", "socks5h://proxy.example.com:1080", "http://10.77.0.1:8766/x", false},
        {"http_proxy", "http://user:secret@8.8.8.8:3128", "http://192.168.0.5:8766/x", false},
        {"http_proxy", "http://192.168.0.10:3128", "http://10.77.0.1:8766/x", true},
        {"all_proxy", "socks5h://u:p@[fd00::1]:1080", "http://10.77.0.1:8766/x", true},
        {"http_proxy", "proxy.studio.lan:3128", "http://10.77.0.1:8766/x", true},  // listed
        {"http_proxy", "http://127.0.0.1:3128", "http://10.77.0.1:8766/x", true},
        // Plain http never reads the upper-case name, so nothing goes through it.
        {"HTTP_PROXY", "http://203.0.113.9:3128", "http://10.77.0.1:8766/x", true},
        // Loopback is never proxied; https is a tunnel the proxy cannot read.
        {"http_proxy", "http://203.0.113.9:3128", "http://127.0.0.1:8766/x", true},
        {"https_proxy", "http://203.0.113.9:3128", "https://retouch.example.com/x", true},
        {"all_proxy", "http://203.0.113.9:3128", "https://retouch.example.com/x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.proxy + " " + c.url);
        ProxyEnv env;
        env.set(c.variable, c.proxy);
        EXPECT_EQ(token_may_travel(c.url, "proxy.studio.lan"), c.allowed);
    }
    EXPECT_EQ(http::proxy_host("socks5h://u:p@[FD00::1]:1080"), "[fd00::1]");
    EXPECT_EQ(http::proxy_host("Proxy.Studio.LAN:3128"), "proxy.studio.lan");
}

TEST_F(RetouchTest, APublicProxyStopsTheRunBeforeAnyFrameMovesAndALoopbackOneCarriesIt) {
    const auto a = add_frame("a.jpg");
    ProxyEnv env;
    env.set("http_proxy", "http://203.0.113.9:3128");
    svc_.write_config(base_, {{"retouch_base", "http://10.77.0.1:8766"}});
    auto config = api::load_config(base_);
    ASSERT_TRUE(config);
    client_ = api::ApiClient::create(base_, *config);
    client_->set_token("tok-r");
    auto c = run();
    EXPECT_EQ(c.done_err.value_or(""),
              "Ретушь не начата: запросы к сервису ретуши http://10.77.0.1:8766 идут по http без "
              "шифрования через прокси-сервер 203.0.113.9 из переменных окружения (http_proxy, "
              "all_proxy), а он открыт в интернет — токен сессии через него не отправляется; "
              "нужен https, прокси в локальной сети или прямое соединение.");
    EXPECT_EQ(read(jpg() / "a.jpg"), a);
    EXPECT_FALSE(std::filesystem::exists(bak()));

    // The proxy that is named is the one the request goes through.
    standin::Server proxy;
    proxy.start();
    proxy.route_prefix("GET", "http://10.77.0.1:8766/",
                       [](const RecordedRequest&) { return Reply::json(R"({"items":{}})"); });
    env.set("http_proxy", proxy.url());
    const kev::ops::retouch::RetouchService service(*client_, retouch_base_of(*client_));
    ASSERT_TRUE(service.check_address());
    auto reply = service.status({"77/a.jpg#1"});
    ASSERT_TRUE(reply) << reply.error().top();
    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path.rfind("http://10.77.0.1:8766/retouch/status", 0), 0u) << seen[0].path;
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-r");
}

}  // namespace
}  // namespace kev::ops::retouch::test

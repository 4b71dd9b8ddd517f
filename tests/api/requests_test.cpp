#include "client_fixture.h"
#include "util/shown_text.h"

namespace {

using kev::ApiError;
using kev::http::Response;
using kev::standin::Reply;
using nlohmann::json;

// An empty content_type leaves the header out altogether, which lets the table cover a reply
// without a type.
Response response(int status, const std::string& content_type, const std::string& body) {
    Response r;
    r.status = static_cast<std::uint16_t>(status);
    if (!content_type.empty())
        r.headers.push_back({"Content-Type", content_type});
    r.body = body;
    return r;
}

const char* const kHtmlNotice =
    "сервер вернул HTML-страницу вместо ответа API — обычно это значит, что заказа (или другой "
    "сущности) нет на этом сервере";

TEST(ReplyParsing, Table) {
    struct Case {
        Response r;
        std::string value;  // compact JSON of the value, or the error's top text
        bool ok;
    };
    // With body_error set, the part that did arrive is dropped: the table expects an empty string,
    // not "part", and still a success.
    Response unreadable = response(200, "text/plain", "part");
    unreadable.body_error = "error decoding response body";
    // The control byte makes the header value unusable, so the body comes back as a plain string
    // although the value begins with application/json.
    Response bad_header = response(200, "application/json", "{}");
    bad_header.headers[0].value = "application/json\x01";
    // A 2xx body is parsed only under an application/json type in lower case; otherwise it becomes
    // a JSON string. For other statuses the text comes from a string "error" field or else the
    // whole body, except that 401 has its own fixed message. Text that starts with < after blanks
    // counts as HTML, even inside "error", and the status picks the notice. U+009B is escaped as a
    // control character, U+00A0 just past that range is not. Its literal is split because the 2
    // would otherwise join the hex escape.
    const Case cases[] = {
        {response(200, "application/json", R"({"b":1,"a":[2]})"), R"({"a":[2],"b":1})", true},
        {response(204, "application/json; charset=utf-8", " 5 "), "5", true},
        {response(200, "text/plain", "hello"), R"("hello")", true},
        {response(200, "", "raw"), R"("raw")", true},
        {bad_header, R"("{}")", true},
        {response(200, "APPLICATION/JSON", "{}"), R"("{}")", true},
        {unreadable, R"("")", true},
        {response(200, "application/json", ""), "сервер вернул не JSON", false},
        {response(200, "application/json", "{"), "сервер вернул не JSON", false},
        {response(401, "application/json", R"({"error":"x"})"),
         "сессия истекла — нужно войти заново", false},
        {response(500, "application/json", R"({"error":"сбой"})"), "сервер ответил 500: сбой",
         false},
        {response(400, "application/json", R"({"error":5})"), R"(сервер ответил 400: {"error":5})",
         false},
        {response(404, "text/html", "  \n<html>x</html>"),
         std::string("сервер ответил 404: ") + kHtmlNotice, false},
        {response(503, "application/json", R"({"error":"  <b>"})"),
         "сервер ответил 503: вместо ответа сервиса пришла HTML-страница шлюза — сервис за ним "
         "сейчас недоступен",
         false},
        // A gateway's page says the service did not answer, nothing of a missing order.
        {response(502, "text/html", "<html>Bad Gateway</html>"),
         "сервер ответил 502: вместо ответа сервиса пришла HTML-страница шлюза — сервис за ним "
         "не ответил вовремя",
         false},
        {response(504, "text/html", "\n<html>Gateway Time-out</html>"),
         "сервер ответил 504: вместо ответа сервиса пришла HTML-страница шлюза — сервис за ним "
         "не ответил вовремя",
         false},
        {response(302, "text/plain", "moved"), "сервер ответил 302: moved", false},
        // Server texts cannot clear the terminal or forge a log line of their own.
        {response(500, "application/json",
                  R"({"error":"сбой\u001b[2J\nсвязь с сервером восстановлена"})"),
         R"(сервер ответил 500: сбой\x1b[2J\nсвязь с сервером восстановлена)", false},
        {response(400, "text/plain", "bad\a\t\r\n\x7f"), R"(сервер ответил 400: bad\x07\t\r\n\x7f)",
         false},
        {response(400, "text/plain",
                  "c1 \xC2\x9B"
                  "2J, not c1 \xC2\xA0"),
         "сервер ответил 400: c1 \\u009b2J, not c1 \xC2\xA0", false},
    };
    for (const auto& c : cases) {
        auto v = kev::api::parse_api_response(c.r);
        ASSERT_EQ(v.ok(), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(v->dump(), c.value);
        } else {
            EXPECT_EQ(v.error().top(), c.value);
            // The failing rows with status 200 are bodies that are not JSON; the table makes no
            // claim about the class of that error.
            if (c.r.status != 200) {
                EXPECT_TRUE(v.error().is_api()) << c.value;
            }
        }
    }
}

TEST(UserErrorText, Rules) {
    using kev::api::user_error_text_of_message;
    const std::string gone = "данные на сервере уже недоступны (срок хранения истёк)";
    const std::string offline = "нет связи с сервером";
    struct Case {
        std::string in, out;
    };
    // Words such as timeout, refused, dns and tcp are matched in either case and collapse into the
    // offline text. "HTTP 404" at the front means the data is gone, but a 404 the server itself
    // explained keeps its wording, as does a message without a known word.
    const Case cases[] = {
        {"", ""},
        {"Operation TIMEOUT", offline},
        {"HTTP 404 Not Found при скачивании https://x/y", gone},
        {"нет связи с сервером: error sending request for url (https://a/b): refused", offline},
        {"сервер ответил 404: not found", "сервер ответил 404: not found"},
        {"Connection Refused", offline},
        {"dns lookup failed", offline},
        {"TCP reset", offline},
        {"Файл повреждён", "Файл повреждён"},
        // Digits of a port or of a path in the quoted address are no status.
        {"нет связи с сервером: error sending request for url (http://127.0.0.1:40412/api/x)",
         offline},
        {"error sending request for url (https://srv/api/404/copyfiles): timed out", offline},
        {"HTTP 404 Not Found при скачивании http://127.0.0.1:40404/f.jpg", gone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_error_text_of_message(c.in), c.out) << c.in;
    // The context becomes the outermost text and is shown as it stands; the "error sending
    // request" beneath it no longer turns the message into the offline one.
    kev::Error e("error sending request for url (https://a)");
    e.context("Не загружено");
    EXPECT_EQ(kev::api::user_error_text(e), "Не загружено");
    EXPECT_EQ(kev::api::user_error_text(kev::Error(ApiError::http(404, "нет"))),
              "сервер ответил 404: нет");
}

class Requests : public kev::testing::ClientTest {};

TEST_F(Requests, GenericRequestBuildsUrlMethodAndBody) {
    svc->site.route("*", "/api/lr/status", Reply::json(R"({"ok":1})"));
    auto& c = signed_in();
    ASSERT_TRUE(c.request("get", "lr/status", std::nullopt).ok());
    // The body is parsed and written out again, so blanks vanish and keys are sorted at both
    // levels. The leading slash does not double: this path and the one above reach the same
    // address.
    ASSERT_TRUE(c.request("POST", "/lr/status", R"( { "z" : 1, "a" : {"y":2,"b":3} } )").ok());
    auto sent = svc->site.requests_to("/api/lr/status");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].body, R"({"a":{"b":3,"y":2},"z":1})");
    EXPECT_EQ(sent[1].header("content-type"), "application/json");

    (void)c.request("GET", "", std::nullopt);  // empty path: site_base + "/"
    EXPECT_EQ(svc->site.requests_to("/api/").size(), 1u);
}

TEST_F(Requests, RejectedBeforeSending) {
    auto& c = signed_in();
    auto bad_method = c.request("PATCH", "lr/status", std::nullopt);
    ASSERT_FALSE(bad_method.ok());
    EXPECT_EQ(bad_method.error().top(), "неизвестный метод PATCH");
    auto bad_body = c.request("POST", "x", "{nope");
    ASSERT_FALSE(bad_body.ok());
    EXPECT_EQ(bad_body.error().top(), "тело не является валидным JSON");
    // Without a token both calls fail locally, whichever server they aim at. The empty request
    // lists below prove that nothing went out for the bad method or the bad body either.
    c.clear_token();
    for (auto r :
         {c.get_json(svc->primary_base() + "/a"), c.post_json(svc->site_base() + "/b", {})}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().api_error(), ApiError::unauthorized());
    }
    EXPECT_TRUE(svc->site.requests().empty());
    EXPECT_TRUE(svc->primary.requests().empty());
}

TEST_F(Requests, TokenGoesOnlyToTheServicesOwnOrigins) {
    // Stands for a server outside the service. It has to be reached through all three calls, since
    // each builds its own request.
    kev::standin::Server foreign;
    foreign.route("*", "/x", Reply::json("{}"));
    foreign.start();
    svc->primary.route("*", "/api/x", Reply::json("{}"));
    auto& c = signed_in();
    ASSERT_TRUE(c.request("GET", foreign.url() + "/x", std::nullopt).ok());
    ASSERT_TRUE(c.get_json(foreign.url() + "/x").ok());
    ASSERT_TRUE(c.post_json(foreign.url() + "/x", {{"a", 1}}).ok());
    ASSERT_TRUE(c.request("GET", svc->primary_base() + "/x", std::nullopt).ok());
    for (const auto& r : foreign.requests())
        EXPECT_EQ(r.header("authorization"), "") << r.method;
    // Without this count the loop above would also pass if no request had arrived.
    EXPECT_EQ(foreign.requests().size(), 3u);
    EXPECT_EQ(svc->primary.requests_to("/api/x").at(0).header("authorization"), "Bearer tok-1");

    // The origin decides, not the path: the reserve's bare address is own, while /api on the
    // foreign server is not. Another scheme is enough to make an address foreign.
    EXPECT_TRUE(c.is_own_url(svc->site_base() + "/z"));
    EXPECT_TRUE(c.is_own_url(svc->reserve.url()));
    EXPECT_FALSE(c.is_own_url(foreign.url() + "/api"));
    EXPECT_FALSE(c.is_own_url("https://127.0.0.1/api"));
    EXPECT_FALSE(c.is_own_url("ftp://127.0.0.1"));

    // These two only build a request and send nothing, so the headers are checked on the returned
    // object.
    auto upload =
        kev::api::build_template_upload_request(c, foreign.url() + "/u", "SLA", "t.sla", "sla");
    for (const auto& h : upload.headers)
        EXPECT_NE(h.name, "Authorization");
    auto get = c.authorized_get(foreign.url() + "/g");
    ASSERT_TRUE(get.ok());
    for (const auto& h : get->headers)
        EXPECT_NE(h.name, "Authorization");
}

TEST_F(Requests, OnlyHttpSchemesMakeAPathAbsolute) {
    svc->site.route("GET", "/api/httpfoo", Reply::json(R"({"site":1})"));
    auto& c = signed_in();
    // The path begins with "http" but has no "://", so it must be joined to the site address. A
    // check of the first four letters would take it for a full URL; the "site" value proves which
    // server answered.
    auto r = c.request("GET", "httpfoo", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ((*r)["site"], 1);
}

TEST_F(Requests, TemplateUploadIsMultipart) {
    svc->primary.route("POST", "/api/5/uploadtemplate", Reply::json(R"({"res":1})"));
    auto& c = signed_in();
    // The explicit length keeps the zero byte and what follows it; built from the bare literal,
    // the string would end after "S". The same bytes are looked for in the body below.
    auto req = kev::api::build_template_upload_request(
        c, svc->primary_base() + "/5/uploadtemplate", std::string("S\0LA", 4), "шаблон.sla", "sla");
    auto ct = kev::http::find_header(req.headers, "Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    // This has to stop the test on a mismatch, because substr() throws when the header is shorter
    // than the prefix.
    ASSERT_EQ(ct.rfind(prefix, 0), 0u) << ct;
    const std::string boundary = ct.substr(prefix.size());
    // Four groups of 16 characters joined by three hyphens make 67, with the hyphens at 16, 16 +
    // 17 = 33 and 33 + 17 = 50.
    ASSERT_EQ(boundary.size(), 4 * 16 + 3);
    for (std::size_t i : {16u, 33u, 50u})
        EXPECT_EQ(boundary[i], '-');
    EXPECT_NE(req.body.find("name=\"sla\""), std::string::npos);
    EXPECT_NE(req.body.find("application/octet-stream"), std::string::npos);
    EXPECT_NE(req.body.find(std::string("S\0LA", 4)), std::string::npos);
    // The callback returns the prepared request whatever address it is given, so the body sent is
    // the one just checked.
    auto reply = c.send_with_failover(req.url, [&](const std::string&) { return req; });
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(svc->primary.requests_to("/api/5/uploadtemplate").at(0).header("authorization"),
              "Bearer tok-1");
}

TEST_F(Requests, DownloadStatusesAndBody) {
    svc->primary.route("GET", "/api/f.jpg",
                       Reply::text(std::string("\xff\xd8jpg", 5), 200, "image/jpeg"));
    svc->primary.route("GET", "/api/gone.jpg", Reply::text("no", 404));
    svc->primary.route("GET", "/api/odd", Reply::text("?", 599));
    svc->primary.route("GET", "/api/auth", Reply::text("?", 401));
    auto& c = signed_in();
    EXPECT_EQ(c.download(svc->primary_base() + "/f.jpg").value_or(""),
              std::string("\xff\xd8jpg", 5));
    // Downloads carry no token, even to the service's own primary and with a signed-in client.
    EXPECT_EQ(svc->primary.requests_to("/api/f.jpg").at(0).header("authorization"), "");
    struct Case {
        std::string path, text;
        std::uint16_t status;
    };
    // A failed download is not an API error: 401 does not become the expired-session message, and
    // the text names the status and the full address. 599 has no registered reason phrase, hence
    // the placeholder. download_error_status() must still recover the number from the error.
    for (const Case& k : {Case{"/gone.jpg", "HTTP 404 Not Found при скачивании ", 404},
                          Case{"/odd", "HTTP 599 <unknown status code> при скачивании ", 599},
                          Case{"/auth", "HTTP 401 Unauthorized при скачивании ", 401}}) {
        const std::string url = svc->primary_base() + k.path;
        auto r = c.download(url);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().top(), k.text + url);
        EXPECT_FALSE(r.error().is_api());
        EXPECT_EQ(kev::api::download_error_status(r.error()), k.status);
    }
    EXPECT_EQ(kev::api::user_error_text(c.download(svc->primary_base() + "/gone.jpg").error()),
              "данные на сервере уже недоступны (срок хранения истёк)");

    // Both servers must be down, because a download fails over too and would otherwise get its
    // answer from the reserve. With no HTTP reply there is no status to recover.
    svc->primary.stop();
    svc->reserve.stop();
    auto offline = c.download(svc->primary_base() + "/f.jpg");
    ASSERT_FALSE(offline.ok());
    EXPECT_FALSE(kev::api::download_error_status(offline.error()));
    EXPECT_EQ(
        offline.error().top().rfind("нет связи с сервером: error sending request for url (", 0), 0u)
        << offline.error().top();
    EXPECT_FALSE(offline.error().is_api());
}

TEST_F(Requests, SendAndParseSendsOnceWithoutFailover) {
    svc->primary.stop();
    auto& c = signed_in();
    auto req = c.authorized_get(svc->primary_base() + "/getalbumphotos");
    ASSERT_TRUE(req.ok());
    // Unlike send_with_failover(), this sends the request as built. The reserve is running, yet it
    // sees nothing, and the client does not switch to it after the failure.
    auto r = c.send_and_parse(*req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().api_error()->kind, ApiError::Kind::Network);
    EXPECT_FALSE(c.on_reserve());
    EXPECT_TRUE(svc->reserve.requests().empty());
}

// A server that took the request and never answered may have acted on it: the studio reads
// that it did not answer, not that nothing was sent; one that refused it reads the latter.
TEST_F(Requests, NoAnswerAndNotSentReadDifferently) {
    kev::standin::Reply hang;
    hang.fault = kev::standin::Fault::Hang;
    svc->site.route("GET", "/api/albums", hang);
    auto& c = signed_in();
    // The server accepts the connection and stays silent, so the call ends by time-out after the
    // request has left.
    auto silent = c.albums(1);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(kev::text::shown_text(silent.error().top()),
              "нет связи с сервером: сервер не ответил на отправленный запрос (" +
                  svc->site_base() + "/albums?page=1): истекло время ожидания");
    // The short text for the user is the generic offline one; the difference between unanswered
    // and unsent shows only in the shown_text() form.
    EXPECT_EQ(kev::api::user_error_text(silent.error()), "нет связи с сервером");

    const std::string site = svc->site_base();
    svc->site.stop();
    // The same call now meets a refused connection, so nothing can have left and the wording
    // changes to "not sent".
    auto refused = c.albums(1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(kev::text::shown_text(refused.error().top()),
              "нет связи с сервером: запрос не отправлен (" + site +
                  "/albums?page=1): сервер отклонил соединение");
}

}  // namespace

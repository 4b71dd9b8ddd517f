#include <gtest/gtest.h>

#include "util/http/http_client.h"

namespace kev::http {
namespace {

TEST(HttpText, MultipartBytes) {
    const auto body = build_multipart(
        {{"sla", "template.sla", "application/octet-stream", std::string("a\0b", 3)},
         {"album", "", "", "42"}},
        "b1-b2");
    EXPECT_EQ(body.content_type, "multipart/form-data; boundary=b1-b2");
    const std::string expected = std::string(
                                     "--b1-b2\r\n"
                                     "Content-Disposition: form-data; name=\"sla\"; "
                                     "filename=\"template.sla\"\r\n"
                                     "Content-Type: application/octet-stream\r\n"
                                     "\r\n"
                                     "a") +
                                 std::string(1, '\0') +
                                 "b\r\n"
                                 "--b1-b2\r\n"
                                 "Content-Disposition: form-data; name=\"album\"\r\n"
                                 "\r\n"
                                 "42\r\n"
                                 "--b1-b2--\r\n";
    EXPECT_EQ(body.bytes, expected);
}

TEST(HttpText, MultipartNamesCannotBreakTheHeader) {
    const auto body = build_multipart({{"x", "a\"b\r\nEvil: 1", "", "d"}}, "B");
    EXPECT_EQ(body.bytes.find("\r\nEvil"), std::string::npos);
    EXPECT_NE(body.bytes.find("filename=\"a%22b%0D%0AEvil: 1\""), std::string::npos);
}

TEST(HttpText, StatusWithReason) {
    EXPECT_EQ(status_with_reason(200), "200 OK");
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
    EXPECT_EQ(status_with_reason(0), "0 <unknown status code>");
}

TEST(HttpText, FindHeaderIgnoresCase) {
    const Headers h{{"Content-Type", "a"}, {"content-type", "b"}, {"X-Y", ""}};
    EXPECT_EQ(find_header(h, "CONTENT-TYPE"), "a");
    EXPECT_EQ(find_header(h, "x-y"), "");
    EXPECT_FALSE(find_header(h, "Content-Length"));
}

TEST(HttpText, OriginTable) {
    struct Case {
        const char* url;
        std::optional<Origin> origin;
    };
    const Case cases[] = {
        {"https://Srv2.Vistrel.RU/api/x", Origin{"https", "srv2.vistrel.ru", 443}},
        {"HTTP://example.org", Origin{"http", "example.org", 80}},
        {"http://127.0.0.1:8080/a?b#c", Origin{"http", "127.0.0.1", 8080}},
        {"https://user:pw@host.ru:444/", Origin{"https", "host.ru", 444}},
        {"http://[::1]:9000/x", Origin{"http", "[::1]", 9000}},
        {"https://[FE80::1]", Origin{"https", "[fe80::1]", 443}},
        {"http://host?q=1", Origin{"http", "host", 80}},
        {"ftp://host/x", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"/api/relative", std::nullopt},
        {"http://", std::nullopt},
        {"http://host:99999/", std::nullopt},
        {"http://host:8a/", std::nullopt},
        {"http://[::1/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
    }
}

}  // namespace
}  // namespace kev::http

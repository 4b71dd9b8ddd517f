#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>

#include "util/http/http_client.h"
#include "util/http/multipart.h"
#include "util/http/transfer_errors.h"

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
    // A quote is escaped as the retouching service reads a frame's name; a line break cannot be.
    EXPECT_NE(body.bytes.find("filename=\"a\\\"b%0D%0AEvil: 1\""), std::string::npos);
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

// Network failures must carry a word the service client's error rule recognises.
TEST(HttpText, TransferCausesNameTheFailure) {
    struct Case {
        CURLcode code;
        const char* errbuf;
        int os_errno;
        const char* expected;
    };
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, "Failed to connect", ECONNREFUSED,
         "tcp connect error: connection refused"},
        {CURLE_COULDNT_CONNECT, "Failed to connect", ETIMEDOUT,
         "tcp connect error: connection timed out"},
        {CURLE_COULDNT_CONNECT, "Weird", 0, "tcp connect error: weird"},
        {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 300 ms", 0, "operation timed out"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: x.invalid", 0,
         "dns error: failed to lookup address information: could not resolve host: x.invalid"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem", 0,
         "tls error: SSL certificate problem"},
        // a name at the start keeps its capitals
        {CURLE_SSL_CONNECT_ERROR, "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version", 0,
         "tls error: OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version"},
        {CURLE_SSL_CONNECT_ERROR, "GnuTLS recv error (-110)", 0,
         "tls error: GnuTLS recv error (-110)"},
        {CURLE_GOT_NOTHING, "", 0, "connection closed before message completed"},
        {CURLE_SEND_ERROR, "", 0, "connection error: failed sending data to the peer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transfer_cause(c.code, c.errbuf, c.os_errno), c.expected) << c.code;
    }
    EXPECT_EQ(body_error_text(CURLE_OPERATION_TIMEDOUT, ""),
              "error decoding response body: operation timed out");
    EXPECT_EQ(body_error_text(CURLE_PARTIAL_FILE, "transfer closed"),
              "error decoding response body: connection closed before message completed");
}

}  // namespace
}  // namespace kev::http

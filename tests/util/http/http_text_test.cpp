/*
 * Compares the text-producing helpers of the HTTP layer with exact literals, without opening a
 * connection. One group covers what goes out or comes in: multipart bodies, status lines, header
 * lookup and the origin taken from a URL. The other feeds libcurl result codes, error-buffer text
 * and errno values to transfer_cause and body_error_text, first as a table of wordings, then as a
 * sweep whose output also passes through shown_text. Both tests of that second group set
 * https_proxy beforehand, because the wording of proxy failures takes the proxy's host from the
 * environment.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>

#include "support/scoped_env.h"
#include "util/http/http_client.h"
#include "util/http/multipart.h"
#include "util/http/transfer_errors.h"
#include "util/shown_text.h"

namespace kev::http {
namespace {

// Covers both kinds of part. A part with a file name and type gets a filename attribute and a
// Content-Type line, while one with both left empty gets neither. The explicit length 3 keeps the
// NUL inside "a\0b", showing that content is copied by size and not as a C string.
TEST(HttpText, MultipartBytes) {
    const auto body = build_multipart(
        {{"sla", "template.sla", "application/octet-stream", std::string("a\0b", 3)},
         {"album", "", "", "42"}},
        "b1-b2");
    EXPECT_EQ(body.content_type, "multipart/form-data; boundary=b1-b2");
    // Joined from three pieces because a string built from a plain literal would end at its first
    // NUL byte. The closing boundary carries two extra dashes, as multipart requires.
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
    // A raw CR LF inside the file name would end the Content-Disposition line and turn "Evil: 1"
    // into a header of the part. The escaped form keeps it all on one line: the quote becomes \"
    // and the break becomes %0D%0A.
    EXPECT_EQ(body.bytes.find("\r\nEvil"), std::string::npos);
    // A quote is escaped as the retouching service reads a frame's name; a line break cannot be.
    EXPECT_NE(body.bytes.find("filename=\"a\\\"b%0D%0AEvil: 1\""), std::string::npos);
}

TEST(HttpText, StatusWithReason) {
    EXPECT_EQ(status_with_reason(200), "200 OK");
    EXPECT_EQ(status_with_reason(404), "404 Not Found");
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    // A code without a known reason still keeps its number, so the text stays useful for 599 and
    // for 0.
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
    EXPECT_EQ(status_with_reason(0), "0 <unknown status code>");
}

TEST(HttpText, FindHeaderIgnoresCase) {
    // With two spellings of one name the first entry wins, hence "a" and not "b". X-Y is present
    // with an empty value, which has to stay distinct from a header that is absent.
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
    // Scheme and host come out in lower case, a missing port becomes 443 or 80 by scheme, and user
    // info, path, query and fragment are dropped. IPv6 hosts keep their brackets. There is no
    // origin for another scheme, a relative path, an empty host, a port above 65535 such as 99999,
    // a port with a letter in it, or an unclosed bracket.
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

// Network failures carry a word the service client's error rule recognises, then a Russian
// detail naming the host, the proxy or the file at fault; libcurl's buffer only tells the
// certificate faults apart and is never quoted.
TEST(HttpText, TransferCausesNameTheFailure) {
    kev::testing::ScopedEnv env;
    // Must be set before the calls below: the rows for a failed proxy expect proxy.studio.lan,
    // which appears nowhere in the place passed in.
    env.set("https_proxy", "http://proxy.studio.lan:3128");
    // Messages name just the host, srv.example, without port or path. The second member is the CA
    // file quoted when libcurl cannot read it.
    const TransferPlace place{"https://srv.example:8443/api/login", "/etc/kev/ca.pem"};
    struct Case {
        CURLcode code;
        const char* errbuf;
        int os_errno;
        const char* expected;
    };
    // For a failed connect, errno picks the wording: refused and timed out have fixed phrases,
    // another value gives the system's text with its number, and 0 falls back to a sentence naming
    // the host. The numbers 97 and 32 are Linux errno values. Certificate rows share one code and
    // differ by buffer text; "self-signed certificate in certificate chain" contains the shorter
    // self-signed phrase yet means an unknown issuer, so the longer phrase has to be told apart
    // from it.
    const Case cases[] = {
        {CURLE_COULDNT_CONNECT, "Failed to connect", ECONNREFUSED,
         "tcp connect error: connection refused"},
        {CURLE_COULDNT_CONNECT, "Failed to connect", ETIMEDOUT,
         "tcp connect error: connection timed out"},
        {CURLE_COULDNT_CONNECT, "Weird", 0,
         "tcp connect error: соединение с srv.example не установлено"},
        {CURLE_COULDNT_CONNECT, "Weird", EAFNOSUPPORT,
         "tcp connect error: Address family not supported by protocol (os error 97)"},
        {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 300 ms", 0, "operation timed out"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: srv.example", 0,
         "dns error: failed to lookup address information: имя srv.example не найдено"},
        {CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: proxy.studio.lan", 0,
         "dns error: could not resolve proxy: proxy.studio.lan из переменных окружения "
         "http_proxy, https_proxy, all_proxy"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", 0,
         "tls error: сертификат сервера самоподписанный, компьютер ему не доверяет"},
        {CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem: unable to get local issuer certificate", 0,
         "tls error: сертификат сервера выдал центр сертификации, которому компьютер не "
         "доверяет"},
        {CURLE_PEER_FAILED_VERIFICATION,
         "SSL certificate problem: self-signed certificate in certificate chain", 0,
         "tls error: сертификат сервера выдал центр сертификации, которому компьютер не "
         "доверяет"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: certificate has expired", 0,
         "tls error: срок действия сертификата сервера истёк"},
        {CURLE_PEER_FAILED_VERIFICATION,
         "SSL: no alternative certificate subject name matches target host name 'srv.example'", 0,
         "tls error: сертификат сервера выдан не на имя srv.example"},
        {CURLE_PEER_FAILED_VERIFICATION, "", 0, "tls error: сертификат сервера не прошёл проверку"},
        {CURLE_SSL_CACERT_BADFILE, "error setting certificate file: /etc/kev/ca.pem", 0,
         "tls error: не читается файл доверенных сертификатов /etc/kev/ca.pem"},
        {CURLE_SSL_CONNECT_ERROR,
         "OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number", 0,
         "tls error: сервер srv.example отвечает не по https"},
        {CURLE_SSL_CONNECT_ERROR, "GnuTLS recv error (-110)", 0,
         "tls error: не удалось договориться о шифровании с сервером srv.example"},
        {CURLE_GOT_NOTHING, "", 0, "connection closed before message completed"},
        {CURLE_SEND_ERROR, "", 0, "connection error: данные не ушли на сервер"},
        {CURLE_SEND_ERROR, "", EPIPE, "connection error: Broken pipe (os error 32)"},
        {CURLE_PROXY, "", 0,
         "connection error: прокси-сервер proxy.studio.lan из переменных окружения http_proxy, "
         "https_proxy, all_proxy не пропустил запрос"},
        // An address the client sends is http or https: another protocol is the reply's.
        {CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed", 0,
         "connection error: сервер ответил не по протоколу HTTP"},
        {CURLE_BAD_FUNCTION_ARGUMENT, "", 0, "connection error: сбой передачи данных (код 43)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transfer_cause(c.code, c.errbuf, c.os_errno, place), c.expected) << c.code;
    }
    // The same code with an ftp address blames the address instead of the reply, so the scheme of
    // the URL in the place decides between the two meanings.
    EXPECT_EQ(transfer_cause(CURLE_UNSUPPORTED_PROTOCOL, "", 0, {"ftp://srv.example/api", ""}),
              "builder error: адрес не начинается с http:// или https://");
    // While a body is being read the cause keeps its wording and gains another prefix. A partial
    // file reads the same as CURLE_GOT_NOTHING does in the table above.
    EXPECT_EQ(body_error_text(CURLE_OPERATION_TIMEDOUT, "", place),
              "error decoding response body: operation timed out");
    EXPECT_EQ(body_error_text(CURLE_PARTIAL_FILE, "transfer closed", place),
              "error decoding response body: connection closed before message completed");
    EXPECT_EQ(body_error_text(CURLE_BAD_CONTENT_ENCODING, "Unrecognized content encoding", place),
              "error decoding response body: ответ сервера сжат неизвестным способом");
}

// Whatever code libcurl ends a transfer with, and whatever its buffer says, the text the
// studio reads holds no Latin word but the address, the file and the program's own names.
TEST(HttpText, NoCodeLeavesTheLibrarysEnglishInTheShownText) {
    kev::testing::ScopedEnv env;
    env.set("https_proxy", "http://proxy.studio.lan:3128");
    const std::string url = "https://srv.example:8443/api/login";
    const TransferPlace place{url, "/etc/kev/ca.pem"};
    // Returns an empty string when no Latin letter is left, otherwise the leftover text, so a
    // failed expectation prints the offending words. The order of the names matters: the full URL
    // goes before its host, or "/api/login" would remain, and https_proxy goes before https, or
    // "_proxy" would remain.
    const auto latin_left = [&](std::string shown) {
        for (const std::string_view ours :
             {std::string_view(url), std::string_view("srv.example"),
              std::string_view("/etc/kev/ca.pem"), std::string_view("proxy.studio.lan"),
              std::string_view("http_proxy"), std::string_view("https_proxy"),
              std::string_view("all_proxy"), std::string_view("http://"),
              std::string_view("https://"), std::string_view("https"), std::string_view("HTTP")}) {
            // Searches from the start after each erase, since removing a piece can join its
            // neighbours into a new match. No name is empty, so the text shrinks every time and
            // the loop ends.
            for (auto at = shown.find(ours); at != std::string::npos; at = shown.find(ours))
                shown.erase(at, ours.size());
        }
        // Only ASCII letters are looked for. The bytes of Cyrillic letters in UTF-8 are all 0x80
        // or above and cannot match.
        const auto latin =
            shown.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        return latin == std::string::npos ? std::string() : shown;
    };
    // Starts at 1 because 0 is CURLE_OK, and stops before CURL_LAST, which marks the end of the
    // codes.
    for (int code = 1; code < CURL_LAST; ++code) {
        const char* library = curl_easy_strerror(static_cast<CURLcode>(code));
        // Each code meets an empty buffer, libcurl's own sentence for it, and a resolver message
        // that mostly does not belong to it. Quoting the buffer would let the word "leak" through.
        for (const char* errbuf : {"", library, "Could not resolve host: leak"}) {
            // Zero stands for no system error, ECONNREFUSED has a fixed phrase, and EPIPE brings
            // in the system's English text on a send error.
            for (const int os_errno : {0, ECONNREFUSED, EPIPE}) {
                // The raw text still holds English such as "tcp connect error", so the check is
                // made on what shown_text returns, with the prefix for the address included.
                const std::string sent =
                    send_error_prefix(url) + transfer_cause(code, errbuf, os_errno, place);
                EXPECT_EQ(latin_left(text::shown_text(sent)), "") << code << " " << sent;
            }
            // This function takes no errno, so it runs once per buffer, outside the inner loop.
            const std::string body = body_error_text(code, errbuf, place);
            EXPECT_EQ(latin_left(text::shown_text(body)), "") << code << " " << body;
        }
    }
}

}  // namespace
}  // namespace kev::http

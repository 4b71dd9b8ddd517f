/*
 * Turns a libcurl result code, its error buffer and the system errno into the text of a failed
 * request. Each code is first tried as a TLS fault, then as a connection fault, which gives a
 * Cause of fixed English words plus an optional Russian detail. transfer_cause joins the two,
 * while body_error_text puts its own prefix in front and prefers the detail alone. No state is
 * kept between calls.
 */
#include "util/http/transfer_errors.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "util/file_io.h"
#include "util/http/http_client.h"
#include "util/http/proxy.h"

namespace kev::http {

namespace {

// The program's words for a failure (what the error rule and the output step read), and the
// Russian detail after them; a cause without detail is the words alone.
struct Cause {
    // A view, so it must point at text that outlives the Cause; here it is set from literals and
    // the constants below.
    std::string_view words;
    std::string detail;
};

constexpr std::string_view CONNECT = "tcp connect error: ";
constexpr std::string_view TLS = "tls error: ";
constexpr std::string_view CONNECTION = "connection error: ";
constexpr std::string_view BUILDER = "builder error: ";

// A null buffer matches nothing, so callers fall through to their general text. The match is
// case-sensitive.
bool buffer_says(const char* errbuf, const char* words) {
    return errbuf && std::strstr(errbuf, words) != nullptr;
}

// Falls back to the whole URL when it has no origin, so that the message still names something.
std::string host_of(std::string_view url) {
    const auto origin = origin_of(url);
    return origin ? origin->host : std::string(url);
}

// The proxy a request went through, which the studio sets in the environment.
std::string proxy_of(std::string_view url) {
    // Worked out again from the environment, by the same proxy_for rules. Only the host is shown,
    // so a user name and password in the proxy address stay out of the message. Without a host,
    // the text names just the variables.
    const std::string host = proxy_host(proxy_for(url));
    return fmt::format("{}{}из переменных окружения http_proxy, https_proxy, all_proxy", host,
                       host.empty() ? "" : " ");
}

// Common errno values get complete English words and no detail. The rest put the system's text
// behind the CONNECT prefix, which ends in a colon and a space for that purpose.
Cause connect_cause(int os_errno, const TransferPlace& place) {
    switch (os_errno) {
        case ECONNREFUSED:
            return {"tcp connect error: connection refused", {}};
        case ETIMEDOUT:
            return {"tcp connect error: connection timed out", {}};
        case ENETUNREACH:
            return {"tcp connect error: network is unreachable", {}};
        case EHOSTUNREACH:
            return {"tcp connect error: no route to host", {}};
        case ECONNRESET:
            return {"tcp connect error: connection reset by peer", {}};
        // No system error was recorded, so the detail names the host instead.
        case 0:
            return {CONNECT, fmt::format("соединение с {} не установлено", host_of(place.url))};
        default:
            return {CONNECT, fileio::errno_text(os_errno)};
    }
}

// What the certificate check found, as far as libcurl's buffer tells it; the buffer only
// chooses among these texts and is never shown itself.
std::string certificate_fault(const char* errbuf, std::string_view url) {
    if (buffer_says(errbuf, "has expired"))
        return "срок действия сертификата сервера истёк";
    if (buffer_says(errbuf, "not yet valid"))
        return "срок действия сертификата сервера ещё не начался — проверьте дату и время на "
               "компьютере";
    // Must stay ahead of the self-signed test: OpenSSL's "self-signed certificate in certificate
    // chain" holds both phrases and means an untrusted authority, not a server that signed its own
    // certificate.
    if (buffer_says(errbuf, "in certificate chain") ||
        buffer_says(errbuf, "unable to get local issuer") ||
        buffer_says(errbuf, "unable to get issuer"))
        return "сертификат сервера выдал центр сертификации, которому компьютер не доверяет";
    // OpenSSL writes this with a hyphen or a blank, depending on its version.
    if (buffer_says(errbuf, "self-signed") || buffer_says(errbuf, "self signed"))
        return "сертификат сервера самоподписанный, компьютер ему не доверяет";
    if (buffer_says(errbuf, "subject name"))
        return fmt::format("сертификат сервера выдан не на имя {}", host_of(url));
    if (buffer_says(errbuf, "revoked"))
        return "сертификат сервера отозван";
    // Reached when the buffer is null, empty or says something else.
    return "сертификат сервера не прошёл проверку";
}

// A row of the two tables below; detail points at a literal, so text_of may hand it out without
// copying.
struct CodeText {
    CURLcode code;
    const char* detail;
};

// The TLS faults whose code alone says what happened.
constexpr CodeText TLS_FAULTS[] = {
    {CURLE_SSL_CERTPROBLEM, "сертификат клиента не принят"},
    {CURLE_SSL_CLIENTCERT, "сервер требует сертификат клиента"},
    {CURLE_SSL_CIPHER, "у программы и сервера нет общего способа шифрования"},
    {CURLE_SSL_CRL_BADFILE, "не читается список отозванных сертификатов"},
    {CURLE_SSL_ISSUER_ERROR, "сертификат сервера выдан не тем центром сертификации"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "ключ сервера не тот, что ожидался"},
    {CURLE_SSL_INVALIDCERTSTATUS, "статус сертификата сервера не подтверждён"},
    {CURLE_SSL_SHUTDOWN_FAILED, "защищённое соединение закрылось с ошибкой"},
    {CURLE_SSL_ENGINE_NOTFOUND, "модуль шифрования не запустился"},
    {CURLE_SSL_ENGINE_SETFAILED, "модуль шифрования не запустился"},
    {CURLE_SSL_ENGINE_INITFAILED, "модуль шифрования не запустился"},
};

// The other faults of a connection that its code alone names.
constexpr CodeText CONNECTION_FAULTS[] = {
    {CURLE_WEIRD_SERVER_REPLY, "сервер ответил не по протоколу HTTP"},
    {CURLE_HTTP2, "сбой протокола HTTP в соединении с сервером"},
    {CURLE_HTTP2_STREAM, "сбой протокола HTTP в соединении с сервером"},
    {CURLE_HTTP3, "сбой протокола HTTP в соединении с сервером"},
    {CURLE_PARTIAL_FILE, "ответ сервера пришёл не целиком"},
    {CURLE_BAD_CONTENT_ENCODING, "ответ сервера сжат неизвестным способом"},
    {CURLE_READ_ERROR, "данные для отправки не прочитались"},
    {CURLE_WRITE_ERROR, "передачу остановила программа"},
    {CURLE_ABORTED_BY_CALLBACK, "передачу остановила программа"},
    {CURLE_OUT_OF_MEMORY, "не хватило памяти"},
};

// N is deduced from the array, so a table can grow without a separate count. A code that isn't in
// the table gives nullptr, which callers test before using the text.
template <std::size_t N>
const char* text_of(const CodeText (&table)[N], CURLcode code) {
    for (const auto& entry : table) {
        if (entry.code == code)
            return entry.detail;
    }
    return nullptr;
}

// The TLS detail of code, or nothing when code is no TLS fault.
std::optional<std::string> tls_detail(CURLcode code, const char* errbuf,
                                      const TransferPlace& place) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
            return certificate_fault(errbuf, place.url);
        case CURLE_SSL_CACERT_BADFILE:
            // With no file of its own to name, the message speaks of the system's certificates.
            return place.ca_file.empty()
                       ? std::string("не читаются доверенные сертификаты системы")
                       : fmt::format("не читается файл доверенных сертификатов {}", place.ca_file);
        case CURLE_SSL_CONNECT_ERROR:
            // OpenSSL reports this when the reply isn't TLS at all, as when an https address
            // reaches a plain http port.
            if (buffer_says(errbuf, "wrong version number"))
                return fmt::format("сервер {} отвечает не по https", host_of(place.url));
            return fmt::format("не удалось договориться о шифровании с сервером {}",
                               host_of(place.url));
        default:
            if (const char* detail = text_of(TLS_FAULTS, code))
                return detail;
            // nullopt sends cause_of on to its own switch; an empty string would count as a TLS
            // fault without detail.
            return std::nullopt;
    }
}

Cause cause_of(int code_value, const char* errbuf, int os_errno, const TransferPlace& place) {
    const auto code = static_cast<CURLcode>(code_value);
    // TLS comes first, so a code that tls_detail claims never reaches the switch below.
    if (auto tls = tls_detail(code, errbuf, place))
        return {TLS, std::move(*tls)};
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            return connect_cause(os_errno, place);
        case CURLE_OPERATION_TIMEDOUT:
            return {"operation timed out", {}};
        case CURLE_COULDNT_RESOLVE_HOST:
            return {"dns error: failed to lookup address information: ",
                    fmt::format("имя {} не найдено", host_of(place.url))};
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {"dns error: could not resolve proxy: ", proxy_of(place.url)};
        case CURLE_PROXY:
            return {CONNECTION,
                    fmt::format("прокси-сервер {} не пропустил запрос", proxy_of(place.url))};
        case CURLE_SEND_ERROR:
            // Uses the system's text when errno is set; body_error_text passes 0 and so gets the
            // general one.
            return {CONNECTION,
                    os_errno ? fileio::errno_text(os_errno) : "данные не ушли на сервер"};
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return {"connection closed before message completed", {}};
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The client sends only http and https: with such an address, it is the reply
            // that spoke another protocol.
            if (origin_of(place.url))
                return {CONNECTION, "сервер ответил не по протоколу HTTP"};
            // Reached only when origin_of finds no http or https origin in the address.
            return {BUILDER, "адрес не начинается с http:// или https://"};
        case CURLE_URL_MALFORMAT:
            return {BUILDER, "адрес записан с ошибкой"};
        default:
            if (const char* detail = text_of(CONNECTION_FAULTS, code))
                return {CONNECTION, detail};
            // A code without a text of its own keeps its number in the message, so the failure can
            // still be told apart.
            return {CONNECTION, fmt::format("сбой передачи данных (код {})", code_value)};
    }
}

std::string joined(const Cause& cause) {
    return std::string(cause.words) + cause.detail;
}

}  // namespace

// Ends in a colon and a blank, ready for a cause to be appended; the URL goes in unchanged.
std::string send_error_prefix(const std::string& url) {
    return "error sending request for url (" + url + "): ";
}

std::string no_answer_prefix(const std::string& url) {
    return "error awaiting response for url (" + url + "): ";
}

std::string transfer_cause(int code, const char* errbuf, int os_errno, const TransferPlace& place) {
    return joined(cause_of(code, errbuf, os_errno, place));
}

// Words a failure in the reply's body. A timeout and a broken connection get fixed English
// endings, and the rest go through cause_of.
std::string body_error_text(int code, const char* errbuf, const TransferPlace& place) {
    switch (static_cast<CURLcode>(code)) {
        case CURLE_OPERATION_TIMEDOUT:
            return "error decoding response body: operation timed out";
        // Here a reply cut short reads like a closed connection, while transfer_cause gives the
        // same code the Russian detail from CONNECTION_FAULTS.
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return "error decoding response body: connection closed before message completed";
        default: {
            // The detail replaces the cause's own words, so two prefixes don't pile up:
            // CURLE_WRITE_ERROR gives "error decoding response body: передачу остановила
            // программа", without "connection error: ". A cause with no detail falls back to its
            // words.
            const Cause cause = cause_of(code, errbuf, 0, place);
            return "error decoding response body: " +
                   (cause.detail.empty() ? joined(cause) : cause.detail);
        }
    }
}

}  // namespace kev::http

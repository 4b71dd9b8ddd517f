#include "util/http/transfer_errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kev::http {

namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

// libcurl's texts start with a capital letter and may end with a line break; the
// description reads as one lower-case clause. A first word with capitals inside ("SSL",
// "OpenSSL/3.0.19:") is a name and keeps its letters.
std::string clause(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    const std::string_view first_word = std::string_view(s).substr(0, s.find(' '));
    if (!s.empty() && is_upper(s[0]) &&
        std::none_of(first_word.begin() + 1, first_word.end(), is_upper)) {
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    }
    return s;
}

std::string curl_text(int code, const char* errbuf) {
    if (errbuf && errbuf[0]) {
        return clause(errbuf);
    }
    return clause(curl_easy_strerror(static_cast<CURLcode>(code)));
}

std::string connect_cause(int os_errno, const char* errbuf) {
    switch (os_errno) {
        case ECONNREFUSED:
            return "tcp connect error: connection refused";
        case ETIMEDOUT:
            return "tcp connect error: connection timed out";
        case ENETUNREACH:
            return "tcp connect error: network is unreachable";
        case EHOSTUNREACH:
            return "tcp connect error: no route to host";
        case ECONNRESET:
            return "tcp connect error: connection reset by peer";
        default:
            break;
    }
    return "tcp connect error: " + curl_text(CURLE_COULDNT_CONNECT, errbuf);
}

}  // namespace

std::string send_error_prefix(const std::string& url) {
    return "error sending request for url (" + url + "): ";
}

std::string no_answer_prefix(const std::string& url) {
    return "error awaiting response for url (" + url + "): ";
}

std::string transfer_cause(int code, const char* errbuf, int os_errno) {
    switch (static_cast<CURLcode>(code)) {
        case CURLE_COULDNT_CONNECT:
            return connect_cause(os_errno, errbuf);
        case CURLE_OPERATION_TIMEDOUT:
            return "operation timed out";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "dns error: failed to lookup address information: " + curl_text(code, errbuf);
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "dns error: could not resolve proxy: " + curl_text(code, errbuf);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return "tls error: " + curl_text(code, errbuf);
        case CURLE_SEND_ERROR:
            return "connection error: " + curl_text(code, errbuf);
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return "connection closed before message completed";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "builder error: " + curl_text(code, errbuf);
        default:
            return curl_text(code, errbuf);
    }
}

std::string body_error_text(int code, const char* errbuf) {
    switch (static_cast<CURLcode>(code)) {
        case CURLE_OPERATION_TIMEDOUT:
            return "error decoding response body: operation timed out";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return "error decoding response body: connection closed before message completed";
        default:
            return "error decoding response body: " + curl_text(code, errbuf);
    }
}

}  // namespace kev::http

// One-line descriptions of failed transfers. Their leading words are the program's own, worded
// so that the service client's error rule recognises network failures by them ("connection
// refused", "timed out", "dns") and the output step (util/shown_text.h) puts them in Russian;
// the detail after them is Russian already, chosen by libcurl's code and naming the host, the
// proxy or the file at fault. libcurl's own English never reaches them.
#pragma once

#include <string>
#include <string_view>

namespace kev::http {

// "error sending request for url (URL): ": the request did not leave whole.
std::string send_error_prefix(const std::string& url);
// "error awaiting response for url (URL): ": the request left whole and no status line came
// back, so the service may have applied it.
std::string no_answer_prefix(const std::string& url);

// Where a failed request went: the URL it was sent to (its host, and the proxy the environment
// names for it) and the extra CA file the client trusts (empty when none).
struct TransferPlace {
    std::string_view url;
    std::string_view ca_file;
};

// Why a request got no response. code is a CURLcode, errbuf libcurl's error buffer (may be
// empty; it only tells certificate faults apart), os_errno the socket error libcurl saw.
std::string transfer_cause(int code, const char* errbuf, int os_errno, const TransferPlace& place);

// Why reading a body failed after the status line arrived.
std::string body_error_text(int code, const char* errbuf, const TransferPlace& place);

}  // namespace kev::http

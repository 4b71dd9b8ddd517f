// One-line descriptions of failed transfers, worded so that the service client's error
// rule recognises network failures by their words ("connection refused", "timed out", "dns").
#pragma once

#include <string>

namespace kev::http {

// "error sending request for url (URL): ": the request did not leave whole.
std::string send_error_prefix(const std::string& url);
// "error awaiting response for url (URL): ": the request left whole and no status line came
// back, so the service may have acted on it.
std::string no_answer_prefix(const std::string& url);

// Why a request got no response. code is a CURLcode, errbuf libcurl's error buffer (may be
// empty), os_errno the socket error libcurl saw.
std::string transfer_cause(int code, const char* errbuf, int os_errno);

// Why reading a body failed after the status line arrived.
std::string body_error_text(int code, const char* errbuf);

}  // namespace kev::http

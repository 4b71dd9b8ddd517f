// libcurl's callbacks of one transfer: the head line by line, the body into memory or to the
// caller's handlers, and a request body read from its source. Internal to the HTTP client.
#pragma once

#include <chrono>
#include <cstddef>

#include "util/http/http_client.h"

namespace kev::http::detail {

using Clock = std::chrono::steady_clock;

// What a running transfer has seen so far; filled by libcurl's callbacks.
struct Transfer {
    const StreamHandlers* handlers = nullptr;  // null: collect the body in memory
    Response response;
    bool got_status = false;
    bool head_done = false;
    bool aborted_by_caller = false;
    std::size_t max_body = 0;  // for a body collected in memory
    bool too_large = false;
    Clock::time_point last_activity = Clock::now();
};

// CURLOPT_HEADERFUNCTION: user is the Transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user);
// CURLOPT_WRITEFUNCTION: user is the Transfer.
std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user);
// CURLOPT_READFUNCTION: user is the BodySource.
std::size_t on_body_read(char* buffer, std::size_t size, std::size_t count, void* user);

}  // namespace kev::http::detail

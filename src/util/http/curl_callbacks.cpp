/*
 * Feeds a transfer's incoming head and body into its Transfer, and its outgoing body from a
 * BodySource. A status line resets the head, later lines add headers, and the blank line hands the
 * finished head to on_head before body pieces arrive. Incoming calls refresh last_activity.
 * Returning a count other than the one offered makes libcurl stop, so a flag set just before
 * records the reason.
 */
#include "util/http/curl_callbacks.h"

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace kev::http::detail {

namespace {

std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

}  // namespace

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    t.last_activity = Clock::now();

    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim 1xx answer may have come before the final one.
        t.response.headers.clear();
        t.response.status = 0;
        t.got_status = true;
        t.head_done = false;
        const auto space = line.find(' ');
        // For "HTTP/1.1 200 OK" the space is at 8, so indexes 9 to 11 give 200; a short or
        // non-numeric code leaves status 0.
        if (space != std::string_view::npos && space + 4 <= line.size()) {
            unsigned code = 0;
            bool digits = true;
            for (size_t i = space + 1; i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') {
                    digits = false;
                    break;
                }
                code = code * 10 + static_cast<unsigned>(line[i] - '0');
            }
            if (digits) {
                t.response.status = static_cast<std::uint16_t>(code);
            }
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // A 1xx head is not reported, and head_done keeps the blank line after trailers from
        // calling on_head again.
        if (t.got_status && t.response.status >= 200 && !t.head_done) {
            t.head_done = true;
            if (t.handlers && t.handlers->on_head &&
                !t.handlers->on_head(t.response.status, t.response.headers)) {
                t.aborted_by_caller = true;
                return 0;
            }
        }
        return n;
    }
    if (!t.got_status || line.empty()) {
        return n;
    }
    // A line starting with a blank continues the previous header's value, joined by one space.
    if ((line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
        auto& value = t.response.headers.back().value;
        value += ' ';
        value += trim(line);
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return n;
    }
    t.response.headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    return n;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_activity = Clock::now();
    // With handlers set, nothing is stored and max_body does not apply.
    if (t.handlers) {
        if (t.handlers->on_data && !t.handlers->on_data(std::string_view(data, n))) {
            t.aborted_by_caller = true;
            return 0;
        }
        return n;
    }
    // The stored body never exceeds max_body, so the subtraction cannot wrap. With a limit of 100
    // and 90 stored, a piece of 11 is refused whole and the 90 remain.
    if (n > t.max_body - t.response.body.size()) {
        t.too_large = true;
        return 0;
    }
    t.response.body.append(data, n);
    return n;
}

std::size_t on_body_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& source = *static_cast<BodySource*>(user);
    const auto n = source.read(buffer, size * count);
    // No value aborts the transfer, whereas 0 tells libcurl the body has ended.
    if (!n) {
        return CURL_READFUNC_ABORT;
    }
    return *n;
}

}  // namespace kev::http::detail

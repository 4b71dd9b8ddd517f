/*
 * Small stateless helpers that test the parts of a request, encode its URL and word the size-limit
 * error.
 */
#include "util/http/request_checks.h"

#include <algorithm>

namespace kev::http::detail {

std::string too_large_text(std::size_t limit) {
    // Whole mebibytes are shown as such: 8388608 gives "8 МиБ", while 1500000 stays in bytes.
    if (limit >= (std::size_t{1} << 20) && limit % (std::size_t{1} << 20) == 0)
        return "ответ сервера больше " + std::to_string(limit >> 20) + " МиБ";
    return "ответ сервера больше " + std::to_string(limit) + " байт";
}

bool valid_method(const std::string& method) {
    return !method.empty() &&
           std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Paths built from service data may hold Cyrillic file names or blanks; they go out
// percent-encoded as UTF-8, the way browsers send them.
std::string encode_url(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    // unsigned char keeps bytes from 0x80 up positive for the comparison and the table index: "я"
    // (D1 8F) becomes "%D1%8F". '%' itself isn't encoded, so existing escapes survive.
    for (unsigned char c : url) {
        if (c >= 0x80 || c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c == 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool valid_header_name(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        // Refuses blanks, control characters and the colon that ends a name.
        if (c <= ' ' || c == ':' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace kev::http::detail

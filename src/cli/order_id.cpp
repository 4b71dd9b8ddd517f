/*
 * Turns typed decimal text into unsigned numbers digit by digit, refusing anything that would
 * exceed the limit; the order-id form strips its leading marks first.
 */
#include "cli/order_id.h"

#include <fmt/format.h>

namespace kev::cli {

bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value cannot wrap: with max 255 and value 25, digit 5
        // passes (250 / 10 = 25) and digit 6 fails (249 / 10 = 24).
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

Result<std::uint64_t> parse_order_id(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == '#')
        rest.remove_prefix(1);
    std::uint64_t id = 0;
    if (!parse_unsigned(rest, UINT64_MAX, id)) {
        return fail(Error(fmt::format("ID должен быть числом, получили «{}»", text)));
    }
    return id;
}

}  // namespace kev::cli

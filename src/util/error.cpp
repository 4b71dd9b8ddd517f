/*
 * Renders error values as text. ApiError has a wording for the user and a compact one with its
 * message quoted; Error gives its outermost text, its innermost text or the whole chain. An Error
 * built from an ApiError stores display() as its first chain text.
 */
#include "util/error.h"

#include <fmt/format.h>

namespace kev {

namespace {
// Escapes quotes and backslashes, so a message's own quotes cannot be taken for its end: a"b
// becomes "a\"b".
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
// top() and root() return references, so an empty chain needs a string that outlives the call.
const std::string kEmpty;
}  // namespace

std::string ApiError::display() const {
    switch (kind) {
        case Kind::Unauthorized:
            return "сессия истекла — нужно войти заново";
        case Kind::Http:
            return fmt::format("сервер ответил {}: {}", status, message);
        case Kind::Network:
            return fmt::format("нет связи с сервером: {}", message);
    }
    return {};
}

std::string ApiError::debug() const {
    switch (kind) {
        case Kind::Unauthorized:
            return "Unauthorized";
        case Kind::Http:
            return fmt::format("Http({}, {})", status, quoted(message));
        case Kind::Network:
            return fmt::format("Network({})", quoted(message));
    }
    return {};
}

const std::string& Error::top() const { return chain_.empty() ? kEmpty : chain_.front(); }

const std::string& Error::root() const { return chain_.empty() ? kEmpty : chain_.back(); }

// Context "a" put over cause "b" gives "a: b"; an empty chain gives an empty string.
std::string Error::full() const {
    std::string out;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

}  // namespace kev

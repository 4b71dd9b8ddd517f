// Error values shared by every module: a text with a chain of context texts, and the
// service client's ApiError, which survives any context added on top of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kev {

// The service client's error. Declared order matters to callers that switch on it.
struct ApiError {
    enum class Kind { Unauthorized, Http, Network };

    Kind kind = Kind::Unauthorized;
    std::uint16_t status = 0;  // Http only
    std::string message;       // Http message or Network text
    // Network only: the request had left whole when its reply was lost, so the service may
    // have applied it (see http::Request::once).
    bool sent = false;

    static ApiError unauthorized() { return {Kind::Unauthorized, 0, {}}; }
    static ApiError http(std::uint16_t status, std::string message) {
        return {Kind::Http, status, std::move(message)};
    }
    static ApiError network(std::string text, bool sent = false) {
        return {Kind::Network, 0, std::move(text), sent};
    }
    // A request that may have been applied without its answer reaching us: sending it again
    // could apply it twice, so the caller first asks the service what it holds.
    bool reply_lost() const { return kind == Kind::Network && sent; }

    // "сессия истекла — нужно войти заново", "сервер ответил {}: {}", "нет связи с сервером: {}"
    std::string display() const;
    // Unauthorized, Http(404, "…"), Network("…")
    std::string debug() const;

    bool operator==(const ApiError&) const = default;
};

class Error {
public:
    Error() = default;
    explicit Error(std::string text) { chain_.push_back(std::move(text)); }
    explicit Error(ApiError api) : api_(std::move(api)) { chain_.push_back(api_->display()); }

    // Puts a context text in front of the current error (it becomes the outermost text).
    Error& context(std::string text) & {
        chain_.insert(chain_.begin(), std::move(text));
        return *this;
    }
    Error&& context(std::string text) && { return std::move(context(std::move(text))); }

    // The outermost text alone (what the user is shown).
    const std::string& top() const;
    // The whole chain, outermost first, joined by ": ".
    std::string full() const;
    const std::vector<std::string>& chain() const { return chain_; }
    // The innermost cause text.
    const std::string& root() const;

    const std::optional<ApiError>& api_error() const { return api_; }
    bool is_api() const { return api_.has_value(); }

private:
    std::vector<std::string> chain_;  // outermost first
    std::optional<ApiError> api_;
};

}  // namespace kev

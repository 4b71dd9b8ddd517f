// Result<T, E>: a value or an error, returned instead of throwing across module edges.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "util/error.h"

namespace kev {

// Marks a value as an error, so that Result can tell it from a success even when both have one
// type.
template <class E>
struct Failure {
    E error;
};

// fail(e) builds the error side of any Result<T, E>, also where T and E are the same type.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}
// Without this overload fail("text") would decay the literal to Failure<const char*>; a
// non-template wins the tie, so the literal becomes an Error at once.
inline Failure<Error> fail(const char* text) { return {Error(text)}; }

// The state is the variant's index, not its type, because T and E may be the same.
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // Dropped when T and E are the same type: a bare value then means success, and an error has to
    // come through fail().
    template <class U = E, class = std::enable_if_t<!std::is_same_v<std::decay_t<U>, std::decay_t<T>>>>
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
    Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}
    // fail(text) for a Result whose error type is built from a text (Error from std::string).
    template <class U, class = std::enable_if_t<!std::is_same_v<U, E> &&
                                                std::is_constructible_v<E, U&&>>>
    Result(Failure<U> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access when an error is held, so ask ok() first; error() does the
    // same on a success.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        // Copies the held value, and the caller's fallback expression is evaluated even when it is
        // not needed.
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, E> v_;
};

// With no value to hold, a flag takes the variant's place. Unlike the general form, error() does
// not throw on a success: it gives the default-constructed E.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(E error) : err_(std::move(error)), failed_(true) {}
    Result(Failure<E> f) : err_(std::move(f.error)), failed_(true) {}
    template <class U, class = std::enable_if_t<!std::is_same_v<U, E> &&
                                                std::is_constructible_v<E, U&&>>>
    Result(Failure<U> f) : err_(E(std::move(f.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    E& error() & { return err_; }
    const E& error() const& { return err_; }
    E&& error() && { return std::move(err_); }

private:
    // Needs an E that can be default-constructed.
    E err_{};
    bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace kev

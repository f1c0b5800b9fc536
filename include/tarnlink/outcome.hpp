// Outcome<T>: what every returning call of the library hands back.
//
// Either the value or an Error, and, in both cases, a diagnostic: a problem
// that did not stop the call (an answer whose JSON decoded only in part, say)
// and that the programs log before going on.
//
// Our own small type, for two reasons: no exception crosses the library's
// interface (a consumer built without exceptions can use it, and a failure
// is always a value to look at), and std::expected is C++23, which the
// compilers we support do not offer in C++20 mode.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "tarnlink/error.hpp"

namespace tarnlink {

template <class T>
class [[nodiscard]] Outcome {
public:
    Outcome(T value, std::optional<Error> diagnostic = std::nullopt)
        : state_(std::in_place_index<0>, std::move(value)), diagnostic_(std::move(diagnostic)) {}
    Outcome(Error error, std::optional<Error> diagnostic = std::nullopt)
        : state_(std::in_place_index<1>, std::move(error)), diagnostic_(std::move(diagnostic)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The value; only when ok() (otherwise std::bad_variant_access is thrown,
    // a fault of the caller).
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    // The failure; only when !ok().
    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

    // A problem that did not stop the call, logged by the programs.
    const std::optional<Error>& diagnostic() const noexcept { return diagnostic_; }

private:
    std::variant<T, Error> state_;
    std::optional<Error> diagnostic_;
};

}  // namespace tarnlink

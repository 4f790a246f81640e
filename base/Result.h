// What an operation that can fail answers: its value, or the failure's text (for the log and the
// user). Done is the answer of one that has no value. No exceptions: a caller looks at ok() (or
// the result as a bool) before it takes value() or error().
//
//     Result<std::string> Read(...)  { ...; return Failure("could not read " + path); ... return text; }
//     Done Move(...)                 { ...; return Failure(why); ... return Done(); }
#pragma once

#include <cassert>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace folvane {

// A failure's text, turned into a failed Result of any type.
struct Failure {
    explicit Failure(std::string text) : text(std::move(text)) {}
    std::string text;
};

template <class T>
class [[nodiscard]] Result {
public:
    template <class U = T>
        requires std::constructible_from<T, U&&> &&
            (!std::same_as<std::remove_cvref_t<U>, Failure>)&&(!std::same_as<std::remove_cvref_t<U>, Result>)
                Result(U&& value)
            : value_(std::forward<U>(value)) {}
        Result(Failure failure) : error_(std::move(failure.text)) {}

        bool ok() const { return value_.has_value(); }
        explicit operator bool() const { return ok(); }

        // The value; only when ok().
        T& value() & {
            assert(ok());
            return *value_;
        }
        const T& value() const& {
            assert(ok());
            return *value_;
        }
        T&& value() && {
            assert(ok());
            return std::move(*value_);
        }
        // The failure's text; "" when ok().
        const std::string& error() const { return error_; }

    private:
        std::optional<T> value_;
        std::string error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : ok_(false), error_(std::move(failure.text)) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = true;
    std::string error_;
};

// Done() is success without a value.
using Done = Result<void>;

}  // namespace folvane

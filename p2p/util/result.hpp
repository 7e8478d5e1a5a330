#pragma once
// Failures a caller handles travel as values: Result<T> holds the value or an Error.
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace corvetail {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = tl::expected<T, Error>;

/// The failed side of a Result: `return fail("group_id too long");`
inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error{std::move(message)}); }

}  // namespace corvetail

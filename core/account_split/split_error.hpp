#pragma once
// Errors of the account split carry a short context naming the file, table or step, followed
// by ": " and the underlying cause, so one logged line tells the whole chain.
#include <string>
#include <string_view>

#include "p2p/util/result.hpp"

namespace corvetail::core {

/// `context` + ": " + the cause's message.
inline Error with_context(std::string_view context, const Error& cause) {
  return Error{std::string(context) + ": " + cause.message};
}

/// The failed side of a Result carrying `context` around `cause`.
inline tl::unexpected<Error> fail_with(std::string_view context, const Error& cause) {
  return tl::unexpected<Error>(with_context(context, cause));
}

}  // namespace corvetail::core

#pragma once
// What a delivery node's answer means to the private chat, decided in one place for every
// caller: the status, the JSON "error" word of the body and the "retry-after" header become a
// small outcome, from which callers choose to retry, to move their clock or to mark the node.
//
//   switch (classify_inbox_http_status(response).value.index()) …
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/pchat/transport/node_request.hpp"

namespace corvetail::app::pchat {

struct NodeHttpOutcome {
  /// 200 to 299.
  struct Ok {};
  /// 404 with the error "not_found".
  struct NotFound {};
  struct Forbidden {};
  /// 409 with the error "stale_ts": the node already holds a later time for the key.
  struct StaleTimestamp {
    std::int64_t ts = 0;
  };
  /// Another 409 whose body names the version the node holds.
  struct VersionConflict {
    std::uint64_t version = 0;
  };
  /// 429, with the wait the node asks for.
  struct RateLimited {
    std::uint64_t retry_after_secs = 2;
  };
  /// 507.
  struct InsufficientStorage {};
  /// 400, 401, 408, 413 and any other 409.
  struct Rejected {
    std::uint16_t status = 0;
  };
  /// 405, and a 404 without "not_found": the node has no such route.
  struct Unsupported {};
  struct Unexpected {
    std::uint16_t status = 0;
  };
  std::variant<Ok, NotFound, Forbidden, StaleTimestamp, VersionConflict, RateLimited, InsufficientStorage, Rejected,
               Unsupported, Unexpected>
      value;

  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value);
  }
};

/// Never fails; see the outcomes above.
NodeHttpOutcome classify_inbox_http_status(const NodeResponse& response);

/// What one node did with one operation: its answer with the answer's class, or no answer.
struct NodeAnswer {
  NodeResponse response;
  NodeHttpOutcome outcome;
};
using NodeOutcome = tl::expected<NodeAnswer, NodeCallError>;

NodeOutcome node_outcome(NodeCallResult result);

/// An answer of class `Ok`.
bool accepted(const NodeOutcome& outcome);

/// The body's JSON "error" text cut to its first 64 characters; none when the body is not a
/// JSON object with a text "error".
std::optional<std::string> node_error_code(const NodeResponse& response);

/// A "retry-after" value: an unsigned decimal number of seconds, an optional leading "+",
/// digits only, no overflow.
std::optional<std::uint64_t> parse_retry_after(std::string_view text);

}  // namespace corvetail::app::pchat

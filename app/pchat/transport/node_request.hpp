#pragma once
// One exchange between the private chat and a delivery node, whichever way it travels: the
// request (a node route and its query, the signed headers, a body), the answer as an HTTP
// status with headers and at most 4 MiB of body, and the failures that leave no answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::pchat {

enum class NodeMethod : std::uint8_t { Get = 0, Post = 1, Put = 2, Delete = 3 };

/// "GET", "POST", "PUT", "DELETE".
std::string_view node_method_text(NodeMethod method);

using NodeHeaders = std::vector<std::pair<std::string, std::string>>;

/// The largest body an answer may carry.
inline constexpr std::size_t kNodeAnswerMaxBytes = 4'194'304;

struct NodeRequest {
  NodeMethod method = NodeMethod::Get;
  /// Begins with "/"; carries the query.
  std::string path;
  NodeHeaders headers;
  Bytes body;
  /// None for every request the private chat makes; the route's defaults then apply.
  std::optional<p2p::Duration> timeout;
};

struct NodeResponse {
  std::uint16_t status = 0;
  NodeHeaders headers;
  Bytes body;
};

/// Why a node call produced no answer.
struct NodeCallError {
  struct Failed {
    std::string why;
  };
  struct Timeout {};
  /// An answer too large or of a kind the request does not expect.
  struct BadAnswer {};
  std::variant<Failed, Timeout, BadAnswer> value;

  /// For log lines: "Failed(…)", "Timeout", "BadAnswer".
  std::string text() const;
};

using NodeCallResult = tl::expected<NodeResponse, NodeCallError>;

/// How often an HTTP 429 is asked again, and the longest wait a node may ask for.
struct RetryPolicy {
  std::uint64_t max_retries = 0;
  p2p::Duration max_wait{};
};

/// The service's: two repeats, for waits up to 90 s.
inline constexpr RetryPolicy kServiceRetryPolicy{2, std::chrono::seconds(90)};
/// Reads of inbox pages, the sweep's listing and item deletions: no repeat.
inline constexpr RetryPolicy kNoRetryPolicy{0, p2p::Duration::zero()};

/// The value of the first header named `name`, compared without regard to ASCII case.
std::optional<std::string_view> header_value(const NodeHeaders& headers, std::string_view name);

}  // namespace corvetail::app::pchat

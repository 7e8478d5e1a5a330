#pragma once
// The settings of local discovery; the defaults are the node's values.
#include <chrono>

namespace corvetail::p2p {

struct MdnsConfig {
  /// Lifetime announced in every response; peers keep our addresses this long.
  std::chrono::nanoseconds ttl = std::chrono::seconds(360);
  /// Query period once probing has ended.
  std::chrono::nanoseconds query_interval = std::chrono::seconds(300);
  /// Serve IPv6 addresses only (true) or IPv4 addresses only (false).
  bool enable_ipv6 = false;
};

}  // namespace corvetail::p2p

#pragma once
// Whether a TCP endpoint accepts a connection, for checks of hand-kept node lists. The host is
// an IPv4 or IPv6 address or a DNS name (resolved with the system's resolver, limited to one
// family when asked); the connection is closed as soon as it is made.
#include <chrono>
#include <cstdint>
#include <string>

#include "p2p/core/future.hpp"

namespace corvetail::app {

struct TcpEndpoint {
  enum class Family { Any, V4, V6 };
  std::string host;
  std::uint16_t port = 0;
  Family family = Family::Any;
  bool operator==(const TcpEndpoint&) const = default;
};

/// Blocks the calling thread: true when some address of the host accepted within `limit`.
bool tcp_accepts_blocking(const TcpEndpoint& endpoint, std::chrono::milliseconds limit);

/// The same on the blocking-work pool, started at once.
p2p::BoxFuture<bool> tcp_accepts(TcpEndpoint endpoint, std::chrono::milliseconds limit);

}  // namespace corvetail::app

#pragma once
// ConnectionId: names one connection of any swarm of the process. Ids come from one counter
// shared by every swarm (first id 1), so two connections never share an id.
#include <cstdint>
#include <functional>
#include <string>

namespace corvetail::p2p {

struct ConnectionId {
  std::uint64_t value = 0;

  /// A fresh id from the process-wide counter.
  static ConnectionId next();

  std::string debug() const { return "ConnectionId(" + std::to_string(value) + ")"; }
  bool operator==(const ConnectionId&) const = default;
  auto operator<=>(const ConnectionId&) const = default;
};

}  // namespace corvetail::p2p

template <>
struct std::hash<corvetail::p2p::ConnectionId> {
  std::size_t operator()(const corvetail::p2p::ConnectionId& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.value);
  }
};

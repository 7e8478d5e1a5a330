#pragma once
// QueryId: names one of the node's own Kademlia queries, from the request a handler sends to
// the progress events the behaviour emits. A query keeps its id across its phases.
#include <cstddef>
#include <functional>
#include <string>

namespace corvetail::p2p::kad {

struct QueryId {
  std::size_t value = 0;
  std::string debug() const { return "QueryId(" + std::to_string(value) + ")"; }
  bool operator==(const QueryId&) const = default;
  auto operator<=>(const QueryId&) const = default;
};

struct QueryIdHash {
  std::size_t operator()(const QueryId& id) const noexcept { return std::hash<std::size_t>{}(id.value); }
};

}  // namespace corvetail::p2p::kad

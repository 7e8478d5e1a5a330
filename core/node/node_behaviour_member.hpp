#pragma once
// The members of the node's composed behaviour, in member order: the order in which they
// are told of swarm notifications, asked to admit connections and build handlers, and polled.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/node/swarm_profile.hpp"

namespace corvetail::core {

enum class NodeMember : std::uint8_t {
  Gossipsub,
  Kademlia,
  Mdns,
  Identify,
  RelayClient,
  RelayServer,
  Dcutr,
  Autonat,
  Ping,
  Alive,
  MediaV1,
  MediaV2,
  HistorySync,
  ThumbsSync,
  ReplQuery,
  DirSync,
  PinRequest,
  MediaDigest,
  Held,
  LetheQuery,
  NerveSync,
  Recon,
  Store,
  DialBudget,
  Limits,
  CircuitRoutes,
};

inline constexpr std::size_t kNodeMemberCount = 26;

constexpr std::size_t member_index(NodeMember member) { return static_cast<std::size_t>(member); }
constexpr NodeMember member_at(std::size_t index) { return static_cast<NodeMember>(index); }

/// The member's name as the composition knows it: "gossipsub", "history_sync"…
std::string_view member_name(NodeMember member);

/// Whether the node built with `flags` has the member; the optional ones follow their switch.
bool member_present(NodeMember member, const NodeFlags& flags);

}  // namespace corvetail::core

#include "core/node/node_behaviour_member.hpp"

namespace corvetail::core {

std::string_view member_name(NodeMember member) {
  static constexpr std::array<std::string_view, kNodeMemberCount> names = {
      "gossipsub",   "kademlia",  "mdns",         "identify",    "relay_client", "relay_server", "dcutr",
      "autonat",     "ping",      "alive",        "media_v1",    "media_v2",     "history_sync", "thumbs_sync",
      "repl_query",  "dir_sync",  "pin_request",  "media_digest", "held",       "lethe_query", "nerve_sync",   "recon",
      "store",       "dial_budget", "limits",     "circuit_routes"};
  return names[member_index(member)];
}

bool member_present(NodeMember member, const NodeFlags& flags) {
  switch (member) {
    case NodeMember::RelayServer: return flags.relay_server;
    case NodeMember::LetheQuery: return flags.lethe_query;
    case NodeMember::NerveSync: return flags.nerve_sync;
    case NodeMember::Recon: return flags.recon;
    case NodeMember::Store: return flags.store_server;
    case NodeMember::CircuitRoutes: return !flags.public_addressing;
    default: return true;
  }
}

}  // namespace corvetail::core

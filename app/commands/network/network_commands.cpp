#include "app/commands/network/network_commands.hpp"

#include "app/commands/network/network_command_bodies.hpp"

namespace corvetail::app {

std::span<const CommandEntry> network_commands() {
  static constexpr CommandEntry kTable[] = {
      {"get_node_info", get_node_info},
      {"get_peers", get_peers},
      {"get_network_status", get_network_status},
      {"get_nostr_status", get_nostr_status},
      {"get_network_stats", get_network_stats},
  };
  return kTable;
}

}  // namespace corvetail::app

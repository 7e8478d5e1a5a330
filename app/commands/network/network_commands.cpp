/*
 * Ties each network command's name to its handler and hands the pairs out as one span; a handler
 * that is declared but has no row here cannot be reached through this table.
 */
#include "app/commands/network/network_commands.hpp"

#include "app/commands/network/network_command_bodies.hpp"

namespace corvetail::app {

std::span<const CommandEntry> network_commands() {
  // Static because the returned span only points at the rows: an automatic array would be gone
  // once the function returned.
  static constexpr CommandEntry kTable[] = {
      {"get_node_info", get_node_info},
      {"get_peers", get_peers},
      {"get_network_status", get_network_status},
      {"get_nostr_status", get_nostr_status},
      {"get_network_stats", get_network_stats},
      {"get_nerve_network", get_nerve_network},
      {"get_bootstrap_nodes", get_bootstrap_nodes},
      {"remove_bootstrap_node", remove_bootstrap_node},
      {"get_nerve_nodes", get_nerve_nodes},
      {"add_nerve_node", add_nerve_node},
      {"remove_nerve_node", remove_nerve_node},
      {"connect_to_node", connect_to_node},
      {"toggle_bootstrap_volunteer", toggle_bootstrap_volunteer},
  };
  return kTable;
}

}  // namespace corvetail::app

#include <filesystem>

#include "app/commands/network/nerve_network.hpp"
#include "app/commands/network/network_command_bodies.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/periodic_tasks/node_list_check.hpp"

namespace corvetail::app {

// The connected peers come from the network task (none when it does not answer); the rest are
// copies of the shared records, the statistics and their totals taken from one copy.
CommandFuture get_nerve_network(CommandEnv env, CommandArgs) {
  NerveNetworkSources sources;
  sources.announced = env.state.discovery.nerve_peers->snapshot();
  const auto running = env.state.account->running();
  std::filesystem::path node_list = running ? running->account_folder / kNerveNodesFile : std::filesystem::path();
  return p2p::map_future(env.state.connected_peers(), [state = env.state, sources = std::move(sources),
                                                       node_list = std::move(node_list)](
                                                          std::vector<p2p::PeerId> connected) mutable -> CommandAnswer {
    sources.connected = {connected.begin(), connected.end()};
    if (!node_list.empty()) sources.node_list = read_list_file(node_list);
    sources.nerve_peers = state.nerve_peer_ids->snapshot();
    sources.identified = state.nerve_list->entries(sources.connected);
    const auto reports = state.nerve_stats->reports();
    return json_answer(nerve_network(std::move(sources), reports, state.timers->now()));
  });
}

}  // namespace corvetail::app

#include <filesystem>

#include "app/commands/network/nerve_entries.hpp"
#include "app/commands/network/network_command_bodies.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/periodic_tasks/node_list_check.hpp"

namespace corvetail::app {

// The connection-status record the network task keeps, with the Nerve nodes: those identified
// in this run ("ok" while connected) and those of the node list.
CommandFuture get_network_status(CommandEnv env, CommandArgs) {
  const auto running = env.state.account->running();
  std::filesystem::path account = running ? running->account_folder : std::filesystem::path();
  NerveSources sources;
  const auto connected = env.state.nerve_peer_ids->snapshot();
  sources.roster = {connected.begin(), connected.end()};
  for (const auto& entry : env.state.nerve_list->entries(sources.roster)) {
    sources.discovered.push_back(DiscoveredNerve{entry.peer_id, entry.peer_id_short, entry.api_url});
  }
  return run_blocking([account = std::move(account), record = env.state.connection_status,
                       sources = std::move(sources)]() mutable -> CommandAnswer {
    if (!account.empty()) sources.node_list = read_list_file(account / kNerveNodesFile);
    NetworkStatus status = swarm_task::connection_status_snapshot(*record);
    status.nerve_entries = nerve_entries(sources);
    return json_answer(status);
  });
}

}  // namespace corvetail::app

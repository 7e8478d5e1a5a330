#include <filesystem>

#include "app/bootstrap_list.hpp"
#include "app/commands/network/nerve_entries.hpp"
#include "app/commands/network/network_command_bodies.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/node_list_check.hpp"

namespace corvetail::app {

// The shared state holds no connection-status record, Nerve sets or mDNS peers yet: the answer
// is the record's defaults with the Nerve nodes of the node list, each "pending".
CommandFuture get_network_status(CommandEnv env, CommandArgs) {
  const auto running = env.state.account->running();
  std::filesystem::path account = running ? running->account_folder : std::filesystem::path();
  return run_blocking([account = std::move(account)]() -> CommandAnswer {
    NerveSources sources;
    if (!account.empty()) sources.node_list = read_list_file(account / kNerveNodesFile);
    NetworkStatus status;
    status.nerve_entries = nerve_entries(sources);
    return json_answer(status);
  });
}

}  // namespace corvetail::app

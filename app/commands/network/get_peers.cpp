/*
 * Answers with the full and short peer ids of the connected peers, converted once the network
 * task's list arrives.
 */
#include <spdlog/spdlog.h>

#include "app/commands/network/network_command_bodies.hpp"
#include "app/records/network_records.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app {

// The network task's connected peers, in the order it lists them.
CommandFuture get_peers(CommandEnv env, CommandArgs) {
  spdlog::info("[CMD] get_peers called");
  return p2p::map_future(env.state.connected_peers(), [](std::vector<p2p::PeerId> peers) -> CommandAnswer {
    std::vector<PeerSummary> summaries;
    summaries.reserve(peers.size());
    for (const auto& peer : peers) {
      auto text = peer.to_base58();
      // The label must be made before the next line moves `text` into the summary.
      auto label = short_id(text);
      summaries.push_back(PeerSummary{std::move(text), std::move(label)});
    }
    return json_answer(summaries);
  });
}

}  // namespace corvetail::app

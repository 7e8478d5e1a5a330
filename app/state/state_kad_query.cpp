// AppState's lookup of a record in the distributed hash table: wait for room, then for the
// receiving end on which the lookup's outcome will arrive.
#include "app/network_queues/command_call.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

p2p::BoxFuture<Result<GroupLookup>> AppState::kad_query(Bytes key) const {
  auto [reply, answer] = p2p::oneshot<GroupLookup>();
  p2p::BoxFuture<tl::expected<GroupLookup, CallFailure>> pending = std::make_unique<CommandCall<GroupLookup>>(
      swarm_tx, SwarmCommand{command::KadQuery{std::move(key), std::move(reply)}}, std::move(answer), timers,
      std::nullopt, std::nullopt);
  return p2p::map_future(std::move(pending), [](tl::expected<GroupLookup, CallFailure> answered) -> Result<GroupLookup> {
    if (!answered) return fail(kNetworkTaskDropped);
    return std::move(*answered);
  });
}

}  // namespace corvetail::app

#include "app/runtime/runtime.hpp"
#include "app/state/state.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {

void AppState::request_media_from_all_detached(std::string cid) const {
  asio::io_context* runtime = current_runtime();
  if (!runtime) {
    // Off the runtime nothing may wait: offer the command once, without its groups.
    SwarmCommandSender tx = swarm_tx;
    (void)tx.try_send(SwarmCommand{command::RequestMediaFromAll{std::move(cid), {}}});
    return;
  }
  p2p::spawn(*runtime, request_media_from_all(std::move(cid)));
}

}  // namespace corvetail::app

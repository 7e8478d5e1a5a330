/*
 * Gathers what one express lane needs from the shared application state and hands it over to a
 * coroutine on the io context. The queue receivers and the transfers move into that coroutine,
 * which owns them from then on.
 */
#include "app/downloads/express/express_start.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/express/run_express_lane.hpp"
#include "app/downloads/lane_context.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::downloads {

void start_express_lane(asio::io_context& io, const AppState& state, EmitEvent emit) {
  // Tested before any receiver is taken, so a call without a running account leaves the queues
  // untouched for a later one.
  const auto running = state.account->running();
  if (!running) return;
  auto& lanes = state.downloads->lanes;
  auto gestures = lanes.express_gestures->take_receiver();
  auto seeks = lanes.express_seeks->take_receiver();
  auto replies = lanes.express_replies->take_receiver();
  if (!gestures || !seeks || !replies) {
    spdlog::warn("[EXPRESS] el carril exprés ya tiene sus colas: no se arranca otro");
    return;
  }
  const auto own = running->network_peer();
  auto transfers = node_lane_transfers(kLaneExpress, node_lane_context(state, running->account_folder, emit, "[EXPRESS]"),
                                       {}, own, emit);
  // The holders-back receiver is passed on without a check, since the lane polls that queue only
  // when it has one.
  ExpressLaneParts parts{state,
                         std::move(transfers),
                         emit,
                         own,
                         std::move(*gestures),
                         std::move(*seeks),
                         std::move(*replies),
                         running->account_folder,
                         kChunkSize,
                         lanes.express_holders_back->take_receiver()};
  p2p::spawn(io, p2p::boxed(run_express_lane(std::move(parts))));
}

}  // namespace corvetail::app::downloads

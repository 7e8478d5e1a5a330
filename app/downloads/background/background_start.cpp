/*
 * Starts the background lane at most once: the receivers of its queues can be taken a single time,
 * and a call that finds the gestures, demotions or seeks gone stops before spawning anything. The
 * receivers, the transfers and the head start host are then moved into one parts object that the
 * lane's task owns. The watchdog is spawned first, then the lane, then the wish intake that feeds
 * the lane's queue.
 */
#include "app/downloads/background/background_start.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/background/gesture_intake.hpp"
#include "app/downloads/background/run_background_lane.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/lane_context.hpp"
#include "app/downloads/lane_watchdog.hpp"
#include "app/downloads/seeking/node_head_start_host.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::downloads {

void start_background_lane(asio::io_context& io, const AppState& state, EmitEvent emit,
                           std::shared_ptr<swarm_task::MediaWishes> wishes) {
  const auto running = state.account->running();
  // Tested before any receiver is taken, so a call made without an account leaves the queues whole
  // for a later one.
  if (!running) return;
  auto& lanes = state.downloads->lanes;
  auto gestures = lanes.background_gestures->take_receiver();
  auto demotions = lanes.demotions->take_receiver();
  auto seeks = lanes.background_seeks->take_receiver();
  if (!gestures || !demotions || !seeks) {
    spdlog::warn("[MEDIA-SWARM] el carril de fondo ya tiene sus colas: no se arranca otro");
    return;
  }
  const auto own = running->network_peer();
  auto transfers = node_lane_transfers(
      kLaneBackground, node_lane_context(state, running->account_folder, emit, "[MEDIA-SWARM]"), {}, own, emit);
  BackgroundLaneParts parts{state,          std::move(transfers), emit, own, std::move(*gestures),
                            std::move(*demotions), std::move(*seeks), running->account_folder,
                            kChunkSize,
                            node_head_start_host(running->account_folder, state.store_cell->get(),
                                                 lanes.seek_router, state.timers),
                            lanes.background_holders_back->take_receiver()};
  p2p::spawn(io, p2p::boxed(lane_watchdog(state.timers, [] { return std::chrono::system_clock::now(); }, lane_ticks())));
  p2p::spawn(io, p2p::boxed(run_background_lane(std::move(parts))));
  // The wishes are optional: without them the lane still runs on the gestures others send.
  if (wishes) {
    p2p::spawn(io, p2p::boxed(run_wish_intake(std::move(wishes), lanes, own,
                                              node_wish_checks(state, running->account_folder))));
  }
}

}  // namespace corvetail::app::downloads

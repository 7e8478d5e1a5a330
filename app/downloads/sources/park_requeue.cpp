#include "app/downloads/sources/park_requeue.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/downloads/background/gesture_intake.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/express/express_attention.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_command_state.hpp"

namespace corvetail::app::downloads {

RequeueLane requeue_lane_for(std::string_view cid, const AppState& state, p2p::Instant now) {
  const auto watched = watched_cid(state);
  if (watched && *watched == cid) return RequeueLane::Express;
  const auto& commands = *state.media_commands;
  const auto recent = commands.gestures.entries();
  const bool fresh = std::any_of(recent.begin(), recent.end(), [&](const auto& entry) {
    return entry.first == cid && now - entry.second < kRequeueRecentActivation;
  });
  if (fresh || commands.player.active(cid, now)) return RequeueLane::Express;
  return RequeueLane::Background;
}

void requeue_lifted_park(const AppState& state, const p2p::PeerId& fallback, const RequeueHint& hint) {
  const auto lane = requeue_lane_for(hint.cid, state, state.timers->now());
  MediaGesture gesture{hint.peer.value_or(fallback), hint.cid, hint.reason == RequeueHint::Reason::HolderBack};
  auto& lanes = state.downloads->lanes;
  if (lane == RequeueLane::Express) {
    auto queue = lanes.express_gestures->sender;
    (void)queue.try_send(std::move(gesture));
  } else {
    (void)offer_background_gesture(lanes, std::move(gesture));
  }
  // A holder's return writes one of these per object: his returns' budget holds them.
  const bool holder_back = hint.reason == RequeueHint::Reason::HolderBack && hint.peer.has_value();
  if (holder_back && !state.downloads->returns->line(*hint.peer, state.timers->now())) return;
  spdlog::info("[FUENTES] {} aparcado levantado: {} — reencolado al {}", swarm_task::truncate_utf8(hint.cid, 16),
               requeue_reason_text(hint), lane == RequeueLane::Express ? "exprés" : "fondo");
}

}  // namespace corvetail::app::downloads

/*
 * Brings requests into the background lane's bounded queue. The intake awaits one wish at a time,
 * checks it, turns it into a gesture and offers it without waiting for room, so a full queue costs
 * a request but never stalls the intake. The checks are passed in as functions, which keeps the
 * decision about a wish apart from the node's state.
 */
#include "app/downloads/background/gesture_intake.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/program/log_text.hpp"
#include "app/state/media/media_presence.hpp"
#include "app/state/state.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::downloads {
namespace {

// One budget for the whole process, shared by every caller that meets a full queue.
p2p::LogBudget full_intake_queue_log{"[MEDIA-SWARM]", "cola de fondo llena"};

}  // namespace

bool offer_background_gesture(const LaneRecords& lanes, MediaGesture gesture) {
  auto queue = lanes.background_gestures->sender;
  // Copied out before the move below, after which the gesture's content id can't be relied on for
  // the warning.
  const auto label = std::string(swarm_task::truncate_utf8(gesture.cid, 16));
  if (queue.try_send(std::move(gesture))) return true;
  if (full_intake_queue_log.allow()) {
    spdlog::warn("[MEDIA-SWARM] cola de fondo llena ({} peticiones): se descarta {}", kBackgroundGesturesMax, label);
  }
  return false;
}

std::optional<MediaGesture> wish_gesture(const swarm_task::AutoFetchItem& wish, const p2p::PeerId& own,
                                         const WishChecks& checks) {
  // The form is tested first, so a malformed content id never reaches the lookups. The presence
  // check runs last, only for ids neither blocked nor parked.
  if (!is_scheduler_cid(wish.cid)) return std::nullopt;
  if (checks.blocked(wish.cid) || checks.parked(wish.cid) || checks.present_locally(wish.cid)) return std::nullopt;
  return MediaGesture{wish.source_peer.value_or(own), wish.cid};
}

WishChecks node_wish_checks(const AppState& state, const std::filesystem::path& account) {
  return WishChecks{
      [store = state.store_cell, account](std::string_view cid) {
        // The store is fetched anew at each check. While there is none, the content counts as
        // absent and the wish goes on.
        auto held = store->get();
        return held && media_present_locally(*held, account, cid);
      },
      [park = state.downloads->park](std::string_view cid) { return park->park_state(cid); },
      [filter = state.content_filter](std::string_view cid) { return filter->has_sha256(cid); },
  };
}

// The parameters are taken by value because the coroutine outlives its caller and uses them after
// each suspension.
p2p::Task<void> run_wish_intake(std::shared_ptr<swarm_task::MediaWishes> wishes, LaneRecords lanes, p2p::PeerId own,
                                WishChecks checks) {
  for (;;) {
    auto taking = p2p::make_future<swarm_task::AutoFetchItem>(
        [wishes](p2p::Context& cx) { return wishes->poll_take(cx); });
    auto wish = co_await std::move(taking);
    auto gesture = wish_gesture(wish, own, checks);
    if (!gesture) continue;
    // Noted before the lane can list it, so that it never shows as a download of its own.
    if (!wish.piece_of.empty()) {
      lanes.hls_segment_owners->note(wish.cid, HlsSegmentOwners::Owner{wish.piece_of, wish.mime_hint.value_or("")});
    }
    (void)offer_background_gesture(lanes, std::move(*gesture));
  }
}

}  // namespace corvetail::app::downloads

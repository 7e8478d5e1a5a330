/*
 * Ranks a download's attention by the first check that applies, so the order of the checks is the
 * rule. Abandonment on a metered network comes before playing, and playing before being in view.
 */
#include "app/downloads/express/express_attention.hpp"

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "app/state/media/media_command_state.hpp"

namespace corvetail::app::downloads {

std::optional<std::string> watched_cid(const AppState& state) {
  auto& slot = state.media_commands->attention;
  std::lock_guard lock(slot.mutex);
  // The copy is made while the lock is still held, so the caller gets a value that later changes
  // to the slot do not touch.
  return slot.cid;
}

ExpressAttention express_attention(std::string_view cid, const std::optional<std::string>& watched,
                                   const AppState& state, p2p::Instant now) {
  const bool in_view = watched && *watched == cid;
  const auto& parts = *state.downloads;
  if (!in_view && parts.lanes.network_cost->metered() && parts.abandoned->is_recently_abandoned(cid)) {
    return ExpressAttention::None;
  }
  const auto& commands = *state.media_commands;
  if (commands.player.active(cid, now)) return ExpressAttention::Playing;
  if (in_view) return ExpressAttention::Watched;
  const auto recent = commands.gestures.entries();
  // The entries are searched to the end for a fresh one of this id; a gesture exactly
  // kFreshGesture old still counts.
  const bool fresh = std::any_of(recent.begin(), recent.end(), [&](const auto& entry) {
    return entry.first == cid && now - entry.second <= kFreshGesture;
  });
  return fresh ? ExpressAttention::FreshGesture : ExpressAttention::None;
}

}  // namespace corvetail::app::downloads

/*
 * Tells a peer's real return from a flapping link and meters the log lines about it. Both rest on
 * one entry per peer, created on demand by `holder`, which makes room first when the map is full.
 */
#include "app/downloads/sources/holder_returns.hpp"

#include <algorithm>

#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {

bool HolderReturns::connected(const p2p::PeerId& peer, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto& entry = holder(peer, now);
  const bool first = !entry.connected_at;
  // Connections at 0, 8, 16 and 30 s: 0 is the first, 8 and 16 belong to it, each within 10 s of
  // the one before, and 30 is a new return.
  const bool again = !first && now - *entry.connected_at < kSameReturnWithin;
  entry.connected_at = now;
  if (!first && !again) entry.returned_at = now;
  return !again;
}

bool HolderReturns::line(const p2p::PeerId& peer, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  return holder(peer, now).lines.allow(now);
}

bool HolderReturns::line_while_back(const p2p::PeerId& peer, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto found = holders_.find(peer);
  // An unknown peer gets no entry here, so asking about many peers does not push others out.
  if (found == holders_.end() || !found->second.returned_at || now - *found->second.returned_at >= kBackFor) {
    return true;
  }
  found->second.heard_at = now;
  return found->second.lines.allow(now);
}

// The caller holds the mutex and must keep it while using the reference, since another call could
// erase the entry.
HolderReturns::Holder& HolderReturns::holder(const p2p::PeerId& peer, p2p::Instant now) {
  auto found = holders_.find(peer);
  if (found == holders_.end()) {
    make_room(now);
    found = holders_
                .emplace(peer, Holder{std::nullopt, std::nullopt, now,
                                      p2p::LogBudget("[FUENTES]", "return of " + core::peer_short(peer), kReturnLines,
                                                     kReturnLinesWindow)})
                .first;
  }
  found->second.heard_at = now;
  return found->second;
}

void HolderReturns::make_room(p2p::Instant now) {
  if (holders_.size() < kReturnsKeptMax) return;
  std::erase_if(holders_, [now](const auto& entry) { return now - entry.second.heard_at >= kReturnLinesWindow; });
  if (holders_.size() < kReturnsKeptMax) return;
  // Reached when none was stale enough: one entry goes, leaving room for the one about to be
  // added.
  holders_.erase(std::min_element(holders_.begin(), holders_.end(), [](const auto& a, const auto& b) {
    return a.second.heard_at < b.second.heard_at;
  }));
}

}  // namespace corvetail::app::downloads

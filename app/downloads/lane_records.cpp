/*
 * Keeps the attention marks bounded, answers whether the network is metered and passes reconnect
 * notices to both lanes.
 */
#include "app/downloads/lane_records.hpp"

#include <algorithm>
#include <chrono>

namespace corvetail::app::downloads {
namespace {

constexpr auto kAttentionCounts = std::chrono::seconds(15);

}  // namespace

void AttentionMarks::mark(std::string_view cid, p2p::Instant at) {
  std::lock_guard lock(mutex_);
  marks_.insert_or_assign(std::string(cid), at);
  if (marks_.size() <= kMax) return;
  // Reached only past 256 marks: those more than 15 s older than the new one go first, and if that
  // is not enough the oldest go one at a time.
  std::erase_if(marks_, [&](const auto& item) { return at > item.second && at - item.second > kAttentionCounts; });
  while (marks_.size() > kMax) {
    auto oldest = std::min_element(marks_.begin(), marks_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    marks_.erase(oldest);
  }
}

std::optional<p2p::Instant> AttentionMarks::marked_at(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  auto found = marks_.find(cid);
  return found == marks_.end() ? std::nullopt : std::optional<p2p::Instant>(found->second);
}

bool NetworkCost::metered() const {
  const auto current = mode.load();
  if (current == 0) return false;
  if (current == 1) return !stored_unmetered.load();
  // Any mode above 1 lands here, not just 2.
  return !device_unmetered.load();
}

void tell_holder_back(const LaneRecords& lanes, const p2p::PeerId& peer) {
  // Each queue is tried on its own, so a full one does not keep the notice from the other.
  for (const auto& lane : {lanes.background_holders_back, lanes.express_holders_back}) {
    auto queue = lane->sender;
    (void)queue.try_send(peer);
  }
}

}  // namespace corvetail::app::downloads

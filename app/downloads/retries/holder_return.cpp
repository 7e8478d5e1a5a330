/*
 * Brings forward the retries that wait for a returned holder and limits how often each object is
 * asked of him again. `asked_on_return` grants the allowance, `ask_again` spends it and `forget`
 * drops it. `ask_again` writes the retry map itself and leaves the attempt count as it was.
 */
#include "app/downloads/retries/holder_return.hpp"

#include <algorithm>

namespace corvetail::app::downloads {

std::vector<std::pair<std::string, RetryEntry>> take_retries_for_holder(RetryMap& retries, AttemptMap& attempts,
                                                                        DeviceFlags device, const p2p::PeerId& peer,
                                                                        const MediaHolderCache* holders,
                                                                        p2p::Instant now) {
  auto taken = take_retries_awaiting(
      retries, device, peer,
      [&](std::string_view cid) {
        if (!holders) return false;
        const auto recent = holders->recent(cid);
        return std::find(recent.begin(), recent.end(), peer) != recent.end();
      },
      now);
  for (const auto& [cid, entry] : taken) attempts.erase(cid);
  return taken;
}

// A second return while a mark exists restores the full allowance.
void ReturnedHolderAsks::asked_on_return(const std::string& cid) { left_.insert_or_assign(cid, kReturnedAsksAgain); }

std::optional<RetryEntry> ReturnedHolderAsks::ask_again(std::string_view cid, const p2p::PeerId& peer,
                                                        const AttemptMap& attempts, RetryMap& retries,
                                                        p2p::Instant now) {
  auto found = left_.find(cid);
  if (found == left_.end()) return std::nullopt;
  // The allowance goes 2, 1, 0: two calls give a retry, and the third removes the mark and gives
  // none.
  if (found->second == 0) {
    left_.erase(found);
    return std::nullopt;
  }
  --found->second;
  const auto counted = attempts.find(cid);
  // The count is 0 when no record exists, as right after `take_retries_for_holder` erased it.
  RetryEntry entry{now + kAskReturnedAgainAfter, peer, counted == attempts.end() ? 0 : counted->second.failures, false};
  retries.insert_or_assign(std::string(cid), entry);
  return entry;
}

void ReturnedHolderAsks::forget(std::string_view cid) {
  if (auto found = left_.find(cid); found != left_.end()) left_.erase(found);
}

}  // namespace corvetail::app::downloads

/*
 * Keeps one capped counter per group and peer, where a pair without an entry counts as zero and
 * forgiving means erasing.
 */
#include "core/history/refusal_streaks.hpp"

#include <algorithm>

namespace corvetail::core {

RefusalStreaks::Verdict RefusalStreaks::unanswered(const std::string& group_id, const p2p::PeerId& peer) {
  auto& count = counts_[{group_id, peer}];
  // Held at the limit so it cannot overflow: with a limit of 3, the calls leave 1, 2, 3, 3 and the
  // third already gives up.
  count = std::min(count + 1, kMaxRefusals);
  return count >= kMaxRefusals ? Verdict::GivenUp : Verdict::AskAgain;
}

std::uint32_t RefusalStreaks::count(const std::string& group_id, const p2p::PeerId& peer) const {
  // Looked up with `find`, as `operator[]` would add an entry for each pair merely asked about.
  const auto found = counts_.find({group_id, peer});
  return found == counts_.end() ? 0 : found->second;
}

void RefusalStreaks::forgive_group(const std::string& group_id) {
  std::erase_if(counts_, [&](const auto& entry) { return entry.first.first == group_id; });
}

void RefusalStreaks::forgive_peer(const p2p::PeerId& peer) {
  std::erase_if(counts_, [&](const auto& entry) { return entry.first.second == peer; });
}

}  // namespace corvetail::core

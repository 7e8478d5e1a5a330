/*
 * Counts the votes for each answered size and picks the size with the lowest rank.
 */
#include "app/downloads/preparation/size_choice.hpp"

#include <algorithm>
#include <tuple>

namespace corvetail::app::downloads {

std::uint64_t choose_answered_size(const std::vector<std::pair<p2p::PeerId, MetaAnswer>>& positives,
                                   const std::map<std::uint64_t, std::uint32_t>& failures,
                                   std::optional<std::uint64_t> on_disk) {
  std::map<std::uint64_t, std::size_t> votes;
  for (const auto& [peer, answer] : positives) ++votes[answer.size];
  const auto failed = [&](std::uint64_t size) {
    auto found = failures.find(size);
    return found == failures.end() ? 0u : found->second;
  };
  // Smaller ranks first: fewer failures, more votes, the size on disk, the smaller size.
  const auto rank = [&](const std::pair<const std::uint64_t, std::size_t>& size) {
    // Votes are negated so that more of them rank lower. A size with 2 votes and no failure beats
    // one with 3 votes and 1 failure, as failures are compared first. With nothing on disk the
    // third field is true for every size and decides nothing.
    return std::make_tuple(failed(size.first), -static_cast<long long>(size.second), on_disk != size.first, size.first);
  };
  return std::min_element(votes.begin(), votes.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); })
      ->first;
}

}  // namespace corvetail::app::downloads

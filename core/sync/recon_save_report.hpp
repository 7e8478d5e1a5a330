#pragma once
// What the history save reports after storing the items of one reconciliation round.
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

namespace recon_outcome {
inline constexpr std::uint8_t saved = 0;
inline constexpr std::uint8_t tombstoned = 1;
inline constexpr std::uint8_t newer_here = 2;
inline constexpr std::uint8_t discarded = 3;
inline constexpr std::uint8_t not_served = 4;
inline constexpr std::uint8_t not_arrived = 5;
}  // namespace recon_outcome

struct ReconItemOutcome {
  std::uint8_t outcome = recon_outcome::saved;
  std::uint8_t permanent_discard = 0;  // 1 on a discarded item dropped for good
  std::uint8_t reason = 0;             // discarded: the refusal's code
  std::int64_t stored_time = 0;        // newer_here: the time of the row kept here
};

struct ReconSaveReport {
  std::string group_id;
  std::vector<ReconItemOutcome> items;  // the round's requested items
  p2p::PeerId peer;                     // asked for the items
  std::uint64_t unrequested = 0;        // items left for a later round
  bool cut_short = false;               // the round's list was cut and more items remain
};

}  // namespace corvetail::core

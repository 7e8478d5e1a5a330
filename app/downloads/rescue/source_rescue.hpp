#pragma once
// The rescue of a download without a live source: a task of its own that starts a source
// search, gathers local candidates, asks every one the download does not already have (or must
// avoid) for the object's META answer at once, and sends the lane one RescueResult. The lane
// starts it and neither waits for it nor cancels it.
#include <cstdint>
#include <string>
#include <vector>

#include "app/downloads/candidates/candidate_gathering.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kRescueSearchInterval = std::chrono::seconds(15);
inline constexpr auto kRescueMetaLimit = std::chrono::seconds(10);

struct RescueResult {
  std::string cid;
  /// Answered the expected size, in probe order; those of them served from Lethe.
  std::vector<p2p::PeerId> confirmed;
  std::vector<p2p::PeerId> lethe_confirmed;
  /// Answered "not found" or another size.
  std::vector<p2p::PeerId> refused;
  std::vector<p2p::PeerId> siblings;
  p2p::Duration elapsed{};
};

struct RescueRequest {
  std::string cid;
  std::uint64_t expected_size = 0;
  bool background_search = false;
  std::vector<p2p::PeerId> known;
  std::vector<p2p::PeerId> leave_out;
  AppState state;
  CandidateSources sources;
  p2p::PeerId own_peer;
  p2p::Sender<RescueResult> results;
};

p2p::Task<void> run_rescue(RescueRequest request);

}  // namespace corvetail::app::downloads

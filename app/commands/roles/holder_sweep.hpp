#pragma once
// Asking the Lethe nodes that should hold some content ids whether they do. Each id goes to the
// holders the registry chooses for it; each holder is asked its ids in batches of 500, one
// question at a time (a holder, then the next), never in parallel. The handler takes each
// answer, and after a question that went unanswered says whether that holder's remaining
// batches are still asked.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/state.hpp"
#include "app/state/uploads/known_lethe_nodes.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

inline constexpr std::size_t kHolderSweepBatch = 500;

struct HolderQuestions {
  p2p::PeerId holder;
  std::vector<std::vector<std::string>> batches;
};

/// The holders of each id at `now`, each with its ids in the order given, cut into batches.
std::vector<HolderQuestions> plan_holder_sweep(const std::vector<std::string>& cids, const KnownLetheNodes& nodes,
                                               std::uint64_t now);

struct HolderSweepHandler {
  /// One flag per id of the batch, in batch order.
  std::function<void(const p2p::PeerId& holder, const std::vector<std::string>& batch, const Bytes& flags)> answered;
  /// Whether the holder is asked its next batch after one went unanswered.
  std::function<bool(const p2p::PeerId& holder, bool answered_before)> ask_on;
};

/// Asks every planned question through `state.lethe_has_cids` (5 s for each answer).
p2p::Task<void> run_holder_sweep(AppState state, std::vector<HolderQuestions> plan, HolderSweepHandler handler);

}  // namespace corvetail::app

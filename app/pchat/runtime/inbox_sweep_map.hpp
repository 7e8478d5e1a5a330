#pragma once
// The inboxes of retired epochs that still have to be cleared, kept under
// "pchat:cleanup_epochs": per epoch the nodes that still hold its inbox and how many clean-up
// attempts it has had. At most 8 epochs are kept (the highest); an epoch goes when its last
// node is cleared or after its 24th attempt, when its inbox is left to expire on the nodes.
// Stored as {"7":{"a":1,"n":["http://a"]}}, epochs in increasing order, no spaces; an empty
// map is no setting at all. The map is read, changed and written without a lock: a renewal and
// a clean-up pass that overlap may lose each other's change, which the next pass repairs.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

inline constexpr std::size_t kCleanupEpochsKept = 8;
inline constexpr std::uint32_t kCleanupAttemptsMax = 24;

struct EpochCleanup {
  std::uint32_t attempts = 0;
  /// In the order they were noted.
  std::vector<std::string> pending_nodes;
  bool operator==(const EpochCleanup&) const = default;
};

using CleanupEpochs = std::map<std::uint32_t, EpochCleanup>;

/// Empty when the setting is missing or not of the stored form (no log line).
CleanupEpochs load_cleanup_epochs(PchatService& service);
void save_cleanup_epochs(PchatService& service, const CleanupEpochs& epochs);
/// The stored text of a non-empty map.
std::string cleanup_epochs_text(const CleanupEpochs& epochs);

/// `epoch` was retired while its inbox lived on `nodes`: its entry becomes those nodes with no
/// attempt made, and the lowest epochs go while more than 8 remain.
void note_cleanup_epoch(PchatService& service, std::uint32_t epoch, const std::vector<std::string>& nodes);

/// One clean-up attempt of `epoch` finished `done_nodes`: true when nothing of the epoch is
/// left to clear (no entry, or its last node went); false while nodes remain, also when the
/// 24th attempt gives the epoch up.
bool note_epoch_sweep(PchatService& service, std::uint32_t epoch, const std::vector<std::string>& done_nodes);

}  // namespace corvetail::app::pchat

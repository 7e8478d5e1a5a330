#pragma once
// Clearing the inbox of a retired epoch on the delivery nodes that held it. On each node the
// old inbox is listed (10 pages of 100 at most), its items are deleted through the to-delete
// list, and the old delivery record is overwritten with one zero byte, which opens as no
// record, so nobody writes there any more. A node is done with the epoch once its listing was
// complete, everything listed went and the placeholder was taken; the rest waits for the next
// clean-up pass.
//
//   auto sweeping = sweep_retired_epoch(service, 6, {"http://a", "http://b"});
//   const EpochSweep swept = co_await std::move(sweeping);
//   note_epoch_sweep(*service, 6, swept.done_nodes);
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr std::uint32_t kSweepPagesMax = 10;

struct SweepOutcome {
  /// Items the deletion step reports as deleted.
  std::uint64_t deleted = 0;
  /// The listing reached the end of the inbox and everything listed was deleted.
  bool complete = false;
  /// The node took the placeholder record.
  bool cleared = false;
  bool operator==(const SweepOutcome&) const = default;
};

struct EpochSweep {
  std::vector<std::string> done_nodes;
  std::uint64_t deleted = 0;
  std::uint64_t complete_nodes = 0;
  bool operator==(const EpochSweep&) const = default;
};

/// Never fails: what did not work shows as false flags and a smaller count. The placeholder
/// goes out in every case.
p2p::Task<SweepOutcome> sweep_old_inbox_on_node(std::string node, std::shared_ptr<PchatService> service,
                                                std::shared_ptr<const InboxKeys> keys);

/// The nodes of `nodes` that offer an inbox now, eight at a time; no traffic beyond the probe
/// when none does.
p2p::Task<EpochSweep> sweep_retired_epoch(std::shared_ptr<PchatService> service, std::uint32_t epoch,
                                          std::vector<std::string> nodes);

}  // namespace corvetail::app::pchat

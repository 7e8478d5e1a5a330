#pragma once
// The private chat's clean-up pass, run by the "limpieza" loop: what the other loops leave
// behind and nobody else finishes. Old requests expire, outbox rows over 30 days go, the
// deletions that waited in "pchat:todel" are tried again, the inboxes of retired epochs are
// swept on the nodes that still hold them, the settings of chats and requests
// that are gone are dropped, and two bookkeeping tables of the history comparison lose what
// went stale. No step stops the pass; a failed step is logged and counts 0.
#include <cstdint>
#include <memory>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr std::int64_t kOutboxRowLifetime = 2'592'000;
inline constexpr auto kPendingDeletionDeadline = std::chrono::seconds(30);

struct MaintenanceReport {
  std::uint64_t expired_requests = 0;
  std::uint64_t outbox_purged = 0;
  std::uint64_t pending_deletions_done = 0;
  std::uint64_t epochs_finished = 0;
  std::uint64_t side_data_removed = 0;
  std::uint64_t known_absent_purged = 0;
  std::uint64_t excess_pairs_purged = 0;

  bool operator==(const MaintenanceReport&) const = default;
};

p2p::Task<MaintenanceReport> run_pchat_maintenance(std::shared_ptr<PchatService> service);

/// Drops "pchat:req:" and "pchat:preview:" of chats no longer waiting for their answer (or never
/// asked for here), and "pchat:reply:" of requests no longer pending: how many went.
std::uint64_t prune_pchat_side_data(PchatService& service);

}  // namespace corvetail::app::pchat

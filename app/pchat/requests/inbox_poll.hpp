#pragma once
// One pass of reading the user's inbox on the delivery nodes. In this order: find the nodes
// offering an inbox now; fetch every node's new items (eight nodes at a time); hand each item
// not seen yet to `apply_inbox_item`; tell the interface what changed; settle the requests that
// crossed the user's own (`settle_crossed_requests`); move each node's read
// position where that is safe; delete the items the pass is done with; and at most once an
// hour expire old requests. One pass at a time: a second caller waits for the first to end.
//
// Items a stored request lists (its copies wait for the user's answer) and items already in
// the to-delete list are skipped; the latter are offered for deletion again. A node's new
// items are handled while that node's own room on the to-delete list lasts, which neither
// other nodes' entries nor its own set apart (refused, or listed while it was gone) take. A
// node's position moves past what was handled when nothing was held on that node.
// Items that cannot be placed yet are left on their node, 20 per node and pass; more are
// deleted.
//
//   auto polling = poll_inbox(service, via_proof);
//   InboxPollReport report = co_await std::move(polling);
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/pchat/requests/inbox_item_apply.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// Items left on one node in one pass while they cannot be placed yet.
inline constexpr std::uint64_t kKeptItemsPerNode = 20;
/// The least time between two expiries of old requests.
inline constexpr std::int64_t kRequestPurgeInterval = 3'600;
/// Pending requests expire 30 days after they arrived, answered ones after 60.
inline constexpr std::int64_t kPendingRequestLifetime = 2'592'000;
inline constexpr std::int64_t kAnsweredRequestLifetime = 5'184'000;
inline constexpr p2p::Duration kPreReadLimit = std::chrono::seconds(8);

struct InboxPollReport {
  std::uint64_t nodes = 0;
  std::uint64_t unreadable_nodes = 0;
  std::uint64_t new_items = 0;
  std::uint64_t new_requests = 0;
  std::uint64_t updated_requests = 0;
  std::uint64_t discarded = 0;
  std::uint64_t accepts = 0;

  bool operator==(const InboxPollReport&) const = default;
};

p2p::Task<InboxPollReport> poll_inbox(std::shared_ptr<PchatService> service, ViaProofCheck via_proof);

/// Before asking someone: one `poll_inbox` (with `membership_proof_holds`), given up after 8 s;
/// what it found is not looked at.
p2p::Task<void> pre_read_inbox(std::shared_ptr<PchatService> service);

/// Removes pending requests received over 30 days ago and answered ones over 60 days ago,
/// with their reply targets and their copies on the nodes: how many pending ones went (0
/// when the store failed).
p2p::Task<std::uint64_t> expire_chat_requests(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat

#pragma once
// The private chat's outbox sender. Whatever must reach another user's inbox (a sealed chat
// request, an accept notice, a re-sent preview) waits as a `pchat_outbox` row until it counts
// as delivered: taken by two nodes that offer an inbox, or by the only one there is. Each pass
// posts every due row to the inbox nodes that have not taken it yet, notes per row which ones
// did (`acked`), and puts back what is left: 60 s after its first attempt, doubling up to one
// hour. Rows older than 30 days are dropped unsent. A pass that finds no inbox node leaves the
// rows as they were: it is no attempt.
//
// Posts carry no signature: the inbox takes items from anyone, and a key would tell the node
// who sends them.
//
// Two passes may overlap (the loop's and one right after an accept): each store operation
// stands alone, and a row posted twice is one the recipient's poll files once.
//
//   enqueue_pchat_outbox(store, kPchatOutboxInboxItem, addr, sealed, now);
//   auto sending = send_due_outbox(service);                  // under a 3 s limit after an accept
//   co_await std::move(sending);
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// The one kind of row: a sealed item for the inbox at `addr`.
inline constexpr std::int64_t kPchatOutboxInboxItem = 1;
inline constexpr std::int64_t kPchatOutboxExpiry = 2'592'000;
inline constexpr std::uint64_t kPchatOutboxRowsPerPass = 50;

/// The wait after the `attempts`-th attempt that did not deliver (1 and up): 60 s doubling, at
/// most 3,600 s.
std::int64_t outbox_retry_delay(std::uint32_t attempts);

/// One outbox pass; it logs its own failures.
p2p::Task<void> send_due_outbox(std::shared_ptr<PchatService> service);

/// The outbox loop's step: the messages a chat that gave way carried unsealed that can be sealed
/// now (carried_messages.hpp), then, unless the outbox is empty, the host's readiness and one
/// pass.
p2p::Task<void> outbox_loop_step(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat

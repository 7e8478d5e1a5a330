#pragma once
// HistorySaveQueue: the bounded first-in first-out queue between the network task, which wraps
// every history page (and every history request that failed unwatched) in a `HistoryReply`,
// and the one history saver that stores them. Producers never wait: a full queue or a queue
// whose saver is gone drops the item with a log line and says so, and the caller counts the
// request as failed. `backlog` counts items from their enqueueing until their save finished.
//
//   auto queue = std::make_shared<HistorySaveQueue>();
//   if (!enqueue_history_save(*queue, std::move(item))) count_as_failed();
//   auto receiver = queue->take_receiver();   // once: the saver's side
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "app/swarm_task/history/history_reply.hpp"
#include "p2p/core/channel.hpp"

namespace corvetail::app::swarm_task {

/// Pages run up to a few MiB each; this many waiting is already a saver far behind.
inline constexpr std::size_t kHistorySaveQueueCapacity = 256;

class HistorySaveQueue {
 public:
  explicit HistorySaveQueue(std::size_t capacity = kHistorySaveQueueCapacity)
      : HistorySaveQueue(p2p::channel<HistoryReply>(capacity)) {}

  /// The receiving side, once; nullopt when it was already taken.
  std::optional<p2p::Receiver<HistoryReply>> take_receiver();
  std::uint64_t backlog() const { return backlog_.load(); }
  /// One item's save finished (or failed): it leaves the backlog.
  void finished_one() { backlog_.fetch_sub(1); }

 private:
  explicit HistorySaveQueue(std::pair<p2p::Sender<HistoryReply>, p2p::Receiver<HistoryReply>> ends)
      : sender_(std::move(ends.first)), receiver_slot_(std::move(ends.second)) {}
  friend bool enqueue_history_save(HistorySaveQueue& queue, HistoryReply item);

  std::mutex mutex_;
  p2p::Sender<HistoryReply> sender_;
  std::optional<p2p::Receiver<HistoryReply>> receiver_slot_;
  std::atomic<std::uint64_t> backlog_{0};
};

/// Queues one item; false (with a log line) when the queue is full or its saver is gone, and
/// the item was dropped. Callable from any thread; never blocks.
bool enqueue_history_save(HistorySaveQueue& queue, HistoryReply item);

}  // namespace corvetail::app::swarm_task

#pragma once
// ThumbFallbackQueue: thumbnails a peer's batch did not bring, each with the peer that should
// hold its object, for the fetcher that asks them one by one over the chunked media protocol.
// Peers fill it, so it holds at most 4,096 items: an offer to a full queue is dropped (the
// thumbnail is asked again by a later batch). One consumer; offers from any thread.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/core/future.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kThumbFallbackCap = 4'096;

struct ThumbFallbackItem {
  p2p::PeerId peer;
  std::string cid;
};

class ThumbFallbackQueue {
 public:
  explicit ThumbFallbackQueue(std::size_t capacity = kThumbFallbackCap) : capacity_(capacity) {}
  /// False when the queue is full or closed (the item is dropped).
  bool offer(ThumbFallbackItem item);
  /// The next item; none once the queue is closed and empty.
  p2p::BoxFuture<std::optional<ThumbFallbackItem>> next();
  void close();
  std::size_t size() const;

 private:
  class Next;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<ThumbFallbackItem> items_;
  bool closed_ = false;
  p2p::WakerSlot consumer_;
};

}  // namespace corvetail::app::swarm_task

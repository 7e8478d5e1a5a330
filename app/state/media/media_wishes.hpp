#pragma once
// MediaWishes: the media auto-fetch queue. Every content id of a received message that the node
// may want (main file, thumbnail, HLS pieces) is offered here with a type hint and the peer it is
// expected from; the media fetch takes the wishes out in order. Remote peers fill it, so it is
// bounded: a wish that finds it full is dropped with a log line, and the network task never
// waits on it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records/chat_message.hpp"
#include "p2p/core/poll.hpp"
#include "p2p/core/waker.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kMediaWishCapacity = 4'096;

struct AutoFetchItem {
  std::string cid;
  std::optional<std::string> mime_hint;
  std::optional<p2p::PeerId> source_peer;
  /// For an HLS piece, the video it is of (the message's main file); empty otherwise.
  std::string piece_of;
  bool operator==(const AutoFetchItem&) const = default;
};

/// The message's content ids in fetch order (main file, thumbnail, HLS init, segments), empty
/// ones skipped, each with its hint: the media type, "image/jpeg" or "video/mp4"; the HLS pieces
/// name their video.
std::vector<AutoFetchItem> auto_fetch_items(const core::ChatMessage& message,
                                            const std::optional<p2p::PeerId>& source_peer);

class MediaWishes {
 public:
  explicit MediaWishes(std::size_t capacity = kMediaWishCapacity) : capacity_(capacity) {}

  /// Queues the wish ("[FEED] enqueued …"); false, with a warning, when the queue is full.
  bool offer(AutoFetchItem item);
  /// The oldest wish, for the media fetch.
  std::optional<AutoFetchItem> take();
  /// The oldest wish; pending (woken by the next offer) while there is none.
  p2p::Poll<AutoFetchItem> poll_take(p2p::Context& cx);
  std::size_t size() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<AutoFetchItem> items_;
  std::optional<p2p::Waker> waiting_;
};

}  // namespace corvetail::app::swarm_task

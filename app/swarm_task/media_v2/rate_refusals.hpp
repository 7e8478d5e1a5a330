#pragma once
// RateRefusals: the answers to the requests a media protocol refused past a peer's rate limit,
// kept 10 s before they go. Answered at once, a refusal lets the peer ask again at once: a peer
// looping over its requests (a member asking a long video's pieces again and again) kept the
// network thread busy with refusals for as long as it went on, each a stream opened, read,
// answered and closed (a whole core, 64 requests in flight on loopback). Kept back, a refusal
// costs its count and a place here, and a peer that waits for its answers before asking again
// asks at most as many times as it has requests in flight, every 10 s. 10 s stays well within a
// requester's wait for its answer (60 s), so the refusal still arrives as one.
//
// Peers fill it, so it is bounded: 1024 answers kept a peer (about the streams one connection
// may have open) and 8192 in all; past them a refusal is answered at once, as before. Only the
// network task uses it; its upkeep sends what is due.
#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_map>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr auto kRefusalKeptFor = std::chrono::seconds(10);
inline constexpr std::size_t kRefusalsKeptPerPeer = 1024;
inline constexpr std::size_t kRefusalsKeptMax = 8192;

class RateRefusals {
 public:
  /// Sends one refusal (its response channel inside).
  using Answer = std::function<void()>;

  /// Keeps `answer` of a refused request of `peer` until 10 s after `now`, or runs it now when
  /// no room is left.
  void refuse(const p2p::PeerId& peer, Answer answer, p2p::Instant now);
  /// Runs, in the order they came, the answers kept until `now` or before; their number.
  std::size_t answer_due(p2p::Instant now);
  std::size_t kept() const { return kept_.size(); }

 private:
  struct Kept {
    p2p::Instant due;
    p2p::PeerId peer;
    Answer answer;
  };
  std::deque<Kept> kept_;
  /// Only peers with an answer kept.
  std::unordered_map<p2p::PeerId, std::size_t> by_peer_;
};

}  // namespace corvetail::app::swarm_task

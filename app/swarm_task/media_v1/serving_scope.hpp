#pragma once
// V1Coalescer: the serving scope of inbound whole-object requests. A peer that does not get an
// object quickly often asks again; one request per (peer, content id) is served at a time and
// the repeats wait for its answer. Rules (all on the caller's monotonic clock):
//   - a request within 2.5 s of the current serve waits, unless 4 already wait (refused);
//   - a request 2.5 s or more after it takes the entry over and is served; the waiters stay;
//   - when the serve's answer went out, every waiter is answered empty (the peer has the object);
//   - when it failed, the first waiter is served; none waiting: the entry goes;
//   - a first waiter parked 8 s or more is served in place of a serve that does not end.
// Every hand-over resets the remaining waiters' time, so each gets a fresh 8 s. Owned by the
// network task alone; no lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/media/media_v1_codec.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/protocols/request_response/event.hpp"

namespace corvetail::app::swarm_task {

using V1ReplyChannel = p2p::request_response::ResponseChannel<core::MediaV1Response>;
using V1RequestId = p2p::request_response::InboundRequestId;

inline constexpr p2p::Duration kV1JoinWindow = std::chrono::milliseconds(2500);
inline constexpr std::size_t kV1MaxWaiters = 4;
inline constexpr p2p::Duration kV1StuckAfter = std::chrono::seconds(8);

/// A request to serve now: its id and the channel its answer goes on.
struct V1Serve {
  p2p::PeerId peer;
  std::string cid;
  V1RequestId request_id;
  V1ReplyChannel channel;
};

class V1Coalescer {
 public:
  enum class Verdict { Serve, Wait, Refuse };
  struct Admission {
    Verdict verdict;
    /// Handed back with Serve and Refuse: the caller serves or answers empty on it.
    std::optional<V1ReplyChannel> channel;
  };
  /// What the end of a serve asks of the caller.
  struct Finish {
    std::vector<V1ReplyChannel> answer_empty;
    std::optional<V1Serve> serve;
  };

  Admission admit(const p2p::PeerId& peer, const std::string& cid, V1RequestId request_id, V1ReplyChannel channel,
                  p2p::Instant now);
  /// The serve or waiter `request_id` ended: `sent` when its answer reached the transport.
  Finish finished(V1RequestId request_id, bool sent, p2p::Instant now);
  /// Waiters whose serve has not ended 8 s after they were parked, each now served.
  std::vector<V1Serve> unstick(p2p::Instant now);
  /// Drops the peer's entries (its last connection closed); their waiters end with it.
  void forget_peer(const p2p::PeerId& peer);

  std::size_t size() const { return current_.size(); }

 private:
  using Key = std::pair<p2p::PeerId, std::string>;
  struct Waiter {
    V1RequestId request_id;
    V1ReplyChannel channel;
    p2p::Instant queued_at;
  };
  struct Entry {
    V1RequestId current;
    p2p::Instant since;
    std::vector<Waiter> waiting;
  };
  /// The first waiter becomes the serve; the rest start their 8 s again.
  V1Serve promote(const Key& key, Entry& entry, p2p::Instant now);

  std::map<Key, Entry> current_;
  std::map<V1RequestId, Key> by_request_;
};

}  // namespace corvetail::app::swarm_task

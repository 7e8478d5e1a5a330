#pragma once
// LiveTakenSends: the live outbox's sends that gossip took and that are not surely out yet, with
// the bytes to publish them again. Gossip taking a send says nothing of its arrival: it still
// crosses gossip's queue for each peer, the connection's muxer and cipher and the socket, and a
// killed receiver, or a connection that died without a word, loses it. So a send stays here
// until a member's program says its store holds it (`confirm`: the held protocol's answer), or,
// where no such answer can come, until its row settled:
//   - a send that is no message (a key event, a like, a deletion, a card: no store answers for
//     it by its id), and one gossip gave to a member whose program does not speak the held
//     protocol, settles `kLiveSettleTime` after the taking, as every send did before there were
//     answers; a restart within that time publishes it again and the receivers drop the repeat;
//   - any other send waits for its answer, however long, and is never dropped early: the
//     outbox refuses new sends while this table is full instead.
// Meanwhile a send goes again, to one peer alone (`resend`), when that peer comes back on its
// topic or answers that it lacks it. Resends to a peer are bounded per topic: within one settle
// window each copy goes to it at most once for coming back and once for lacking it, whatever it
// does (a peer alternating UNSUBSCRIBE and SUBSCRIBE gets each copy once), and what it confirmed
// is gone. The second reason has a window of its own so that a peer that lost the copies sent
// when it came back (its program was not ready for them) gets them on its next answer.
//
// Not thread-safe: the live outbox holds its lock around every call.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/network_queues/live_audience.hpp"
#include "app/swarm_task/messages/gossip_port.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// How long the row of a send that settles outlives the taking, and the window within which a
/// peer gets each copy of a topic again at most once.
inline constexpr p2p::Duration kLiveSettleTime = std::chrono::seconds(30);
/// The peers of one topic whose resends are counted (each reason apart); past it the one counted
/// longest ago gives way.
inline constexpr std::size_t kLiveResentPeers = 256;

class LiveTakenSends {
 public:
  using Counts = std::function<bool(const p2p::PeerId&)>;

  struct Taking {
    std::string topic;
    LiveAudience audience = LiveAudience::Group;
    std::string send_id;
    Bytes copy;
    /// A message whose receivers' stores can answer for it by its id.
    bool confirmable = false;
    /// Settles at its time whatever the answers.
    bool settles = false;
  };

  /// Gossip took the send at `now`, flooding it to `on_topic`, of whom `counts` tells who counts
  /// there. An id taken before is taken anew.
  void take(Taking taking, const std::vector<p2p::PeerId>& on_topic, const Counts& counts, p2p::Instant now);
  bool contains(const std::string& send_id) const { return sends_.contains(send_id); }
  /// Takes the send out; false when it was not here.
  bool forget(const std::string& send_id);
  /// Every send of the topic, out; their ids.
  std::vector<std::string> forget_topic(const std::string& topic);
  /// The sends whose rows settled by `now`, out; their ids go to `gone`.
  void settle(p2p::Instant now, std::vector<std::string>& gone);
  /// Sends that settle at their time from now on (a member without the held protocol had them);
  /// those that already do keep their time.
  void settle_topic(const std::string& topic, p2p::Instant now);

  /// The oldest messages of the topic that wait for an answer and were taken at `ready_by` or
  /// earlier, at most `max`, in the order gossip took them.
  std::vector<std::string> unanswered(const std::string& topic, p2p::Instant ready_by, std::size_t max) const;
  /// The topics with a message that waits for an answer and was taken at `ready_by` or earlier.
  std::vector<std::string> topics_unanswered(p2p::Instant ready_by) const;
  /// A member's program holds these sends of `topic`: they are out. Their ids.
  std::vector<std::string> confirm(const std::string& topic, const std::vector<std::string>& send_ids);

  /// Why a copy goes again.
  enum class Reason { Back, Lacking };
  /// Publishes again to `peer` alone, in the order gossip took them, the copies of `topic` it
  /// was not sent again for `reason` in this window (only those of `only`, when given); stops at
  /// the first gossip refuses. `whole`: every copy the peer could be given went. How many went.
  struct Resent {
    std::size_t sent = 0;
    bool whole = false;
  };
  Resent resend(GossipPort& gossip, const std::string& topic, const p2p::PeerId& peer, Reason reason,
                p2p::Instant now, const std::set<std::string>* only = nullptr);
  /// Whether the peer had every copy of the topic by the flood, as far as this node saw.
  bool served(const std::string& topic, const p2p::PeerId& peer) const;
  void mark_served(const std::string& topic, const p2p::PeerId& peer);
  /// The peer left the topic: the flood no longer tells what it holds.
  void unsubscribed(const std::string& topic, const p2p::PeerId& peer);
  /// The topics with copies, and whom each is for.
  std::vector<std::pair<std::string, LiveAudience>> topics() const;
  /// Whom the topic's copies are for; none without copies.
  std::optional<LiveAudience> audience_of(const std::string& topic) const;

  std::size_t size() const { return sends_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Send {
    std::string topic;
    Bytes copy;
    std::uint64_t seq = 0;
    p2p::Instant taken_at{};
    std::optional<p2p::Instant> until;
    bool confirmable = false;
  };
  /// Within a window: the last copy sent again to the peer, by the order of taking.
  struct Window {
    p2p::Instant since{};
    std::uint64_t upto = 0;
  };
  struct Topic {
    LiveAudience audience = LiveAudience::Group;
    std::map<std::uint64_t, std::string> order;  // by the order of taking
    std::set<p2p::PeerId> served;
    std::map<std::pair<p2p::PeerId, Reason>, Window> resent;
  };

  void drop(std::unordered_map<std::string, Send>::iterator send);
  Window& window_of(Topic& topic, const p2p::PeerId& peer, Reason reason, p2p::Instant now);

  std::unordered_map<std::string, Send> sends_;
  std::map<std::string, Topic> topics_;
  // The sends that settle, by deadline (every deadline is the taking time plus one constant, so
  // the order of pushing is the order of deadlines); an entry whose send changed since is skipped.
  std::deque<std::pair<p2p::Instant, std::string>> settling_;
  std::uint64_t next_seq_ = 1;
  std::size_t bytes_ = 0;
};

}  // namespace corvetail::app::swarm_task

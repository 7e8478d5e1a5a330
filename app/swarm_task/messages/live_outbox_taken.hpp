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
//   - any other send waits for its answer, however long the member is away, and is never
//     dropped to make room: the outbox refuses new sends while this table is full instead; it
//     leaves unconfirmed only when the members who answer lack it round after round (below).
// Meanwhile a send goes again, to one peer alone, when that peer comes back on its topic
// (`resend`) or answers that it lacks it (`lacking`). Resends for coming back are bounded per
// topic: within one settle window each copy goes to a peer at most once, whatever it does (a peer
// alternating UNSUBSCRIBE and SUBSCRIBE gets each copy once), and what it confirmed is gone.
// Resends for lacking go by rounds of the send's own, one settle window each: an answer that
// lacks a copy that has had time to arrive opens a round, in which the copy goes once to each
// member who lacks it and is asked about once more a moment later. A send still lacked when a
// round would open after `kLiveLackingRounds` of them is given up: the member's program is up and
// answering, had the copy four times over a minute and a half, and its store does not keep it (a
// disk that cannot write, a message it refuses for good), so one more copy would do what the
// others did. Asks go first to the sends nobody answered yet, in the order gossip took them; a
// send in a round is asked about again only when its round wants it, so sends stuck at a topic's
// head never hold back the asks about later ones.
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
/// The peers of one topic whose resends for coming back are counted; past it the one counted
/// longest ago gives way.
inline constexpr std::size_t kLiveResentPeers = 256;
/// The rounds of resends a send lacked by every member who answers gets before it is given up.
inline constexpr std::uint32_t kLiveLackingRounds = 3;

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
  /// The sends of the topic that wait for their answer, out; their ids, in the order of taking.
  std::vector<std::string> forget_awaiting(const std::string& topic);
  /// The sends whose rows settled by `now`, out; their ids go to `gone`.
  void settle(p2p::Instant now, std::vector<std::string>& gone);
  /// Sends that settle at their time from now on (a member without the held protocol had them);
  /// those that already do keep their time.
  void settle_topic(const std::string& topic, p2p::Instant now);

  /// The messages of the topic an ask is due for at `now`, taken at `ready_by` or earlier, at
  /// most `max`: first those nobody answered yet, then those whose round of resends wants an
  /// answer (its second look `ready_by` after it opened, or the next round), each part in the
  /// order gossip took them. `taken_by`, later than `ready_by`, lets in the sends nobody answered
  /// yet taken up to then.
  std::vector<std::string> unanswered(const std::string& topic, p2p::Instant ready_by, p2p::Instant now,
                                      std::size_t max, std::optional<p2p::Instant> taken_by = std::nullopt) const;
  /// The topics with a message an ask is due for, as `unanswered` has it.
  std::vector<std::string> topics_unanswered(p2p::Instant ready_by, p2p::Instant now) const;
  /// A member's program holds these sends of `topic`: they are out. Their ids.
  std::vector<std::string> confirm(const std::string& topic, const std::vector<std::string>& send_ids);

  /// What an answer that lacks sends did.
  struct Lacked {
    std::size_t resent = 0;
    /// The sends given up, out: their ids.
    std::vector<std::string> given_up;
  };
  /// `peer`, who counts, lacks these sends of `topic`. Those taken at `judged_by` or earlier, when
  /// the peer had no copies again for coming back since then either, go by their rounds: the
  /// copy goes to the peer (once a round), or the send is given up after its last round. Stops
  /// resending at the first gossip refuses.
  Lacked lacking(GossipPort& gossip, const std::string& topic, const p2p::PeerId& peer,
                 const std::vector<std::string>& send_ids, p2p::Instant now, p2p::Instant judged_by);

  /// Publishes again to `peer` alone, back on the topic, in the order gossip took them, the
  /// copies of `topic` it was not sent again for coming back in this window; stops at the first
  /// gossip refuses. `whole`: every copy the peer could be given went. How many went.
  struct Resent {
    std::size_t sent = 0;
    bool whole = false;
  };
  Resent resend(GossipPort& gossip, const std::string& topic, const p2p::PeerId& peer, p2p::Instant now);
  /// Whether the peer had every copy of the topic by the flood, as far as this node saw.
  bool served(const std::string& topic, const p2p::PeerId& peer) const;
  void mark_served(const std::string& topic, const p2p::PeerId& peer);
  /// The peer left the topic: the flood no longer tells what it holds.
  void unsubscribed(const std::string& topic, const p2p::PeerId& peer);
  /// The topics with copies, and whom each is for.
  std::vector<std::pair<std::string, LiveAudience>> topics() const;
  /// Whom the topic's copies are for; none without copies.
  std::optional<LiveAudience> audience_of(const std::string& topic) const;
  /// Whether a message of the topic taken at `taken_by` or earlier still waits for its answer
  /// (one that settles at its time waits for nothing).
  bool overdue(const std::string& topic, p2p::Instant taken_by) const;

  /// The messages of the topic that wait for their answer (none that settles at its time: for
  /// the old rule, gossip taking it was all there is), and their bytes.
  struct Awaiting {
    std::size_t sends = 0;
    std::size_t bytes = 0;
  };
  Awaiting awaiting(const std::string& topic) const;

  std::size_t size() const { return sends_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  /// A round of resends of one send that members lacked.
  struct Round {
    p2p::Instant opened{};
    /// Who had the copy again in it.
    std::vector<p2p::PeerId> peers;
    /// Its second look came and found it lacked still.
    bool looked = false;
  };
  struct Send {
    std::string topic;
    Bytes copy;
    std::uint64_t seq = 0;
    p2p::Instant taken_at{};
    std::optional<p2p::Instant> until;
    bool confirmable = false;
    std::uint32_t rounds = 0;
    std::optional<Round> round;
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
    /// Resends for coming back, by peer.
    std::map<p2p::PeerId, Window> resent;
  };
  /// Which answer a send waits for at `now`: none, its first, or one its round wants.
  enum class Due { No, First, Round };

  /// A first ask takes what was taken at `taken_by` or earlier.
  Due due(const Send& send, p2p::Instant taken_by, p2p::Instant ready_by, p2p::Instant now) const;
  void drop(std::unordered_map<std::string, Send>::iterator send);
  Window& window_of(Topic& topic, const p2p::PeerId& peer, p2p::Instant now);

  std::unordered_map<std::string, Send> sends_;
  std::map<std::string, Topic> topics_;
  // The sends that settle, by deadline (every deadline is the taking time plus one constant, so
  // the order of pushing is the order of deadlines); an entry whose send changed since is skipped.
  std::deque<std::pair<p2p::Instant, std::string>> settling_;
  std::uint64_t next_seq_ = 1;
  std::size_t bytes_ = 0;
};

}  // namespace corvetail::app::swarm_task

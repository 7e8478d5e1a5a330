#pragma once
// HeldAsks: the network task asks the peers on a topic, whose programs answer the held protocol
// ("/crvt3/held/1.0.0", core/node/held_codec.hpp), which of the sends gossip took there their
// stores hold; the live outbox counts a send as out once someone who counts says so, and sends
// again to that one what it lacks. Each ask carries this node's member proof for the group or
// chat, and each answer the answerer's: one whose proof checks is a member from then on (the
// book records it), which is how a private chat's other person comes to count.
//
// When. A short moment after gossip took sends (`soon`: the receiver has had time to store
// them), again while an answer left some unconfirmed that an ask is due for, and afresh when a
// peer comes back on the topic (`peer_back`). A peer whose history request just proved it holds
// the key (`proven`) is up and reading that conversation's store: it is asked at once, whatever
// wait an earlier ask left it (one that did not count yet waits a minute), about every send
// nobody answered yet however recent, so that a member who joined a moment ago confirms what it
// holds even should its program stop a moment later; what it has not stored yet it is asked
// about again as usual. One ask at a time per peer and topic, at most 1,000
// sends each, those nobody answered yet first, oldest first (a send lacked and sent again is
// asked about as its round wants, live_outbox_taken.hpp), to at most `kPeersPerTopic` peers of a
// topic. Where sends wait for someone who counts, a peer that does not count yet is asked too,
// with no send, for its proof. Where nobody on the topic who counts answers, a connected peer
// that counts but is not on the topic (the other person's program that lost the chat, a device
// of theirs that has not got it yet) is asked too. An answer from one who does not count (a
// stranger, whose answer is empty) is not asked again for a minute, whatever it does meanwhile
// (coming back on the topic, or connecting again, brings no earlier ask: its wait is kept across
// its connections, for at most `kQuietKept` pairs); a failed ask waits a few seconds.
//
// Words. Only an answer carrying a proof of the key that checks is the word of a program that
// holds the conversation: its "lacking" opens rounds of resends and, at their end, gives sends
// up as not kept. An answer without one (a program that does not hold the conversation, or does
// not answer this node), a wrong answer and an ask that timed out on a connection still up are
// asks without an answer; from one who counts they are counted for its pair, and once
// `kSilentAsks` of them in a row span `kSilentSpan` with no holder's word on the topic between,
// whatever is not surely out there is given up as unconfirmed (`give_up_unanswered`): the
// writer is told, and is not kept waiting for ever. A peer that goes away takes its count with it.
//
// Looks. A peer coming back on a topic, connecting or proving the key has the sends given up
// there asked about again (`look_again`), as the live outbox's looks want; sends given up for
// silence are asked about again too, ever more seldom, by the outbox's watch (each ask that
// carries them tells it, `asked_about`), so that a program that was only slow and stayed
// connected takes their marks off with its first answer that holds them.
//
// Outages. A link cut for a while with its connection left open loses the asks sent meanwhile,
// and what gossip sent then reaches the other side late, as the connection's retransmissions
// resume. Once anything comes from the peer again (an answer, an ask of its own: `heard_from`),
// an ask of ours it has left unanswered for `kStaleAsk` no longer holds the next one back; and for
// `kLiveSettleTime` after the first answer that follows asks that timed out, what it lacks of
// what was taken during the outage is asked about again at once rather than judged lacking (its
// copy may still be on its way, and a round judged then would wait a whole window before the next
// look), so that the writer's line follows the confirmations within seconds.
//
// The next due moment wakes the network task by itself through a sleep beside it (`wake`); the
// upkeep's ticks catch the rest.
//
//   asks.soon(now);                                      // after a flush or a live send
//   if (asks.settle(gossip, event, now)) return;         // an answer or a failure of an ask
//   asks.tick(gossip, now);                              // on the wake-up and the upkeep
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/swarm_task/messages/gossip_port.hpp"
#include "app/swarm_task/messages/live_outbox.hpp"
#include "core/node/node_behaviour_event.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct HeldAskParts {
  std::shared_ptr<LiveOutbox> outbox;
  /// Whether the peer's program answers the protocol.
  std::function<bool(const p2p::PeerId&)> answers;
  /// A device of this node's own account: it never counts on a private chat's topic.
  std::function<bool(const p2p::PeerId&)> is_own_device;
  /// Whether an answerer's proof checks for the group or chat, recording it when it does.
  std::function<bool(const p2p::PeerId&, const std::string& group_id, ByteView proof)> proves;
  /// This node's proof for the group or chat; empty when it holds no key there.
  std::function<Bytes(const std::string& group_id)> own_proof;
  /// Sends an ask; the request id its answer or failure comes back under.
  std::function<std::uint64_t(const p2p::PeerId&, core::HeldRequest)> send;
  /// The peers connected now, on any topic.
  std::function<std::vector<p2p::PeerId>()> connected;
  std::shared_ptr<p2p::TimerSource> timers;
  /// Runs a task beside the network task.
  std::function<void(p2p::BoxFuture<void>)> spawn_task;
  /// Tells the network task, from that task, that an ask may be due.
  std::function<void()> wake;
};

class HeldAsks {
 public:
  /// How long after gossip took a send it is asked about.
  static constexpr p2p::Duration kAskDelay = std::chrono::seconds(1);
  /// The next ask after an answer that left sends unconfirmed.
  static constexpr p2p::Duration kAskAgain = std::chrono::seconds(1);
  /// A send the answer says is lacking goes again once taken this long ago: a younger one may
  /// still be on its way into the answerer's store.
  static constexpr p2p::Duration kResendAge = std::chrono::seconds(5);
  static constexpr p2p::Duration kAfterFailure = std::chrono::seconds(5);
  static constexpr p2p::Duration kNotCounting = std::chrono::seconds(60);
  /// The strangers' waits kept for pairs whose peer went away, or whose topic asks nothing now.
  static constexpr std::size_t kQuietKept = 1'024;
  static constexpr std::size_t kPeersPerTopic = 16;
  /// The next ask after answers without a holder's word from a peer that counts: a second after
  /// the first (a program just started answers so until its book of proofs is read), then twice
  /// as long each time, up to this.
  static constexpr p2p::Duration kSilentAgain = std::chrono::seconds(15);
  /// Asks without an answer in a row, and the time they span, before the sends are given up: as
  /// long as the rounds a member's "lacking" gets.
  static constexpr std::uint32_t kSilentAsks = 6;
  static constexpr p2p::Duration kSilentSpan = std::chrono::seconds(90);
  /// An ask unanswered this long, once the peer is heard from again, is taken for lost.
  static constexpr p2p::Duration kStaleAsk = std::chrono::seconds(2);

  explicit HeldAsks(HeldAskParts parts) : parts_(std::move(parts)) {}

  /// Gossip took sends, or something else may make an ask due: one comes `kAskDelay` from now.
  void soon(p2p::Instant now);
  /// Sends the asks that are due.
  void tick(GossipPort& gossip, p2p::Instant now);
  /// The peer is back on the topic (or on every topic, without one): it is asked afresh after
  /// `kAskDelay`, whatever it was asked before, unless its last answer showed it does not count
  /// (then not before that answer's minute ends, should it still not count).
  void peer_back(const std::optional<std::string>& topic, const p2p::PeerId& peer, p2p::Instant now);
  /// The peer's history request proved it holds the key of the topic's group or chat: where it
  /// counts, it is asked at once about what nobody answered there yet, however recent.
  void proven(const std::string& topic, const p2p::PeerId& peer, p2p::Instant now);
  void peer_gone(const p2p::PeerId& peer);
  /// Something came from the peer (an answer, an ask of its own): the link to it works now.
  void heard_from(const p2p::PeerId& peer, p2p::Instant now);
  /// Takes an answer or a failure of an ask of this node's; false for anything else (a peer's
  /// ask, for the serving).
  bool settle(GossipPort& gossip, const core::HeldEvent& event, p2p::Instant now);

 private:
  using Pair = std::pair<std::string, p2p::PeerId>;  // topic, peer
  struct PairState {
    std::optional<std::uint64_t> in_flight;
    /// When the ask in flight went.
    p2p::Instant asked_at{};
    p2p::Instant next_at{};
    /// Since when its asks time out (the peer's last answer before them, on any topic); and, once
    /// it answered again, until when what was taken since is asked about rather than judged.
    std::optional<p2p::Instant> outage_since;
    std::optional<p2p::Instant> recovering_until;
    /// Its last answer showed it does not count: until then, no ask for its proof.
    p2p::Instant quiet_until{};
    /// Its next ask takes what nobody answered yet up to its own moment (`proven`).
    bool fresh = false;
    /// Its asks without an answer in a row, since the first of them.
    std::uint32_t silent_asks = 0;
    p2p::Instant silent_since{};
  };
  struct Asked {
    std::string topic;
    std::string group_id;
    LiveAudience audience = LiveAudience::Group;
    p2p::PeerId peer;
    std::vector<std::string> ids;
    /// It was asked while not on the topic.
    bool off_topic = false;
  };

  void answered(GossipPort& gossip, std::uint64_t request, const core::HeldResponse& response, p2p::Instant now);
  /// `silent`: it timed out on a connection still up.
  void failed(std::uint64_t request, bool silent, p2p::Instant now);
  /// What an answer's "lacking" judges: what was taken `kResendAge` before it, or, while the pair
  /// recovers from an outage, before the outage only.
  p2p::Instant judged_by(const Asked& asked, p2p::Instant now);
  /// The ask went without an answer from a peer that counts: counted for its pair, and past the
  /// bound what is not out on the topic is given up. The asks without an answer in a row so far.
  std::uint32_t went_unanswered(const Asked& asked, p2p::Instant now);
  /// A program that holds the conversation answered there, or what was not out there was given
  /// up: no pair of the topic is silent.
  void reset_silence(const std::string& topic);
  /// The pair asks again no earlier than `at`.
  void again_at(const Asked& asked, std::uint64_t request, p2p::Instant at);
  void arm(p2p::Instant at);
  /// The pair's state, made afresh with the wait a stranger left it, if one is kept.
  PairState& pair_of(const Pair& pair);
  /// The pair is forgotten: a stranger's wait stays, bounded.
  void keep_quiet(const Pair& pair, const PairState& state);

  HeldAskParts parts_;
  std::map<Pair, PairState> pairs_;
  std::map<std::uint64_t, Asked> asked_;
  /// The waits of strangers' pairs forgotten meanwhile (`quiet_until`).
  std::map<Pair, p2p::Instant> quiet_;
  /// When each connected peer last answered, on any topic.
  std::map<p2p::PeerId, p2p::Instant> answered_at_;
  std::optional<p2p::Instant> armed_;
  /// The latest moment `soon` asked a tick for.
  std::optional<p2p::Instant> latest_;
};

}  // namespace corvetail::app::swarm_task

#pragma once
// The swarm-side half of gossipsub: who subscribes to what, the mesh and
// fanout of every topic, the caches that suppress duplicates, and a
// first-in first-out queue of commands for the swarm. Its poll hands out one
// command at a time and runs the heartbeat that keeps the meshes in bounds.
//
//   auto gossip = gossipsub::Behaviour::create(gossipsub::authenticity::Signed{keypair}, config, timers);
//   gossip->subscribe(gossipsub::TopicHash{"crvt3/directory"});
//   Swarm<gossipsub::Behaviour> swarm(std::move(transport), std::move(*gossip), local_peer, swarm_config);
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/core/interval.hpp"
#include "p2p/protocols/gossipsub/authorship.hpp"
#include "p2p/protocols/gossipsub/backoff_store.hpp"
#include "p2p/protocols/gossipsub/config.hpp"
#include "p2p/protocols/gossipsub/event.hpp"
#include "p2p/protocols/gossipsub/gossip_promises.hpp"
#include "p2p/protocols/gossipsub/handler.hpp"
#include "p2p/protocols/gossipsub/handler_event.hpp"
#include "p2p/protocols/gossipsub/handler_in.hpp"
#include "p2p/protocols/gossipsub/message_cache.hpp"
#include "p2p/protocols/gossipsub/peer_score.hpp"
#include "p2p/protocols/gossipsub/reject_reason.hpp"
#include "p2p/protocols/gossipsub/time_cache.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p::gossipsub {

using ToSwarmCommand = ToSwarm<Event, HandlerIn>;

/// Every peer with at least one open connection; the last connection is the newest.
struct PeerConnections {
  GossipPeerKind kind = GossipPeerKind::Floodsub;
  std::vector<ConnectionId> connections;
};

/// What one peer sent on topics this node does not subscribe to, while it is connected.
struct ForeignTopicMessages {
  std::uint64_t messages = 0;
  /// Those not sent within `unsubscribe_backoff` of our leaving their topic, when the peer may
  /// not have heard of it yet: the peer never heard us subscribe there.
  std::uint64_t unexcused = 0;
};

/// The optional peer score with what goes with it; absent in the node.
struct ScoreState {
  PeerScore score;
  ScoreThresholds thresholds;
  GossipPromises promises;
};

class Behaviour {
 public:
  using Handler = gossipsub::Handler;
  using ToSwarmEvent = Event;

  /// How many topics one peer may be known to subscribe to; further ones are ignored.
  static constexpr std::size_t max_topics_per_peer = 1024;

  /// Refuses authorship settings that the validation mode would reject in others. Every
  /// deadline, cache lifetime and the heartbeat run on `timers`.
  static tl::expected<Behaviour, std::string> create(const MessageAuthenticity& authenticity, Config config,
                                                     std::shared_ptr<TimerSource> timers);

  /// Queues `item` for the peer's newest connection (any connection when none is known).
  void send_message(const PeerId& peer, RpcItem item);
  /// Holds a control item back until the next heartbeat.
  void control_pool_add(const PeerId& peer, ControlItem item);
  /// Up to `count` gossipsub peers of the topic that pass `filter`, chosen uniformly.
  std::set<PeerId> get_random_peers(const TopicHash& topic, std::size_t count,
                                    const std::function<bool(const PeerId&)>& filter) const;
  /// The same, the count being `wanted` of the number of eligible peers.
  std::set<PeerId> random_topic_peers_scaled(const TopicHash& topic,
                                             const std::function<std::size_t(std::size_t)>& wanted,
                                             const std::function<bool(const PeerId&)>& filter) const;

  /// After the peer entered the meshes of `new_topics`: tells its newest
  /// connection, unless it already was in another mesh of ours.
  void notify_joined_mesh(const PeerId& peer, const std::vector<TopicHash>& new_topics);
  /// After the peer left the mesh of `old_topic`: tells its newest connection,
  /// unless it is still in another mesh of ours.
  void notify_left_mesh(const PeerId& peer, const TopicHash& old_topic);

  /// Announces the topic to every connected peer and builds its mesh; false
  /// when already subscribed.
  bool subscribe(const TopicHash& topic);
  /// Announces the departure and prunes the topic's mesh; false when not subscribed.
  bool unsubscribe(const TopicHash& topic);

  /// Builds, signs and queues a message for every chosen recipient.
  tl::expected<MessageId, PublishError> publish(const TopicHash& topic, Bytes data);
  /// As `publish`, for data this node published within the duplicate cache's time: it goes
  /// again, to `peer` alone, instead of being refused as a duplicate; InsufficientPeers when
  /// `peer` is not among the topic's recipients now.
  tl::expected<MessageId, PublishError> publish_again_to(const TopicHash& topic, Bytes data, const PeerId& peer);

  /// The PRUNE for a peer leaving our mesh of `topic`; records its back-off.
  Prune build_prune(const TopicHash& topic, const PeerId& peer, bool offer_exchange, bool on_unsubscribe);
  /// Takes a peer out of our mesh after its PRUNE or its departure from the topic.
  void remove_from_mesh(const PeerId& peer, const TopicHash& topic, std::optional<std::uint64_t> backoff_seconds,
                        bool always_update_backoff);

  /// Every connection is admitted and gets a gossip handler.
  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>&, std::span<const Multiaddr>, Endpoint) {
    return std::vector<Multiaddr>{};
  }
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId, const PeerId&,
                                                                                const Multiaddr&, const Multiaddr&);
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId, const PeerId&,
                                                                                 const Multiaddr&, Endpoint, PortUse);
  /// The oldest queued command; with none queued, runs the heartbeat when it is due.
  Poll<ToSwarmCommand> poll(Context& cx);

  /// Keeps the per-peer records in step with the swarm's connections; every new connection
  /// gets our subscriptions.
  void on_swarm_event(const FromSwarm& event);
  /// Announces every topic we are subscribed to over exactly this connection.
  void send_subscriptions_on_connection(const PeerId& peer, ConnectionId connection);

  /// What a connection handler of `peer` reports: its protocol kind, or one received RPC.
  void on_connection_handler_event(const PeerId& peer, ConnectionId connection, HandlerEvent event);
  /// Checks, de-duplicates and caches one received message; delivers and forwards it when
  /// subscribed. A `pending` signature is verified only for a new message on a subscribed topic.
  void handle_received_message(RawMessage message, const PeerId& propagation_source,
                               const std::optional<PendingSignature>& pending = std::nullopt);
  /// Queues the message for subscribed explicit peers and the topic's mesh, never back to its
  /// source or author; false when nobody was left.
  bool forward_message(const MessageId& id, const RawMessage& message, const std::optional<PeerId>& propagation_source);

  /// The control items of one received RPC: IWANT at once, then IHAVE, GRAFT and PRUNE.
  void handle_control(const PeerId& peer, std::vector<ControlItem> control);
  /// Answers from the message cache, each message at most `max_iwant_repeats` times per peer.
  void handle_iwant(const PeerId& peer, const std::vector<MessageId>& ids);
  /// Pools an IWANT for advertised ids we lack, within the per-heartbeat limits.
  void handle_ihave(const PeerId& peer, const std::vector<IHave>& advertised);
  /// Takes the peer into our meshes, or answers PRUNE when full, backing off or the peer is
  /// not known to subscribe (once a back-off for the last).
  void handle_graft(const PeerId& peer, const std::vector<TopicHash>& topics);
  /// Takes the peer out of our meshes and honours its back-off.
  void handle_prune(const PeerId& peer, const std::vector<Prune>& prunes);

  /// One maintenance pass: mesh bounds, fanout, gossip, pooled control, cache windows.
  void gossipsub_heartbeat();

  const Config& config() const { return config_; }
  std::deque<ToSwarmCommand>& events() { return events_; }
  std::unordered_map<PeerId, std::vector<ControlItem>>& control_pool() { return control_pool_; }
  std::unordered_map<PeerId, PeerConnections>& connected_peers() { return connected_peers_; }
  std::unordered_map<TopicHash, std::set<PeerId>>& topic_peers() { return topic_peers_; }
  std::unordered_map<PeerId, std::set<TopicHash>>& peer_topics() { return peer_topics_; }
  std::unordered_map<TopicHash, std::set<PeerId>>& mesh() { return mesh_; }
  std::unordered_map<TopicHash, std::set<PeerId>>& fanout() { return fanout_; }
  std::unordered_map<TopicHash, Instant>& fanout_last_published() { return fanout_last_published_; }
  TimeCache<MessageId>& duplicate_cache() { return duplicate_cache_; }
  MessageCache& mcache() { return mcache_; }
  TimeCache<MessageId>& published_message_ids() { return published_message_ids_; }
  std::unordered_set<PeerId>& explicit_peers() { return explicit_peers_; }
  BackoffStore& backoffs() { return backoffs_; }
  std::unordered_set<PeerId>& blacklisted_peers() { return blacklisted_peers_; }
  std::unordered_set<PeerId>& outbound_peers() { return outbound_peers_; }
  std::unordered_set<PeerId>& px_peers() { return px_peers_; }
  PublishIdentity& publish_identity() { return publish_identity_; }
  std::uint64_t heartbeat_ticks() const { return heartbeat_ticks_; }
  std::unordered_map<PeerId, std::uint64_t>& received_ihave_count() { return received_ihave_count_; }
  std::unordered_map<PeerId, std::uint64_t>& sent_iwant_count() { return sent_iwant_count_; }
  std::unordered_set<MessageId>& pending_iwant_ids() { return pending_iwant_ids_; }
  std::unordered_map<PeerId, ForeignTopicMessages>& foreign_topic_messages() { return foreign_topic_messages_; }

 private:
  /// What one heartbeat decided before it tells the peers.
  struct MeshChanges {
    std::map<PeerId, std::vector<TopicHash>> to_graft;
    std::map<PeerId, std::vector<TopicHash>> to_prune;
    std::set<PeerId> no_px;
    std::unordered_map<PeerId, double> scores;
    double score(const PeerId& peer) const;
  };

  Behaviour(Config config, PublishIdentity identity, std::shared_ptr<TimerSource> timers);
  ConnectionId newest_connection(const PeerId& peer, const char* no_connection_fault);
  void notify(const PeerId& peer, ConnectionId connection, HandlerIn input);
  bool in_any_mesh(const PeerId& peer) const;
  void on_connection_established(const FromSwarm::ConnectionEstablished& event);
  void on_connection_closed(const FromSwarm::ConnectionClosed& event);
  void on_address_change(const FromSwarm::AddressChange& event);
  void forget_disconnected_peer(const PeerId& peer);
  void on_peer_kind(const PeerId& peer, GossipPeerKind kind);
  void on_handler_gave_up(const PeerId& peer, ConnectionId connection);
  /// Commands queued outside a poll wake the task that polls us.
  void wake_poller();
  void stop_counting_peer(const PeerId& peer);
  bool takes_into_mesh(const PeerId& peer, const TopicHash& topic) const;
  void handle_received_subscriptions(const PeerId& peer, const std::vector<SubscriptionChange>& subscriptions);
  void handle_received_messages(const PeerId& peer, std::vector<RawMessage> messages,
                                const std::vector<std::optional<PendingSignature>>& pending);
  /// Counts a message on a topic we do not subscribe to, and penalises its sender unless we
  /// left the topic a moment ago.
  void count_foreign_topic_message(const PeerId& peer, const TopicHash& topic);
  /// Logs (within its budget) and scores a message the checks refused.
  void report_invalid_message(const PeerId& peer, const RejectedMessage& rejected);
  bool is_self_published(const RawMessage& message, const MessageId& id, const PeerId& propagation_source);
  void handle_invalid_message(const PeerId& peer, const RawMessage& message, const RejectReason& reason);
  void join(const TopicHash& topic);
  void leave(const TopicHash& topic);
  void dial_explicit_peers();
  void maintain_mesh(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes);
  void graft_when_low(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes);
  void prune_when_high(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes);
  void keep_outbound_quota(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes);
  void graft_opportunistically(const TopicHash& topic, std::set<PeerId>& peers, MeshChanges& changes);
  bool graftable(const TopicHash& topic, const PeerId& peer, const std::set<PeerId>& mesh,
                 const MeshChanges& changes) const;
  void expire_fanout_topics();
  void refill_fanout(const MeshChanges& changes);
  void emit_ihave_gossip();
  void gossip_topic(const TopicHash& topic, const std::set<PeerId>& peers);
  void send_graft_prune(MeshChanges& changes);
  void send_pooled_control();
  bool score_below(const PeerId& peer, double threshold) const;
  void announce_to_all_peers(const TopicHash& topic, bool subscribe);
  tl::expected<RawMessage, PublishError> build_own_message(const TopicHash& topic, Bytes data);
  std::set<PeerId> publish_recipients(const TopicHash& topic);
  /// `again_to`: the one peer a publication made again goes to; none for a first publication.
  tl::expected<MessageId, PublishError> publish_message(const TopicHash& topic, Bytes data,
                                                        const std::optional<PeerId>& again_to);

  Config config_;
  std::shared_ptr<TimerSource> timers_;
  NowFn now_;
  Interval heartbeat_;
  std::deque<ToSwarmCommand> events_;
  std::unordered_map<PeerId, std::vector<ControlItem>> control_pool_;
  PublishIdentity publish_identity_;
  TimeCache<MessageId> duplicate_cache_;
  std::unordered_map<PeerId, PeerConnections> connected_peers_;
  std::unordered_map<TopicHash, std::set<PeerId>> topic_peers_;
  std::unordered_map<PeerId, std::set<TopicHash>> peer_topics_;
  std::unordered_set<PeerId> explicit_peers_;
  std::unordered_set<PeerId> blacklisted_peers_;
  std::unordered_map<TopicHash, std::set<PeerId>> mesh_;
  std::unordered_map<TopicHash, std::set<PeerId>> fanout_;
  std::unordered_map<TopicHash, Instant> fanout_last_published_;
  BackoffStore backoffs_;
  MessageCache mcache_;
  std::uint64_t heartbeat_ticks_ = 0;
  std::unordered_set<PeerId> px_peers_;
  std::unordered_set<PeerId> outbound_peers_;
  std::optional<ScoreState> peer_score_;
  std::unordered_map<PeerId, std::uint64_t> received_ihave_count_;
  std::unordered_map<PeerId, std::uint64_t> sent_iwant_count_;
  std::unordered_set<MessageId> pending_iwant_ids_;
  TimeCache<MessageId> published_message_ids_;
  std::unordered_map<PeerId, ForeignTopicMessages> foreign_topic_messages_;
  /// When we last left each topic, for `unsubscribe_backoff`; the heartbeat forgets older ones.
  std::unordered_map<TopicHash, Instant> left_topics_;
  /// Open connections whose handler no longer carries gossip; they left `connected_peers`.
  std::unordered_set<ConnectionId> gave_up_connections_;
  WakerSlot waker_;
};

}  // namespace corvetail::p2p::gossipsub

/*
 * Turns counters that the caller feeds in into one number per peer. Connection and mesh calls open
 * and close records, message calls add to the counters, and refresh shrinks them and expires
 * retained records; score() combines them with ScoreParams and changes nothing. For one message,
 * begin_validation comes first, record_duplicate follows for further copies, and record_delivery
 * or reject_with_reason settles the outcome, all meeting in its entry in deliveries_.
 */
#pragma once
// The optional peer score of gossipsub v1.1 (terms P1 to P7). A behaviour
// built without scoring never creates one; every hook then does nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/protocols/gossipsub/clock.hpp"
#include "p2p/protocols/gossipsub/reject_reason.hpp"
#include "p2p/protocols/gossipsub/time_cache.hpp"
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {

/// An IPv4 (4 octets) or IPv6 (16 octets) address.
struct IpAddress {
  Bytes octets;
  // The ordering lets an address serve as a key in the std::set and std::map below.
  auto operator<=>(const IpAddress&) const = default;
};

/// The first IPv4 or IPv6 component of an address.
std::optional<IpAddress> peer_ip_of(const Multiaddr& address);

struct TopicScoreParams {
  double weight = 0;
  double mesh_time_weight = 0;
  // Divides the mesh time in score(), so it must not be zero.
  Duration mesh_time_unit = std::chrono::seconds(1);
  double mesh_time_cap = 0;
  double first_delivery_weight = 0, first_delivery_decay = 0, first_delivery_cap = 0;
  // With a threshold of 4, a count of 1 and a weight of -1, the deficit of 3 adds -9 before the
  // topic weight.
  double mesh_delivery_weight = 0, mesh_delivery_decay = 0, mesh_delivery_cap = 0, mesh_delivery_threshold = 0;
  Duration mesh_delivery_window{};
  // Tested only in refresh() and must be strictly exceeded, so the deficit term starts at the
  // first refresh after this time.
  Duration mesh_delivery_activation{};
  double mesh_failure_weight = 0, mesh_failure_decay = 0;
  double invalid_delivery_weight = 0, invalid_delivery_decay = 0;
};

struct ScoreParams {
  std::unordered_map<TopicHash, TopicScoreParams> topic_params;
  double topic_score_ceiling = 0;
  double app_score_weight = 0;
  double ip_colocation_weight = 0;
  // Peers allowed per address before the surplus counts: at 3, five peers on one address give each
  // of them 2 squared, or 4, times the weight.
  double ip_colocation_threshold = 0;
  std::set<IpAddress> ip_colocation_whitelist;
  double misbehaviour_weight = 0, misbehaviour_threshold = 0, misbehaviour_decay = 0;
  // Decay is applied per refresh() call, not per elapsed time, so the caller's schedule has to
  // match the period the factors were chosen for.
  Duration decay_period = std::chrono::seconds(1);
  // With a factor of 0.5 and a floor of 0.1, a counter of 1 goes 0.5, 0.25, 0.125, then 0.
  double decay_floor = 0;
  Duration retain_score{};
};

struct ScoreThresholds {
  double gossip_threshold = 0;
  double publish_threshold = 0;
  double greylist_threshold = 0;
  double px_accept_threshold = 0;
  double opportunistic_graft_threshold = 0;
};

class PeerScore {
 public:
  /// How long a message's delivery record is kept.
  static constexpr Duration delivery_record_lifetime = std::chrono::minutes(2);

  explicit PeerScore(ScoreParams params, NowFn now = steady_now);

  // An unknown peer scores 0.
  double score(const PeerId& peer) const;

  void add_peer(const PeerId& peer);
  void add_ip(const PeerId& peer, const IpAddress& ip);
  void remove_ip(const PeerId& peer, const IpAddress& ip);
  void forget_peer(const PeerId& peer);

  void join_mesh(const PeerId& peer, const TopicHash& topic);
  void leave_mesh(const PeerId& peer, const TopicHash& topic);

  void begin_validation(const PeerId& from, const MessageId& id, const TopicHash& topic);
  void record_delivery(const PeerId& from, const MessageId& id, const TopicHash& topic);
  void record_duplicate(const PeerId& from, const MessageId& id, const TopicHash& topic);
  void reject_with_reason(const PeerId& from, const MessageId& id, const TopicHash& topic, const RejectReason& cause);
  void reject_message(const PeerId& from, const TopicHash& topic);

  void add_penalty(const PeerId& peer, std::uint64_t count);
  // Replaces the earlier value, which refresh() does not decay; ignored for a peer without a
  // record.
  void set_app_score(const PeerId& peer, double score);
  void refresh();

  /// Called with (peer, topic, seconds since validation) for deliveries by mesh peers.
  std::function<void(const PeerId&, const TopicHash&, double)> delivery_time_hook;

 private:
  struct TopicRecord {
    std::optional<Instant> graft_time;  // present while in the mesh
    Duration mesh_time{};
    // A prune or a new graft leaves mesh_deliveries as it is; only decay lowers it.
    double first_deliveries = 0, mesh_deliveries = 0, mesh_failure_penalty = 0, invalid_deliveries = 0;
    bool mesh_deliveries_active = false;
  };
  struct PeerRecord {
    std::optional<Instant> disconnected_expire;  // present once disconnected
    std::unordered_map<TopicHash, TopicRecord> topic_stats;
    std::set<IpAddress> known_ips;
    double misbehaviour = 0;
    double app_score = 0;
  };
  enum class DeliveryState : std::uint8_t { Unknown, Valid, Invalid, Ignored };
  struct DeliveryRecord {
    DeliveryState state = DeliveryState::Unknown;
    // Set together with the Valid state, which is why record_duplicate may dereference it in that
    // state.
    std::optional<Instant> validated;
    std::unordered_set<PeerId> peers;
  };

  // The pointer leads into peer_stats_, so it must not outlive the peer's record, which
  // forget_peer and refresh can erase.
  TopicRecord* topic_record(const PeerId& peer, const TopicHash& topic);
  const TopicScoreParams* params_of(const TopicHash& topic) const;
  void count_duplicate_delivery(const PeerId& peer, const TopicHash& topic, std::optional<Instant> validated);
  void mark_first_delivery(const PeerId& peer, const TopicHash& topic);
  void invalid_message_penalty(const PeerId& peer, const TopicHash& topic);
  void report_delivery_time(const PeerId& peer, const TopicHash& topic, double seconds);
  void drop_ips(const PeerId& peer, const PeerRecord& record);

  ScoreParams params_;
  NowFn now_;
  std::unordered_map<PeerId, PeerRecord> peer_stats_;
  std::map<IpAddress, std::unordered_set<PeerId>> peer_ips_;
  TimeCache<MessageId, DeliveryRecord> deliveries_;
};

}  // namespace corvetail::p2p::gossipsub

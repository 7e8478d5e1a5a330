#include "p2p/protocols/gossipsub/peer_score.hpp"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"

// How the score is kept.
//
// What a PeerScore owns: one PeerRecord per peer it has heard of (connected, or disconnected
// and retained), the peers seen behind each IP address, and for `delivery_record_lifetime`
// per message the record of who delivered it and how its validation ended (two minutes:
// long enough to tell late duplicates from first deliveries, short enough to stay small).
// What drives it: the behaviour's hooks (connections, mesh changes, deliveries, validation
// outcomes, broken promises) and `refresh`, meant to run once per `decay_period`. Nothing
// here wakes anyone, and time is only read through `now_`.
//
// Invariants:
//  - Only topics with parameters ("scored topics") get a TopicRecord; activity in any other
//    topic costs neither memory nor score.
//  - A TopicRecord's `graft_time` is present exactly while the behaviour has the peer in
//    that topic's mesh; the mesh terms (P1, P3) count only then. Its `mesh_time` is as of
//    the last refresh, and `mesh_deliveries_active` (P3 counts yet) is set by refresh once
//    the peer has been grafted longer than `mesh_delivery_activation`, cleared by every graft
//    and prune.
//  - `peer_ips_` and the records' `known_ips` name the same (peer, ip) pairs; whoever drops a
//    record drops its pairs too (`drop_ips`).
//  - A peer that leaves with a score of zero or less keeps its record, frozen, until
//    `retain_score` has passed: reconnecting must not wash a bad score clean.
//  - `score` is a pure function of the counters; time enters only through `refresh` (decay,
//    mesh time, activation of P3), so two calls between refreshes agree.
//  - A DeliveryRecord's state is Unknown while the message is being validated and is decided
//    once. Its `peers` are the peers other than the first deliverer that sent the message:
//    while Unknown, those whose credit or penalty waits for the outcome; once Valid, those
//    already credited, so a second copy from the same peer counts nothing.

namespace corvetail::p2p::gossipsub {
namespace {

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::optional<IpAddress> peer_ip_of(const Multiaddr& address) {
  for (const auto& component : address) {
    if (auto* ip4 = std::get_if<p2p::proto::Ip4>(&component)) return IpAddress{Bytes(ip4->octets.begin(), ip4->octets.end())};
    if (auto* ip6 = std::get_if<p2p::proto::Ip6>(&component)) return IpAddress{Bytes(ip6->octets.begin(), ip6->octets.end())};
  }
  return std::nullopt;
}

PeerScore::PeerScore(ScoreParams params, NowFn now)
    : params_(std::move(params)), now_(now), deliveries_(delivery_record_lifetime, now) {}

const TopicScoreParams* PeerScore::params_of(const TopicHash& topic) const {
  auto it = params_.topic_params.find(topic);
  return it == params_.topic_params.end() ? nullptr : &it->second;
}

// The topic record every hook works on, or null when there is nothing to count: an unknown
// peer (its record was dropped, or it never connected) or an unscored topic. A scored topic
// gets its record on first use, so a record's absence never loses a delivery.
PeerScore::TopicRecord* PeerScore::topic_record(const PeerId& peer, const TopicHash& topic) {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) return nullptr;
  auto& stats = it->second.topic_stats;
  if (params_of(topic)) return &stats[topic];
  auto existing = stats.find(topic);
  return existing == stats.end() ? nullptr : &existing->second;
}

double PeerScore::score(const PeerId& peer) const {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) return 0;
  const PeerRecord& record = it->second;
  // Topic terms, each scaled by its topic's weight. The weights of good terms (P1, P2) are
  // positive and those of bad ones (P3, P3b, P4) negative; the squares make a small fault
  // cheap and a large one expensive.
  double total = 0;
  for (const auto& [topic, stats] : record.topic_stats) {
    const TopicScoreParams* t = params_of(topic);
    if (!t) continue;
    double term = 0;
    // P1, time in the mesh: only while grafted, in units of `mesh_time_unit`, capped so a
    // long-lived peer cannot bank unlimited credit.
    if (stats.graft_time) {
      term += std::min(seconds_of(stats.mesh_time) / seconds_of(t->mesh_time_unit), t->mesh_time_cap) *
              t->mesh_time_weight;
    }
    // P2, first deliveries: capped for the same reason.
    term += std::min(stats.first_deliveries, t->first_delivery_cap) * t->first_delivery_weight;
    // P3, mesh delivery deficit: a mesh peer must forward at least the threshold, but only
    // once it has had the activation time to start doing so after its graft.
    if (stats.mesh_deliveries_active && stats.mesh_deliveries < t->mesh_delivery_threshold) {
      const double deficit = t->mesh_delivery_threshold - stats.mesh_deliveries;
      term += deficit * deficit * t->mesh_delivery_weight;
      spdlog::debug("[libp2p_gossipsub] [Penalty] The peer has a mesh deliveries deficit and will be penalized peer={} "
                    "topic={}",
                    peer, topic.hash);
    }
    // P3b, the deficits a peer left the mesh with (see leave_mesh): already squared.
    term += stats.mesh_failure_penalty * t->mesh_failure_weight;
    // P4, invalid messages delivered.
    term += stats.invalid_deliveries * stats.invalid_deliveries * t->invalid_delivery_weight;
    total += term * t->weight;
  }
  // The ceiling bounds only what topics can earn, before the peer-wide terms: good conduct in
  // topics must never buy enough credit to hide what P5 to P7 say. Zero means no ceiling.
  if (params_.topic_score_ceiling > 0 && total > params_.topic_score_ceiling) total = params_.topic_score_ceiling;
  // P5, what the application thinks of the peer.
  total += record.app_score * params_.app_score_weight;
  // P6, IP colocation: many peer ids behind one address look like one operator's Sybils.
  // Each address the peer uses counts on its own; whitelisted addresses (a known NAT, a test
  // network) count nothing.
  for (const auto& ip : record.known_ips) {
    if (params_.ip_colocation_whitelist.contains(ip)) continue;
    auto peers = peer_ips_.find(ip);
    if (peers == peer_ips_.end()) continue;
    const auto n = static_cast<double>(peers->second.size());
    if (n > params_.ip_colocation_threshold) {
      const double surplus = n - params_.ip_colocation_threshold;
      total += surplus * surplus * params_.ip_colocation_weight;
      spdlog::debug(
          "[libp2p_gossipsub] [Penalty] The peer gets penalized because of too many peers with the same ip peer={}",
          peer);
    }
  }
  // P7, behaviour: a few slips up to the threshold are free, the excess counts squared.
  if (record.misbehaviour > params_.misbehaviour_threshold) {
    const double excess = record.misbehaviour - params_.misbehaviour_threshold;
    total += excess * excess * params_.misbehaviour_weight;
  }
  return total;
}

// A reconnecting peer takes up its retained record where it left it (a bad score included);
// clearing the expiry makes it live again, decaying from the next refresh.
void PeerScore::add_peer(const PeerId& peer) { peer_stats_[peer].disconnected_expire.reset(); }

void PeerScore::add_ip(const PeerId& peer, const IpAddress& ip) {
  spdlog::trace("[libp2p_gossipsub] Add ip for peer peer={}", peer);
  auto& record = peer_stats_[peer];
  record.disconnected_expire.reset();
  record.known_ips.insert(ip);
  peer_ips_[ip].insert(peer);
}

void PeerScore::remove_ip(const PeerId& peer, const IpAddress& ip) {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) {
    spdlog::trace("[libp2p_gossipsub] No peer_stats for peer which should remove the ip peer={}", peer);
    return;
  }
  it->second.known_ips.erase(ip);
  if (auto peers = peer_ips_.find(ip); peers != peer_ips_.end()) {
    spdlog::trace("[libp2p_gossipsub] Remove ip for peer peer={}", peer);
    peers->second.erase(peer);
  } else {
    spdlog::trace("[libp2p_gossipsub] No entry in peer_ips for ip which should get removed for peer peer={}",
                  peer);
  }
}

void PeerScore::drop_ips(const PeerId& peer, const PeerRecord& record) {
  for (const auto& ip : record.known_ips) {
    if (auto peers = peer_ips_.find(ip); peers != peer_ips_.end()) peers->second.erase(peer);
  }
}

// The peer's last connection closed. A positive score holds nothing against the peer and is
// simply dropped. Anything else is retained, frozen (refresh skips it), for `retain_score`,
// so that disconnecting and reconnecting is no way to shed a penalty.
void PeerScore::forget_peer(const PeerId& peer) {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) return;
  if (score(peer) > 0) {
    drop_ips(peer, it->second);
    peer_stats_.erase(it);
    return;
  }
  // The retained record keeps the penalties only: first-delivery credit goes, and leaving
  // counts as a prune, so an open mesh-delivery deficit becomes the sticky P3b penalty.
  for (auto& [topic, stats] : it->second.topic_stats) {
    stats.first_deliveries = 0;
    const TopicScoreParams* t = params_of(topic);
    if (t && stats.graft_time && stats.mesh_deliveries_active && stats.mesh_deliveries < t->mesh_delivery_threshold) {
      const double deficit = t->mesh_delivery_threshold - stats.mesh_deliveries;
      stats.mesh_failure_penalty += deficit * deficit;
    }
    stats.graft_time.reset();
    stats.mesh_deliveries_active = false;
  }
  const Instant now = now_();
  // A retention too long to represent expires at once rather than never.
  auto expire = checked_add(now, params_.retain_score);
  if (!expire) {
    spdlog::error("[libp2p_gossipsub] invalid retain_score value, using Instant::now()");
    expire = now;
  }
  it->second.disconnected_expire = *expire;
}

// A graft starts the mesh clock afresh and gives the peer the activation time before P3 can
// count against it: it cannot have forwarded anything as a mesh peer yet.
void PeerScore::join_mesh(const PeerId& peer, const TopicHash& topic) {
  if (TopicRecord* stats = topic_record(peer, topic)) {
    stats->graft_time = now_();
    stats->mesh_time = Duration{};
    stats->mesh_deliveries_active = false;
  }
}

// A prune ends P1 and P3 for this topic. A deficit open at that moment must not vanish with
// them (a peer could otherwise under-deliver and get itself pruned without cost), so its
// square moves into the mesh failure penalty, which decays on its own.
void PeerScore::leave_mesh(const PeerId& peer, const TopicHash& topic) {
  TopicRecord* stats = topic_record(peer, topic);
  if (!stats) return;
  const TopicScoreParams* t = params_of(topic);
  if (!t) program_fault("Topic must exist in order for there to be topic stats");
  if (stats->mesh_deliveries_active && stats->mesh_deliveries < t->mesh_delivery_threshold) {
    const double deficit = t->mesh_delivery_threshold - stats->mesh_deliveries;
    stats->mesh_failure_penalty += deficit * deficit;
  }
  stats->mesh_deliveries_active = false;
  stats->graft_time.reset();
}

// Delivery times are only of interest for mesh peers (the metrics of how fast the mesh
// forwards); others are not reported.
void PeerScore::report_delivery_time(const PeerId& peer, const TopicHash& topic, double seconds) {
  if (!delivery_time_hook) return;
  if (TopicRecord* stats = topic_record(peer, topic); stats && stats->graft_time) {
    delivery_time_hook(peer, topic, seconds);
  }
}

// The first copy of a message arrived and goes to validation: its record starts Unknown, and
// copies that arrive meanwhile wait in it for the outcome.
void PeerScore::begin_validation(const PeerId& from, const MessageId& id, const TopicHash& topic) {
  deliveries_.entry(id);
  report_delivery_time(from, topic, 0);
}

// The peer delivered a valid message first: P2 credit, and P3 credit too when it is a mesh
// peer (a first delivery is the best mesh delivery there is).
void PeerScore::mark_first_delivery(const PeerId& peer, const TopicHash& topic) {
  TopicRecord* stats = topic_record(peer, topic);
  if (!stats) return;
  const TopicScoreParams* t = params_of(topic);
  if (!t) program_fault("Topic must exist if there are known topic_stats");
  stats->first_deliveries = std::min(stats->first_deliveries + 1, t->first_delivery_cap);
  if (stats->graft_time) stats->mesh_deliveries = std::min(stats->mesh_deliveries + 1, t->mesh_delivery_cap);
}

// A mesh peer that forwarded a valid message after someone else still did its job, as long
// as it was not late: within `mesh_delivery_window` of the validation. Without that window a
// peer could earn P3 credit by echoing what everybody already has. `validated` is absent for
// copies that arrived while the validation ran: those were never late.
void PeerScore::count_duplicate_delivery(const PeerId& peer, const TopicHash& topic,
                                         std::optional<Instant> validated) {
  TopicRecord* stats = topic_record(peer, topic);
  if (!stats || !stats->graft_time) return;
  const TopicScoreParams* t = params_of(topic);
  if (!t) program_fault("Topic must exist if there are known topic_stats");
  if (validated) {
    const Instant now = now_();
    // A window too long to represent ends now: the copy still counts.
    const Instant window_end = checked_add(*validated, t->mesh_delivery_window).value_or(now);
    if (now > window_end) return;
  }
  stats->mesh_deliveries = std::min(stats->mesh_deliveries + 1, t->mesh_delivery_cap);
}

// The message from `from` passed validation. Its outcome is decided once: a second
// decision for the same id is a fault of the caller, logged and ignored. Every peer that sent
// a copy while the validation ran is then credited as a mesh delivery.
void PeerScore::record_delivery(const PeerId& from, const MessageId& id, const TopicHash& topic) {
  mark_first_delivery(from, topic);
  DeliveryRecord& record = deliveries_.entry(id);
  if (record.state != DeliveryState::Unknown) {
    spdlog::warn("[libp2p_gossipsub] Unexpected delivery trace peer={} message={}", from, id.to_string());
    return;
  }
  record.state = DeliveryState::Valid;
  record.validated = now_();
  for (const auto& peer : record.peers) {
    if (peer != from) count_duplicate_delivery(peer, topic, std::nullopt);
  }
}

// Another copy of a message already seen. Each peer counts once per message, whatever it
// repeats. What the copy is worth depends on the message's outcome: not known yet, the peer
// waits in the record; valid, it is credited now (if in time); invalid, forwarding it earns
// the same P4 penalty as sending it first; ignored, it counts nothing either way.
void PeerScore::record_duplicate(const PeerId& from, const MessageId& id, const TopicHash& topic) {
  DeliveryRecord& record = deliveries_.entry(id);
  if (record.peers.contains(from)) return;
  const double since = record.state == DeliveryState::Valid ? seconds_of(now_() - *record.validated) : 0.0;
  report_delivery_time(from, topic, since);
  switch (record.state) {
    case DeliveryState::Unknown: record.peers.insert(from); break;
    case DeliveryState::Valid:
      record.peers.insert(from);
      count_duplicate_delivery(from, topic, record.validated);
      break;
    case DeliveryState::Invalid: invalid_message_penalty(from, topic); break;
    case DeliveryState::Ignored: break;
  }
}

void PeerScore::reject_message(const PeerId& from, const TopicHash& topic) {
  spdlog::debug("[libp2p_gossipsub] [Penalty] Message from peer rejected because of ValidationError or SelfOrigin "
                "peer={}",
                from);
  invalid_message_penalty(from, topic);
}

// Why a message was turned away decides who pays:
//  - a malformed message, or one claiming to come from this node: only the sender, who built
//    or forwarded it, and no delivery record, since such a message has no outcome to share;
//  - a blacklisted peer or source: nobody, it is this node's policy and not the message's
//    fault;
//  - ignored by the application: nobody, and the peers waiting on the outcome are released;
//  - rejected by the application: the sender and every peer that sent a copy meanwhile.
// Only the first outcome of a message counts (later ones find the record decided).
void PeerScore::reject_with_reason(const PeerId& from, const MessageId& id, const TopicHash& topic,
                                   const RejectReason& cause) {
  if (std::holds_alternative<ValidationError>(cause)) return reject_message(from, topic);
  const RejectKind kind = std::get<RejectKind>(cause);
  if (kind == RejectKind::SelfOrigin) return reject_message(from, topic);
  if (kind == RejectKind::BlackListedPeer || kind == RejectKind::BlackListedSource) return;
  DeliveryRecord& record = deliveries_.entry(id);
  if (record.state != DeliveryState::Unknown) return;
  if (kind == RejectKind::ValidationIgnored) {
    record.state = DeliveryState::Ignored;
    record.peers.clear();
    return;
  }
  record.state = DeliveryState::Invalid;
  const auto peers = std::move(record.peers);
  record.peers.clear();
  invalid_message_penalty(from, topic);
  for (const auto& peer : peers) invalid_message_penalty(peer, topic);
}

void PeerScore::invalid_message_penalty(const PeerId& peer, const TopicHash& topic) {
  if (TopicRecord* stats = topic_record(peer, topic)) {
    spdlog::debug("[libp2p_gossipsub] [Penalty] Peer delivered an invalid message in topic and gets penalized for it "
                  "peer={} topic={}",
                  peer, topic.hash);
    stats->invalid_deliveries += 1;
  }
}

void PeerScore::add_penalty(const PeerId& peer, std::uint64_t count) {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) return;
  spdlog::debug("[libp2p_gossipsub] [Penalty] Behavioral penalty for peer peer={} count={}", peer, count);
  it->second.misbehaviour += static_cast<double>(count);
}

void PeerScore::set_app_score(const PeerId& peer, double score) {
  if (auto it = peer_stats_.find(peer); it != peer_stats_.end()) it->second.app_score = score;
}

// One decay step. Every counter shrinks by its own factor; one that falls below the floor
// becomes exactly zero, so old history ends instead of lingering as a tiny fraction forever.
void PeerScore::refresh() {
  const Instant now = now_();
  const double floor = params_.decay_floor;
  auto decay = [floor](double& value, double factor) {
    value *= factor;
    if (value < floor) value = 0;
  };
  for (auto it = peer_stats_.begin(); it != peer_stats_.end();) {
    PeerRecord& record = it->second;
    if (record.disconnected_expire) {
      if (now > *record.disconnected_expire) {
        drop_ips(it->first, record);
        it = peer_stats_.erase(it);
      } else {
        ++it;  // retained scores do not decay, so reconnecting cannot wash them out
      }
      continue;
    }
    for (auto& [topic, stats] : record.topic_stats) {
      const TopicScoreParams* t = params_of(topic);
      if (!t) continue;
      decay(stats.first_deliveries, t->first_delivery_decay);
      decay(stats.mesh_deliveries, t->mesh_delivery_decay);
      decay(stats.mesh_failure_penalty, t->mesh_failure_decay);
      decay(stats.invalid_deliveries, t->invalid_delivery_decay);
      // Mesh time and the P3 activation advance here, not in score(): score stays a pure
      // function of the counters.
      if (stats.graft_time) {
        stats.mesh_time = now - *stats.graft_time;
        if (stats.mesh_time > t->mesh_delivery_activation) stats.mesh_deliveries_active = true;
      }
    }
    decay(record.misbehaviour, params_.misbehaviour_decay);
    ++it;
  }
}

}  // namespace corvetail::p2p::gossipsub

#include "p2p/protocols/gossipsub/peer_score.hpp"

#include <algorithm>
#include <chrono>

#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"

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
  double total = 0;
  for (const auto& [topic, stats] : record.topic_stats) {
    const TopicScoreParams* t = params_of(topic);
    if (!t) continue;
    double term = 0;
    if (stats.graft_time) {
      term += std::min(seconds_of(stats.mesh_time) / seconds_of(t->mesh_time_unit), t->mesh_time_cap) *
              t->mesh_time_weight;
    }
    term += std::min(stats.first_deliveries, t->first_delivery_cap) * t->first_delivery_weight;
    if (stats.mesh_deliveries_active && stats.mesh_deliveries < t->mesh_delivery_threshold) {
      const double deficit = t->mesh_delivery_threshold - stats.mesh_deliveries;
      term += deficit * deficit * t->mesh_delivery_weight;
      spdlog::debug("[libp2p_gossipsub] [Penalty] The peer has a mesh deliveries deficit and will be penalized peer={} "
                    "topic={}",
                    peer.to_base58(), topic.hash);
    }
    term += stats.mesh_failure_penalty * t->mesh_failure_weight;
    term += stats.invalid_deliveries * stats.invalid_deliveries * t->invalid_delivery_weight;
    total += term * t->weight;
  }
  if (params_.topic_score_ceiling > 0 && total > params_.topic_score_ceiling) total = params_.topic_score_ceiling;
  total += record.app_score * params_.app_score_weight;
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
          peer.to_base58());
    }
  }
  if (record.misbehaviour > params_.misbehaviour_threshold) {
    const double excess = record.misbehaviour - params_.misbehaviour_threshold;
    total += excess * excess * params_.misbehaviour_weight;
  }
  return total;
}

void PeerScore::add_peer(const PeerId& peer) { peer_stats_[peer].disconnected_expire.reset(); }

void PeerScore::add_ip(const PeerId& peer, const IpAddress& ip) {
  spdlog::trace("[libp2p_gossipsub] Add ip for peer peer={}", peer.to_base58());
  auto& record = peer_stats_[peer];
  record.disconnected_expire.reset();
  record.known_ips.insert(ip);
  peer_ips_[ip].insert(peer);
}

void PeerScore::remove_ip(const PeerId& peer, const IpAddress& ip) {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) {
    spdlog::trace("[libp2p_gossipsub] No peer_stats for peer which should remove the ip peer={}", peer.to_base58());
    return;
  }
  it->second.known_ips.erase(ip);
  if (auto peers = peer_ips_.find(ip); peers != peer_ips_.end()) {
    spdlog::trace("[libp2p_gossipsub] Remove ip for peer peer={}", peer.to_base58());
    peers->second.erase(peer);
  } else {
    spdlog::trace("[libp2p_gossipsub] No entry in peer_ips for ip which should get removed for peer peer={}",
                  peer.to_base58());
  }
}

void PeerScore::drop_ips(const PeerId& peer, const PeerRecord& record) {
  for (const auto& ip : record.known_ips) {
    if (auto peers = peer_ips_.find(ip); peers != peer_ips_.end()) peers->second.erase(peer);
  }
}

void PeerScore::forget_peer(const PeerId& peer) {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) return;
  if (score(peer) > 0) {
    drop_ips(peer, it->second);
    peer_stats_.erase(it);
    return;
  }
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
  auto expire = checked_add(now, params_.retain_score);
  if (!expire) {
    spdlog::error("[libp2p_gossipsub] invalid retain_score value, using Instant::now()");
    expire = now;
  }
  it->second.disconnected_expire = *expire;
}

void PeerScore::join_mesh(const PeerId& peer, const TopicHash& topic) {
  if (TopicRecord* stats = topic_record(peer, topic)) {
    stats->graft_time = now_();
    stats->mesh_time = Duration{};
    stats->mesh_deliveries_active = false;
  }
}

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

void PeerScore::report_delivery_time(const PeerId& peer, const TopicHash& topic, double seconds) {
  if (!delivery_time_hook) return;
  if (TopicRecord* stats = topic_record(peer, topic); stats && stats->graft_time) {
    delivery_time_hook(peer, topic, seconds);
  }
}

void PeerScore::begin_validation(const PeerId& from, const MessageId& id, const TopicHash& topic) {
  deliveries_.entry(id);
  report_delivery_time(from, topic, 0);
}

void PeerScore::mark_first_delivery(const PeerId& peer, const TopicHash& topic) {
  TopicRecord* stats = topic_record(peer, topic);
  if (!stats) return;
  const TopicScoreParams* t = params_of(topic);
  if (!t) program_fault("Topic must exist if there are known topic_stats");
  stats->first_deliveries = std::min(stats->first_deliveries + 1, t->first_delivery_cap);
  if (stats->graft_time) stats->mesh_deliveries = std::min(stats->mesh_deliveries + 1, t->mesh_delivery_cap);
}

void PeerScore::count_duplicate_delivery(const PeerId& peer, const TopicHash& topic,
                                         std::optional<Instant> validated) {
  TopicRecord* stats = topic_record(peer, topic);
  if (!stats || !stats->graft_time) return;
  const TopicScoreParams* t = params_of(topic);
  if (!t) program_fault("Topic must exist if there are known topic_stats");
  if (validated) {
    const Instant now = now_();
    const Instant window_end = checked_add(*validated, t->mesh_delivery_window).value_or(now);
    if (now > window_end) return;
  }
  stats->mesh_deliveries = std::min(stats->mesh_deliveries + 1, t->mesh_delivery_cap);
}

void PeerScore::record_delivery(const PeerId& from, const MessageId& id, const TopicHash& topic) {
  mark_first_delivery(from, topic);
  DeliveryRecord& record = deliveries_.entry(id);
  if (record.state != DeliveryState::Unknown) {
    spdlog::warn("[libp2p_gossipsub] Unexpected delivery trace peer={} message={}", from.to_base58(), id.to_string());
    return;
  }
  record.state = DeliveryState::Valid;
  record.validated = now_();
  for (const auto& peer : record.peers) {
    if (peer != from) count_duplicate_delivery(peer, topic, std::nullopt);
  }
}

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
                from.to_base58());
  invalid_message_penalty(from, topic);
}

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
                  peer.to_base58(), topic.hash);
    stats->invalid_deliveries += 1;
  }
}

void PeerScore::add_penalty(const PeerId& peer, std::uint64_t count) {
  auto it = peer_stats_.find(peer);
  if (it == peer_stats_.end()) return;
  spdlog::debug("[libp2p_gossipsub] [Penalty] Behavioral penalty for peer peer={} count={}", peer.to_base58(), count);
  it->second.misbehaviour += static_cast<double>(count);
}

void PeerScore::set_app_score(const PeerId& peer, double score) {
  if (auto it = peer_stats_.find(peer); it != peer_stats_.end()) it->second.app_score = score;
}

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

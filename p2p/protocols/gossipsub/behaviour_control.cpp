// The control items peers send: IWANT answered from the message cache, IHAVE
// answered by asking for what we lack, GRAFT and PRUNE for mesh membership.
#include <algorithm>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/protocols/gossipsub/random.hpp"
#include "p2p/util/overloaded.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget graft_penalty_log{"[libp2p_gossipsub]", "graft penalty"};
}  // namespace

namespace corvetail::p2p::gossipsub {
namespace {

std::string debug_ids(const std::vector<MessageId>& ids) {
  std::string text = "[";
  for (const auto& id : ids) {
    if (text.size() > 1) text += ", ";
    text += id.debug();
  }
  return text + "]";
}

}  // namespace

void Behaviour::handle_control(const PeerId& peer, std::vector<ControlItem> control) {
  auto connected = connected_peers_.find(peer);
  if (connected == connected_peers_.end() || connected->second.connections.empty()) {
    // Answers and mesh roles go to the peer's newest connection; without one there is nobody to answer.
    spdlog::debug("[libp2p_gossipsub] Ignoring control items of a peer without an open connection peer={}",
                  peer);
    return;
  }
  std::vector<IHave> ihaves;
  std::vector<TopicHash> grafts;
  std::vector<Prune> prunes;
  for (auto& item : control) {
    std::visit(Overloaded{
                   [&](IWant& iwant) { handle_iwant(peer, iwant.message_ids); },
                   [&](IHave& ihave) { ihaves.push_back(std::move(ihave)); },
                   [&](Graft& graft) { grafts.push_back(std::move(graft.topic_hash)); },
                   [&](Prune& prune) { prunes.push_back(std::move(prune)); },
               },
               item);
  }
  if (!ihaves.empty()) handle_ihave(peer, ihaves);
  if (!grafts.empty()) handle_graft(peer, grafts);
  if (!prunes.empty()) handle_prune(peer, prunes);
}

void Behaviour::handle_iwant(const PeerId& peer, const std::vector<MessageId>& ids) {
  spdlog::debug("[libp2p_gossipsub] Handling IWANT for peer peer={}", peer);
  for (const auto& id : ids) {
    auto cached = mcache_.get_for_iwant(id, peer);
    if (!cached) continue;
    if (cached->second > config_.max_iwant_repeats()) {
      spdlog::debug("[libp2p_gossipsub] IWANT: Peer has asked for message too many times; ignoring request peer={} "
                    "message={}",
                    peer, id.to_string());
      continue;
    }
    spdlog::debug("[libp2p_gossipsub] IWANT: Sending cached messages to peer peer={}", peer);
    send_message(peer, Forward{std::move(cached->first)});
  }
  spdlog::debug("[libp2p_gossipsub] Completed IWANT handling for peer peer={}", peer);
}

void Behaviour::handle_ihave(const PeerId& peer, const std::vector<IHave>& advertised) {
  const std::uint64_t received = ++received_ihave_count_[peer];
  if (received > config_.max_ihave_per_heartbeat()) {
    spdlog::debug("[libp2p_gossipsub] IHAVE: peer has advertised too many times ({}) within this heartbeat "
                  "interval; ignoring peer={}",
                  received, peer);
    return;
  }
  const std::uint64_t limit = config_.max_ihave_ids();
  if (auto asked = sent_iwant_count_.find(peer); asked != sent_iwant_count_.end() && asked->second >= limit) {
    spdlog::debug("[libp2p_gossipsub] IHAVE: peer has already advertised too many messages ({}); ignoring peer={}",
                  asked->second, peer);
    return;
  }
  spdlog::trace("[libp2p_gossipsub] Handling IHAVE for peer peer={}", peer);
  std::vector<MessageId> wanted;
  std::unordered_set<MessageId> seen;
  for (const auto& [topic, ids] : advertised) {
    if (!mesh_.contains(topic)) {
      spdlog::debug("[libp2p_gossipsub] IHAVE: Ignoring IHAVE - Not subscribed to topic topic={}", topic.hash);
      continue;
    }
    for (const auto& id : ids) {
      if (duplicate_cache_.contains(id) || pending_iwant_ids_.contains(id)) continue;
      if (seen.insert(id).second) wanted.push_back(id);
    }
  }
  if (!wanted.empty()) {
    std::uint64_t& asked = sent_iwant_count_[peer];
    const std::uint64_t offered = wanted.size();
    const std::uint64_t count = std::min(offered, limit - asked);
    spdlog::debug("[libp2p_gossipsub] IHAVE: Asking for {} out of {} messages from peer peer={}", count, offered,
                  peer);
    std::shuffle(wanted.begin(), wanted.end(), thread_random());
    wanted.resize(count);
    asked += count;
    pending_iwant_ids_.insert(wanted.begin(), wanted.end());
    if (peer_score_) {
      auto expiry = checked_add(now_(), config_.iwant_followup_time());
      if (!expiry) {
        spdlog::error("[libp2p_gossipsub] Invalid iwant_followup_time using Instant::now()");
        expiry = now_();
      }
      peer_score_->promises.add_promise(peer, wanted, *expiry);
    }
    spdlog::trace("[libp2p_gossipsub] IHAVE: Asking for the following messages from peer: {} peer={}",
                  debug_ids(wanted), peer);
    control_pool_add(peer, IWant{std::move(wanted)});
  }
  spdlog::trace("[libp2p_gossipsub] Completed IHAVE handling for peer peer={}", peer);
}

void Behaviour::handle_graft(const PeerId& peer, const std::vector<TopicHash>& topics) {
  spdlog::debug("[libp2p_gossipsub] Handling GRAFT message for peer peer={}", peer);
  std::set<TopicHash> to_prune_topics;
  bool do_px = config_.offer_peer_exchange();
  // Only SUBSCRIBE makes a peer a subscriber. A GRAFT may come after the peer's UNSUBSCRIBE (it
  // was pooled for its heartbeat when it left the topic at once); taking it for a subscription
  // would flood the topic's publications to a peer that drops them.
  const auto known = peer_topics_.find(peer);
  const Instant now = now_();
  for (const auto& topic : topics) {
    auto mesh = mesh_.find(topic);
    if (mesh == mesh_.end()) {
      do_px = false;
      spdlog::debug("[libp2p_gossipsub] GRAFT: Received graft for unknown topic from peer peer={} topic={}",
                    peer, topic.hash);
      continue;
    }
    if (known == peer_topics_.end() || !known->second.contains(topic)) {
      // Left unanswered, the peer would count us in its mesh and wait for the topic's messages,
      // which go only to subscribers (its SUBSCRIBE may have been refused at the topic limit).
      // It is told once a back-off: a PRUNE answers a GRAFT while no back-off with the peer
      // runs and starts one, whatever the peer's version; GRAFTs within it get nothing, so a
      // flood of them costs one PRUNE a topic a back-off.
      if (auto until = backoffs_.backoff_expiry(topic, peer); until && *until > now) {
        spdlog::debug("[libp2p_gossipsub] GRAFT: Ignoring graft of a peer not subscribed to the topic within its "
                      "back-off peer={} topic={}",
                      peer, topic.hash);
        continue;
      }
      spdlog::debug("[libp2p_gossipsub] GRAFT: Pruning a peer not subscribed to the topic peer={} topic={}", peer,
                    topic.hash);
      backoffs_.update_backoff(topic, peer, config_.prune_backoff_time());
      to_prune_topics.insert(topic);
      continue;
    }
    if (mesh->second.contains(peer)) {
      spdlog::debug("[libp2p_gossipsub] GRAFT: Received graft for peer that is already in topic peer={} topic={}",
                    peer, topic.hash);
      continue;
    }
    if (auto until = backoffs_.backoff_expiry(topic, peer); until && *until > now) {
      if (graft_penalty_log.allow()) {
        spdlog::warn("[libp2p_gossipsub] [Penalty] Peer attempted graft within backoff time, penalizing peer={}",
                     peer.to_base58());
      }
      do_px = false;
      to_prune_topics.insert(topic);
      continue;
    }
    if (mesh->second.size() >= config_.mesh_n_high() && !outbound_peers_.contains(peer)) {
      to_prune_topics.insert(topic);
      continue;
    }
    spdlog::debug("[libp2p_gossipsub] GRAFT: Mesh link added for peer in topic peer={} topic={}", peer,
                  topic.hash);
    mesh->second.insert(peer);
    if (peer_score_) peer_score_->score.join_mesh(peer, topic);
    notify_joined_mesh(peer, {topic});
  }
  if (!to_prune_topics.empty()) {
    std::vector<Prune> answers;
    for (const auto& topic : to_prune_topics) answers.push_back(build_prune(topic, peer, do_px, false));
    for (auto& answer : answers) send_message(peer, ControlItem{std::move(answer)});
    spdlog::debug("[libp2p_gossipsub] GRAFT: Not subscribed to topics -  Sending PRUNE to peer peer={}",
                  peer);
  }
  spdlog::debug("[libp2p_gossipsub] Completed GRAFT handling for peer peer={}", peer);
}

void Behaviour::handle_prune(const PeerId& peer, const std::vector<Prune>& prunes) {
  spdlog::debug("[libp2p_gossipsub] Handling PRUNE message for peer peer={}", peer);
  for (const auto& prune : prunes) {
    if (!mesh_.contains(prune.topic_hash)) {
      spdlog::debug("[libp2p_gossipsub] PRUNE: Received prune for unknown topic from peer peer={} topic={}",
                    peer, prune.topic_hash.hash);
      continue;
    }
    // Peer exchange is switched off: the offered peers are never dialled.
    remove_from_mesh(peer, prune.topic_hash, prune.backoff, true);
  }
  spdlog::debug("[libp2p_gossipsub] Completed PRUNE handling for peer peer={}", peer);
}

}  // namespace corvetail::p2p::gossipsub

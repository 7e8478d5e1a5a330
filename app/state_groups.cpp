/*
 * Keeps small pieces of shared state, each behind its own mutex, and forwards gossip requests to
 * whichever callbacks are set at that moment. Values go in by move and come out as copies, except
 * the start-up items, which are handed out once.
 */
#include "app/state_groups.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app {

void GroupParts::set_self(NodeSelf self) {
  std::lock_guard lock(self_mutex_);
  self_ = std::move(self);
}

NodeSelf GroupParts::self() const {
  std::lock_guard lock(self_mutex_);
  return self_;
}

void GroupParts::set_gossip(GroupGossip gossip) {
  std::lock_guard lock(gossip_mutex_);
  gossip_ = std::move(gossip);
}

GroupGossip GroupParts::gossip() const {
  std::lock_guard lock(gossip_mutex_);
  return gossip_;
}

void GroupParts::publish(std::string topic, Bytes payload) const {
  // gossip() returns a copy and releases its lock before the callback runs, so a callback may
  // itself call set_gossip without deadlock. An unset function tests false and falls through to
  // the log.
  if (auto send = gossip().publish) return send(std::move(topic), std::move(payload));
  spdlog::warn("[NET] Publish dropped (no network task): {}", topic);
}

void GroupParts::unsubscribe(std::string topic) const {
  if (auto send = gossip().unsubscribe) return send(std::move(topic));
  spdlog::warn("[NET] Unsubscribe dropped (no network task): {}", topic);
}

void GroupParts::start_providing(std::string group_id) const {
  if (auto send = gossip().start_providing) return send(std::move(group_id));
  spdlog::warn("[NET] Membership announcement dropped (no network task)");
}

std::optional<std::string> GroupParts::current_group() const {
  std::lock_guard lock(current_mutex_);
  return current_group_;
}

std::optional<std::string> GroupParts::set_current_group(std::optional<std::string> group_id) {
  std::lock_guard lock(current_mutex_);
  // After the swap the parameter holds the group open before.
  std::swap(current_group_, group_id);
  return group_id;
}

void GroupParts::clear_current_group_if(std::string_view group_id) {
  std::lock_guard lock(current_mutex_);
  // Comparing and clearing under one lock keeps a group opened meanwhile from being wiped. With no
  // group open nothing matches, not even an empty id.
  if (current_group_ == group_id) current_group_.reset();
}

void GroupParts::set_startup_items(std::optional<std::string> invitation_path, std::optional<std::string> deep_link) {
  {
    std::lock_guard lock(invitation_mutex_);
    pending_invitation_ = std::move(invitation_path);
  }
  std::lock_guard lock(deep_link_mutex_);
  pending_deep_link_ = std::move(deep_link);
}

std::optional<std::string> GroupParts::take_startup_invitation() {
  std::lock_guard lock(invitation_mutex_);
  // A moved-from optional still counts as holding a value, so the slot is reset explicitly and a
  // second call gets nothing.
  return std::exchange(pending_invitation_, std::nullopt);
}

std::optional<std::string> GroupParts::take_startup_deep_link() {
  std::lock_guard lock(deep_link_mutex_);
  return std::exchange(pending_deep_link_, std::nullopt);
}

}  // namespace corvetail::app

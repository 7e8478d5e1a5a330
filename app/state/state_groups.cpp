/*
 * Keeps what the group commands share: the gossip functions, the group open on screen, the tallies
 * of unseen media and the services plugged in from elsewhere. Plugged-in functions are copied
 * under their lock and called after its release, so they may call back into this object. The
 * `with_` readers are the opposite: they run under the lock and see a value that can't change
 * meanwhile.
 */
#include "app/state/state_groups.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "app/runtime/runtime.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {

void GroupParts::set_gossip(GroupGossip gossip) {
  std::lock_guard lock(gossip_mutex_);
  gossip_ = std::move(gossip);
}

GroupGossip GroupParts::gossip() const {
  std::lock_guard lock(gossip_mutex_);
  return gossip_;
}

void GroupParts::publish(std::string topic, Bytes payload) const {
  // An empty function, as before the network side plugs in, falls through to the warning and the
  // payload is lost; nothing is queued for later.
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

void GroupParts::set_waiting_sends(WaitingSends count) {
  std::lock_guard lock(gossip_mutex_);
  waiting_sends_ = std::move(count);
}

ConversationSends GroupParts::waiting_sends(const std::string& topic) const {
  WaitingSends count;
  {
    std::lock_guard lock(gossip_mutex_);
    count = waiting_sends_;
  }
  return count ? count(topic) : ConversationSends{};
}

std::optional<std::string> GroupParts::current_group() const {
  std::lock_guard lock(current_mutex_);
  return current_group_;
}

// The swap leaves the former group in the parameter, which is returned: with "a" open, setting "b"
// returns "a", and setting nothing then returns "b".
std::optional<std::string> GroupParts::set_current_group(std::optional<std::string> group_id) {
  std::lock_guard lock(current_mutex_);
  std::swap(current_group_, group_id);
  return group_id;
}

// Compares and clears under one lock, so a late close of "a" can't clear "b" opened in between.
void GroupParts::clear_current_group_if(std::string_view group_id) {
  std::lock_guard lock(current_mutex_);
  if (current_group_ == group_id) current_group_.reset();
}

// `read` must not call a method here that takes the current-group lock, such as `current_group`:
// the mutex isn't recursive.
void GroupParts::with_current_group(const std::function<void(const std::optional<std::string>&)>& read) const {
  std::lock_guard lock(current_mutex_);
  read(current_group_);
}

void GroupParts::set_media_unseen(std::string group_id, MediaUnseen unseen) {
  std::lock_guard lock(tally_mutex_);
  media_unseen_.insert_or_assign(std::move(group_id), unseen);
}

void GroupParts::forget_media_unseen(std::string_view group_id) {
  std::lock_guard lock(tally_mutex_);
  if (auto found = media_unseen_.find(group_id); found != media_unseen_.end()) media_unseen_.erase(found);
}

void GroupParts::with_media_unseen(const std::function<void(const MediaUnseenTally&)>& read) const {
  std::lock_guard lock(tally_mutex_);
  read(media_unseen_);
}

std::optional<OpenScreen> GroupParts::open_screen() const {
  std::lock_guard lock(screen_mutex_);
  return open_screen_;
}

// Replaces the whole record, so a mark left by an earlier opening is gone, even when the same
// group is opened again.
void GroupParts::record_group_opening(std::string group_id, std::uint64_t devices_change) {
  std::lock_guard lock(screen_mutex_);
  open_screen_ = OpenScreen{std::move(group_id), devices_change, false};
}

void GroupParts::clear_open_screen_if(std::string_view group_id) {
  std::lock_guard lock(screen_mutex_);
  if (open_screen_ && open_screen_->group_id == group_id) open_screen_.reset();
}

bool GroupParts::mark_open_screen(std::string_view group_id) {
  std::lock_guard lock(screen_mutex_);
  if (!open_screen_ || open_screen_->group_id != group_id) return false;
  open_screen_->history_mark = true;
  return true;
}

// The mark is handed out once: after `mark_open_screen`, the first call returns true and resets
// it, the next returns false. For another group it stays untouched.
bool GroupParts::take_open_screen_mark(std::string_view group_id) {
  std::lock_guard lock(screen_mutex_);
  if (!open_screen_ || open_screen_->group_id != group_id) return false;
  return std::exchange(open_screen_->history_mark, false);
}

void GroupParts::set_task_launcher(TaskLauncher launcher) {
  std::lock_guard lock(services_mutex_);
  launcher_ = std::move(launcher);
}

// An installed launcher takes precedence over the calling thread's runtime. With neither, the task
// is destroyed without being run, and `what` names it in the warning.
void GroupParts::launch(p2p::BoxFuture<void> task, std::string_view what) const {
  TaskLauncher launcher;
  {
    std::lock_guard lock(services_mutex_);
    launcher = launcher_;
  }
  if (launcher) return launcher(std::move(task));
  if (auto* io = current_runtime()) return p2p::spawn(*io, std::move(task));
  spdlog::warn("[CMD] {}: no task started (no runtime on this thread)", what);
}

void GroupParts::set_neighbours(std::shared_ptr<GroupNeighbourServices> services) {
  // A null argument is ignored, so services once installed can be replaced but not removed.
  if (!services) return;
  std::lock_guard lock(services_mutex_);
  neighbours_ = std::move(services);
}

void GroupParts::set_membership_listener(std::function<void()> listener) {
  std::lock_guard lock(services_mutex_);
  membership_listener_ = std::move(listener);
}

// Since the listener runs from a copy, one replaced at the same moment may still be called once
// more.
void GroupParts::membership_changed() const {
  std::function<void()> listener;
  {
    std::lock_guard lock(services_mutex_);
    listener = membership_listener_;
  }
  if (listener) listener();
}

std::shared_ptr<GroupNeighbourServices> GroupParts::neighbours() const {
  std::lock_guard lock(services_mutex_);
  return neighbours_;
}

}  // namespace corvetail::app

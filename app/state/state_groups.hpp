#pragma once
// The parts of AppState that the group and invitation commands share (the node's identity and
// name are AccountCell's, the start-up slots StartupItems'):
//  - the open group (`current_group`), the group the interface has on screen;
//  - the unseen-media tally: per group, media that peers reported newer than a reference time
//    (kept only in memory);
//  - the gossip effects the commands need beyond AppState's own operations (publish, leave a
//    topic, announce membership), each offered without waiting. Until start-up connects them to
//    the network task they only log that nothing was sent;
//  - how many of the user's sends to a topic are not out yet (the live outbox's count, which
//    start-up plugs in), so that the screen can say so and leaving can say what would not go;
//  - the opening record (`open_screen`): the group whose screen was entered last, the change
//    counter of the account's devices at that moment, and a mark the history sync sets and takes;
//  - where background group tasks are started, the services of other subsystems they call
//    (group_neighbour_services.hpp) and the queue of groups waiting for activation;
//  - who hears that a command changed the user's groups (the private chat's contact slots).
// Every mutex here is held for one read or one swap, never across a wait, except that the group
// list holds the open group's lock for its whole build and takes the tally's lock inside it; no
// code takes the two in the other order.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/group_records.hpp"
#include "app/state/group_activation_queue.hpp"
#include "app/state/group_neighbour_services.hpp"
#include "p2p/core/future.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// Media peers reported as newer than `reference_time` (seconds).
struct MediaUnseen {
  std::int64_t reference_time = 0;
  std::uint64_t count = 0;
};
using MediaUnseenTally = std::map<std::string, MediaUnseen, std::less<>>;

struct GroupGossip {
  /// Offers a publication; dropped (with a log line) when the queue is full.
  std::function<void(std::string topic, Bytes payload)> publish;
  std::function<void(std::string topic)> unsubscribe;
  /// Announces the node as a member of the group ("grp-member:" + id).
  std::function<void(std::string group_id)> start_providing;
};

/// The group whose screen was entered last.
struct OpenScreen {
  std::string group_id;
  std::uint64_t devices_change = 0;  // the devices' change counter when it was entered
  bool history_mark = false;         // set and taken by the history sync
  bool operator==(const OpenScreen&) const = default;
};

/// Starts a task detached.
using TaskLauncher = std::function<void(p2p::BoxFuture<void>)>;

class GroupParts {
 public:
  void set_gossip(GroupGossip gossip);
  void publish(std::string topic, Bytes payload) const;
  void unsubscribe(std::string topic) const;
  void start_providing(std::string group_id) const;

  using WaitingSends = std::function<ConversationSends(const std::string& topic)>;
  void set_waiting_sends(WaitingSends count);
  /// The sends to `topic` that are not out yet, and those given up since the last ask; none
  /// until start-up plugs the count in (nothing was sent before).
  ConversationSends waiting_sends(const std::string& topic) const;

  std::optional<std::string> current_group() const;
  /// Makes `group_id` the open group (nothing: no group open); answers the group open before.
  std::optional<std::string> set_current_group(std::optional<std::string> group_id);
  /// Clears the open group only when it is `group_id`.
  void clear_current_group_if(std::string_view group_id);
  /// Runs `read` with the open group held, so nobody switches group meanwhile.
  void with_current_group(const std::function<void(const std::optional<std::string>&)>& read) const;

  void set_media_unseen(std::string group_id, MediaUnseen unseen);
  void forget_media_unseen(std::string_view group_id);
  /// Runs `read` with the tally held.
  void with_media_unseen(const std::function<void(const MediaUnseenTally&)>& read) const;

  std::optional<OpenScreen> open_screen() const;
  /// Replaces the record by (id, counter, mark clear).
  void record_group_opening(std::string group_id, std::uint64_t devices_change);
  /// Clears the record only when it holds `group_id`.
  void clear_open_screen_if(std::string_view group_id);
  /// Sets the mark of the record when it holds `group_id`; false when it does not.
  bool mark_open_screen(std::string_view group_id);
  /// Takes the mark of the record when it holds `group_id`; true when it was set.
  bool take_open_screen_mark(std::string_view group_id);

  /// Tests and start-up may name where tasks go; by default a task goes to the runtime of the
  /// calling thread, and off any runtime it is dropped with a warning naming `what`.
  void set_task_launcher(TaskLauncher launcher);
  void launch(p2p::BoxFuture<void> task, std::string_view what) const;

  void set_neighbours(std::shared_ptr<GroupNeighbourServices> services);
  /// Start-up's (or a test's) services; none before they are set, when no group task runs.
  std::shared_ptr<GroupNeighbourServices> neighbours() const;

  ActivationQueue& activation_queue() { return activation_queue_; }

  /// Who hears that a command changed the user's groups (start-up: the private chat, whose
  /// contact slots follow them).
  void set_membership_listener(std::function<void()> listener);
  void membership_changed() const;

 private:
  GroupGossip gossip() const;

  mutable std::mutex gossip_mutex_;
  GroupGossip gossip_;
  WaitingSends waiting_sends_;
  mutable std::mutex current_mutex_;
  std::optional<std::string> current_group_;
  mutable std::mutex tally_mutex_;
  MediaUnseenTally media_unseen_;
  mutable std::mutex screen_mutex_;
  std::optional<OpenScreen> open_screen_;
  mutable std::mutex services_mutex_;
  TaskLauncher launcher_;
  std::shared_ptr<GroupNeighbourServices> neighbours_;
  ActivationQueue activation_queue_;
  std::function<void()> membership_listener_;
};

}  // namespace corvetail::app

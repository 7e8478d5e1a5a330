#pragma once
// The parts of AppState that the group and invitation commands share (the node's identity and
// name are AccountCell's, the start-up slots StartupArgs'):
//  - the open group (`current_group`), the group the interface has on screen;
//  - the unseen-media tally: per group, media that peers reported newer than a reference time
//    (kept only in memory);
//  - the gossip effects the commands need beyond AppState's own operations (publish, leave a
//    topic, announce membership), each offered without waiting. Until start-up connects them to
//    the network task they only log that nothing was sent.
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

class GroupParts {
 public:
  void set_gossip(GroupGossip gossip);
  void publish(std::string topic, Bytes payload) const;
  void unsubscribe(std::string topic) const;
  void start_providing(std::string group_id) const;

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

 private:
  GroupGossip gossip() const;

  mutable std::mutex gossip_mutex_;
  GroupGossip gossip_;
  mutable std::mutex current_mutex_;
  std::optional<std::string> current_group_;
  mutable std::mutex tally_mutex_;
  MediaUnseenTally media_unseen_;
};

}  // namespace corvetail::app

#pragma once
// The parts of AppState that the group and invitation commands share:
//  - the node itself (identity key pair in its protobuf encoding, peer id, profile name, data
//    folder), filled once by start-up;
//  - the open group (`current_group`), the group the interface has on screen;
//  - the two start-up slots, filled once from the command line and emptied by the first take;
//  - the gossip effects the commands need beyond AppState's own operations (publish, leave a
//    topic, announce membership), each offered without waiting. Until start-up connects them to
//    the network task they only log that nothing was sent.
// Every mutex here is held for one read or one swap, never across a wait.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

struct NodeSelf {
  Bytes identity_protobuf;  // the node's identity key pair, protobuf-encoded
  std::optional<p2p::PeerId> peer_id;  // absent until start-up has loaded the identity
  std::string display_name;
  std::filesystem::path data_dir;
};

struct GroupGossip {
  /// Offers a publication; dropped (with a log line) when the queue is full.
  std::function<void(std::string topic, Bytes payload)> publish;
  std::function<void(std::string topic)> unsubscribe;
  /// Announces the node as a member of the group ("grp-member:" + id).
  std::function<void(std::string group_id)> start_providing;
};

class GroupParts {
 public:
  void set_self(NodeSelf self);
  NodeSelf self() const;

  void set_gossip(GroupGossip gossip);
  void publish(std::string topic, Bytes payload) const;
  void unsubscribe(std::string topic) const;
  void start_providing(std::string group_id) const;

  std::optional<std::string> current_group() const;
  /// Makes `group_id` the open group (nothing: no group open); answers the group open before.
  std::optional<std::string> set_current_group(std::optional<std::string> group_id);
  /// Clears the open group only when it is `group_id`.
  void clear_current_group_if(std::string_view group_id);

  /// Start-up only: the first invitation file and deep link of the command line.
  void set_startup_items(std::optional<std::string> invitation_path, std::optional<std::string> deep_link);
  std::optional<std::string> take_startup_invitation();
  std::optional<std::string> take_startup_deep_link();

 private:
  GroupGossip gossip() const;

  mutable std::mutex self_mutex_;
  NodeSelf self_;
  mutable std::mutex gossip_mutex_;
  GroupGossip gossip_;
  mutable std::mutex current_mutex_;
  std::optional<std::string> current_group_;
  std::mutex invitation_mutex_;
  std::optional<std::string> pending_invitation_;
  std::mutex deep_link_mutex_;
  std::optional<std::string> pending_deep_link_;
};

}  // namespace corvetail::app

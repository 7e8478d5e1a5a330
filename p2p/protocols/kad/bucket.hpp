#pragma once
// KBucket: one bucket of the routing table. Its list holds the disconnected nodes first and the
// connected nodes after them, each group oldest first, so position 0 is the node to give up
// first. A connected newcomer to a full bucket waits as the one pending node and, once its
// time-out has passed, takes the place of the oldest disconnected node at the bucket's next
// access; if that node proves alive first, the newcomer is dropped.
#include <cstddef>
#include <optional>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/protocols/kad/addresses.hpp"
#include "p2p/protocols/kad/key.hpp"

namespace corvetail::p2p::kad {

enum class LinkStatus { Connected, Disconnected };

struct Node {
  TableKey<PeerId> key;
  Addresses addresses;
};

struct NodeWithStatus {
  Node node;
  LinkStatus status;
};

struct PendingNode {
  Node node;
  LinkStatus status;
  Instant replace_at;
};

struct PendingPromotion {
  Node promoted;
  std::optional<Node> evicted;
};

struct InsertOutcome {
  enum class Kind { Inserted, Pending, Full };
  Kind kind;
  std::optional<TableKey<PeerId>> oldest_disconnected;  // Pending: the node it waits to replace
};

class KBucket {
 public:
  KBucket(std::size_t capacity, Duration pending_timeout) : capacity_(capacity), pending_timeout_(pending_timeout) {}

  std::size_t size() const { return nodes_.size(); }
  bool is_full() const { return nodes_.size() >= capacity_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  std::optional<std::size_t> position(const KeyHash& hash) const;
  LinkStatus status_at(std::size_t position) const;
  Node* node(const KeyHash& hash);
  PendingNode* pending(const KeyHash& hash);

  InsertOutcome insert(Node node, LinkStatus status, Instant now);
  std::optional<NodeWithStatus> remove(const KeyHash& hash);
  /// Moves the node to the end of the group of `status`; a key not in the list is ignored.
  void update(const KeyHash& hash, LinkStatus status, Instant now);
  std::optional<NodeWithStatus> remove_pending();
  /// Applies a pending node whose time has come; the promotion, if one happened.
  std::optional<PendingPromotion> apply_pending(Instant now);

 private:
  std::size_t capacity_;
  Duration pending_timeout_;
  std::vector<Node> nodes_;
  std::optional<std::size_t> first_connected_;
  std::optional<PendingNode> pending_;
};

}  // namespace corvetail::p2p::kad

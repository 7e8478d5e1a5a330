/*
 * Keeps a bucket's nodes in one vector split by first_connected_, the index of the first connected
 * node, or nullopt if there is none. A node's status is not stored but follows from its position,
 * so insert and remove must keep that index right. update is built from those two, and
 * apply_pending uses them to swap in the waiting newcomer.
 */
#include "p2p/protocols/kad/bucket.hpp"

namespace corvetail::p2p::kad {

std::optional<std::size_t> KBucket::position(const KeyHash& hash) const {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].key.hash == hash) return i;
  }
  return std::nullopt;
}

LinkStatus KBucket::status_at(std::size_t position) const {
  return first_connected_ && position >= *first_connected_ ? LinkStatus::Connected : LinkStatus::Disconnected;
}

Node* KBucket::node(const KeyHash& hash) {
  auto at = position(hash);
  return at ? &nodes_[*at] : nullptr;
}

PendingNode* KBucket::pending(const KeyHash& hash) {
  return pending_ && pending_->node.key.hash == hash ? &*pending_ : nullptr;
}

// Does not look for the key first, so the caller must know that it is absent; a duplicate would
// take a second slot.
InsertOutcome KBucket::insert(Node node, LinkStatus status, Instant now) {
  if (status == LinkStatus::Connected) {
    if (is_full()) {
      // Only a disconnected node at the front can be replaced, and only one newcomer waits.
      if (first_connected_ == std::size_t{0} || pending_) return {InsertOutcome::Kind::Full, std::nullopt};
      auto oldest = nodes_.front().key;
      pending_ = PendingNode{std::move(node), LinkStatus::Connected, now + pending_timeout_};
      return {InsertOutcome::Kind::Pending, std::move(oldest)};
    }
    nodes_.push_back(std::move(node));
    if (!first_connected_) first_connected_ = nodes_.size() - 1;
    return {InsertOutcome::Kind::Inserted, std::nullopt};
  }
  if (is_full()) return {InsertOutcome::Kind::Full, std::nullopt};
  if (first_connected_) {
    // The node goes in just before the connected group, as the newest disconnected one. With two
    // disconnected nodes the index is 2; the node lands at 2 and the index becomes 3.
    nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(*first_connected_), std::move(node));
    ++*first_connected_;
  } else {
    nodes_.push_back(std::move(node));
  }
  return {InsertOutcome::Kind::Inserted, std::nullopt};
}

std::optional<NodeWithStatus> KBucket::remove(const KeyHash& hash) {
  auto at = position(hash);
  if (!at) return std::nullopt;
  const LinkStatus status = status_at(*at);
  NodeWithStatus removed{std::move(nodes_[*at]), status};
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(*at));
  // Losing a disconnected node shifts the connected group down by one. Losing a connected one
  // leaves the index in place, where the next connected node, if any, has moved up.
  if (status == LinkStatus::Disconnected) {
    if (first_connected_) --*first_connected_;
  } else if (*at == *first_connected_ && *at == nodes_.size()) {
    first_connected_.reset();  // it was the only connected node
  }
  return removed;
}

void KBucket::update(const KeyHash& hash, LinkStatus status, Instant now) {
  const auto at = position(hash);
  if (!at) return;
  auto removed = remove(hash);
  // The oldest node has proved alive, so the newcomer waiting to replace it is dropped.
  if (*at == 0 && status == LinkStatus::Connected) pending_.reset();
  // The bucket has just lost a node, so this always inserts.
  insert(std::move(removed->node), status, now);
}

std::optional<NodeWithStatus> KBucket::remove_pending() {
  if (!pending_) return std::nullopt;
  NodeWithStatus out{std::move(pending_->node), pending_->status};
  pending_.reset();
  return out;
}

std::optional<PendingPromotion> KBucket::apply_pending(Instant now) {
  if (!pending_ || now < pending_->replace_at) return std::nullopt;
  // The slot is emptied before the outcome is known, so a newcomer that finds every node connected
  // is dropped and does not wait again.
  PendingNode waiting = std::move(*pending_);
  pending_.reset();
  std::optional<Node> evicted;
  if (is_full()) {
    if (first_connected_ == std::size_t{0}) return std::nullopt;  // every node is alive
    // The index is not 0 here, so the front node is the oldest disconnected one.
    evicted = remove(nodes_.front().key.hash)->node;
  }
  // Copied because the node goes both into the list and into the report.
  Node promoted = waiting.node;
  insert(std::move(waiting.node), waiting.status, now);  // room was made above
  return PendingPromotion{std::move(promoted), std::move(evicted)};
}

}  // namespace corvetail::p2p::kad

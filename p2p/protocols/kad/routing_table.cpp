#include "p2p/protocols/kad/routing_table.hpp"

#include <algorithm>

namespace corvetail::p2p::kad {
namespace {

KeyHash distance_bytes(const KeyHash& a, const KeyHash& b) {
  KeyHash out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

}  // namespace

// ---- BucketWalk ------------------------------------------------------------------------------

BucketWalk::BucketWalk(const Distance& distance) : bits_{}, state_(State::First), index_(0) {
  index_ = bucket_index_of(distance).value_or(0);
  // Keep the distance as big-endian bytes: bit j sits in byte 31 - j / 8.
  Distance rest = distance;
  for (int i = 31; i >= 0; --i) {
    std::uint64_t byte = 0;
    rest = rest.div_small(256, byte);
    bits_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte);
  }
}

bool BucketWalk::bit(unsigned index) const { return (bits_[31 - index / 8] >> (index % 8)) & 1; }

std::optional<unsigned> BucketWalk::next() {
  switch (state_) {
    case State::First:
      state_ = State::Inward;
      return index_;
    case State::Inward:
      for (unsigned j = index_; j-- > 0;) {
        if (bit(j)) {
          index_ = j;
          return j;
        }
      }
      state_ = State::Outward;
      index_ = 0;
      return 0u;
    case State::Outward:
      for (unsigned j = index_ + 1; j < kBucketCount; ++j) {
        if (!bit(j)) {
          index_ = j;
          return j;
        }
      }
      state_ = State::Exhausted;
      return std::nullopt;
    case State::Exhausted: return std::nullopt;
  }
  return std::nullopt;
}

// ---- RoutingTable ----------------------------------------------------------------------------

RoutingTable::RoutingTable(TableKey<PeerId> local_key, RoutingConfig config) : local_key_(std::move(local_key)) {
  buckets_.reserve(kBucketCount);
  for (std::size_t i = 0; i < kBucketCount; ++i) buckets_.emplace_back(config.bucket_size, config.pending_timeout);
}

std::optional<unsigned> RoutingTable::index_of(const KeyHash& hash) const {
  return bucket_index_of(hash_distance(local_key_.hash, hash));
}

KBucket& RoutingTable::reach(unsigned index, Instant now) {
  KBucket& bucket = buckets_[index];
  if (auto promotion = bucket.apply_pending(now)) promotions_.push_back(std::move(*promotion));
  return bucket;
}

EntryView RoutingTable::entry(const TableKey<PeerId>& key, Instant now) {
  const auto index = index_of(key.hash);
  if (!index) return {EntryKind::SelfEntry, std::nullopt};
  KBucket& bucket = reach(*index, now);
  if (auto at = bucket.position(key.hash)) return {EntryKind::Present, bucket.status_at(*at)};
  if (auto* pending = bucket.pending(key.hash)) return {EntryKind::Pending, pending->status};
  return {EntryKind::Vacant, std::nullopt};
}

std::optional<InsertOutcome> RoutingTable::insert(const TableKey<PeerId>& key, Addresses addresses,
                                                  LinkStatus status, Instant now) {
  if (entry(key, now).kind != EntryKind::Vacant) return std::nullopt;
  return buckets_[*index_of(key.hash)].insert(Node{key, std::move(addresses)}, status, now);
}

void RoutingTable::update(const TableKey<PeerId>& key, LinkStatus status, Instant now) {
  const auto index = index_of(key.hash);
  if (!index) return;
  KBucket& bucket = reach(*index, now);
  if (auto* pending = bucket.pending(key.hash)) {
    pending->status = status;
    return;
  }
  bucket.update(key.hash, status, now);
}

std::optional<NodeWithStatus> RoutingTable::remove(const TableKey<PeerId>& key, Instant now) {
  const auto index = index_of(key.hash);
  if (!index) return std::nullopt;
  KBucket& bucket = reach(*index, now);
  if (bucket.pending(key.hash)) return bucket.remove_pending();
  return bucket.remove(key.hash);
}

Addresses* RoutingTable::addresses(const TableKey<PeerId>& key, Instant now) {
  const auto index = index_of(key.hash);
  if (!index) return nullptr;
  KBucket& bucket = reach(*index, now);
  if (auto* node = bucket.node(key.hash)) return &node->addresses;
  if (auto* pending = bucket.pending(key.hash)) return &pending->node.addresses;
  return nullptr;
}

std::optional<BucketView> RoutingTable::bucket(const TableKey<PeerId>& key, Instant now) {
  const auto index = index_of(key.hash);
  if (!index) return std::nullopt;
  return BucketView{*index, reach(*index, now).size()};
}

std::vector<BucketView> RoutingTable::buckets(Instant now) {
  std::vector<BucketView> out;
  out.reserve(kBucketCount);
  for (unsigned i = 0; i < kBucketCount; ++i) out.push_back({i, reach(i, now).size()});
  return out;
}

std::vector<NodeWithStatus> RoutingTable::closest_nodes(const KeyHash& target, std::size_t count, Instant now) {
  std::vector<NodeWithStatus> out;
  BucketWalk walk(hash_distance(local_key_.hash, target));
  // The walk names bucket 0 twice when bit 0 of the distance is set or the distance is 0;
  // its one possible node is handed out once.
  bool bucket_zero_seen = false;
  while (out.size() < count) {
    const auto index = walk.next();
    if (!index) break;
    if (*index == 0 && std::exchange(bucket_zero_seen, true)) continue;
    KBucket& bucket = reach(*index, now);
    std::vector<std::size_t> order(bucket.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return distance_bytes(bucket.nodes()[a].key.hash, target) < distance_bytes(bucket.nodes()[b].key.hash, target);
    });
    for (std::size_t i = 0; i < order.size() && out.size() < count; ++i) {
      out.push_back({bucket.nodes()[order[i]], bucket.status_at(order[i])});
    }
  }
  return out;
}

std::vector<TableKey<PeerId>> RoutingTable::closest_keys(const KeyHash& target, std::size_t count, Instant now) {
  std::vector<TableKey<PeerId>> out;
  for (auto& node : closest_nodes(target, count, now)) out.push_back(std::move(node.node.key));
  return out;
}

std::size_t RoutingTable::count_closer_nodes(const KeyHash& target) const {
  const Distance distance = hash_distance(target, local_key_.hash);
  BucketWalk walk(distance);
  const unsigned first = *walk.next();
  if (first == 0) return 0;
  std::size_t count = 0;
  for (const auto& node : buckets_[first].nodes()) {
    if (hash_distance(node.key.hash, local_key_.hash) <= distance) ++count;
  }
  for (auto index = walk.next(); index && *index != 0; index = walk.next()) count += buckets_[*index].size();
  return count;
}

std::optional<PendingPromotion> RoutingTable::take_promotion() {
  if (promotions_.empty()) return std::nullopt;
  PendingPromotion out = std::move(promotions_.front());
  promotions_.pop_front();
  return out;
}

}  // namespace corvetail::p2p::kad

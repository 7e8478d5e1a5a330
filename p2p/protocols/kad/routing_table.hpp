#pragma once
// RoutingTable: the 256 k-buckets of known peers around the local key, bucket i holding the
// peers at a distance from 2^i to 2^(i+1) - 1. There are no timers: a pending node whose time
// has come is applied when its bucket is next reached through the table, and the promotion is
// queued for the behaviour to take. Every call takes the time read once by its caller.
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "p2p/protocols/kad/bucket.hpp"

namespace corvetail::p2p::kad {

inline constexpr std::size_t kBucketCount = 256;

struct RoutingConfig {
  std::size_t bucket_size = 20;
  Duration pending_timeout = std::chrono::seconds(60);
};

/// The order in which buckets are visited for a target at distance `distance` from the local
/// key: first its own bucket, then the lower buckets whose bit is set (closer to the target),
/// then bucket 0, then the higher buckets whose bit is clear (farther), each step outward.
class BucketWalk {
 public:
  explicit BucketWalk(const Distance& distance);
  std::optional<unsigned> next();

 private:
  enum class State { First, Inward, Outward, Exhausted };
  bool bit(unsigned index) const;

  KeyHash bits_;
  State state_;
  unsigned index_;
};

/// How a key stands in the table.
enum class EntryKind { Present, Pending, Vacant, SelfEntry };
struct EntryView {
  EntryKind kind;
  std::optional<LinkStatus> status;  // Present and Pending
  bool operator==(const EntryView&) const = default;
};

struct BucketView {
  unsigned index;
  std::size_t size;
  std::pair<Distance, Distance> range() const { return bucket_range_of(index); }
  bool contains(const Distance& distance) const { return bucket_index_of(distance) == index; }
};

class RoutingTable {
 public:
  RoutingTable(TableKey<PeerId> local_key, RoutingConfig config);

  const TableKey<PeerId>& local_key() const { return local_key_; }

  EntryView entry(const TableKey<PeerId>& key, Instant now);
  /// Algorithm of the bucket's insertion for a vacant key; none when the key is present,
  /// pending or the local key.
  std::optional<InsertOutcome> insert(const TableKey<PeerId>& key, Addresses addresses, LinkStatus status, Instant now);
  /// A present node moves within its bucket; a pending node only changes its status.
  void update(const TableKey<PeerId>& key, LinkStatus status, Instant now);
  /// Takes a present or pending node out.
  std::optional<NodeWithStatus> remove(const TableKey<PeerId>& key, Instant now);
  /// The addresses of a present or pending node, to read or change.
  Addresses* addresses(const TableKey<PeerId>& key, Instant now);

  std::optional<BucketView> bucket(const TableKey<PeerId>& key, Instant now);
  std::vector<BucketView> buckets(Instant now);

  /// Up to `count` nodes in increasing distance to `target`; only the buckets needed are visited.
  std::vector<NodeWithStatus> closest_nodes(const KeyHash& target, std::size_t count, Instant now);
  std::vector<TableKey<PeerId>> closest_keys(const KeyHash& target, std::size_t count, Instant now);
  /// The number of known peers between the local node and `target`.
  std::size_t count_closer_nodes(const KeyHash& target) const;

  std::optional<PendingPromotion> take_promotion();

 private:
  std::optional<unsigned> index_of(const KeyHash& hash) const;
  KBucket& reach(unsigned index, Instant now);

  TableKey<PeerId> local_key_;
  std::vector<KBucket> buckets_;
  std::deque<PendingPromotion> promotions_;
};

}  // namespace corvetail::p2p::kad

#pragma once
// Query and QueryTable: the node's own Kademlia operations. A query pairs one peer lookup with
// the state of its kind, its statistics and the requests that wait for a connection. The
// table's poll says which request to send to which peer now, or hands back a query that has
// finished or run out of time (removed from the table); it arms no timers, so time-outs take
// effect at the next poll. A two-phase query and every bootstrap step continue under one id.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "p2p/protocols/kad/closest_peers_lookup.hpp"
#include "p2p/protocols/kad/disjoint_paths_lookup.hpp"
#include "p2p/protocols/kad/fixed_peers_lookup.hpp"
#include "p2p/protocols/kad/handler_messages.hpp"
#include "p2p/protocols/kad/record.hpp"

namespace corvetail::p2p::kad {

/// Requests a query holds for peers that are not connected yet; a lookup never asks more
/// peers at once than this, so reaching it means something is wrong and the oldest goes.
inline constexpr std::size_t kMaxPendingRequestsPerQuery = 64;

struct QueryStats {
  std::uint32_t requests = 0;
  std::uint32_t success = 0;
  std::uint32_t failure = 0;
  std::optional<Instant> start;
  std::optional<Instant> end;

  std::uint32_t num_pending() const { return requests - (success + failure); }
  std::optional<Duration> duration(Instant now) const;
  /// This first phase followed by `second`.
  QueryStats merge(const QueryStats& second) const;
  bool operator==(const QueryStats&) const = default;
};

struct ProgressStep {
  std::size_t count = 1;
  bool last = false;

  static ProgressStep first() { return {1, false}; }
  static ProgressStep first_and_last() { return {1, true}; }
  /// Stops the program past a last step: no caller steps on from one.
  ProgressStep next() const;
  bool operator==(const ProgressStep&) const = default;
};

struct Quorum {
  enum class Kind { One, Majority, All, AtLeast };
  Kind kind = Kind::One;
  std::size_t at_least = 1;  // AtLeast only, non-zero

  static Quorum one() { return {Kind::One, 1}; }
  static Quorum majority() { return {Kind::Majority, 1}; }
  static Quorum all() { return {Kind::All, 1}; }
  static Quorum n(std::size_t count) { return {Kind::AtLeast, count == 0 ? 1 : count}; }
  /// The count against a replication factor.
  std::size_t eval(std::size_t replication_factor) const;
};

namespace query_kind {
struct Bootstrap {
  PeerId peer;
  std::optional<std::vector<TableKey<PeerId>>> remaining;
  ProgressStep step;
};
struct GetClosestPeers {
  Bytes key;
  ProgressStep step;
};
struct GetProviders {
  Bytes key;
  std::size_t providers_seen = 0;
  ProgressStep step;
};
enum class ProvideReason { Publish, Republish };
struct ProvideAnnounce {
  PeerId provider_id;
  std::vector<Multiaddr> addresses;
  QueryStats find_stats;
};
struct AddProvider {
  Bytes key;
  std::optional<ProvideAnnounce> announce;  // none: FindClosest
  ProvideReason reason;
};
struct GetRecord {
  Bytes key;
  ProgressStep step;
  bool record_found = false;
  std::map<Distance, PeerId> cache_candidates;
};
enum class PutReason { Publish, Republish, Replicate };
struct PutStore {
  std::vector<PeerId> success;
  QueryStats find_stats;
};
struct PutRecord {
  Record record;
  std::size_t quorum;
  std::optional<PutStore> store;  // none: FindClosest
  PutReason reason;
};
}  // namespace query_kind

using QueryKind = std::variant<query_kind::Bootstrap, query_kind::GetClosestPeers, query_kind::GetProviders,
                               query_kind::AddProvider, query_kind::GetRecord, query_kind::PutRecord>;

struct QuerySettings {
  Duration query_timeout = std::chrono::seconds(60);
  std::size_t replication_factor = 20;
  std::size_t parallelism = 3;
  bool disjoint_paths = false;
};

class Query {
 public:
  using Lookup = std::variant<ClosestPeersLookup, DisjointPathsLookup, FixedPeersLookup>;

  Query(QueryId id, Lookup lookup, QueryKind kind) : id_(id), lookup_(std::move(lookup)), kind_(std::move(kind)) {}

  QueryId id() const { return id_; }
  QueryKind& kind() { return kind_; }
  const QueryKind& kind() const { return kind_; }
  QueryStats& stats() { return stats_; }
  const QueryStats& stats() const { return stats_; }
  std::map<PeerId, std::vector<Multiaddr>>& peer_addresses() { return peer_addresses_; }
  std::vector<std::pair<PeerId, HandlerIn>>& pending_requests() { return pending_requests_; }
  /// Holds a request until the peer is connected; the oldest goes past the bound.
  void hold_request(PeerId peer, HandlerIn request);

  LookupStep next(Instant now);
  bool on_success(const PeerId& peer, const std::vector<PeerId>& closer_peers);
  bool on_failure(const PeerId& peer);
  bool try_finish(const std::vector<PeerId>& peers);
  void finish();
  bool is_finished() const;
  std::vector<PeerId> into_result() &&;
  /// The result peers with the addresses learnt for them.
  std::vector<std::pair<PeerId, std::vector<Multiaddr>>> into_result_with_addresses() &&;

  /// The request of the current phase for one peer.
  HandlerIn to_request(const PeerId& local_peer_id) const;

 private:
  QueryId id_;
  Lookup lookup_;
  QueryKind kind_;
  QueryStats stats_;
  std::map<PeerId, std::vector<Multiaddr>> peer_addresses_;
  std::vector<std::pair<PeerId, HandlerIn>> pending_requests_;
};

struct QueryTableEvent {
  enum class Kind { Idle, Waiting, Request, Finished, TimedOut };
  Kind kind;
  Query* query = nullptr;              // Request: still in the table
  std::optional<PeerId> peer{};        // Request
  std::optional<Query> removed{};      // Finished, TimedOut
};

class QueryTable {
 public:
  explicit QueryTable(QuerySettings settings) : settings_(settings) {}

  const QuerySettings& settings() const { return settings_; }
  QueryId next_query_id() { return QueryId{next_id_++}; }
  /// A new closest-peers query; `known` in increasing distance to the target.
  QueryId add_closest(const KeyHash& target, const std::vector<TableKey<PeerId>>& known, QueryKind kind);
  /// Replaces or starts the query under `id` with a closest-peers lookup.
  void continue_closest(QueryId id, const KeyHash& target, const std::vector<TableKey<PeerId>>& known,
                        QueryKind kind);
  /// Starts the next phase under `id`, which must have left the table.
  void continue_fixed(QueryId id, std::vector<PeerId> peers, QueryKind kind);

  Query* get(QueryId id);
  std::size_t size() const { return queries_.size(); }
  std::unordered_map<QueryId, Query, QueryIdHash>& queries() { return queries_; }

  QueryTableEvent poll(Instant now);

 private:
  QuerySettings settings_;
  std::unordered_map<QueryId, Query, QueryIdHash> queries_;
  std::size_t next_id_ = 0;
};

}  // namespace corvetail::p2p::kad

#pragma once
// kad::Behaviour: the swarm-side half of the distributed hash table. It owns the routing table,
// the record store, the running queries, the periodic jobs and the bootstrap schedule; answers
// remote requests (in `Server` mode) from the table and the store; and runs the node's own
// operations as queries over the handlers of its connections, dialling peers it needs.
//
//   kad::Behaviour dht(local, MemoryStore(local, store_config), KadConfig{}, timers);
//   dht.add_address(peer, address);
//   QueryId id = *dht.bootstrap();
//
// Everything a remote peer can grow is bounded: the store by its limits, inbound substreams by
// the handler, a query's held requests and learnt addresses by named constants. Provider and
// record answers are hints, reported as they came; nothing here acts on what they name.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "p2p/protocols/kad/bootstrap.hpp"
#include "p2p/protocols/kad/handler.hpp"
#include "p2p/protocols/kad/jobs.hpp"
#include "p2p/protocols/kad/kad_event.hpp"
#include "p2p/protocols/kad/routing_table.hpp"
#include "p2p/swarm/address_set.hpp"
#include "p2p/swarm/behaviour.hpp"
#include "p2p/swarm/external_addresses.hpp"

namespace corvetail::p2p::kad {

/// Peers whose addresses one query keeps from the answers it got; the lookup itself takes no
/// more candidates than this.
inline constexpr std::size_t kMaxLearntPeersPerQuery = kMaxLookupCandidates;
/// Background jobs start no query while this many run, and at most kJobBatchLimit per poll.
inline constexpr std::size_t kJobQueryCeiling = 100;
inline constexpr std::size_t kJobBatchLimit = 10;

enum class StoreInserts { StoreDirectly, ReportOnly };
enum class InsertPolicy { InsertOnConnect, Manual };
enum class RoutingUpdate { Success, Pending, Failed };

struct KadConfig {
  std::vector<std::string> protocol_names{std::string(kProtocolName)};
  std::size_t max_packet_size = kMaxPacketSize;
  Duration query_timeout = std::chrono::seconds(60);
  std::size_t replication_factor = 20;
  std::size_t parallelism = 3;
  bool disjoint_paths = false;
  std::size_t bucket_size = 20;
  Duration pending_timeout = std::chrono::seconds(60);
  std::optional<Duration> record_ttl = std::chrono::hours(48);
  std::optional<Duration> record_replication_interval = std::chrono::hours(1);
  std::optional<Duration> record_publication_interval = std::chrono::hours(22);
  StoreInserts inbound_store_policy = StoreInserts::StoreDirectly;
  std::optional<Duration> provider_ttl = std::chrono::hours(48);
  std::optional<Duration> provider_publication_interval = std::chrono::hours(12);
  InsertPolicy insert_policy = InsertPolicy::InsertOnConnect;
  std::optional<std::size_t> cache_peers = 1;
  std::optional<Duration> bootstrap_interval = std::chrono::seconds(300);
  std::optional<Duration> bootstrap_throttle = std::chrono::milliseconds(500);
  std::function<bool(const Multiaddr&)> address_filter;  // empty: announce every own address
};

/// The failure of a bootstrap: "No known peers.".
struct NoKnownPeers {
  std::string to_string() const { return "No known peers."; }
};

class Behaviour {
 public:
  using Handler = kad::Handler;
  using ToSwarmEvent = KadEvent;
  using Command = ToSwarm<KadEvent, HandlerIn>;

  /// In `Client` mode with automatic switching on.
  Behaviour(PeerId local_peer_id, MemoryStore store, KadConfig config, std::shared_ptr<TimerSource> timers);

  // The operations of the swarm's owner.
  RoutingUpdate add_address(const PeerId& peer, const Multiaddr& address);
  std::optional<NodeWithStatus> remove_address(const PeerId& peer, const Multiaddr& address);
  std::optional<NodeWithStatus> remove_peer(const PeerId& peer);
  tl::expected<QueryId, NoKnownPeers> bootstrap();
  QueryId get_closest_peers(Bytes key);
  QueryId get_record(Bytes key);
  tl::expected<QueryId, RecordStoreError> put_record(Record record, Quorum quorum);
  QueryId get_providers(Bytes key);
  tl::expected<QueryId, RecordStoreError> start_providing(Bytes key);
  /// The query while its lookup runs; finishing it makes the next poll report it.
  Query* running_query(QueryId id);
  /// Fixes the mode and turns automatic switching off.
  void set_mode(std::optional<Mode> mode);
  Mode mode() const { return mode_; }

  RoutingTable& routing_table() { return table_; }
  MemoryStore& store() { return store_; }
  QueryTable& queries() { return queries_; }
  const PeerId& local_peer_id() const { return local_peer_id_; }
  /// The addresses announced for the local node.
  std::vector<Multiaddr> announced_addresses(bool include_listen) const;

  // The behaviour contract of the swarm.
  tl::expected<void, ConnectionDenied> handle_pending_inbound_connection(ConnectionId, const Multiaddr&,
                                                                         const Multiaddr&) {
    return {};
  }
  tl::expected<std::vector<Multiaddr>, ConnectionDenied> handle_pending_outbound_connection(
      ConnectionId, const std::optional<PeerId>& peer, std::span<const Multiaddr>, Endpoint);
  tl::expected<Handler, ConnectionDenied> handle_established_inbound_connection(ConnectionId id, const PeerId& peer,
                                                                                const Multiaddr& local,
                                                                                const Multiaddr& send_back);
  tl::expected<Handler, ConnectionDenied> handle_established_outbound_connection(ConnectionId id, const PeerId& peer,
                                                                                 const Multiaddr& address,
                                                                                 Endpoint role_override,
                                                                                 PortUse port_use);
  void on_swarm_event(const FromSwarm& event);
  void on_connection_handler_event(const PeerId& source, ConnectionId connection, HandlerEvent event);
  Poll<Command> poll(Context& cx);

 private:
  Instant now() const { return timers_->now(); }
  void queue(Command command);
  void queue_event(KadEvent event) { queue(Command::GenerateEvent{std::move(event)}); }
  void notify(const PeerId& peer, NotifyTarget target, HandlerIn command);
  void queue_dial(const PeerId& peer);
  void reconfigure_mode();
  void low_peer_check();
  std::optional<std::pair<Distance, Distance>> bucket_range_of_peer(const TableKey<PeerId>& key);

  // Connections and addresses.
  Handler make_handler(ConnectionId id, const PeerId& peer, ConnectedPoint endpoint);
  void connection_updated(const PeerId& peer, const std::optional<Multiaddr>& address, LinkStatus status);
  void address_failed(const PeerId& peer, const Multiaddr& address);
  void on_connection_closed(const FromSwarm::ConnectionClosed& closed);
  void on_address_change(const FromSwarm::AddressChange& change);
  void on_dial_failure(const FromSwarm::DialFailure& failure);
  void fail_peer_in_queries(const PeerId& peer);

  // Inbound requests and answers.
  std::vector<KadPeer> closest_local_peers(const KeyHash& target, const PeerId& source);
  std::vector<KadPeer> provider_peers(ByteView key, const PeerId& source, const std::vector<Multiaddr>& local);
  void note_answer(QueryId id, const PeerId& source, const std::vector<KadPeer>& peers);
  void on_get_record_request(const PeerId& source, ConnectionId connection, Bytes key, RequestId request_id);
  void on_put_record_request(const PeerId& source, ConnectionId connection, Record record, RequestId request_id);
  void on_add_provider(const PeerId& source, Bytes key, KadPeer provider);
  void on_providers_answer(const PeerId& source, handler_event::GetProvidersRes answer);
  void on_record_answer(const PeerId& source, handler_event::GetRecordRes answer);
  void on_store_answer(const PeerId& source, QueryId id);

  // Poll.
  void run_jobs(Context& cx, Instant now);
  void start_put(Record record, std::size_t quorum, query_kind::PutReason reason);
  std::optional<Command> on_request_due(Query& query, const PeerId& peer);
  std::optional<KadEvent> on_query_finished(Query query);
  std::optional<KadEvent> on_query_timed_out(Query query);
  std::optional<KadEvent> on_bootstrap_step(Query query, bool timed_out);

  PeerId local_peer_id_;
  KadConfig config_;
  std::shared_ptr<TimerSource> timers_;
  RoutingTable table_;
  MemoryStore store_;
  QueryTable queries_;
  KadProtocolUpgrade protocol_config_;
  std::set<PeerId> connected_peers_;
  std::map<ConnectionId, PeerId> connections_;
  std::deque<Command> queued_events_;
  ListenAddresses listen_addresses_;
  ExternalAddresses external_addresses_;
  std::optional<RecordJob> record_job_;
  std::optional<ProviderJob> provider_job_;
  BootstrapSchedule bootstrap_schedule_;
  Mode mode_ = Mode::Client;
  bool auto_mode_ = true;
  WakerSlot waker_;
};

}  // namespace corvetail::p2p::kad

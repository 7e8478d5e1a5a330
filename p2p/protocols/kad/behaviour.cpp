// The behaviour's state and the operations its owner calls.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "p2p/protocols/kad/behaviour.hpp"

namespace corvetail::p2p::kad {
namespace {

QuerySettings query_settings(const KadConfig& config) {
  return {config.query_timeout, config.replication_factor, config.parallelism, config.disjoint_paths};
}

std::optional<RecordJob> make_record_job(const PeerId& local, const KadConfig& config,
                                         const std::shared_ptr<TimerSource>& timers) {
  const auto interval =
      config.record_replication_interval ? config.record_replication_interval : config.record_publication_interval;
  if (!interval) return std::nullopt;
  return RecordJob(local, *interval, config.record_publication_interval, config.record_ttl, timers);
}

std::optional<ProviderJob> make_provider_job(const KadConfig& config, const std::shared_ptr<TimerSource>& timers) {
  if (!config.provider_publication_interval) return std::nullopt;
  return ProviderJob(*config.provider_publication_interval, timers);
}

}  // namespace

Behaviour::Behaviour(PeerId local_peer_id, MemoryStore store, KadConfig config, std::shared_ptr<TimerSource> timers)
    : local_peer_id_(std::move(local_peer_id)),
      config_(std::move(config)),
      timers_(std::move(timers)),
      table_(kbucket_key_of_peer(local_peer_id_), RoutingConfig{config_.bucket_size, config_.pending_timeout}),
      store_(std::move(store)),
      queries_(query_settings(config_)),
      protocol_config_{config_.protocol_names, config_.max_packet_size},
      record_job_(make_record_job(local_peer_id_, config_, timers_)),
      provider_job_(make_provider_job(config_, timers_)),
      bootstrap_schedule_(config_.bootstrap_interval, config_.bootstrap_throttle, timers_) {}

void Behaviour::queue(Command command) {
  queued_events_.push_back(std::move(command));
  waker_.wake();
}

void Behaviour::notify(const PeerId& peer, NotifyTarget target, HandlerIn command) {
  queue(Command::NotifyHandler{peer, target, std::move(command)});
}

void Behaviour::queue_dial(const PeerId& peer) {
  auto opts = dial_opts::DialOpts::peer(peer, {});
  opts.extend_addresses_through_behaviour = true;
  opts.condition = PeerCondition::DisconnectedAndNotDialing;
  queue(Command::Dial{std::move(opts)});
}

std::optional<std::pair<Distance, Distance>> Behaviour::bucket_range_of_peer(const TableKey<PeerId>& key) {
  auto bucket = table_.bucket(key, now());
  if (!bucket) return std::nullopt;
  return bucket->range();
}

void Behaviour::low_peer_check() {
  std::size_t total = 0;
  for (const auto& bucket : table_.buckets(now())) total += bucket.size;
  if (total < 20) bootstrap_schedule_.trigger();
}

RoutingUpdate Behaviour::add_address(const PeerId& peer, const Multiaddr& address) {
  auto attached = address.with_p2p(peer);
  if (!attached) return RoutingUpdate::Failed;
  const auto key = kbucket_key_of_peer(peer);
  const Instant at = now();
  switch (table_.entry(key, at).kind) {
    case EntryKind::Present: {
      Addresses* list = table_.addresses(key, at);
      if (list->insert(*attached)) {
        queue_event(kad_event::RoutingUpdated{peer, false, *list, *bucket_range_of_peer(key), std::nullopt});
      }
      return RoutingUpdate::Success;
    }
    case EntryKind::Pending: table_.addresses(key, at)->insert(*attached); return RoutingUpdate::Pending;
    case EntryKind::SelfEntry: return RoutingUpdate::Failed;
    case EntryKind::Vacant: break;
  }
  const LinkStatus status = connected_peers_.contains(peer) ? LinkStatus::Connected : LinkStatus::Disconnected;
  auto outcome = table_.insert(key, Addresses(*attached), status, at);
  switch (outcome->kind) {
    case InsertOutcome::Kind::Inserted:
      low_peer_check();
      queue_event(kad_event::RoutingUpdated{peer, true, Addresses(*attached), *bucket_range_of_peer(key), std::nullopt});
      return RoutingUpdate::Success;
    case InsertOutcome::Kind::Full:
      spdlog::debug("Bucket full. Peer not added to routing table peer={}", peer.to_base58());
      return RoutingUpdate::Failed;
    case InsertOutcome::Kind::Pending:
      queue_dial(outcome->oldest_disconnected->source);
      return RoutingUpdate::Pending;
  }
  return RoutingUpdate::Failed;
}

std::optional<NodeWithStatus> Behaviour::remove_address(const PeerId& peer, const Multiaddr& address) {
  auto attached = address.with_p2p(peer);
  if (!attached) return std::nullopt;
  const auto key = kbucket_key_of_peer(peer);
  Addresses* list = table_.addresses(key, now());
  if (list == nullptr) return std::nullopt;
  if (list->remove(*attached)) return std::nullopt;
  return table_.remove(key, now());
}

std::optional<NodeWithStatus> Behaviour::remove_peer(const PeerId& peer) {
  return table_.remove(kbucket_key_of_peer(peer), now());
}

tl::expected<QueryId, NoKnownPeers> Behaviour::bootstrap() {
  auto known = table_.closest_keys(table_.local_key().hash, config_.replication_factor, now());
  if (known.empty()) {
    bootstrap_schedule_.reset_timers();
    return tl::unexpected(NoKnownPeers{});
  }
  bootstrap_schedule_.on_started();
  const QueryId id = queries_.add_closest(
      table_.local_key().hash, known, query_kind::Bootstrap{local_peer_id_, std::nullopt, ProgressStep::first()});
  waker_.wake();
  return id;
}

QueryId Behaviour::get_closest_peers(Bytes key) {
  const auto target = table_key_of_record(key);
  auto known = table_.closest_keys(target.hash, config_.replication_factor, now());
  const QueryId id = queries_.add_closest(target.hash, known,
                                          query_kind::GetClosestPeers{std::move(key), ProgressStep::first()});
  waker_.wake();
  return id;
}

QueryId Behaviour::get_record(Bytes key) {
  const Instant at = now();
  std::optional<Record> local;
  if (const Record* stored = store_.get(key)) {
    if (stored->is_expired(at)) {
      store_.remove(key);
    } else {
      local = *stored;
    }
  }
  const auto target = table_key_of_record(key);
  auto known = table_.closest_keys(target.hash, config_.replication_factor, at);
  query_kind::GetRecord kind{key, local ? ProgressStep::first().next() : ProgressStep::first(), local.has_value(), {}};
  const QueryId id = queries_.add_closest(target.hash, known, std::move(kind));
  if (local) {
    queue_event(kad_event::OutboundQueryProgressed{
        id, outcome::GetRecord{FoundRecord{PeerRecord{std::nullopt, std::move(*local)}}}, QueryStats{},
        ProgressStep::first()});
  }
  waker_.wake();
  return id;
}

tl::expected<QueryId, RecordStoreError> Behaviour::put_record(Record record, Quorum quorum) {
  record.publisher = local_peer_id_;
  if (auto stored = store_.put(record); !stored) return tl::unexpected(stored.error());
  if (!record.expires && config_.record_ttl) record.expires = now() + *config_.record_ttl;
  const auto target = table_key_of_record(record.key);
  auto known = table_.closest_keys(target.hash, config_.replication_factor, now());
  const std::size_t count = quorum.eval(config_.replication_factor);
  const QueryId id = queries_.add_closest(
      target.hash, known, query_kind::PutRecord{std::move(record), count, std::nullopt, query_kind::PutReason::Publish});
  waker_.wake();
  return id;
}

QueryId Behaviour::get_providers(Bytes key) {
  std::set<PeerId> providers;
  for (const auto& record : store_.providers(key)) providers.insert(record.provider);
  const auto target = table_key_of_record(key);
  auto known = table_.closest_keys(target.hash, config_.replication_factor, now());
  const bool found = !providers.empty();
  const QueryId id = queries_.add_closest(
      target.hash, known,
      query_kind::GetProviders{key, providers.size(), found ? ProgressStep::first().next() : ProgressStep::first()});
  if (found) {
    queue_event(kad_event::OutboundQueryProgressed{
        id, outcome::GetProviders{FoundProviders{std::move(key), std::move(providers)}}, QueryStats{},
        ProgressStep::first()});
  }
  waker_.wake();
  return id;
}

tl::expected<QueryId, RecordStoreError> Behaviour::start_providing(Bytes key) {
  if (auto added = store_.add_provider(ProviderRecord{key, local_peer_id_, std::nullopt, {}}); !added) {
    return tl::unexpected(added.error());
  }
  const auto target = table_key_of_record(key);
  auto known = table_.closest_keys(target.hash, config_.replication_factor, now());
  const QueryId id = queries_.add_closest(
      target.hash, known, query_kind::AddProvider{std::move(key), std::nullopt, query_kind::ProvideReason::Publish});
  waker_.wake();
  return id;
}

Query* Behaviour::running_query(QueryId id) {
  Query* query = queries_.get(id);
  if (query == nullptr || query->is_finished()) return nullptr;
  waker_.wake();
  return query;
}

void Behaviour::set_mode(std::optional<Mode> mode) {
  if (mode) {
    mode_ = *mode;
    auto_mode_ = false;
  }
  reconfigure_mode();
  waker_.wake();
}

void Behaviour::reconfigure_mode() {
  if (connections_.empty()) return;
  spdlog::debug("Re-configuring {} established connection{}", connections_.size(),
                connections_.size() > 1 ? "s" : "");
  for (const auto& [id, peer] : connections_) notify(peer, NotifyTarget::one(id), handler_in::ReconfigureMode{mode_});
}

std::vector<Multiaddr> Behaviour::announced_addresses(bool include_listen) const {
  std::vector<Multiaddr> out;
  const auto& listen = listen_addresses_.addresses();
  const auto& external = external_addresses_.addresses();
  if (config_.address_filter) {
    for (const auto& address : listen) {
      if (config_.address_filter(address)) out.push_back(address);
    }
    for (const auto& address : external) {
      if (config_.address_filter(address)) out.push_back(address);
    }
    std::sort(out.begin(), out.end(), [](const Multiaddr& a, const Multiaddr& b) {
      return std::lexicographical_compare(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end());
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  if (include_listen) out.insert(out.end(), listen.begin(), listen.end());
  out.insert(out.end(), external.begin(), external.end());
  return out;
}

}  // namespace corvetail::p2p::kad

// The handlers' events: remote requests answered from the routing table and the store, and
// the answers to the node's own requests fed into the running queries.
#include <spdlog/spdlog.h>

#include "p2p/protocols/kad/behaviour.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::kad {
namespace {

KadPeer kad_peer_of(const NodeWithStatus& node) {
  return KadPeer{node.node.key.source, node.node.addresses.iter(),
                 node.status == LinkStatus::Connected ? KadConnectionType::Connected : KadConnectionType::NotConnected};
}

}  // namespace

std::vector<KadPeer> Behaviour::closest_local_peers(const KeyHash& target, const PeerId& source) {
  std::vector<KadPeer> out;
  for (const auto& node : table_.closest_nodes(target, config_.replication_factor + 1, now())) {
    if (node.node.key.source == source) continue;
    if (out.size() == config_.replication_factor) break;
    out.push_back(kad_peer_of(node));
  }
  return out;
}

std::vector<KadPeer> Behaviour::provider_peers(ByteView key, const PeerId& source,
                                               const std::vector<Multiaddr>& local) {
  std::vector<KadPeer> out;
  for (auto& record : store_.providers(key)) {
    if (out.size() == config_.replication_factor) break;
    if (record.provider == source) continue;
    const auto type =
        connected_peers_.contains(record.provider) ? KadConnectionType::Connected : KadConnectionType::NotConnected;
    std::vector<Multiaddr> addresses = std::move(record.addresses);
    if (addresses.empty() && record.provider == local_peer_id_) {
      addresses = local;
    } else if (addresses.empty()) {
      const Addresses* known = table_.addresses(kbucket_key_of_peer(record.provider), now());
      if (known == nullptr) continue;
      addresses = known->iter();
    }
    out.push_back(KadPeer{record.provider, std::move(addresses), type});
  }
  return out;
}

void Behaviour::note_answer(QueryId id, const PeerId& source, const std::vector<KadPeer>& peers) {
  Query* query = queries_.get(id);
  if (query == nullptr) return;
  spdlog::trace("Request to peer in query succeeded peer={} query={}", source.to_base58(), id.value);
  std::vector<PeerId> reported;
  auto& learnt = query->peer_addresses();
  for (const auto& peer : peers) {
    if (peer.node_id == local_peer_id_) continue;
    spdlog::trace("Peer reported by source in query peer={} source={} query={}", peer.node_id.to_base58(),
                  source.to_base58(), id.value);
    if (learnt.size() < kMaxLearntPeersPerQuery || learnt.contains(peer.node_id)) {
      learnt[peer.node_id] = peer.multiaddrs;
    } else {
      spdlog::debug("Query {} already keeps the addresses of {} peers; not those of peer={}", id.value,
                    kMaxLearntPeersPerQuery, peer.node_id.to_base58());
    }
    reported.push_back(peer.node_id);
  }
  query->on_success(source, reported);
}

void Behaviour::on_connection_handler_event(const PeerId& source, ConnectionId connection, HandlerEvent event) {
  const auto answer_to = [&](HandlerIn command) { notify(source, NotifyTarget::one(connection), std::move(command)); };
  std::visit(
      Overloaded{
          [&](handler_event::ProtocolConfirmed& e) {
            const auto* dialer = e.endpoint.dialer();
            connection_updated(source, dialer ? std::optional<Multiaddr>(dialer->address) : std::nullopt,
                               LinkStatus::Connected);
          },
          [&](handler_event::ProtocolNotSupported& e) {
            const auto* dialer = e.endpoint.dialer();
            connection_updated(source, dialer ? std::optional<Multiaddr>(dialer->address) : std::nullopt,
                               LinkStatus::Disconnected);
          },
          [&](handler_event::FindNodeReq& e) {
            auto closer = closest_local_peers(table_key_of_record(e.key).hash, source);
            queue_event(kad_event::InboundRequestEvent{inbound_request::FindNode{closer.size()}});
            answer_to(handler_in::FindNodeRes{std::move(closer), e.request_id});
          },
          [&](handler_event::GetProvidersReq& e) {
            auto providers = provider_peers(e.key, source, announced_addresses(true));
            auto closer = closest_local_peers(table_key_of_record(e.key).hash, source);
            queue_event(
                kad_event::InboundRequestEvent{inbound_request::GetProvider{closer.size(), providers.size()}});
            answer_to(handler_in::GetProvidersRes{std::move(closer), std::move(providers), e.request_id});
          },
          [&](handler_event::AddProvider& e) { on_add_provider(source, std::move(e.key), std::move(e.provider)); },
          [&](handler_event::GetRecord& e) {
            on_get_record_request(source, connection, std::move(e.key), e.request_id);
          },
          [&](handler_event::PutRecord& e) {
            on_put_record_request(source, connection, std::move(e.record), e.request_id);
          },
          [&](handler_event::FindNodeRes& e) { note_answer(e.query_id, source, e.closer_peers); },
          [&](handler_event::GetProvidersRes& e) { on_providers_answer(source, std::move(e)); },
          [&](handler_event::GetRecordRes& e) { on_record_answer(source, std::move(e)); },
          [&](handler_event::PutRecordRes& e) { on_store_answer(source, e.query_id); },
          [&](handler_event::QueryError& e) {
            spdlog::debug("Request to peer in query failed with {} peer={} query={}", e.error.debug(),
                          source.to_base58(), e.query_id.value);
            if (Query* query = queries_.get(e.query_id)) query->on_failure(source);
          },
      },
      event);
  waker_.wake();
}

void Behaviour::on_get_record_request(const PeerId& source, ConnectionId connection, Bytes key,
                                      RequestId request_id) {
  std::optional<Record> found;
  if (const Record* stored = store_.get(key)) {
    if (stored->is_expired(now())) {
      store_.remove(key);
    } else {
      found = *stored;
    }
  }
  auto closer = closest_local_peers(table_key_of_record(key).hash, source);
  queue_event(kad_event::InboundRequestEvent{inbound_request::GetRecord{closer.size(), found.has_value()}});
  notify(source, NotifyTarget::one(connection), handler_in::GetRecordRes{std::move(found), std::move(closer), request_id});
}

void Behaviour::on_put_record_request(const PeerId& source, ConnectionId connection, Record record,
                                      RequestId request_id) {
  const auto answer = [&] {
    notify(source, NotifyTarget::one(connection), handler_in::PutRecordRes{record.key, record.value, request_id});
  };
  if (record.publisher == local_peer_id_) {
    answer();
    return;
  }
  const Instant at = now();
  if (config_.record_ttl) {
    // A node far from the key keeps the record for less: half as long per node in between.
    const std::size_t closer = table_.count_closer_nodes(table_key_of_record(record.key).hash);
    const std::size_t k = config_.replication_factor;
    const std::size_t shift = closer > k ? closer - k : 0;
    const auto ttl_seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(*config_.record_ttl).count());
    const std::uint64_t kept = shift >= 64 ? 0 : ttl_seconds >> shift;
    const Instant computed = at + std::chrono::seconds(kept);
    record.expires = record.expires ? std::min(*record.expires, computed) : computed;
  } else {
    record.expires.reset();
  }
  if (record.is_expired(at)) {
    answer();
    return;
  }
  if (config_.inbound_store_policy == StoreInserts::ReportOnly) {
    if (record_job_) record_job_->skip(record.key);
    queue_event(kad_event::InboundRequestEvent{inbound_request::PutRecord{source, connection, record}});
    answer();
    return;
  }
  if (auto stored = store_.put(record); !stored) {
    spdlog::info("Record not stored: {}", record_store_error_name(stored.error()));
    notify(source, NotifyTarget::one(connection), handler_in::Reset{request_id});
    return;
  }
  if (record_job_) record_job_->skip(record.key);
  spdlog::debug("Record stored: {} bytes", record.value.size());
  queue_event(kad_event::InboundRequestEvent{inbound_request::PutRecord{source, connection, std::nullopt}});
  answer();
}

void Behaviour::on_add_provider(const PeerId& source, Bytes key, KadPeer provider) {
  // A peer can only announce itself, and nobody announces the local node for it.
  if (provider.node_id != source || provider.node_id == local_peer_id_) return;
  std::optional<Instant> expires;
  if (config_.provider_ttl) expires = now() + *config_.provider_ttl;
  ProviderRecord record{std::move(key), provider.node_id, expires, std::move(provider.multiaddrs)};
  if (config_.inbound_store_policy == StoreInserts::ReportOnly) {
    queue_event(kad_event::InboundRequestEvent{inbound_request::AddProvider{std::move(record)}});
    return;
  }
  if (auto added = store_.add_provider(std::move(record)); !added) {
    spdlog::info("Provider record not stored: {}", record_store_error_name(added.error()));
    return;
  }
  queue_event(kad_event::InboundRequestEvent{inbound_request::AddProvider{std::nullopt}});
}

void Behaviour::on_providers_answer(const PeerId& source, handler_event::GetProvidersRes answer) {
  std::vector<KadPeer> named = answer.closer_peers;
  named.insert(named.end(), answer.provider_peers.begin(), answer.provider_peers.end());
  note_answer(answer.query_id, source, named);
  Query* query = queries_.get(answer.query_id);
  if (query == nullptr) return;
  auto* kind = std::get_if<query_kind::GetProviders>(&query->kind());
  if (kind == nullptr) return;
  std::set<PeerId> providers;
  for (const auto& peer : answer.provider_peers) providers.insert(peer.node_id);
  kind->providers_seen += answer.provider_peers.size();
  queue_event(kad_event::OutboundQueryProgressed{answer.query_id,
                                                 outcome::GetProviders{FoundProviders{kind->key, std::move(providers)}},
                                                 query->stats(), kind->step});
  kind->step = kind->step.next();
}

void Behaviour::on_record_answer(const PeerId& source, handler_event::GetRecordRes answer) {
  if (Query* query = queries_.get(answer.query_id)) {
    if (auto* kind = std::get_if<query_kind::GetRecord>(&query->kind())) {
      if (answer.record) {
        kind->record_found = true;
        queue_event(kad_event::OutboundQueryProgressed{
            answer.query_id, outcome::GetRecord{FoundRecord{PeerRecord{source, std::move(*answer.record)}}},
            query->stats(), kind->step});
        kind->step = kind->step.next();
      } else {
        spdlog::trace("Record not found at source peer={}", source.to_base58());
        if (config_.cache_peers) {
          const Distance distance =
              key_distance(kbucket_key_of_peer(source), table_key_of_record(kind->key));
          kind->cache_candidates.insert_or_assign(distance, source);
          if (kind->cache_candidates.size() > *config_.cache_peers) {
            kind->cache_candidates.erase(std::prev(kind->cache_candidates.end()));
          }
        }
      }
    }
  }
  note_answer(answer.query_id, source, answer.closer_peers);
}

void Behaviour::on_store_answer(const PeerId& source, QueryId id) {
  Query* query = queries_.get(id);
  if (query == nullptr) return;
  query->on_success(source, {});
  auto* kind = std::get_if<query_kind::PutRecord>(&query->kind());
  if (kind == nullptr || !kind->store) return;
  kind->store->success.push_back(source);
  if (kind->store->success.size() < kind->quorum) return;
  if (!query->try_finish(kind->store->success)) {
    spdlog::debug(
        "PutRecord query reached quorum ({}/{}) with response from peer but could not yet finish. peer={} query={}",
        kind->store->success.size(), kind->quorum, source.to_base58(), id.value);
  }
}

}  // namespace corvetail::p2p::kad

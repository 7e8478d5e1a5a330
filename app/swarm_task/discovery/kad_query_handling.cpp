// The end of the node's own Kademlia queries: a provider lookup gathers providers until the
// query ends, then answers its caller (an empty set when it failed); a download's provider
// search hears of each provider as it comes and of the end; record stores and announcements
// are only logged, an announcement that reached no peer as a failure.
#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "app/swarm_task/discovery/kad_download_lookups.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace kad = p2p::kad;

std::string key_text(const Bytes& key) { return std::string(key.begin(), key.end()); }

void answer_lookup(PeerState& state, kad::QueryId id) {
  auto found = state.provider_lookups.find(id);
  if (found == state.provider_lookups.end()) return;
  auto& lookup = found->second;
  if (lookup.connected_providers_only) {
    std::erase_if(lookup.providers, [&](const p2p::PeerId& peer) { return !state.connected_peers->contains(peer); });
  }
  lookup.providers.merge(lookup.present);
  lookup.reply.send(std::move(lookup.providers));
  state.provider_lookups.erase(found);
}

/// Ends a download's provider search with its report; false when the query was none of theirs.
bool end_download_lookup(PeerEventScope scope, const kad::kad_event::OutboundQueryProgressed& event, bool failed) {
  auto found = scope.state.download_provider_lookups.find(event.id);
  if (found == scope.state.download_provider_lookups.end()) return false;
  report_provider_lookup_finished(found->second, event.stats, failed, scope.now);
  scope.state.download_provider_lookups.erase(found);
  return true;
}

// A download whose hub stopped listening needs no more providers: the query is finished so it
// stops asking other peers.
void pass_download_providers(PeerEventScope scope, kad::QueryId id, const std::set<p2p::PeerId>& providers) {
  auto& lookups = scope.state.download_provider_lookups;
  auto found = lookups.find(id);
  if (found == lookups.end()) return;
  if (deliver_providers(found->second, providers, scope.swarm.local_peer_id(), scope.now)) return;
  spdlog::debug("[DHT] {} consulta de proveedores cortada: el hub ya no escucha",
                truncate_utf8(found->second.cid, 16));
  lookups.erase(found);
  scope.swarm.kad_finish_query(id);
}

void providers_progress(PeerEventScope scope, const kad::kad_event::OutboundQueryProgressed& event,
                        const kad::outcome::GetProviders& outcome) {
  const auto id = event.id;
  if (const auto* found = std::get_if<kad::FoundProviders>(&outcome.result)) {
    pass_download_providers(scope, id, found->providers);
    if (auto lookup = scope.state.provider_lookups.find(id); lookup != scope.state.provider_lookups.end()) {
      lookup->second.providers.insert(found->providers.begin(), found->providers.end());
    }
    return;
  }
  const bool failed = std::holds_alternative<kad::GetProvidersTimeout>(outcome.result);
  if (failed) spdlog::debug("[DHT] GetProviders failed: Timeout");
  if (end_download_lookup(scope, event, failed)) return;
  if (auto lookup = scope.state.provider_lookups.find(id); failed && lookup != scope.state.provider_lookups.end()) {
    lookup->second.providers.clear();
  }
  answer_lookup(scope.state, id);
}

/// The table ends an announcement as soon as its requests are handed out, even when there was
/// nobody to hand them to (an empty routing table, or every peer of the lookup failed): an
/// announcement that reached no peer is a failure, not a record other nodes can find.
void log_providing_end(const kad::kad_event::OutboundQueryProgressed& event,
                       const kad::outcome::StartProviding& providing) {
  const auto* ok = std::get_if<kad::AddProviderOk>(&providing.result);
  if (ok == nullptr) {
    spdlog::debug("[DHT] StartProviding error: Timeout");
  } else if (event.stats.success == 0) {
    spdlog::debug("[DHT] StartProviding error: no peer reached");
  } else {
    spdlog::debug("[DHT] Now providing: {}", key_text(ok->key));
  }
}

}  // namespace

void handle_kad_query_progress(PeerEventScope scope, const kad::kad_event::OutboundQueryProgressed& event) {
  if (const auto* providers = std::get_if<kad::outcome::GetProviders>(&event.result)) {
    return providers_progress(scope, event, *providers);
  }
  if (const auto* providing = std::get_if<kad::outcome::StartProviding>(&event.result)) {
    return log_providing_end(event, *providing);
  }
  if (const auto* put = std::get_if<kad::outcome::PutRecord>(&event.result)) {
    if (const auto* ok = std::get_if<kad::PutRecordOk>(&put->result)) {
      spdlog::info("[DHT] Record stored: {}", key_text(ok->key));
    } else {
      spdlog::warn("[DHT] PutRecord failed: {}", std::get<kad::PutRecordError>(put->result).debug());
    }
    return;
  }
  spdlog::debug("[DHT] query {} progressed", event.id.debug());
}

}  // namespace corvetail::app::swarm_task

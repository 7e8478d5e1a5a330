// The end of the node's own Kademlia queries: a provider lookup gathers providers until the
// query ends, then answers its caller (an empty set when it failed); record stores and
// announcements are only logged.
#include <spdlog/spdlog.h>

#include "app/swarm_task/peer_events.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace kad = p2p::kad;

std::string key_text(const Bytes& key) { return std::string(key.begin(), key.end()); }

// The entry is erased with the answer, so later progress of the same query finds nothing and
// cannot answer twice. Queries without a waiting caller are ignored.
void answer_lookup(PeerState& state, kad::QueryId id) {
  auto found = state.provider_lookups.find(id);
  if (found == state.provider_lookups.end()) return;
  found->second.reply.send(std::move(found->second.providers));
  state.provider_lookups.erase(found);
}

// A batch of found providers does not end the query: it is merged into the lookup and the caller
// keeps waiting. Any other result is taken as the end and answers the caller.
void providers_progress(PeerEventScope scope, kad::QueryId id, const kad::outcome::GetProviders& outcome) {
  if (const auto* found = std::get_if<kad::FoundProviders>(&outcome.result)) {
    if (auto lookup = scope.state.provider_lookups.find(id); lookup != scope.state.provider_lookups.end()) {
      lookup->second.providers.insert(found->providers.begin(), found->providers.end());
    }
    return;
  }
  if (std::holds_alternative<kad::GetProvidersTimeout>(outcome.result)) {
    spdlog::debug("[DHT] GetProviders failed: Timeout");
    if (auto lookup = scope.state.provider_lookups.find(id); lookup != scope.state.provider_lookups.end()) {
      // Providers gathered before the timeout are discarded too: three found and then a timeout
      // still answers with none.
      lookup->second.providers.clear();
    }
  }
  // Must come after the clearing above, because answering moves the set out and erases the lookup.
  answer_lookup(scope.state, id);
}

}  // namespace

// Picks the handler by the kind of result. Only provider lookups change state here; kinds not
// matched below leave just a debug line.
void handle_kad_query_progress(PeerEventScope scope, const kad::kad_event::OutboundQueryProgressed& event) {
  if (const auto* providers = std::get_if<kad::outcome::GetProviders>(&event.result)) {
    return providers_progress(scope, event.id, *providers);
  }
  if (const auto* providing = std::get_if<kad::outcome::StartProviding>(&event.result)) {
    if (const auto* ok = std::get_if<kad::AddProviderOk>(&providing->result)) {
      spdlog::debug("[DHT] Now providing: {}", key_text(ok->key));
    } else {
      spdlog::debug("[DHT] StartProviding error: Timeout");
    }
    return;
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

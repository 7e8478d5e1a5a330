#pragma once
// What the Kademlia behaviour reports to the swarm's owner: summaries of the remote peers'
// requests, the progress and results of the node's own queries, and routing-table changes.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "p2p/protocols/kad/addresses.hpp"
#include "p2p/protocols/kad/handler_messages.hpp"
#include "p2p/protocols/kad/query.hpp"
#include "p2p/swarm/connection_id.hpp"

namespace corvetail::p2p::kad {

namespace inbound_request {
struct FindNode {
  std::size_t num_closer_peers;
};
struct GetProvider {
  std::size_t num_closer_peers;
  std::size_t num_provider_peers;
};
struct AddProvider {
  std::optional<ProviderRecord> record;  // ReportOnly only
};
struct GetRecord {
  std::size_t num_closer_peers;
  bool present_locally;
};
struct PutRecord {
  PeerId source;
  ConnectionId connection;
  std::optional<Record> record;  // ReportOnly only
};
}  // namespace inbound_request
using InboundRequest = std::variant<inbound_request::FindNode, inbound_request::GetProvider,
                                    inbound_request::AddProvider, inbound_request::GetRecord,
                                    inbound_request::PutRecord>;

struct PeerInfo {
  PeerId peer_id;
  std::vector<Multiaddr> addrs;
};

struct BootstrapOk {
  PeerId peer;
  std::uint32_t num_remaining;
};
struct BootstrapTimeout {
  PeerId peer;
  std::optional<std::uint32_t> num_remaining;
};
struct GetClosestPeersOk {
  Bytes key;
  std::vector<PeerInfo> peers;
};
struct GetClosestPeersTimeout {
  Bytes key;
  std::vector<PeerInfo> peers;
};
struct FoundProviders {
  Bytes key;
  std::set<PeerId> providers;
};
struct FinishedWithNoAdditionalProvider {
  std::vector<PeerId> closest_peers;
};
struct GetProvidersTimeout {
  Bytes key;
  std::vector<PeerId> closest_peers;
};
struct AddProviderOk {
  Bytes key;
};
struct AddProviderTimeout {
  Bytes key;
};
struct FoundRecord {
  PeerRecord record;
};
struct FinishedWithNoAdditionalRecord {
  std::map<Distance, PeerId> cache_candidates;
};
struct GetRecordNotFound {
  Bytes key;
  std::vector<PeerId> closest_peers;
};
struct GetRecordTimeout {
  Bytes key;
};
struct PutRecordOk {
  Bytes key;
  std::string debug() const;
};
struct PutRecordError {
  enum class Kind { QuorumFailed, Timeout };
  Kind kind;
  Bytes key;
  std::vector<PeerId> success;
  std::size_t quorum;
  std::string debug() const;
};

namespace outcome {
struct Bootstrap {
  std::variant<BootstrapOk, BootstrapTimeout> result;
};
struct GetClosestPeers {
  std::variant<GetClosestPeersOk, GetClosestPeersTimeout> result;
};
struct GetProviders {
  std::variant<FoundProviders, FinishedWithNoAdditionalProvider, GetProvidersTimeout> result;
};
struct StartProviding {
  std::variant<AddProviderOk, AddProviderTimeout> result;
};
struct RepublishProvider {
  std::variant<AddProviderOk, AddProviderTimeout> result;
};
struct GetRecord {
  std::variant<FoundRecord, FinishedWithNoAdditionalRecord, GetRecordNotFound, GetRecordTimeout> result;
};
struct PutRecord {
  std::variant<PutRecordOk, PutRecordError> result;
};
struct RepublishRecord {
  std::variant<PutRecordOk, PutRecordError> result;
};
}  // namespace outcome
using QueryOutcome = std::variant<outcome::Bootstrap, outcome::GetClosestPeers, outcome::GetProviders,
                                  outcome::StartProviding, outcome::RepublishProvider, outcome::GetRecord,
                                  outcome::PutRecord, outcome::RepublishRecord>;

namespace kad_event {
struct InboundRequestEvent {
  InboundRequest request;
};
struct OutboundQueryProgressed {
  QueryId id;
  QueryOutcome result;
  QueryStats stats;
  ProgressStep step;
};
struct RoutingUpdated {
  PeerId peer;
  bool is_new_peer;
  Addresses addresses;
  std::pair<Distance, Distance> bucket_range;
  std::optional<PeerId> old_peer;
};
struct UnroutablePeer {
  PeerId peer;
};
struct RoutablePeer {
  PeerId peer;
  Multiaddr address;
};
struct PendingRoutablePeer {
  PeerId peer;
  Multiaddr address;
};
struct ModeChanged {
  Mode new_mode;
};
}  // namespace kad_event
using KadEvent = std::variant<kad_event::InboundRequestEvent, kad_event::OutboundQueryProgressed,
                              kad_event::RoutingUpdated, kad_event::UnroutablePeer, kad_event::RoutablePeer,
                              kad_event::PendingRoutablePeer, kad_event::ModeChanged>;

}  // namespace corvetail::p2p::kad

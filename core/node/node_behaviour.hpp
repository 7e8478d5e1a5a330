#pragma once
// NodeBehaviour: the composed behaviour of the main swarm. It keeps no state of its own:
// every operation of the swarm is performed on its 26 members, one after another, in member
// order (node_behaviour_member.hpp). An absent optional member is skipped by every operation.
//
//   auto relay = p2p::relay::client::new_client(peer, timers);  // its transport goes to the stack
//   auto behaviour = build_node_behaviour(peer, keypair, desktop_node_flags(), SwarmProfile{}, std::nullopt,
//                                         NodeBehaviourRuntime{timers}, std::move(relay.behaviour));
//   behaviour->history_sync().send_request(peer, request);
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/node/alive_behaviour.hpp"
#include "core/node/circuit_routes.hpp"
#include "core/node/dial_budget.hpp"
#include "core/node/node_behaviour_event.hpp"
#include "core/node/node_connection_handler.hpp"
#include "core/node/swarm_profile.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/protocols/autonat/autonat_behaviour.hpp"
#include "p2p/protocols/dcutr/dcutr_behaviour.hpp"
#include "p2p/protocols/gossipsub/behaviour.hpp"
#include "p2p/protocols/kad/behaviour.hpp"
#include "p2p/protocols/mdns/behaviour.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"
#include "p2p/protocols/relay/server_behaviour.hpp"
#include "p2p/protocols/request_response/behaviour.hpp"
#include "p2p/swarm/behaviour_toggle.hpp"
#include "p2p/swarm/limits.hpp"

namespace asio {
class io_context;
}

namespace corvetail::core {

using MediaV1Behaviour = p2p::request_response::Behaviour<MediaV1ExchangeCodec>;
using MediaV2Behaviour = p2p::request_response::Behaviour<MediaV2ExchangeCodec>;
using HistorySyncBehaviour = p2p::request_response::Behaviour<HistorySyncExchangeCodec>;
using ThumbsSyncBehaviour = p2p::request_response::Behaviour<ThumbsSyncExchangeCodec>;
using ReplQueryBehaviour = p2p::request_response::Behaviour<ReplQueryExchangeCodec>;
using DirSyncBehaviour = p2p::request_response::Behaviour<DirSyncExchangeCodec>;
using PinRequestBehaviour = p2p::request_response::Behaviour<PinRequestExchangeCodec>;
using MediaDigestBehaviour = p2p::request_response::Behaviour<MediaDigestExchangeCodec>;
using HeldBehaviour = p2p::request_response::Behaviour<HeldExchangeCodec>;
using LetheQueryBehaviour = p2p::request_response::Behaviour<LetheQueryExchangeCodec>;
using NerveSyncBehaviour = p2p::request_response::Behaviour<NerveSyncExchangeCodec>;
using ReconBehaviour = p2p::request_response::Behaviour<ReconCodec>;
using StoreServerBehaviour = p2p::request_response::Behaviour<StoreCodec>;

/// The members, in member order.
using NodeMembers = std::tuple<p2p::gossipsub::Behaviour,    // gossipsub
                               p2p::kad::Behaviour,          // kademlia
                               p2p::MdnsBehaviour,           // mdns
                               p2p::identify::Behaviour,     // identify
                               p2p::relay::client::Behaviour,  // relay_client
                               p2p::ToggleBehaviour<p2p::relay::server::Behaviour>,  // relay_server
                               p2p::dcutr::Behaviour,        // dcutr
                               p2p::autonat::Behaviour,      // autonat
                               p2p::ping::Behaviour,         // ping
                               AliveBehaviour,               // alive
                               MediaV1Behaviour,             // media_v1
                               MediaV2Behaviour,             // media_v2
                               HistorySyncBehaviour,         // history_sync
                               ThumbsSyncBehaviour,          // thumbs_sync
                               ReplQueryBehaviour,           // repl_query
                               DirSyncBehaviour,             // dir_sync
                               PinRequestBehaviour,          // pin_request
                               MediaDigestBehaviour,         // media_digest
                               HeldBehaviour,                // held
                               p2p::ToggleBehaviour<LetheQueryBehaviour>,  // lethe_query
                               p2p::ToggleBehaviour<NerveSyncBehaviour>,  // nerve_sync
                               p2p::ToggleBehaviour<ReconBehaviour>,        // recon
                               p2p::ToggleBehaviour<StoreServerBehaviour>,  // store
                               DialBudget,                   // dial_budget
                               p2p::ConnectionLimits,        // limits
                               std::optional<CircuitRoutes>  // circuit_routes
                               >;
static_assert(std::tuple_size_v<NodeMembers> == kNodeMemberCount);

class NodeBehaviour {
 public:
  using Handler = NodeConnectionHandler;
  using ToSwarmEvent = NodeBehaviourEvent;
  using Command = p2p::ToSwarm<NodeBehaviourEvent, NodeConnectionHandler::FromBehaviour>;

  explicit NodeBehaviour(NodeMembers members) : members_(std::move(members)) {}

  p2p::gossipsub::Behaviour& gossipsub() { return member<NodeMember::Gossipsub>(); }
  p2p::kad::Behaviour& kademlia() { return member<NodeMember::Kademlia>(); }
  p2p::MdnsBehaviour& mdns() { return member<NodeMember::Mdns>(); }
  p2p::identify::Behaviour& identify() { return member<NodeMember::Identify>(); }
  p2p::relay::client::Behaviour& relay_client() { return member<NodeMember::RelayClient>(); }
  p2p::dcutr::Behaviour& dcutr() { return member<NodeMember::Dcutr>(); }
  p2p::autonat::Behaviour& autonat() { return member<NodeMember::Autonat>(); }
  p2p::ping::Behaviour& ping() { return member<NodeMember::Ping>(); }
  AliveBehaviour& alive() { return member<NodeMember::Alive>(); }
  MediaV1Behaviour& media_v1() { return member<NodeMember::MediaV1>(); }
  MediaV2Behaviour& media_v2() { return member<NodeMember::MediaV2>(); }
  HistorySyncBehaviour& history_sync() { return member<NodeMember::HistorySync>(); }
  ThumbsSyncBehaviour& thumbs_sync() { return member<NodeMember::ThumbsSync>(); }
  ReplQueryBehaviour& repl_query() { return member<NodeMember::ReplQuery>(); }
  DirSyncBehaviour& dir_sync() { return member<NodeMember::DirSync>(); }
  PinRequestBehaviour& pin_request() { return member<NodeMember::PinRequest>(); }
  MediaDigestBehaviour& media_digest() { return member<NodeMember::MediaDigest>(); }
  HeldBehaviour& held() { return member<NodeMember::Held>(); }
  /// None unless the node is built with the Lethe query switch.
  LetheQueryBehaviour* lethe_query() { return member<NodeMember::LetheQuery>().inner(); }
  /// None unless the node is built with the archive sync switch.
  NerveSyncBehaviour* nerve_sync() { return member<NodeMember::NerveSync>().inner(); }
  /// None unless the node is built with the reconciliation switch.
  ReconBehaviour* recon() { return member<NodeMember::Recon>().inner(); }
  /// None unless the node serves the store protocol; it only answers.
  StoreServerBehaviour* store() { return member<NodeMember::Store>().inner(); }
  DialBudget& dial_budget() { return member<NodeMember::DialBudget>(); }
  p2p::ConnectionLimits& limits() { return member<NodeMember::Limits>(); }
  /// None when the node announces its addresses as they are.
  CircuitRoutes* circuit_routes() {
    auto& routes = member<NodeMember::CircuitRoutes>();
    return routes ? &*routes : nullptr;
  }

  /// The member's slot as held: optional members are a ToggleBehaviour or std::optional.
  template <NodeMember M>
  std::tuple_element_t<member_index(M), NodeMembers>& member() {
    return std::get<member_index(M)>(members_);
  }

  bool is_present(NodeMember member) const;
  /// The members a swarm notification reaches, in member order: every present one but ping.
  std::vector<NodeMember> notified_members() const;
  /// The members a poll asks, in member order: every present one up to the dial budget.
  std::vector<NodeMember> polled_members() const;

  /// Only the connection limits are asked.
  tl::expected<void, p2p::ConnectionDenied> handle_pending_inbound_connection(p2p::ConnectionId id,
                                                                              const p2p::Multiaddr& local_addr,
                                                                              const p2p::Multiaddr& send_back_addr);
  /// The members' proposed addresses joined in member order; the first refusal ends it.
  tl::expected<std::vector<p2p::Multiaddr>, p2p::ConnectionDenied> handle_pending_outbound_connection(
      p2p::ConnectionId id, const std::optional<p2p::PeerId>& peer, std::span<const p2p::Multiaddr> addresses,
      p2p::Endpoint role_override);
  /// Each member builds its handler in member order; the first refusal drops those built.
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_inbound_connection(
      p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& local_addr,
      const p2p::Multiaddr& send_back_addr);
  tl::expected<Handler, p2p::ConnectionDenied> handle_established_outbound_connection(
      p2p::ConnectionId id, const p2p::PeerId& peer, const p2p::Multiaddr& address, p2p::Endpoint role_override,
      p2p::PortUse port_use);

  /// Every present member sees every notification (ping has no use for them).
  void on_swarm_event(const p2p::FromSwarm& event);
  /// To the member the event is labelled with; an absent member's event is dropped.
  void on_connection_handler_event(const p2p::PeerId& peer, p2p::ConnectionId id, Handler::ToBehaviour event);
  /// The first member with a command, asked in member order from the first member every time.
  p2p::Poll<Command> poll(p2p::Context& cx);

 private:
  NodeMembers members_;
};

/// Makes the local-discovery member for the local peer.
using MdnsFactory = std::function<p2p::IoResult<p2p::MdnsBehaviour>(const p2p::PeerId& local_peer)>;

/// What the behaviour needs of the runtime it will run on. The node takes
/// `node_behaviour_runtime(io)`; tests give their own timers and discovery.
struct NodeBehaviourRuntime {
  std::shared_ptr<p2p::TimerSource> timers;
  MdnsFactory mdns;  // required
};

/// The node's runtime: timers and discovery sockets on `io`, with the system's interface watcher.
NodeBehaviourRuntime node_behaviour_runtime(asio::io_context& io);

/// Inbound connections of the main swarm that may be in their set-up at once; when that many are
/// pending, a newcomer from a less busy address takes the place of one from the busiest.
inline constexpr std::uint32_t kMainSwarmPendingIncoming = 64;

/// Builds every member with the node's settings; the optional members follow `flags`.
/// `relay_client` is the behaviour half of the relay client whose transport half is in the
/// swarm's transport stack (p2p::relay::client::new_client).
p2p::IoResult<NodeBehaviour> build_node_behaviour(const p2p::PeerId& local_peer, const p2p::Keypair& keypair,
                                                  const NodeFlags& flags, const SwarmProfile& profile,
                                                  const std::optional<std::string>& agent_version,
                                                  NodeBehaviourRuntime runtime,
                                                  p2p::relay::client::Behaviour relay_client);

}  // namespace corvetail::core

// build_node_behaviour: every member with the node's settings.
#include <chrono>

#include "core/node/address_rules.hpp"
#include "core/node/dial_notifier.hpp"
#include "core/node/node_behaviour.hpp"
#include "core/node/node_behaviour_protocols.hpp"

namespace corvetail::core {

namespace {

inline constexpr const char* kIdentifyProtocolVersion = "/crvt3/1.0.0";

p2p::identify::Config identify_config(const p2p::Keypair& keypair, const std::optional<std::string>& agent_version,
                                      const NodeFlags& flags, const SwarmProfile& profile) {
  p2p::identify::Config config(kIdentifyProtocolVersion, keypair.public_key());
  if (agent_version) config.agent_version = *agent_version;
  config.interval = std::chrono::duration_cast<p2p::Duration>(profile.identify_interval);
  if (!flags.public_addressing) {
    config.address_filter = [](const p2p::Multiaddr& address, const p2p::identify::FilterContext& context) {
      return identify_address_filter(address, {context.remote_address, context.relayed, context.sibling});
    };
  }
  return config;
}

p2p::ConnectionLimitsConfig limits_config(const SwarmProfile& profile) {
  p2p::ConnectionLimitsConfig config;
  config.pending_incoming = 64;
  config.pending_outgoing = profile.max_pending_outgoing;
  config.established_incoming = 256;
  config.established_outgoing = 256;
  return config;
}

OptionalInertBehaviour optional_inert(NodeMember member, const NodeFlags& flags) {
  return member_present(member, flags) ? OptionalInertBehaviour::on(p2p::InertBehaviour{})
                                       : OptionalInertBehaviour::off();
}

}  // namespace

p2p::IoResult<NodeBehaviour> build_node_behaviour(const p2p::PeerId&, const p2p::Keypair& keypair,
                                                  const NodeFlags& flags, const SwarmProfile& profile,
                                                  const std::optional<std::string>& agent_version,
                                                  NodeBehaviourRuntime runtime) {
  using p2p::InertBehaviour;
  const auto& timers = runtime.timers;
  p2p::ping::PingConfig ping_config{std::chrono::duration_cast<p2p::Duration>(profile.ping_interval),
                                    std::chrono::duration_cast<p2p::Duration>(profile.ping_timeout)};
  const auto& sync = request_response_settings(NodeMember::HistorySync);
  HistorySyncBehaviour history_sync(HistorySyncExchangeCodec{}, request_response_protocols(sync),
                                    request_response_config(sync), timers);
  std::optional<CircuitRoutes> circuit_routes;
  if (member_present(NodeMember::CircuitRoutes, flags)) circuit_routes.emplace();

  return NodeBehaviour(NodeMembers(InertBehaviour{},  // gossipsub
                                   InertBehaviour{},  // kademlia
                                   InertBehaviour{},  // mdns
                                   p2p::identify::Behaviour(identify_config(keypair, agent_version, flags, profile),
                                                            timers),
                                   InertBehaviour{},  // relay_client
                                   optional_inert(NodeMember::RelayServer, flags),
                                   InertBehaviour{},  // dcutr
                                   InertBehaviour{},  // autonat
                                   p2p::ping::Behaviour(ping_config, timers),
                                   AliveBehaviour(timers),
                                   InertBehaviour{},  // media_v1
                                   InertBehaviour{},  // media_v2
                                   std::move(history_sync),
                                   InertBehaviour{},  // thumbs_sync
                                   InertBehaviour{},  // repl_query
                                   InertBehaviour{},  // dir_sync
                                   InertBehaviour{},  // pin_request
                                   InertBehaviour{},  // media_digest
                                   optional_inert(NodeMember::LetheQuery, flags),
                                   optional_inert(NodeMember::NerveSync, flags),
                                   optional_inert(NodeMember::Recon, flags),
                                   optional_inert(NodeMember::Store, flags),
                                   DialBudget(profile, dial_notifier(), timers),
                                   p2p::ConnectionLimits(limits_config(profile)), std::move(circuit_routes)));
}

}  // namespace corvetail::core

// build_node_behaviour: every member with the node's settings.
#include <chrono>

#include "core/node/address_rules.hpp"
#include "core/node/dial_notifier.hpp"
#include "core/node/gossip_heartbeat.hpp"
#include "core/node/gossip_message_id.hpp"
#include "core/node/kad_behaviour.hpp"
#include "core/node/node_behaviour.hpp"
#include "core/node/node_behaviour_protocols.hpp"

namespace corvetail::core {

namespace {

inline constexpr const char* kIdentifyProtocolVersion = "/crvt3/1.0.0";
inline constexpr const char* kGossipsubProtocolPrefix = "/crvt3/meshsub";

p2p::IoError build_error(std::string text) { return p2p::IoError(p2p::IoErrorKind::Other, std::move(text)); }

tl::expected<p2p::gossipsub::Config, p2p::gossipsub::ConfigError> gossipsub_config() {
  p2p::gossipsub::ConfigBuilder builder;
  // The mesh numbers have to keep low <= n <= high, here 1, 2 and 4: an empty topic mesh is
  // refilled towards two peers, one of five is cut back to two, and sizes from one to four are
  // left alone. With so small a mesh, flood_on_publish matters: the node's own messages also go to
  // topic peers outside the mesh. The size limit is 1 MiB.
  builder.protocol_id_prefix(kGossipsubProtocolPrefix)
      .heartbeat_period(kGossipHeartbeatPeriod)
      .validation_mode(p2p::gossipsub::ValidationMode::RequireSignature)
      .max_transmission_size(1'048'576)
      .mesh_n(2)
      .mesh_n_low(1)
      .mesh_n_high(4)
      .mesh_outbound_min(0)
      .gossip_min_peers(1)
      .flood_on_publish(true);
  // Gossipsub peers name messages by this id when they announce and request them, and duplicates
  // are recognised by it, so nodes in one network have to compute it the same way.
  builder.message_id_function(gossip_message_id);
  return builder.build();
}

p2p::identify::Config identify_config(const p2p::Keypair& keypair, const std::optional<std::string>& agent_version,
                                      const NodeFlags& flags, const SwarmProfile& profile) {
  p2p::identify::Config config(kIdentifyProtocolVersion, keypair.public_key());
  // Without a given agent version, the value that Config starts with stays.
  if (agent_version) config.agent_version = *agent_version;
  config.interval = std::chrono::duration_cast<p2p::Duration>(profile.identify_interval);
  // The filter is set only when public addressing is off; otherwise address_filter keeps its
  // initial value. The lambda captures nothing, so it does not depend on flags or profile living
  // on after this call.
  if (!flags.public_addressing) {
    config.address_filter = [](const p2p::Multiaddr& address, const p2p::identify::FilterContext& context) {
      return identify_address_filter(address, {context.remote_address, context.relayed, context.sibling});
    };
  }
  return config;
}

p2p::ConnectionLimitsConfig limits_config(const SwarmProfile& profile) {
  p2p::ConnectionLimitsConfig config;
  // With 64 places in all and 8 for one address, it takes at least eight addresses to fill the
  // pool.
  config.pending_incoming = kMainSwarmPendingIncoming;
  // Connections that never finish their handshake hold a slot for the whole set-up time:
  // one address may not hold more than a few, and the swarm gives a full pool's places to
  // newcomers of less busy addresses, so that no flood locks every other peer out.
  config.pending_incoming_per_ip = 8;
  // The one limit here that the profile decides; the others are fixed numbers.
  config.pending_outgoing = profile.max_pending_outgoing;
  // Counted per direction, so these two together leave room for 512 established connections.
  config.established_incoming = 256;
  config.established_outgoing = 256;
  return config;
}

/// A request-response member with exchange codec C and the node's settings for it.
template <class C>
p2p::request_response::Behaviour<C> request_response_member(NodeMember member,
                                                            const std::shared_ptr<p2p::TimerSource>& timers) {
  // The codec comes from the template argument, while protocols and config come from member. No
  // type ties the two together, so a call has to name the matching pair; otherwise a codec would
  // run under the protocol names of another member.
  const auto& settings = request_response_settings(member);
  return p2p::request_response::Behaviour<C>(C{}, request_response_protocols(settings),
                                             request_response_config(settings), timers);
}

template <class C>
p2p::ToggleBehaviour<p2p::request_response::Behaviour<C>> optional_request_response_member(
    NodeMember member, const NodeFlags& flags, const std::shared_ptr<p2p::TimerSource>& timers) {
  using Member = p2p::ToggleBehaviour<p2p::request_response::Behaviour<C>>;
  // off() keeps the slot in the tuple, so member indexes stay the same whatever the flags say; the
  // for_each_present walks pass over it.
  if (!member_present(member, flags)) return Member::off();
  return Member::on(request_response_member<C>(member, timers));
}

/// The relay server with the node's limits, when the node has that role.
p2p::ToggleBehaviour<p2p::relay::server::Behaviour> relay_server_member(const p2p::PeerId& local_peer,
                                                                        const NodeFlags& flags,
                                                                        const std::shared_ptr<p2p::TimerSource>& timers) {
  using Member = p2p::ToggleBehaviour<p2p::relay::server::Behaviour>;
  // Answered before the server is constructed, so a node without the role creates no relay server
  // at all.
  if (!member_present(NodeMember::RelayServer, flags)) return Member::off();
  return Member::on(p2p::relay::server::Behaviour(local_peer, p2p::relay::server::node_config(), timers));
}

/// Reachability probing with the node's timings and server limits; the strict probing switch
/// decides whether the swarm's address candidates are probed.
p2p::autonat::Config autonat_config(const NodeFlags& flags) {
  p2p::autonat::Config config;
  config.timeout = p2p::autonat::kNodeProbeTimeout;
  // The flag is taken over as it is, not inverted: true turns strict probing on.
  config.strict_probing = flags.autonat_skip_candidates;
  return config;
}

}  // namespace

NodeBehaviourRuntime node_behaviour_runtime(asio::io_context& io) {
  NodeBehaviourRuntime runtime;
  runtime.timers = p2p::asio_timer_source(io);
  // Captures io by reference, so the io_context has to outlive the runtime and each call of this
  // factory. Discovery is created when the factory is called, not here, so its failure shows up in
  // build_node_behaviour.
  runtime.mdns = [&io](const p2p::PeerId& local_peer) -> p2p::IoResult<p2p::MdnsBehaviour> {
    auto mdns = p2p::MdnsBehaviour::create(io, p2p::MdnsConfig{}, local_peer);
    if (!mdns) return tl::unexpected(std::move(mdns.error()));
    // The outer * opens the result and the inner one follows the pointer it holds; the behaviour
    // is moved out from behind that pointer and returned by value.
    return std::move(**mdns);
  };
  return runtime;
}

p2p::IoResult<NodeBehaviour> build_node_behaviour(const p2p::PeerId& local_peer, const p2p::Keypair& keypair,
                                                  const NodeFlags& flags, const SwarmProfile& profile,
                                                  const std::optional<std::string>& agent_version,
                                                  NodeBehaviourRuntime runtime,
                                                  p2p::relay::client::Behaviour relay_client) {
  // Refers into the by-value parameter runtime, so runtime must not be moved away before the tuple
  // at the end is built.
  const auto& timers = runtime.timers;
  // The steps that report failure come first and each returns its error at once, so the
  // construction at the end takes in parts that are known to exist.
  auto gossip_config = gossipsub_config();
  if (!gossip_config) return tl::unexpected(build_error(std::string(to_string(gossip_config.error()))));
  auto gossipsub =
      p2p::gossipsub::Behaviour::create(p2p::gossipsub::authenticity::Signed{keypair}, *gossip_config, timers);
  if (!gossipsub) return tl::unexpected(build_error(std::move(gossipsub.error())));
  // Calling an empty std::function would throw std::bad_function_call; this check makes it an
  // IoError like the other failures.
  if (!runtime.mdns) return tl::unexpected(build_error("no local discovery in the runtime"));
  auto mdns = runtime.mdns(local_peer);
  // Local discovery is not an optional member: if it cannot be created, the whole build fails with
  // its error.
  if (!mdns) return tl::unexpected(std::move(mdns.error()));
  // duration_cast rounds toward zero when the target's tick is coarser than the profile's.
  p2p::ping::PingConfig ping_config{std::chrono::duration_cast<p2p::Duration>(profile.ping_interval),
                                    std::chrono::duration_cast<p2p::Duration>(profile.ping_timeout)};
  std::optional<CircuitRoutes> circuit_routes;
  // Left empty, the optional marks the member as absent, and circuit_routes() then returns null.
  if (member_present(NodeMember::CircuitRoutes, flags)) circuit_routes.emplace();

  // The arguments stand in the order of NodeMembers, which fixes each member's index. C++ does not
  // fix the order in which they are evaluated, so no argument may depend on a side effect of
  // another. The local parts and relay_client are each moved from once here and must not be used
  // afterwards.
  return NodeBehaviour(NodeMembers(std::move(*gossipsub),
                                   build_kad_behaviour(local_peer, flags, profile, timers),
                                   std::move(*mdns),
                                   p2p::identify::Behaviour(identify_config(keypair, agent_version, flags, profile),
                                                            timers),
                                   std::move(relay_client),
                                   relay_server_member(local_peer, flags, timers),
                                   p2p::dcutr::Behaviour(local_peer, timers),
                                   p2p::autonat::Behaviour(local_peer, autonat_config(flags), timers),
                                   p2p::ping::Behaviour(ping_config, timers),
                                   AliveBehaviour(timers),
                                   request_response_member<MediaV1ExchangeCodec>(NodeMember::MediaV1, timers),
                                   request_response_member<MediaV2ExchangeCodec>(NodeMember::MediaV2, timers),
                                   request_response_member<HistorySyncExchangeCodec>(NodeMember::HistorySync, timers),
                                   request_response_member<ThumbsSyncExchangeCodec>(NodeMember::ThumbsSync, timers),
                                   request_response_member<ReplQueryExchangeCodec>(NodeMember::ReplQuery, timers),
                                   request_response_member<DirSyncExchangeCodec>(NodeMember::DirSync, timers),
                                   request_response_member<PinRequestExchangeCodec>(NodeMember::PinRequest, timers),
                                   request_response_member<MediaDigestExchangeCodec>(NodeMember::MediaDigest, timers),
                                   request_response_member<HeldExchangeCodec>(NodeMember::Held, timers),
                                   optional_request_response_member<LetheQueryExchangeCodec>(NodeMember::LetheQuery,
                                                                                             flags, timers),
                                   optional_request_response_member<NerveSyncExchangeCodec>(NodeMember::NerveSync,
                                                                                            flags, timers),
                                   optional_request_response_member<ReconCodec>(NodeMember::Recon, flags, timers),
                                   optional_request_response_member<StoreCodec>(NodeMember::Store, flags, timers),
                                   DialBudget(profile, dial_notifier(), timers),
                                   p2p::ConnectionLimits(limits_config(profile)), std::move(circuit_routes)));
}

}  // namespace corvetail::core

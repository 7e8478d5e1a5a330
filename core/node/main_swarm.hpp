#pragma once
// The main swarm: the node's single presence on the peer-to-peer network. Start-up builds it
// once, before the application state exists; the network task owns it from then on.
//
//   auto swarm = build_swarm_with_profile(keypair, agent_text, desktop_node_flags(), SwarmProfile{},
//                                         settings.network_key, io);
//   if (!swarm) stop("Failed to build swarm");
// No listener is opened here: the network task opens them.
#include <memory>
#include <optional>
#include <string>

#include "core/node/node_behaviour.hpp"
#include "core/node/swarm_profile.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pnet/lib.hpp"
#include "p2p/util/result.hpp"

namespace asio {
class io_context;
}

namespace corvetail::core {

using MainSwarm = p2p::Swarm<NodeBehaviour>;

/// Addresses of one dial the main swarm tries at once.
inline constexpr std::uint8_t kMainSwarmDialConcurrency = 3;

/// Builds the transport stack, the composed behaviour and the swarm on `io` (which must
/// outlive the swarm), takes the first census of local subnets and starts the census timer
/// (once per process). Fails when the system's DNS settings cannot be read or the behaviour
/// cannot be built; the caller stops with "Failed to build swarm".
Result<std::unique_ptr<MainSwarm>> build_swarm_with_profile(const p2p::Keypair& keypair,
                                                            const std::optional<std::string>& agent_version,
                                                            const NodeFlags& flags, const SwarmProfile& profile,
                                                            const p2p::PnetKey& network_key, asio::io_context& io);

}  // namespace corvetail::core

// The swarm's code for the node's behaviour is compiled once, in main_swarm.cpp.
extern template class corvetail::p2p::Swarm<corvetail::core::NodeBehaviour>;

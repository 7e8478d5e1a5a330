#pragma once
// LAN discovery without multicast: every 5 s the node broadcasts the LAN discovery datagram
// (its peer id and its local-network listen addresses) to 255.255.255.255:47320, and asks the
// network task to dial every other node whose datagram it hears, at the LAN addresses listed.
// It talks to the network only through the command queue, offering without waiting.
//
//   spawn(io, boxed(run_lan_broadcast(io, commands, own_peer, timers)));
#include <cstdint>
#include <memory>

#include "app/lan_broadcast/lan_datagram.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::lan_broadcast {

/// Ends only when the socket cannot be bound or set to broadcast (another instance holds the
/// port, say), with one warning.
p2p::Task<void> run_lan_broadcast(asio::io_context& io, SwarmCommandSender commands, p2p::PeerId own,
                                  std::shared_ptr<p2p::TimerSource> timers, std::uint16_t port = kLanPort);

}  // namespace corvetail::app::lan_broadcast

#pragma once
// Tasks the connection handling starts beside the network task: saving a peer reached over a
// public address to "known_peers.txt" once identify has said what it is, removing a dead
// address's line from it, and dialling the bootstrap nodes again after the last relay link
// went, with a growing pause, until a relay link is back.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/state/network/connection_status.hpp"
#include "app/swarm_task/connections/peer_state.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::swarm_task {

/// Queues a dial of the address on the network task; completes once queued.
using QueueDial = std::function<p2p::BoxFuture<void>(p2p::Multiaddr)>;

/// Waits 3 s, then saves "<address>/p2p/<peer>" when the peer turned out a desktop application
/// or a Nerve node and not a relay server.
p2p::Task<void> persist_known_peer(std::shared_ptr<p2p::TimerSource> timers, std::string address, p2p::PeerId peer,
                                   std::filesystem::path data_folder, SharedPeerSetPtr relay_server_peers,
                                   SharedPeerSetPtr desktop_peers, SharedPeerSetPtr nerve_peers,
                                   std::function<std::int64_t()> unix_now);

/// The address as "<address>/p2p/<peer>", with exactly one such suffix.
std::string with_one_p2p_suffix(std::string address, const p2p::PeerId& peer);

/// Pauses of 5, 10, 20, 40, then 60 s; after each, ends when the status shows a relay link,
/// else dials every public line of "bootstrap_nodes.txt" again.
p2p::Task<void> bootstrap_reconnect_loop(std::shared_ptr<p2p::TimerSource> timers, std::filesystem::path data_folder,
                                         ConnectionStatusPtr status, QueueDial dial);

/// The dial queued on the node's command queue, waiting for room.
QueueDial queue_dial_on(SwarmCommandSender commands);

}  // namespace corvetail::app::swarm_task

#pragma once
// The network task: it takes the main swarm over from start-up, opens the node's listeners,
// asks for the first dials, starts its background tasks and then runs the network loop, which from then on is the only
// user of the swarm. Everything else reaches the swarm through the SwarmCommand queue.
//
//   auto task = NetworkTask::start(io, timers, std::move(swarm), std::move(commands_rx), NetworkTaskStart{});
//   ... the node runs ...
//   task.stop();   // on the runtime: the swarm and its sockets go with the loop
// Listeners and dials are only requested here: their outcomes reach the loop as swarm events.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/network_task/connected_peers.hpp"
#include "app/network_task/network_loop.hpp"
#include "app/network_task/network_task_slots.hpp"
#include "app/network_task/program_restart.hpp"
#include "app/state/foreground_flag.hpp"
#include "app/state/nerve_list.hpp"
#include "app/state/network/connection_status.hpp"
#include "app/state/network/lethe_registry.hpp"
#include "app/state/network/peer_health.hpp"
#include "app/state/nerve_registry.hpp"
#include "app/state/shared_sync_tracker.hpp"
#include "app/state/state_media_holders.hpp"
#include "core/node/main_swarm.hpp"
#include "core/node/sibling_link_table.hpp"
#include "p2p/core/timer.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {
namespace swarm_task {
struct SwarmTaskContext;
class ThumbFallbackQueue;
}  // namespace swarm_task
namespace downloads {
class ChunkLedger;
}  // namespace downloads

using core::MainSwarm;

/// TCP first, then QUIC, on every interface with a port the system chooses.
inline const std::vector<std::string> kNodeListenAddresses = {"/ip4/0.0.0.0/tcp/0", "/ip4/0.0.0.0/udp/0/quic-v1"};

/// Opens a listener on each address, in order. A text that does not parse or a listener that
/// cannot open is passed over quietly: the swarm reports its listeners' fate to the loop.
void open_node_listeners(MainSwarm& swarm, std::span<const std::string> addresses);

/// Asks the swarm to dial each bootstrap address worth dialling ("Dialing saved bootstrap: …").
void dial_bootstrap(MainSwarm& swarm, std::span<const std::string> addresses);

/// Asks the swarm to dial each saved peer address ("Dialing saved peer: …"), skipping texts
/// that do not parse, and tells how many entries there were ("Dialed … saved known peers").
void dial_saved_peers(MainSwarm& swarm, std::span<const std::string> addresses);

/// What the loop's handlers keep for the rest of the node; an absent cell is kept privately.
struct LoopSwarmCells {
  /// Takes the external addresses the swarm confirms.
  std::shared_ptr<PublicAddress> public_address{};
  /// The peers with an open connection, kept from the swarm's connection events.
  std::shared_ptr<ConnectedPeers> connected_peers{};
  /// Runs the tasks the connection handling starts (saving known peers, reconnecting to
  /// bootstrap nodes); without it they are not started.
  std::function<void(p2p::BoxFuture<void>)> spawn{};
  std::shared_ptr<AliveNerveUrls> alive_nerves{};
  /// Where identify notes the peers that serve the store protocol.
  std::shared_ptr<core::RelayMemory> relay_memory{};
  swarm_task::ConnectionStatusPtr connection_status{};
  /// Where tasks the loop started hand results back; without it saved history pages are not
  /// followed up by their runs.
  std::optional<NetLoopEventSender> loop_events{};
  /// The Nerve nodes usable now, shared with the tasks that ask them.
  std::shared_ptr<NerveRegistry> nerve_registry{};
  /// Whether the application is in the foreground; the history fill waits while it is not.
  std::shared_ptr<ForegroundFlag> foreground{};
  /// Whether the network counts as metered (older history then comes as the user scrolls);
  /// none: never.
  std::function<bool()> metered{};
  /// The account's other devices connected now, as the commands read them.
  std::shared_ptr<core::SiblingLinkTable> siblings{};
  /// Where the history fill reports its phases for the interface's group sync state, and the
  /// loop the connections of the peers that may hold the account's conversations.
  std::shared_ptr<SharedSyncTracker> sync_tracker{};
  /// The Nerve nodes shown to the user, as the status commands read them.
  std::shared_ptr<NerveList> nerve_list{};
  /// The group open on screen; none: no group counts as open.
  std::function<std::optional<std::string>()> open_group{};
  /// Told of every established connection; a peer's first one lifts the download parks.
  std::function<void(const p2p::PeerId&)> peer_connected{};
  /// Peers lately seen holding media objects: asked first for them.
  std::shared_ptr<MediaHolderCache> media_holders{};
  /// The Lethe nodes known, shared with the Nostr discovery and the rendezvous loop.
  std::shared_ptr<swarm_task::LetheRegistry> lethe_registry{};
  /// The dials' verdicts on peers, which the rendezvous loop reads.
  std::shared_ptr<swarm_task::PeerHealthTable> dead_peers{};
  /// Thumbnails a peer's batch did not bring; without it the network task keeps its own.
  std::shared_ptr<swarm_task::ThumbFallbackQueue> thumb_fallback{};
  /// Told of every object a peer delivered and this node stored.
  std::function<void(const std::string& cid)> media_stored{};
  /// The downloads' chunk ledger, which accounts every range request sent.
  std::shared_ptr<downloads::ChunkLedger> chunk_ledger{};
};

/// The main swarm as the loop sees it. Its handlers for commands, loop events, the periodic
/// steps and swarm events are the node's; `swarm` must outlive the result, and `timers` dates
/// what the handlers record. Without a swarm-task context (one with a store) gossip messages
/// are left unhandled.
std::unique_ptr<LoopSwarm> main_loop_swarm(MainSwarm& swarm, std::shared_ptr<p2p::TimerSource> timers,
                                           std::shared_ptr<swarm_task::SwarmTaskContext> context = nullptr,
                                           LoopSwarmCells cells = {});

/// What the network task opens and dials when it starts.
struct NetworkTaskStart {
  std::vector<std::string> listen_addresses = kNodeListenAddresses;
  /// Where the node's peer lists live; without one no bootstrap list is read or dialled.
  std::filesystem::path account_folder;
  /// The fallback bootstrap nodes of the deployment.
  std::vector<std::string> built_in_bootstrap;
  std::vector<std::string> saved_peers;
  /// How to start the program again when the loop is stuck; without it the loop runs unwatched.
  std::optional<ProgramRestart> restart_on_stall;
  /// A sender of the same command queue, for the keepalive thread.
  std::optional<SwarmCommandSender> keepalive_commands;
  /// What the background tasks work with.
  NetworkTaskHandles handles;
  /// What the handlers of gossip reach: the store, the interface, the own identity.
  std::shared_ptr<swarm_task::SwarmTaskContext> swarm_task;
};

class NetworkTask {
 public:
  /// Call on a thread of `io`'s runtime, where the swarm lives.
  static NetworkTask start(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers,
                           std::unique_ptr<MainSwarm> swarm, SwarmCommandReceiver commands, NetworkTaskStart what);

  /// The cells the loop shares (its progress time, the listen addresses it saw).
  const NetworkLoopShared& shared() const { return shared_; }
  /// Ends the loop and drops the swarm with it. Call on the runtime; later calls do nothing.
  void stop();

 private:
  struct Running;

  NetworkTask(std::shared_ptr<Running> running, NetworkLoopShared shared)
      : running_(std::move(running)), shared_(std::move(shared)) {}
  std::shared_ptr<Running> running_;
  NetworkLoopShared shared_;
};

}  // namespace corvetail::app

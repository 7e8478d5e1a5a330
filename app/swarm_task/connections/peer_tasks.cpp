/*
 * Background coroutines for keeping peers reachable, and the adapter that turns the command queue
 * into a dial callback. One waits out a pause and then files a peer according to what the shared
 * peer sets say by that time; the other repeats bootstrap dials until the shared status reports a
 * relay. The coroutines take their parameters by value, so each owns its strings and its share of
 * the sets across every suspension.
 */
#include "app/swarm_task/connections/peer_tasks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/network_queues/queue_command.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Every new public connection of a desktop peer saves it: peers can repeat this at will.
p2p::LogBudget persist_log{"[PEER-PERSIST]", "saved known peer"};

}  // namespace

// Strips every trailing copy before adding one, so for peer X both "A" and "A/p2p/X/p2p/X" become
// "A/p2p/X".
std::string with_one_p2p_suffix(std::string address, const p2p::PeerId& peer) {
  const auto suffix = "/p2p/" + peer.to_base58();
  while (address.ends_with(suffix)) address.resize(address.size() - suffix.size());
  return address + suffix;
}

p2p::Task<void> persist_known_peer(std::shared_ptr<p2p::TimerSource> timers, std::string address, p2p::PeerId peer,
                                   std::filesystem::path data_folder, SharedPeerSetPtr relay_server_peers,
                                   SharedPeerSetPtr desktop_peers, SharedPeerSetPtr nerve_peers,
                                   std::function<std::int64_t()> unix_now) {
  auto pause = timers->sleep(std::chrono::seconds(3));
  co_await std::move(pause);
  // The sets are read only after the pause, because identify fills them while this task sleeps. A
  // peer found in none of them by then is not saved.
  if (relay_server_peers->contains(peer)) co_return;
  if (!desktop_peers->contains(peer) && !nerve_peers->contains(peer)) co_return;
  const auto line = with_one_p2p_suffix(std::move(address), peer);
  save_known_peer(data_folder / kKnownPeersFile, line, unix_now(), kKnownPeersLines);
  if (persist_log.allow()) spdlog::info("[PEER-PERSIST] Saved known peer: {}", line);
}

p2p::Task<void> bootstrap_reconnect_loop(std::shared_ptr<p2p::TimerSource> timers, std::filesystem::path data_folder,
                                         ConnectionStatusPtr status, QueueDial dial) {
  std::uint64_t delay_s = 5;
  for (;;) {
    auto pause = timers->sleep(std::chrono::seconds(delay_s));
    co_await std::move(pause);
    bool relay_active = false;
    {
      // The lock ends with this block, before the next co_await, so the mutex is never held while
      // the coroutine is suspended.
      std::lock_guard lock(status->mutex);
      relay_active = status->record.relay_active;
    }
    if (relay_active) {
      spdlog::info("Bootstrap reconnected, stopping retry loop");
      co_return;
    }
    spdlog::info("Attempting bootstrap reconnection (delay was {}s)...", delay_s);
    // Read anew each round, so a changed list counts from the next attempt. Private and unparsable
    // lines are passed over without ending the round.
    for (const auto& line : read_list_file(data_folder / kBootstrapNodesFile)) {
      if (is_private_addr(line)) continue;
      auto address = parse_node_address(line);
      if (!address) continue;
      auto queued = dial(std::move(*address));
      co_await std::move(queued);
      spdlog::info("Re-dialing bootstrap: {}", line);
    }
    // 40 doubles to 80 and is cut to 60, where the delay then stays.
    delay_s = std::min<std::uint64_t>(delay_s * 2, 60);
  }
}

namespace {

p2p::Task<void> queue_dial(SwarmCommandSender commands, p2p::Multiaddr address) {
  auto queued = queue_command(std::move(commands), SwarmCommand{command::Dial{std::nullopt, std::move(address)}});
  co_await std::move(queued);
}

}  // namespace

QueueDial queue_dial_on(SwarmCommandSender commands) {
  // The lambda only calls the coroutine and is not one itself: queue_dial keeps its own copy of
  // the sender in its frame, so a queued dial does not depend on this closure staying alive.
  return [commands](p2p::Multiaddr address) -> p2p::BoxFuture<void> {
    return p2p::boxed(queue_dial(commands, std::move(address)));
  };
}

}  // namespace corvetail::app::swarm_task

#pragma once
// How the node shows its Nostr connection: every 5 s each relay of the list is looked up in
// the client and counted "ok" only while connected; the relay list and the count go to the
// Nostr status, the one-line text to the network status, and a change of the count to the
// interface ("nostr-status") and the log.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/nostr/client/nostr_client.hpp"
#include "app/program/launch_args.hpp"
#include "app/state/network/connection_status.hpp"
#include "app/state/network/nostr_cells.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::nostr {

struct RelayCheck {
  std::uint32_t connected = 0;
  /// One entry per relay of the list, in order, without peer ids.
  std::vector<NodeEntryStatus> relays;
};

RelayCheck check_relays(const NostrClient& client, const std::vector<std::string>& relays);

/// "Conectado (n/total relays)", or "Error: sin relays" when none is connected.
std::string nostr_status_text(std::uint32_t connected, std::size_t total);

/// Writes the check into the Nostr status (relays and count) and gives the status text.
std::string record_relay_check(NostrStatusCell& status, RelayCheck check, std::size_t total);

struct StatusLoopParts {
  NostrClientPtr client;
  std::vector<std::string> relays;
  EmitEvent emit;
  std::shared_ptr<NostrStatusCell> nostr_status;
  swarm_task::ConnectionStatusPtr network_status;
  std::shared_ptr<p2p::TimerSource> timers;
  /// The count the client task reported itself: the first cycle tells nothing unless it moved.
  std::uint32_t initial_count = 0;
};

/// Never ends.
p2p::Task<void> run_nostr_status_loop(StatusLoopParts parts);

}  // namespace corvetail::app::nostr

// Connections opening and closing: the peer tables, how each peer is reached, the connection
// status, the bootstrap lists on disk, the routing table and the throttled Kademlia bootstrap;
// the last connection to a relay server closing starts the reconnection to the bootstrap nodes.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/program/log_text.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "app/swarm_task/connections/peer_tasks.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/swarm/pool_types.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget opened_log{"[NET]", "connection opened", kConnectionLogLines};
p2p::LogBudget closed_log{"[NET]", "connection closed", kConnectionLogLines};
p2p::LogBudget census_log{"[PEERS]", "peer census"};
p2p::LogBudget lethe_drain_log{"[LETHE]", "drained Lethe node"};

std::string_view direction_text(const p2p::ConnectionEndpoint& endpoint) {
  return endpoint.dialer() ? "outbound" : "inbound";
}

// Cuts at the first occurrence; a text without the part comes back whole.
std::string before_first(std::string text, std::string_view part) {
  if (auto at = text.find(part); at != std::string::npos) text.resize(at);
  return text;
}

/// Matches the connection of a relay server to its line in the bootstrap entries.
void mark_relay_entry(NetworkStatus& record, const p2p::PeerId& peer, const std::string& remote) {
  const auto id = peer.to_base58();
  // An entry that already carries this peer id wins whatever its status, so a relay server that
  // comes back finds its own line again before any comparison of addresses.
  for (auto& entry : record.bootstrap_entries) {
    if (entry.peer_id && *entry.peer_id == id) {
      entry.status = "ok";
      return;
    }
  }
  const auto remote_head = before_first(remote, "/p2p");
  for (auto& entry : record.bootstrap_entries) {
    // Only entries still waiting or failed may be claimed by address; one that is "ok" keeps the
    // peer it was matched to.
    if (entry.status != "fail" && entry.status != "pending") continue;
    const auto converted = parse_node_address(entry.url);
    if (!converted) continue;
    const auto text = converted->to_string();
    // Containment is tested both ways because either side may carry the peer id. An entry ending
    // in "/tcp/4001" is found inside a remote ending in "/tcp/4001/p2p/Q"; an entry ending in
    // "/tcp/4001/p2p/Q" contains the remote's head, which stops at "/tcp/4001".
    if (remote.find(text) != std::string::npos || text.find(remote_head) != std::string::npos) {
      entry.status = "ok";
      // Remembering the id lets the next connection match in the first pass, and lets the loss of
      // this relay server find the entry to mark as failed.
      entry.peer_id = id;
      return;
    }
  }
  spdlog::debug("Bootstrap peer {} connected but no matching entry found", id);
}

/// Keeps in "bootstrap_nodes.txt" only the lines of live bootstrap peers; an empty outcome
/// leaves the file as it was, so that a node never forgets every way back.
void prune_bootstrap_file(const NetworkStatus& record, const std::filesystem::path& data_folder) {
  const auto file = data_folder / kBootstrapNodesFile;
  std::vector<std::string> live_ids;
  for (const auto& entry : record.bootstrap_entries) {
    // An entry counts as live only with both the "ok" status and a known id, since the file's
    // lines are recognised by that id.
    if (entry.status == "ok" && entry.peer_id) live_ids.push_back(*entry.peer_id);
  }
  std::size_t live = 0;
  update_node_list(file, [&](std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
      // A line stays when the id of a live peer appears anywhere in it, so a line that names no
      // peer goes as soon as some other line is kept.
      if (std::any_of(live_ids.begin(), live_ids.end(), [&](const auto& id) { return line.find(id) != std::string::npos; })) {
        kept.push_back(line);
      }
    }
    // Set inside the callback for the log line below; it is 0 when nothing matched and the file
    // was left alone.
    live = kept.size();
    if (kept.empty()) return false;
    lines = std::move(kept);
    return true;
  });
  spdlog::info("[BOOTSTRAP] Pruned bootstrap_nodes.txt: {} live entries", live);
}

// The order matters: the address is saved first, then the entry is marked "ok" with its id, and
// only then is the file pruned. Pruning before the marking could drop the line just saved, because
// this peer would not yet be among the live ones.
void relay_server_connected(PeerEventScope scope, const p2p::PeerId& peer, const std::string& remote, bool direct) {
  const auto& folder = scope.state.env.data_folder;
  if (direct && remote.find("/p2p-circuit") == std::string::npos) {
    // Gives one form whether or not the remote address ends in a peer id: with peer Q, both
    // "/tcp/4001" and "/tcp/4001/p2p/Q" end up as "/tcp/4001/p2p/Q".
    const auto line = before_first(remote, "/p2p/") + "/p2p/" + peer.to_base58();
    if (!is_private_addr(line) && !folder.empty()) {
      remember_node_addr(folder / kBootstrapNodesFile, line, kBootstrapFileLines);
      remember_node_addr(folder / kBootstrapKnownAliveFile, line, kBootstrapFileLines);
      spdlog::info("[BOOTSTRAP] Saved live bootstrap: {}", truncate_utf8(line, 60));
    }
  }
  auto& status = *scope.state.connection_status;
  // Held until the end of the function, pruning included, because pruning reads the entries of the
  // same record.
  std::lock_guard lock(status.mutex);
  status.record.relay_active = true;
  mark_relay_entry(status.record, peer, remote);
  if (!folder.empty()) prune_bootstrap_file(status.record, folder);
}

// Counts connections, not peers: a second connection to the same peer adds one more. Relay servers
// do not pass through here; their connections only raise the relay flag.
void count_connection(PeerState& state, bool relayed) {
  std::lock_guard lock(state.connection_status->mutex);
  auto& record = state.connection_status->record;
  if (relayed) {
    ++record.relay_connections;
    record.relay_active = true;
  } else {
    ++record.direct_connections;
  }
}

// Only peers already known as relay servers, Nerve nodes or desktop users enter the routing table
// here. A peer not yet in one of those tables when it connects is not added by this call.
void feed_routing_table(PeerEventScope scope, const p2p::PeerId& peer, const p2p::Multiaddr& remote) {
  const auto& state = scope.state;
  if (state.relay_server_peers->contains(peer) || state.nerve_peers->contains(peer) ||
      state.desktop_peers->contains(peer)) {
    scope.swarm.kad_add_address(peer, remote);
  }
}

void maybe_bootstrap_kad(PeerEventScope scope) {
  const auto size = scope.swarm.kad_table_size();
  auto& gate = scope.state.kad_bootstrap_gate;
  if (!gate.should_bootstrap(size, scope.now)) return;
  if (auto started = scope.swarm.kad_bootstrap(); started) {
    // The gate is told only of a bootstrap that really started, so a failed start is not recorded
    // as one and does not count towards the throttling.
    gate.bootstrapped(size, scope.now);
    spdlog::info("Kademlia bootstrap triggered (table_size={}, throttled)", size);
  } else {
    spdlog::warn("Kademlia bootstrap failed: {}", started.error());
  }
}

void log_census(PeerEventScope scope) {
  std::size_t loose = 0;
  for (const auto& peer : scope.swarm.connected_peers()) {
    // Desktop users are not left out, so a connected one appears in both figures of the line: with
    // 2 desktop users and 3 other peers connected, besides relay servers and Nerve nodes, the
    // loose count is 5.
    if (!scope.state.relay_server_peers->contains(peer) && !scope.state.nerve_peers->contains(peer)) ++loose;
  }
  if (census_log.allow()) {
    spdlog::info("[PEERS] desktop_users={} loose_user_peers={} (loose excludes bootstrap+nerve only)",
                 scope.state.desktop_peers->size(), loose);
  }
}

void start_persisting(PeerEventScope scope, const std::string& remote, const p2p::PeerId& peer) {
  auto& env = scope.state.env;
  // Without a data folder there is nowhere to write, and without timers the task cannot run; in
  // both cases the peer is simply not remembered.
  if (env.data_folder.empty() || !env.timers) return;
  env.spawn(p2p::boxed(persist_known_peer(env.timers, remote, peer, env.data_folder, scope.state.relay_server_peers,
                                          scope.state.desktop_peers, scope.state.nerve_peers, env.unix_now)));
}

// Runs when the last connection to a relay server has closed. It records the loss, then tries two
// ways back: an immediate dial to this relay server if it has a listener entry, and a background
// loop over the bootstrap nodes.
void relay_server_lost(PeerEventScope scope, const p2p::PeerId& peer) {
  auto& state = scope.state;
  {
    // The block releases the lock before set_connection_status is called below; that function
    // takes the same mutex, which is not recursive, so holding it across the call would deadlock.
    std::lock_guard lock(state.connection_status->mutex);
    auto& record = state.connection_status->record;
    for (auto& entry : record.bootstrap_entries) {
      if (entry.peer_id && *entry.peer_id == peer.to_base58()) entry.status = "fail";
    }
    const bool any_ok = std::any_of(record.bootstrap_entries.begin(), record.bootstrap_entries.end(),
                                    [](const auto& entry) { return entry.status == "ok"; });
    // The relay flag and count fall only when no entry is left "ok". With relay servers A and B
    // both "ok", losing A marks its entry as failed and leaves the flag up on account of B.
    if (!any_ok) {
      record.relay_active = false;
      record.relay_connections = 0;
    }
  }
  set_connection_status(*state.connection_status, "Circuit Relay v2", "fail", "Desconectado - reconectando...");
  if (auto found = state.relay_listeners.find(peer); found != state.relay_listeners.end()) {
    // Only the listener is cleared; the entry stays, because its base address is what the dial
    // below is built from.
    found->second.listener.reset();
    auto address = found->second.base.with_p2p(peer);
    if (address) {
      spdlog::info("[RELAY-WATCH] última conexión con relay {} perdida — re-dial a {}", peer_id_short(peer),
                   address->to_string());
      if (auto dialed = scope.swarm.dial(p2p::dial_opts::DialOpts::address(*address)); !dialed) {
        spdlog::warn("[RELAY-WATCH] re-dial de {} falló: {} (el vigilante reintenta)", peer_id_short(peer),
                     dialed.error().display());
      }
    }
  }
  spdlog::info("Bootstrap disconnected, starting reconnect loop...");
  auto& env = state.env;
  if (env.timers && env.commands) {
    // The loop gets a way to queue dials instead of the swarm itself, so its attempts come back to
    // the network task as commands.
    env.spawn(p2p::boxed(
        bootstrap_reconnect_loop(env.timers, env.data_folder, state.connection_status, queue_dial_on(*env.commands))));
  }
}

}  // namespace

// Enters a new connection into the shared tables in dependent steps: first the connected peers and
// health, then the link and its label, then the status record, and at the end the routing table
// with its bootstrap.
void handle_connection_established(PeerEventScope scope, const p2p::swarm_event::ConnectionEstablished& event) {
  const auto& peer = event.peer_id;
  auto& state = scope.state;
  // Decided before any table is touched, so a refused connection is never recorded as open. A peer
  // that is also a relay server is let through even when filtered.
  if (state.filtered_peers.contains(peer) && !state.relay_server_peers->contains(peer)) {
    scope.swarm.close_connection(event.connection_id);
    return;
  }
  state.connected_peers->insert(peer);
  state.env.peer_connected(peer);
  {
    std::lock_guard lock(state.peer_health->mutex);
    // Only a health record that already exists is updated; a first connection does not create one.
    if (auto* health = state.peer_health->find(peer)) record_connection_success(*health, scope.now);
  }
  const auto remote = p2p::remote_address(event.endpoint).to_string();
  const auto kind = connection_kind(remote);
  const bool direct = kind == "DIRECT";
  if (opened_log.allow()) {
    spdlog::info("CONNECTION OK [{}] [{}] [conn={}]: peer {} via {} (total to peer: {})",
                 direction_text(event.endpoint), kind, event.connection_id.value, peer.to_base58(), remote,
                 event.num_established);
  }
  // The link is entered before best_link looks at the peer's links, so the new connection takes
  // part in that choice.
  state.peer_links[peer][event.connection_id] = LinkEntry{connection_label(remote), scope.now};
  note_sibling_connection(*state.siblings, peer, event.num_established, best_link(&state.peer_links[peer]));
  if (state.relay_server_peers->contains(peer)) {
    relay_server_connected(scope, peer, remote, direct);
  } else {
    count_connection(state, !direct);
  }
  // The line's name holds the short peer id, by which the closing of the last connection finds it
  // and drops it.
  set_connection_status(*state.connection_status, endpoint_line(kind, peer_id_short(peer)), "ok",
                        "[" + std::string(direction_text(event.endpoint)) + "] " + remote);
  // Must come before the Kademlia bootstrap, whose gate reads the table size, so that an address
  // added now is already counted.
  feed_routing_table(scope, peer, p2p::remote_address(event.endpoint));
  maybe_bootstrap_kad(scope);
  log_census(scope);
  // Relayed and private addresses are not kept, since neither gives a direct way back to the peer
  // from elsewhere.
  if (direct && !is_private_addr(remote) && remote.find("/p2p-circuit") == std::string::npos) {
    start_persisting(scope, remote, peer);
  }
}

namespace {

// A Lethe node that is gone is no place to store anything; a busy registry keeps it listed.
void drain_offline_lethe(LetheRegistry& registry, const p2p::PeerId& peer) {
  registry.try_use([&](LetheRegistry& held) {
    // Read before the removal so that the line can show both sizes, such as 5 → 4.
    const auto before = held.size();
    if (held.remove(peer)) {
      if (lethe_drain_log.allow()) {
        spdlog::info("[LETHE] Drained offline Lethe {} from registry on ConnectionClosed ({} → {} entries)",
                     peer_id_short(peer), before, held.size());
      }
    }
  });
}

}  // namespace

// Undoes what belongs to this one connection every time, and what belongs to the peer only when no
// connection to it remains. With two connections open, the first close arrives with
// num_established 1 and stops at the early return; the second arrives with 0 and runs to the end.
void handle_connection_closed(PeerEventScope scope, const p2p::swarm_event::ConnectionClosed& event) {
  const auto& peer = event.peer_id;
  auto& state = scope.state;
  if (closed_log.allow()) {
    spdlog::info("CONNECTION CLOSED [conn={}]: peer {} cause: {} (remaining to peer: {})", event.connection_id.value,
                 peer.to_base58(), event.cause ? event.cause->debug() : std::string("None"), event.num_established);
  }
  const bool last = event.num_established == 0;
  if (last) state.connected_peers->erase(peer);
  if (auto found = state.peer_links.find(peer); found != state.peer_links.end()) {
    found->second.erase(event.connection_id);
    // An empty set of links is removed with its peer, so that a peer present in the table has at
    // least one open link.
    if (found->second.empty()) state.peer_links.erase(found);
  }
  {
    // Looked up again because the step above may have erased the entry; a peer without links
    // passes a null pointer to best_link.
    auto links = state.peer_links.find(peer);
    note_sibling_connection(*state.siblings, peer, event.num_established,
                                       best_link(links == state.peer_links.end() ? nullptr : &links->second));
  }
  // Ping failures are kept per connection, so they go even while the peer has others open.
  state.ping_failures.erase(event.connection_id);
  if (last && state.nerve_peers->contains(peer)) {
    state.nerve_registry->remove(peer);
    state.nerve_history_throttle.mark_disconnected(peer);
  }
  const bool relay_server = state.relay_server_peers->contains(peer);
  // From here on everything concerns the peer as a whole and would be wrong while another
  // connection still reaches it.
  if (!last) return;
  drop_endpoint_lines(*state.connection_status, peer_id_short(peer));
  if (relay_server) {
    relay_server_lost(scope, peer);
  } else {
    std::lock_guard lock(state.connection_status->mutex);
    auto& record = state.connection_status->record;
    if (record.relay_connections > 0) --record.relay_connections;
    state.relay_dial_attempts.erase(peer);
  }
  // The flag is raised only when the peer really was a desktop user, so other peers leaving do not
  // announce a change.
  if (state.desktop_peers->erase(peer)) state.desktop_peers_changed->store(true);
  drain_offline_lethe(*state.lethe_registry, peer);
}

}  // namespace corvetail::app::swarm_task

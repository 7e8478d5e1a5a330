/*
 * Writes the log lines of the swarm and the pool through spdlog. Everything is at debug level
 * except the loop turn line, which is a warning and is rationed by a LogBudget. Addresses and peer
 * ids are formatted here through the included format headers, while endpoints, errors and listener
 * ids arrive as finished text. An optional peer is passed as a pointer, with null standing for an
 * unknown one.
 */
#include "p2p/swarm/swarm_log.hpp"

#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"

namespace corvetail::p2p::swarm_log {
namespace {

// Peers' traffic turns the loop: a busy or flooded node would repeat this line without end.
LogBudget loop_turns_log{"[SWARM-POLL]", "loop turn", 4};

}  // namespace

// Asks spdlog's default logger on each call, so a changed level takes effect at the next check.
bool swarm_debug_on() { return spdlog::should_log(spdlog::level::debug); }

// The budget is asked only when a line is due, so turns that would not be reported do not use it
// up.
void loop_turns(std::uint64_t iteration, std::size_t pending_events) {
  if (loop_turns_log.allow()) {
    spdlog::warn("[SWARM-POLL] {} iters (pending_swarm_events={})", iteration, pending_events);
  }
}

// Needs two switches: the loop calls it only with tracing on, and the line still appears only at
// debug level.
void loop_step(std::string_view what, std::uint64_t iteration) {
  spdlog::debug("[SWARM-STEP] {} (iter {})", what, iteration);
}

// Does not depend on the trace switch; debug level alone is enough to see which source made
// progress.
void loop_ready(std::string_view source, std::uint64_t iteration) {
  spdlog::debug("[SWARM-POLL] {} Ready (iter {})", source, iteration);
}

void pending_outgoing(unsigned concurrency, std::size_t dials, std::uint64_t connection) {
  spdlog::debug("New outgoing connection concurrency_factor={} num_dials={} id={}", concurrency, dials, connection);
}

// Carries no peer id, unlike established_in_pool; the connection id is what ties the two lines
// together.
void pending_incoming(const Multiaddr& send_back, std::uint64_t connection) {
  spdlog::debug("New incoming connection remote_addr={} id={}", send_back, connection);
}

void established_in_pool(const Multiaddr& remote, std::uint64_t connection, const PeerId& peer) {
  spdlog::debug("New established connection remote_addr={} id={} peer={}", remote, connection, peer);
}

void close_failed(std::string_view error, const PeerId& peer, std::uint64_t connection) {
  spdlog::debug("Failed to close connection to peer: {} peer={} connection={}", error, peer, connection);
}

// Called only when the behaviour did propose addresses, so count is at least 1.
void addresses_discarded(std::uint64_t connection, std::size_t count) {
  spdlog::debug(
      "[libp2p_swarm] discarding addresses from `NetworkBehaviour` because "
      "`DialOpts::extend_addresses_through_behaviour is `false` for connection connection={} "
      "discarded_addresses_count={}",
      connection, count);
}

// A null peer becomes an empty optional, so one format string serves both cases. count is the
// number removed: 3 addresses before the filter and 1 after it give 2.
void addresses_vetoed(std::uint64_t connection, const PeerId* peer, std::size_t count) {
  spdlog::debug("[libp2p_swarm] dial address filter vetoed addresses connection={} peer_id={} vetoed_addresses_count={}",
                connection, peer ? std::optional<PeerId>(*peer) : std::nullopt, count);
}

// An empty error selects the line for a close without one. remaining, printed as total_peers, is
// the number of connections this same peer still has. The doubled braces print as single ones.
void connection_closed(std::string_view error, std::string_view endpoint, std::string_view peer,
                       std::uint32_t remaining) {
  if (error.empty()) {
    spdlog::debug("[libp2p_swarm] Connection closed: Connected {{ endpoint: {}, peer_id: {} }} total_peers={}",
                  endpoint, peer, remaining);
  } else {
    spdlog::debug("[libp2p_swarm] Connection closed with error {}: Connected {{ endpoint: {}, peer_id: {} }} "
                  "total_peers={}",
                  error, endpoint, peer, remaining);
  }
}

// peer is null for a dial that named no peer, which gets its own wording.
void dial_failed(std::string_view error, const PeerId* peer) {
  if (peer) {
    spdlog::debug("[libp2p_swarm] Connection attempt to peer failed with {}. peer={}", error, *peer);
  } else {
    spdlog::debug("[libp2p_swarm] Connection attempt to unknown peer failed with {}", error);
  }
}

void incoming_failed(std::string_view error) { spdlog::debug("[libp2p_swarm] Incoming connection failed: {}", error); }

// established includes the new connection, so a peer's second connection prints total_peers=2.
void connection_established(const PeerId& peer, std::string_view endpoint, std::uint32_t established) {
  spdlog::debug("[libp2p_swarm] Connection established peer={} endpoint={} total_peers={}", peer, endpoint,
                established);
}

void listen_address_new(std::string_view listener, const Multiaddr& address) {
  spdlog::debug("[libp2p_swarm] New listener address listener={} address={}", listener, address);
}

void listen_address_expired(std::string_view listener, const Multiaddr& address) {
  spdlog::debug("[libp2p_swarm] Expired listener address listener={} address={}", listener, address);
}

// reason is ready-made text in the form Ok(()) or Err(...), built by the transport event handler.
void listener_closed(std::string_view listener, std::string_view reason) {
  spdlog::debug("[libp2p_swarm] Listener closed listener={} reason={}", listener, reason);
}

}  // namespace corvetail::p2p::swarm_log

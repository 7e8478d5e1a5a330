#pragma once
// The swarm's and the pool's log lines, written by code compiled once, so the swarm templates
// that every protocol instantiates never parse the logging library. Arguments whose text costs
// a string (the `debug()` forms) are built by the caller only when `swarm_debug_on()` says the
// line will be written.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvetail::p2p {

class Multiaddr;
class PeerId;

namespace swarm_log {

bool swarm_debug_on();

void loop_turns(std::uint64_t iteration, std::size_t pending_events);
void loop_step(std::string_view what, std::uint64_t iteration);
void loop_ready(std::string_view source, std::uint64_t iteration);

void pending_outgoing(unsigned concurrency, std::size_t dials, std::uint64_t connection);
void pending_incoming(const Multiaddr& send_back, std::uint64_t connection);
void established_in_pool(const Multiaddr& remote, std::uint64_t connection, const PeerId& peer);
void close_failed(std::string_view error, const PeerId& peer, std::uint64_t connection);

void addresses_discarded(std::uint64_t connection, std::size_t count);
void addresses_vetoed(std::uint64_t connection, const PeerId* peer, std::size_t count);

void connection_closed(std::string_view error, std::string_view endpoint, std::string_view peer, std::uint32_t remaining);
void dial_failed(std::string_view error, const PeerId* peer);
void incoming_failed(std::string_view error);
void connection_established(const PeerId& peer, std::string_view endpoint, std::uint32_t established);

void listen_address_new(std::string_view listener, const Multiaddr& address);
void listen_address_expired(std::string_view listener, const Multiaddr& address);
void listener_closed(std::string_view listener, std::string_view reason);

}  // namespace swarm_log
}  // namespace corvetail::p2p

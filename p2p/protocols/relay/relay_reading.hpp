#pragma once
// What each side makes of the records the other side sends, and the records each side sends.
// Pure functions of the records: the exchanges (which own the streams) call them, and every
// outcome a peer can cause is one of the error cases, never an internal stop.
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "p2p/identity/peer_id.hpp"
#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/protocols/relay/relay_errors.hpp"
#include "p2p/protocols/relay/relay_message.hpp"

namespace corvetail::p2p::relay {

/// The limits a relay announces for circuits; a `limit` record with neither field gives both
/// absent, a missing record gives no CircuitLimit at all.
struct CircuitLimit {
  std::optional<std::chrono::seconds> duration;
  std::optional<std::uint64_t> data;
  bool operator==(const CircuitLimit&) const = default;
};
std::optional<CircuitLimit> circuit_limit(const std::optional<Limit>& limit);

/// Whether any component of the address is "/p2p-circuit".
bool is_relayed_addr(const Multiaddr& address);
/// Every entry as a multiaddr in order, or nothing when one of them does not parse.
std::optional<std::vector<Multiaddr>> parse_addrs(const std::vector<Bytes>& entries);

// ---- client side ------------------------------------------------------------------------------

/// A granted reservation: where the client is reachable, when to renew (three quarters of the
/// remaining lifetime, rounded up to whole seconds), the circuit limits.
struct ReservationTerms {
  std::vector<Multiaddr> addrs;
  std::chrono::seconds renew_after;
  std::optional<CircuitLimit> limit;
};
tl::expected<ReservationTerms, ReserveError> read_reserve_answer(const HopMessage& answer, std::uint64_t now_unix);

/// The relay's answer to a CONNECT: the circuit's limits when it opened.
tl::expected<std::optional<CircuitLimit>, ConnectError> read_connect_answer(const HopMessage& answer);

/// A circuit announced by the relay.
struct StopRequest {
  PeerId src_peer_id;
  std::optional<CircuitLimit> limit;
};
tl::expected<StopRequest, StopProtocolViolation> read_stop_request(const StopMessage& request);

HopMessage reserve_request();
HopMessage connect_request(const PeerId& destination);
StopMessage stop_status(Status status);

// ---- relay side -------------------------------------------------------------------------------

struct ReserveRequest {};
struct ConnectRequest {
  PeerId destination;
};
using HopRequest = std::variant<ReserveRequest, ConnectRequest>;
tl::expected<HopRequest, HopRequestError> read_hop_request(const HopMessage& request);

/// The destination's answer to a circuit announcement.
tl::expected<void, StopConnectError> read_stop_answer(const StopMessage& answer);

/// Circuit limits on the wire: the duration in whole seconds (at most 2^32 - 1, clamped), the
/// byte count as is (0 means none).
Limit wire_limit(std::chrono::seconds max_circuit_duration, std::uint64_t max_circuit_bytes);
HopMessage reservation_accept(const std::vector<Multiaddr>& addrs, std::uint64_t expire_unix, const Limit& limit);
HopMessage circuit_accept(const Limit& limit);
HopMessage hop_status(Status status);
StopMessage stop_connect(const PeerId& source, const Limit& limit);

}  // namespace corvetail::p2p::relay

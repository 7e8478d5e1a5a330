/*
 * Turns decoded relay records into typed outcomes and builds the records that each side sends. The
 * readers check the record's type first, then that the fields they need are present, then the
 * contents, and return at the first failure, so a caller sees one error per record. A refusal
 * status that the exchange expects becomes its own error kind, while any other status becomes a
 * protocol violation that carries it. Nothing is kept between calls, and the current time is
 * passed in by the caller.
 */
#include "p2p/protocols/relay/relay_reading.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::p2p::relay {
namespace {

// The status is filled in by the callers that report UnexpectedStatus; for the other kinds it
// stays at its default Ok and says nothing about the answer.
HopProtocolViolation hop_violation(HopProtocolViolation::Kind kind, Status status = Status::Ok) {
  return HopProtocolViolation{kind, std::nullopt, status};
}

// The type and status checks both client exchanges make before looking at the rest.
std::optional<HopProtocolViolation> not_a_status(const HopMessage& answer) {
  switch (answer.type) {
    case HopMessage::Type::Reserve: return hop_violation(HopProtocolViolation::Kind::UnexpectedTypeReserve);
    case HopMessage::Type::Connect: return hop_violation(HopProtocolViolation::Kind::UnexpectedTypeConnect);
    case HopMessage::Type::Status: break;
  }
  // Once this check has passed, the callers may dereference answer.status without testing it
  // again.
  if (!answer.status) return hop_violation(HopProtocolViolation::Kind::MissingStatusField);
  return std::nullopt;
}

tl::unexpected<ReserveError> reserve_failure(ReserveError::Kind kind) {
  return tl::unexpected(ReserveError{kind, std::nullopt, std::nullopt});
}
tl::unexpected<ReserveError> reserve_violation(HopProtocolViolation violation) {
  return tl::unexpected(ReserveError{ReserveError::Kind::Protocol, std::nullopt, std::move(violation)});
}
tl::unexpected<ConnectError> connect_failure(ConnectError::Kind kind) {
  return tl::unexpected(ConnectError{kind, std::nullopt, std::nullopt});
}
tl::unexpected<StopConnectError> stop_answer_violation(StopAnswerViolation::Kind kind, Status status = Status::Ok) {
  return tl::unexpected(
      StopConnectError{StopConnectError::Kind::Protocol, std::nullopt, StopAnswerViolation{kind, std::nullopt, status}});
}

}  // namespace

// Both levels of absence are kept apart: no record gives nullopt, while a record without a
// duration still gives a CircuitLimit whose duration is unset. A present zero stays a present zero
// here.
std::optional<CircuitLimit> circuit_limit(const std::optional<Limit>& limit) {
  if (!limit) return std::nullopt;
  CircuitLimit out;
  if (limit->duration) out.duration = std::chrono::seconds(*limit->duration);
  out.data = limit->data;
  return out;
}

bool is_relayed_addr(const Multiaddr& address) {
  return std::any_of(address.begin(), address.end(),
                     [](const Protocol& component) { return std::holds_alternative<proto::P2pCircuit>(component); });
}

// An empty input gives an empty list, not nullopt, so a caller that needs at least one address has
// to check that itself, as read_reserve_answer does.
std::optional<std::vector<Multiaddr>> parse_addrs(const std::vector<Bytes>& entries) {
  std::vector<Multiaddr> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    auto address = Multiaddr::from_bytes(entry);
    if (!address) return std::nullopt;
    out.push_back(std::move(*address));
  }
  return out;
}

tl::expected<ReservationTerms, ReserveError> read_reserve_answer(const HopMessage& answer, std::uint64_t now_unix) {
  // This must come first, because the switch below dereferences the status that not_a_status has
  // proved present.
  if (auto violation = not_a_status(answer)) return reserve_violation(std::move(*violation));
  switch (*answer.status) {
    case Status::Ok: break;
    case Status::ReservationRefused: return reserve_failure(ReserveError::Kind::Refused);
    case Status::ResourceLimitExceeded: return reserve_failure(ReserveError::Kind::ResourceLimitExceeded);
    // Statuses that only make sense for other requests end up here too, for example NoReservation
    // or PermissionDenied, and the violation keeps the value received.
    default: return reserve_violation(hop_violation(HopProtocolViolation::Kind::UnexpectedStatus, *answer.status));
  }
  if (!answer.reservation) return reserve_violation(hop_violation(HopProtocolViolation::Kind::MissingReservationField));
  if (answer.reservation->addrs.empty()) {
    return reserve_violation(hop_violation(HopProtocolViolation::Kind::NoAddressesInReservation));
  }
  auto addrs = parse_addrs(answer.reservation->addrs);
  if (!addrs) return reserve_violation(hop_violation(HopProtocolViolation::Kind::InvalidReservationAddrs));
  // This test also guards the unsigned subtraction below, which would wrap to a huge lifetime if
  // expire were in the past. An expiry equal to now_unix passes and gives a renewal delay of zero.
  if (answer.reservation->expire < now_unix) {
    return reserve_violation(hop_violation(HopProtocolViolation::Kind::InvalidReservationExpiration));
  }
  // Subtracting the truncated quarter rounds the delay up: 3600 seconds left gives 3600 - 900 =
  // 2700, and 10 left gives 10 - 2 = 8. Unlike remaining * 3 / 4, it can't overflow for a huge
  // expiry sent by the relay. The cap at 2^40 seconds keeps the value in range for the cast to the
  // signed seconds count.
  const std::uint64_t remaining = answer.reservation->expire - now_unix;
  const auto renew_after = std::chrono::seconds(
      static_cast<std::chrono::seconds::rep>(std::min<std::uint64_t>(remaining - remaining / 4, 1ULL << 40)));
  return ReservationTerms{std::move(*addrs), renew_after, circuit_limit(answer.limit)};
}

// Success has two forms: an expected holding nullopt means the circuit opened and the relay sent
// no limit record. Callers must test the expected itself before looking at the optional inside it.
tl::expected<std::optional<CircuitLimit>, ConnectError> read_connect_answer(const HopMessage& answer) {
  if (auto violation = not_a_status(answer)) {
    return tl::unexpected(ConnectError{ConnectError::Kind::Protocol, std::nullopt, std::move(*violation)});
  }
  switch (*answer.status) {
    case Status::Ok: return circuit_limit(answer.limit);
    case Status::ResourceLimitExceeded: return connect_failure(ConnectError::Kind::ResourceLimitExceeded);
    case Status::PermissionDenied: return connect_failure(ConnectError::Kind::PermissionDenied);
    case Status::ConnectionFailed: return connect_failure(ConnectError::Kind::ConnectionFailed);
    case Status::NoReservation: return connect_failure(ConnectError::Kind::NoReservation);
    // ReservationRefused, MalformedMessage and UnexpectedMessage land here, since none of them has
    // a ConnectError kind in this switch.
    default:
      return tl::unexpected(ConnectError{ConnectError::Kind::Protocol, std::nullopt,
                                         hop_violation(HopProtocolViolation::Kind::UnexpectedStatus, *answer.status)});
  }
}

tl::expected<StopRequest, StopProtocolViolation> read_stop_request(const StopMessage& request) {
  using Kind = StopProtocolViolation::Kind;
  if (request.type == StopMessage::Type::Status) return tl::unexpected(StopProtocolViolation{Kind::UnexpectedTypeStatus, {}});
  // The peer is optional in the record but required for this type, so it is checked before its id
  // is parsed. Addresses listed with the peer are ignored.
  if (!request.peer) return tl::unexpected(StopProtocolViolation{Kind::MissingPeer, {}});
  auto source = PeerId::from_bytes(request.peer->id);
  if (!source) return tl::unexpected(StopProtocolViolation{Kind::ParsePeerId, {}});
  return StopRequest{*source, circuit_limit(request.limit)};
}

// A default HopMessage already has type Reserve and no optional fields, so changing that default
// would change this request.
HopMessage reserve_request() { return HopMessage{}; }

HopMessage connect_request(const PeerId& destination) {
  HopMessage message;
  message.type = HopMessage::Type::Connect;
  message.peer = Peer{destination.to_bytes(), {}};
  return message;
}

StopMessage stop_status(Status status) {
  StopMessage message;
  message.type = StopMessage::Type::Status;
  message.status = status;
  return message;
}

tl::expected<HopRequest, HopRequestError> read_hop_request(const HopMessage& request) {
  using Kind = HopRequestError::Kind;
  switch (request.type) {
    // RESERVE needs no fields, so a peer sent along with it is ignored instead of refused.
    case HopMessage::Type::Reserve: return HopRequest(ReserveRequest{});
    case HopMessage::Type::Status: return tl::unexpected(HopRequestError{Kind::UnexpectedTypeStatus, {}});
    case HopMessage::Type::Connect: break;
  }
  if (!request.peer) return tl::unexpected(HopRequestError{Kind::MissingPeer, {}});
  auto destination = PeerId::from_bytes(request.peer->id);
  if (!destination) return tl::unexpected(HopRequestError{Kind::ParsePeerId, {}});
  return HopRequest(ConnectRequest{*destination});
}

tl::expected<void, StopConnectError> read_stop_answer(const StopMessage& answer) {
  using Kind = StopAnswerViolation::Kind;
  if (answer.type == StopMessage::Type::Connect) return stop_answer_violation(Kind::UnexpectedTypeConnect);
  if (!answer.status) return stop_answer_violation(Kind::MissingStatusField);
  switch (*answer.status) {
    // The empty braces build a successful expected<void>, not an error.
    case Status::Ok: return {};
    case Status::ResourceLimitExceeded:
      return tl::unexpected(StopConnectError{StopConnectError::Kind::ResourceLimitExceeded, {}, {}});
    case Status::PermissionDenied: return tl::unexpected(StopConnectError{StopConnectError::Kind::PermissionDenied, {}, {}});
    default: return stop_answer_violation(Kind::UnexpectedStatus, *answer.status);
  }
}

Limit wire_limit(std::chrono::seconds max_circuit_duration, std::uint64_t max_circuit_bytes) {
  // Clamping is done in 64 bits before narrowing, so a negative duration becomes 0 and one above
  // 2^32 - 1 becomes 2^32 - 1 instead of wrapping. Two hours gives 7200.
  const auto seconds = std::clamp<std::int64_t>(max_circuit_duration.count(), 0, std::numeric_limits<std::uint32_t>::max());
  return Limit{static_cast<std::uint32_t>(seconds), max_circuit_bytes};
}

HopMessage reservation_accept(const std::vector<Multiaddr>& addrs, std::uint64_t expire_unix, const Limit& limit) {
  HopMessage message = hop_status(Status::Ok);
  // The voucher is left absent, and expire_unix must be on the same Unix-seconds scale that
  // read_reserve_answer compares against.
  Reservation reservation{expire_unix, {}, std::nullopt};
  for (const auto& address : addrs) reservation.addrs.push_back(address.to_vec());
  message.reservation = std::move(reservation);
  message.limit = limit;
  return message;
}

HopMessage circuit_accept(const Limit& limit) {
  HopMessage message = hop_status(Status::Ok);
  message.limit = limit;
  return message;
}

HopMessage hop_status(Status status) {
  HopMessage message;
  message.type = HopMessage::Type::Status;
  message.status = status;
  return message;
}

StopMessage stop_connect(const PeerId& source, const Limit& limit) {
  // The type is not set because StopMessage defaults to Connect.
  StopMessage message;
  message.peer = Peer{source.to_bytes(), {}};
  message.limit = limit;
  return message;
}

}  // namespace corvetail::p2p::relay

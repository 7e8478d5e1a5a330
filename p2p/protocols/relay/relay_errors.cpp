#include "p2p/protocols/relay/relay_errors.hpp"

#include <fmt/format.h>

namespace corvetail::p2p::relay {
namespace {

std::string unsupported_text() { return fmt::format("Remote does not support the `{}` protocol", kHopProtocol); }

}  // namespace

std::string HopProtocolViolation::to_string() const {
  switch (kind) {
    case Kind::Codec: return "Failed to encode/decode message";
    case Kind::MissingStatusField: return "Expected 'status' field to be set.";
    case Kind::MissingReservationField: return "Expected 'reservation' field to be set.";
    case Kind::NoAddressesInReservation: return "Expected at least one address in reservation.";
    case Kind::InvalidReservationExpiration: return "Invalid expiration timestamp in reservation.";
    case Kind::InvalidReservationAddrs: return "Invalid addresses in reservation.";
    case Kind::UnexpectedTypeConnect: return "Unexpected message type 'connect'";
    case Kind::UnexpectedTypeReserve: return "Unexpected message type 'reserve'";
    case Kind::UnexpectedStatus: return fmt::format("Unexpected message status '{}'", status_name(status));
  }
  return {};
}

std::string ReserveError::to_string() const {
  switch (kind) {
    case Kind::Refused: return "Reservation refused.";
    case Kind::ResourceLimitExceeded: return "Remote reported resource limit exceeded.";
    case Kind::Unsupported: return unsupported_text();
    case Kind::Io: return "IO error";
    case Kind::Protocol: return "Protocol error";
  }
  return {};
}

std::string ConnectError::to_string() const {
  switch (kind) {
    case Kind::ResourceLimitExceeded: return "Remote reported resource limit exceeded.";
    case Kind::ConnectionFailed: return "Relay failed to connect to destination.";
    case Kind::NoReservation: return "Relay has no reservation for destination.";
    case Kind::PermissionDenied: return "Remote denied permission.";
    case Kind::Unsupported: return unsupported_text();
    case Kind::Io: return "IO error";
    case Kind::Protocol: return "Protocol error";
  }
  return {};
}

std::string StopProtocolViolation::to_string() const {
  switch (kind) {
    case Kind::Codec: return "Failed to encode/decode message";
    case Kind::ParsePeerId: return "Failed to parse peer id.";
    case Kind::MissingPeer: return "Expected 'peer' field to be set.";
    case Kind::UnexpectedTypeStatus: return "Unexpected message type 'status'";
  }
  return {};
}

std::string HopRequestError::to_string() const {
  switch (kind) {
    case Kind::Codec: return "Failed to encode/decode message";
    case Kind::StreamClosed: return "Stream closed";
    case Kind::ParsePeerId: return "Failed to parse peer id.";
    case Kind::MissingPeer: return "Expected 'peer' field to be set.";
    case Kind::UnexpectedTypeStatus: return "Unexpected message type 'status'";
  }
  return {};
}

std::string StopAnswerViolation::to_string() const {
  switch (kind) {
    case Kind::Codec: return "Failed to encode/decode message";
    case Kind::MissingStatusField: return "Expected 'status' field to be set.";
    case Kind::UnexpectedTypeConnect: return "Unexpected message type 'connect'";
    case Kind::UnexpectedStatus: return fmt::format("Unexpected message status '{}'", status_name(status));
  }
  return {};
}

std::string StopConnectError::to_string() const {
  switch (kind) {
    case Kind::ResourceLimitExceeded: return "Remote reported resource limit exceeded.";
    case Kind::PermissionDenied: return "Remote denied permission.";
    case Kind::Unsupported: return fmt::format("Remote does not support the `{}` protocol", kStopProtocol);
    case Kind::Io: return "IO error";
    case Kind::Protocol: return "Protocol error";
  }
  return {};
}

Status status_for_source(const StopConnectError& error) {
  switch (error.kind) {
    case StopConnectError::Kind::ResourceLimitExceeded: return Status::ResourceLimitExceeded;
    case StopConnectError::Kind::PermissionDenied: return Status::PermissionDenied;
    case StopConnectError::Kind::Unsupported:
    case StopConnectError::Kind::Io: return Status::ConnectionFailed;
    case StopConnectError::Kind::Protocol: break;
  }
  const auto violation = error.protocol ? error.protocol->kind : StopAnswerViolation::Kind::Codec;
  switch (violation) {
    case StopAnswerViolation::Kind::UnexpectedTypeConnect:
    case StopAnswerViolation::Kind::UnexpectedStatus: return Status::UnexpectedMessage;
    case StopAnswerViolation::Kind::Codec:
    case StopAnswerViolation::Kind::MissingStatusField: return Status::MalformedMessage;
  }
  return Status::MalformedMessage;
}

}  // namespace corvetail::p2p::relay

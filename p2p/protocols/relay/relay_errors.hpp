#pragma once
// The failures of the relay exchanges. Each case prints a fixed English text; a case that
// holds another error (a codec error, a stream error, a protocol violation) gives it as its
// cause.
#include <optional>
#include <string>

#include "p2p/core/io_error.hpp"
#include "p2p/protocols/relay/relay_frame.hpp"
#include "p2p/protocols/relay/relay_message.hpp"

namespace corvetail::p2p::relay {

/// An answer from the relay on a HOP stream is unusable.
struct HopProtocolViolation {
  enum class Kind {
    Codec,
    MissingStatusField,
    MissingReservationField,
    NoAddressesInReservation,
    InvalidReservationExpiration,
    InvalidReservationAddrs,
    UnexpectedTypeConnect,
    UnexpectedTypeReserve,
    UnexpectedStatus,
  };
  Kind kind;
  std::optional<CodecError> codec;  // with Codec
  Status status = Status::Ok;       // with UnexpectedStatus
  std::string to_string() const;
};

/// A client's reservation attempt failed.
struct ReserveError {
  enum class Kind { Refused, ResourceLimitExceeded, Unsupported, Io, Protocol };
  Kind kind;
  std::optional<IoError> io;                     // with Io
  std::optional<HopProtocolViolation> protocol;  // with Protocol
  std::string to_string() const;
};

/// A client's circuit attempt failed.
struct ConnectError {
  enum class Kind { ResourceLimitExceeded, ConnectionFailed, NoReservation, PermissionDenied, Unsupported, Io, Protocol };
  Kind kind;
  std::optional<IoError> io;
  std::optional<HopProtocolViolation> protocol;
  std::string to_string() const;
};

/// A circuit announcement (STOP request) that the client receives is unusable.
struct StopProtocolViolation {
  enum class Kind { Codec, ParsePeerId, MissingPeer, UnexpectedTypeStatus };
  Kind kind;
  std::optional<CodecError> codec;
  std::string to_string() const;
};

struct StopStreamError {
  enum class Kind { Protocol, Io };
  Kind kind;
  std::optional<StopProtocolViolation> protocol;
  std::optional<IoError> io;
  std::string to_string() const { return kind == Kind::Protocol ? "Protocol error" : "IO error"; }
};

/// The relay cannot read a HOP request.
struct HopRequestError {
  enum class Kind { Codec, StreamClosed, ParsePeerId, MissingPeer, UnexpectedTypeStatus };
  Kind kind;
  std::optional<CodecError> codec;
  std::string to_string() const;
};

/// The destination's answer to a circuit announcement (seen by the relay) is unusable.
struct StopAnswerViolation {
  enum class Kind { Codec, MissingStatusField, UnexpectedTypeConnect, UnexpectedStatus };
  Kind kind;
  std::optional<CodecError> codec;
  Status status = Status::Ok;
  std::string to_string() const;
};

/// The relay could not hand a circuit to its destination.
struct StopConnectError {
  enum class Kind { ResourceLimitExceeded, PermissionDenied, Unsupported, Io, Protocol };
  Kind kind;
  std::optional<IoError> io;
  std::optional<StopAnswerViolation> protocol;
  std::string to_string() const;
};

/// The status the source of a circuit receives when its destination's STOP exchange failed.
Status status_for_source(const StopConnectError& error);

}  // namespace corvetail::p2p::relay

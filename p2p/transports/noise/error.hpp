/*
 * Carries one failure as a kind and a matching detail. The constructor is private, so errors are
 * made through the static functions, each of which stores the detail type that the text functions
 * later fetch for that kind. A new kind with a detail needs a function here, an alternative in the
 * variant and its cases in both text functions.
 */
#pragma once
// The failures of the Noise layer, shared by its framing and its handshake.
#include <optional>
#include <string>
#include <variant>

#include "p2p/core/io_error.hpp"
#include "p2p/identity/key_errors.hpp"
#include "p2p/protobuf/decode_error.hpp"
#include "p2p/transports/noise/payload.hpp"
#include "p2p/transports/noise/protocol.hpp"

namespace corvetail::p2p::noise {

class Error {
 public:
  enum class Kind {
    Io,
    Noise,
    InvalidKey,
    InvalidLength,
    UnexpectedKey,
    BadSignature,
    AuthenticationFailed,
    InvalidPayload,
    SigningError,
    UnknownWebTransportCerthashes,
  };
  // Both sets have the same type, so swapping them compiles and only turns the message around.
  struct CerthashMismatch {
    CerthashSet expected;
    CerthashSet received;
  };

  static Error io(IoError error) { return Error(Kind::Io, std::move(error)); }
  static Error noise(FrameworkError error) { return Error(Kind::Noise, std::move(error)); }
  static Error invalid_key(DecodingError error) { return Error(Kind::InvalidKey, std::move(error)); }
  static Error invalid_payload(protobuf::DecodeError error) { return Error(Kind::InvalidPayload, std::move(error)); }
  static Error signing(p2p::SigningError error) { return Error(Kind::SigningError, std::move(error)); }
  static Error unknown_certhashes(CerthashSet expected, CerthashSet received) {
    return Error(Kind::UnknownWebTransportCerthashes, CerthashMismatch{std::move(expected), std::move(received)});
  }
  /// One of the variants that carry nothing.
  static Error plain(Kind kind) { return Error(kind, std::monostate{}); }

  Kind kind() const { return kind_; }
  /// The display text.
  std::string to_string() const;
  /// The text of the error behind this one, if any.
  std::optional<std::string> cause() const;
  // Null unless the detail is an IoError; it looks at the stored detail, not at the kind.
  const IoError* io_error() const { return std::get_if<IoError>(&detail_); }

 private:
  using Detail = std::variant<std::monostate, IoError, FrameworkError, DecodingError, protobuf::DecodeError,
                              p2p::SigningError, CerthashMismatch>;
  Error(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  Detail detail_;
};

}  // namespace corvetail::p2p::noise

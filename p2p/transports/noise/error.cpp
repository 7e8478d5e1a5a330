/*
 * Turns an Error into text: to_string gives the message for its kind, and cause gives the text of
 * the underlying error where the message leaves it out. Both pick the detail by kind, so they rely
 * on kind and detail having been paired correctly when the error was made.
 */
#include "p2p/transports/noise/error.hpp"

namespace corvetail::p2p::noise {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::Io: return std::get<IoError>(detail_).to_string();
    // The framework's message is the whole text here, so cause has nothing to add for this kind.
    case Kind::Noise: return std::get<FrameworkError>(detail_).message;
    case Kind::InvalidKey: return "Invalid public key";
    case Kind::InvalidLength: return "Only keys of length 32 bytes are supported";
    case Kind::UnexpectedKey: return "Remote authenticated with an unexpected public key";
    case Kind::BadSignature: return "The signature of the remote identity's public key does not verify";
    case Kind::AuthenticationFailed: return "Authentication failed";
    case Kind::InvalidPayload: return "failed to decode protobuf ";
    case Kind::SigningError: return std::get<p2p::SigningError>(detail_).to_string();
    case Kind::UnknownWebTransportCerthashes: {
      const auto& mismatch = std::get<CerthashMismatch>(detail_);
      // Fails when some expected hash was not received: expected {A, B} with received {A} is such
      // a case, while extra received hashes are no mismatch.
      return "Expected WebTransport certhashes (" + certhashes_text(mismatch.expected) +
             ") are not a subset of received ones (" + certhashes_text(mismatch.received) + ")";
    }
  }
  return {};
}

std::optional<std::string> Error::cause() const {
  switch (kind_) {
    case Kind::InvalidKey: return std::get<DecodingError>(detail_).to_string();
    case Kind::InvalidPayload: return std::get<protobuf::DecodeError>(detail_).text();
    case Kind::Io:
      // An I/O error without an inner error has no cause; its own text is already in to_string.
      if (const ErrorSource* inner = std::get<IoError>(detail_).inner()) return inner->to_string();
      return std::nullopt;
    case Kind::SigningError: return std::get<p2p::SigningError>(detail_).source;
    default: return std::nullopt;
  }
}

}  // namespace corvetail::p2p::noise

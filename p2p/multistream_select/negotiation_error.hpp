#pragma once
// NegotiationError: a multistream-select negotiation ended without an agreed protocol, either
// by a message-layer error or because no protocol could be agreed (`Failed`).
#include <optional>
#include <string>

#include "p2p/multistream_select/protocol.hpp"

namespace corvetail::p2p {

class NegotiationError {
 public:
  static NegotiationError failed() { return NegotiationError(std::nullopt); }
  static NegotiationError protocol(ProtocolError error) { return NegotiationError(std::move(error)); }
  static NegotiationError io(IoError error) { return protocol(ProtocolError::io(std::move(error))); }

  bool is_failed() const { return !protocol_.has_value(); }
  /// The carried message-layer error; null for `Failed`.
  const ProtocolError* protocol_error() const { return protocol_ ? &*protocol_ : nullptr; }

  std::string to_string() const;
  std::string debug() const;
  /// ProtocolError(IoError e) -> e; other ProtocolErrors -> bare InvalidData;
  /// Failed -> kind Other wrapping this error.
  IoError into_io_error() const;

  bool operator==(const NegotiationError&) const = default;

 private:
  explicit NegotiationError(std::optional<ProtocolError> protocol) : protocol_(std::move(protocol)) {}
  std::optional<ProtocolError> protocol_;
};

/// The caller's choice of negotiation: plain, or optimistic on the last proposal.
enum class Version : std::uint8_t { V1, V1Lazy };

}  // namespace corvetail::p2p

#pragma once
// Checks of the authorship fields of each received wire message: signature,
// sequence number and source, as strict as the stream's validation mode asks.
// Nothing here looks at the payload.
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "p2p/protocols/gossipsub/rpc_proto.hpp"
#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {

enum class ValidationMode : std::uint8_t { RequireSignature, CheckIfPresent, Anonymous, NoChecks };

enum class ValidationError : std::uint8_t {
  InvalidSignature,
  EmptySequenceNumber,
  InvalidSequenceNumber,
  InvalidPeerId,
  SignaturePresent,
  SequenceNumberPresent,
  MessageSourcePresent,
  TransformFailed,
};

std::string_view to_string(ValidationError error);

/// The ASCII domain-separation text that precedes every signed message.
inline constexpr std::string_view signing_prefix = "libp2p-pubsub:";

struct RejectedMessage {
  RawMessage message;
  ValidationError error;
  bool operator==(const RejectedMessage&) const = default;
};

using ValidationOutcome = std::variant<RawMessage, RejectedMessage>;

ValidationOutcome validate_message(const proto::Message& message, ValidationMode mode);

/// True when the signature of `message` verifies for the author named in `from`.
bool verify_signature(const proto::Message& message);

/// The bytes a signature covers: the prefix, then `message` without signature and key.
Bytes signed_bytes(const proto::Message& message);

}  // namespace corvetail::p2p::gossipsub

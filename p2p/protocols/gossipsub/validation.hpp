#pragma once
// Checks of the authorship fields of each received wire message: signature,
// sequence number and source, as strict as the stream's validation mode asks.
// Nothing here looks at the payload.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "p2p/identity/public_key.hpp"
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

/// A signature that passed every check but the arithmetic: the author's key matches `from`.
/// Verifying it is the costly part of receiving a message, so the behaviour does it only for a
/// message it has not seen yet; the copies of one message that several mesh peers forward are
/// dropped unverified.
struct PendingSignature {
  PublicKey key;
  Bytes signed_bytes;
  Bytes signature;
  bool verify() const { return key.verify(signed_bytes, signature); }
  bool operator==(const PendingSignature&) const = default;
};

/// Every check, the signature's included.
ValidationOutcome validate_message(const proto::Message& message, ValidationMode mode);

/// Every check but the signature's verification, which is left in `pending` when the mode asks
/// for it; a message whose signature cannot even be checked is rejected here.
ValidationOutcome validate_message_fields(const proto::Message& message, ValidationMode mode,
                                          std::optional<PendingSignature>& pending);

/// A message whose signature failed, as it is reported: without its signature, source and
/// sequence number, which are known only once the signature holds.
RejectedMessage signature_rejected(RawMessage message);

/// True when the signature of `message` verifies for the author named in `from`.
bool verify_signature(const proto::Message& message);

/// The bytes a signature covers: the prefix, then `message` without signature and key.
Bytes signed_bytes(const proto::Message& message);

}  // namespace corvetail::p2p::gossipsub

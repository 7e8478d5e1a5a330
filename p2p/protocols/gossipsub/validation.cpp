/*
 * Decides whether a received message is acceptable under a validation mode and returns either a
 * RawMessage or a rejection with its reason. validate_message_fields makes the cheap checks and
 * hands back a PendingSignature, while validate_message calls it and then verifies that signature
 * as well. A caller of the split form has to verify the pending value itself and use
 * signature_rejected when that fails. Warnings share one log budget; debug lines do not draw on
 * it.
 */
#include "p2p/protocols/gossipsub/validation.hpp"

#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/spdlog.h>

#include "p2p/core/log_budget.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/identity/public_key.hpp"
#include "p2p/util/byte_order.hpp"

// Lines that peers can trigger at will are held to a budget.
namespace {
corvetail::p2p::LogBudget validation_log{"[libp2p_gossipsub]", "message validation"};
}  // namespace

namespace corvetail::p2p::gossipsub {
namespace {

// Copies only the payload, with absent data becoming empty, and the topic. The authorship fields
// are left unset for each caller to add.
RawMessage base_message(const proto::Message& message) {
  RawMessage raw;
  raw.data = message.data.value_or(Bytes{});
  raw.topic = TopicHash{message.topic};
  return raw;
}

RejectedMessage reject(RawMessage raw, ValidationError error) { return RejectedMessage{std::move(raw), error}; }

// The order of the tests decides the reason: a message with both a signature and a source is
// reported as SignaturePresent. Presence alone counts, so even an empty signature field is
// refused. A key is carried along and does not cause a refusal.
ValidationOutcome validate_anonymous(const proto::Message& message) {
  RawMessage raw = base_message(message);
  raw.key = message.key;
  if (message.signature) {
    if (validation_log.allow()) {
      spdlog::warn("[libp2p_gossipsub] Signature field was non-empty and anonymous validation mode is set");
    }
    return reject(std::move(raw), ValidationError::SignaturePresent);
  }
  if (message.seqno) {
    if (validation_log.allow()) {
      spdlog::warn("[libp2p_gossipsub] Sequence number was non-empty and anonymous validation mode is set");
    }
    return reject(std::move(raw), ValidationError::SequenceNumberPresent);
  }
  if (message.from) {
    if (validation_log.allow()) {
      spdlog::warn(
          "[libp2p_gossipsub] Message dropped. Message source was non-empty and anonymous validation mode is set");
    }
    return reject(std::move(raw), ValidationError::MessageSourcePresent);
  }
  return raw;
}

std::optional<PublicKey> author_key(const proto::Message& message, const PeerId& source) {
  if (message.key) {
    // A key that does not decode is not an error yet; the one embedded in the source id is tried
    // next.
    if (auto key = PublicKey::try_decode_protobuf(*message.key)) return *key;
  }
  // An identity multihash carries the encoded key after its code and length bytes.
  const Bytes id = source.to_bytes();
  // subspan(2) needs at least two bytes. For an id that holds a digest instead of a key, the rest
  // normally fails to decode and no key is found.
  if (id.size() < 2) return std::nullopt;
  if (auto key = PublicKey::try_decode_protobuf(ByteView(id).subspan(2))) return *key;
  return std::nullopt;
}

}  // namespace

std::string_view to_string(ValidationError error) {
  switch (error) {
    case ValidationError::InvalidSignature: return "InvalidSignature";
    case ValidationError::EmptySequenceNumber: return "EmptySequenceNumber";
    case ValidationError::InvalidSequenceNumber: return "InvalidSequenceNumber";
    case ValidationError::InvalidPeerId: return "InvalidPeerId";
    case ValidationError::SignaturePresent: return "SignaturePresent";
    case ValidationError::SequenceNumberPresent: return "SequenceNumberPresent";
    case ValidationError::MessageSourcePresent: return "MessageSourcePresent";
    case ValidationError::TransformFailed: return "TransformFailed";
  }
  return "TransformFailed";
}

// The bytes are rebuilt from the decoded record, not cut from the frame. They match what the
// author signed only if every field encodes the same way, including those that are present but
// empty.
Bytes signed_bytes(const proto::Message& message) {
  proto::Message unsigned_copy = message;
  unsigned_copy.signature.reset();
  unsigned_copy.key.reset();
  Bytes out;
  // The prefix is 14 bytes long, so a 100-byte record gives 114 bytes in one allocation.
  out.reserve(signing_prefix.size() + proto::encoded_len(unsigned_copy));
  append(out, as_bytes(signing_prefix));
  append(out, proto::encode_message(unsigned_copy));
  return out;
}

namespace {

// The checks before the signature's arithmetic: none when any of them fails.
std::optional<PendingSignature> signature_to_check(const proto::Message& message) {
  if (!message.from) {
    spdlog::debug("[libp2p_gossipsub] Signature verification failed: No source id given");
    return std::nullopt;
  }
  auto source = PeerId::from_bytes(*message.from);
  if (!source) {
    spdlog::debug("[libp2p_gossipsub] Signature verification failed: Invalid Peer Id");
    return std::nullopt;
  }
  if (!message.signature) {
    spdlog::debug("[libp2p_gossipsub] Signature verification failed: No signature provided");
    return std::nullopt;
  }
  auto key = author_key(message, *source);
  if (!key) {
    if (validation_log.allow()) {
      spdlog::warn("[libp2p_gossipsub] Signature verification failed: No valid public key supplied");
    }
    return std::nullopt;
  }
  // A valid signature proves only that the holder of this key signed. The comparison ties that key
  // to the author named in `from`.
  if (PeerId::from_public_key(*key) != *source) {
    if (validation_log.allow()) {
      spdlog::warn("[libp2p_gossipsub] Signature verification failed: Public key doesn't match source peer id");
    }
    return std::nullopt;
  }
  // Holds its own copies, so it can be verified later without the wire message.
  return PendingSignature{*key, signed_bytes(message), *message.signature};
}

void log_invalid_signature() {
  if (validation_log.allow()) spdlog::warn("[libp2p_gossipsub] Invalid signature for received message");
}

}  // namespace

// A message that fails the earlier checks gives false without any signature arithmetic.
bool verify_signature(const proto::Message& message) {
  auto pending = signature_to_check(message);
  return pending && pending->verify();
}

RejectedMessage signature_rejected(RawMessage message) {
  log_invalid_signature();
  // The payload, topic and key stay in the rejected message.
  message.signature.reset();
  message.source.reset();
  message.sequence_number.reset();
  return reject(std::move(message), ValidationError::InvalidSignature);
}

ValidationOutcome validate_message(const proto::Message& message, ValidationMode mode) {
  std::optional<PendingSignature> pending;
  ValidationOutcome outcome = validate_message_fields(message, mode, pending);
  // A bad signature is the reason given whatever else is wrong with the message.
  if (pending && !pending->verify()) {
    // Rebuilt from the wire message, because `outcome` may hold either alternative at this point.
    RawMessage raw = base_message(message);
    raw.key = message.key;
    return signature_rejected(std::move(raw));
  }
  return outcome;
}

ValidationOutcome validate_message_fields(const proto::Message& message, ValidationMode mode,
                                          std::optional<PendingSignature>& pending) {
  // Clears what an earlier message may have left, since the Anonymous and NoChecks paths return
  // without setting it.
  pending.reset();
  if (mode == ValidationMode::Anonymous) return validate_anonymous(message);
  RawMessage raw = base_message(message);
  raw.signature = message.signature;
  raw.key = message.key;
  // Source and sequence number stay unset in this mode, even when the wire message carries them.
  if (mode == ValidationMode::NoChecks) return raw;

  const bool strict = mode == ValidationMode::RequireSignature;
  // With CheckIfPresent an unsigned message skips this step, and its sequence number and source
  // are then checked for form only.
  if (strict || message.signature) {
    // Prepared before the remaining checks, so `pending` can be set even when the outcome is a
    // rejection for the sequence number or the source.
    pending = signature_to_check(message);
    if (!pending) return signature_rejected(std::move(raw));
  }
  if (strict || message.seqno) {
    if (!message.seqno) {
      spdlog::debug("[libp2p_gossipsub] Sequence number not present but expected");
      return reject(std::move(raw), ValidationError::EmptySequenceNumber);
    }
    // A present but empty sequence number passes and leaves the result unset. Any other length
    // than 8 is refused, and eight bytes ending in 01 02 read as 258.
    if (!message.seqno->empty()) {
      if (message.seqno->size() != 8) {
        spdlog::debug(
            "[libp2p_gossipsub] Invalid sequence number length for received message sequence_number={} "
            "sequence_length={}",
            spdlog::to_hex(*message.seqno), message.seqno->size());
        return reject(std::move(raw), ValidationError::InvalidSequenceNumber);
      }
      raw.sequence_number = load_be64(message.seqno->data());
    }
  }
  // An absent or empty `from` passes here without a source. Under RequireSignature an absent one
  // was already refused by signature_to_check.
  if ((strict || message.from) && message.from && !message.from->empty()) {
    auto source = PeerId::from_bytes(*message.from);
    if (!source) {
      spdlog::debug("[libp2p_gossipsub] Message source has an invalid PeerId");
      return reject(std::move(raw), ValidationError::InvalidPeerId);
    }
    raw.source = *source;
  }
  return raw;
}

}  // namespace corvetail::p2p::gossipsub

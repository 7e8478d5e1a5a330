/*
 * Turns the configured message authenticity into the identity used for publishing, hands out
 * sequence numbers and renders publish and subscribe errors as text. Only the signed case needs
 * work: it derives the author's peer id and seeds a SequenceCounter from the clock, while the
 * other cases pass through unchanged.
 */
#include "p2p/protocols/gossipsub/authorship.hpp"

#include <limits>

#include "p2p/core/program_fault.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

// A time before the epoch is a program fault, as the cast to unsigned would turn its negative
// count into a huge number.
std::uint64_t nanoseconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) program_fault("time to be linear");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

std::string_view kind_name(PublishError::Kind kind) {
  switch (kind) {
    case PublishError::Kind::Duplicate: return "Duplicate";
    case PublishError::Kind::SigningError: return "SigningError";
    case PublishError::Kind::InsufficientPeers: return "InsufficientPeers";
    case PublishError::Kind::MessageTooLarge: return "MessageTooLarge";
    case PublishError::Kind::TransformFailed: return "TransformFailed";
  }
  return "TransformFailed";
}

}  // namespace

// Increments first, so the seed itself is not handed out: a counter seeded with 1000 gives 1001.
// At the maximum it faults, since wrapping to 0 would break the rising order.
std::uint64_t SequenceCounter::next() {
  if (last_ == std::numeric_limits<std::uint64_t>::max()) {
    program_fault("to not exhaust u64 space for sequence numbers");
  }
  return ++last_;
}

PublishIdentity publish_identity_from_authenticity(const MessageAuthenticity& authenticity,
                                                   std::chrono::system_clock::time_point now) {
  return std::visit(
      Overloaded{
          [&](const authenticity::Signed& s) -> PublishIdentity {
            const PublicKey key = s.keypair.public_key();
            Bytes encoded = key.encode_protobuf();
            std::optional<Bytes> inline_key;
            // A key is kept only when its encoding exceeds the limit; at or below it, the peer id
            // itself carries the key.
            if (encoded.size() > kPeerIdInlineLimit) inline_key = std::move(encoded);
            // Seeding with the current nanoseconds lets a restarted node continue above its
            // earlier numbers, provided the clock has moved on by more nanoseconds than messages
            // were numbered.
            return identity::Signing{s.keypair, PeerId::from_public_key(key), std::move(inline_key),
                                     SequenceCounter(nanoseconds_since_epoch(now))};
          },
          [](const authenticity::FixedAuthor& f) -> PublishIdentity { return f; },
          [](const authenticity::RandomSource& r) -> PublishIdentity { return r; },
          [](const authenticity::Anonymous& a) -> PublishIdentity { return a; },
      },
      authenticity);
}

std::string PublishError::debug() const {
  std::string text(kind_name(kind));
  if (signing) text += "(" + signing->to_string() + ")";
  if (transform) text += "(" + transform->debug() + ")";
  return text;
}

// With no publish error set, the result is "PublishError()".
std::string SubscribeError::debug() const {
  if (kind == Kind::NotAllowed) return "NotAllowed";
  return "PublishError(" + (publish ? publish->debug() : std::string()) + ")";
}

}  // namespace corvetail::p2p::gossipsub
